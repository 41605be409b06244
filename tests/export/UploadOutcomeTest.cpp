// What a run tells of each file it had to make: the history rows of the files that did not
// reach a destination, the outcome of every file and destination, the summary line and the
// exit status, for pupils and meal files against the real FTP server of the test run.
#include "export/ExportTestSupport.h"

#include "transfer/DataModuleFTPU.h"
#include "transfer/TransfertHistory.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// One pupil in each of the two establishments, in a class with a status.
const char *const PupilsOfBothEstablishments = R"(
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (1, '3A', 'COLLEGIEN');
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (1, 'M001', 'Dupont', 'Émile', 1, 1, 1, 1, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (2, 'M002', 'Zola', 'Lou', 1, 2, 1, 1, 1);
)";

// The tests compare whole file names. 0751234A goes with establishment 1 and 0759999Z with
// establishment 2, and the last 1 is the order number that the outcome gives as NumOrdre.
const QString PupilsA = "DOS_ELEVE_0751234A_20240513_1.csv";
const QString PupilsZ = "DOS_ELEVE_0759999Z_20240513_1.csv";
const QString SlotsA = "REC_PASSBORNE_0751234A_20240513_1.csv";
const QString SlotsZ = "REC_PASSBORNE_0759999Z_20240513_1.csv";

// A catering database with pupils, its history and upload module, an engine on it.
class TOutcomeRun {
public:
  // The order matters: the reference rows go in before the pupils that point to them, and both
  // datasets get their connection before the recorder opens the history. NoSendFTP is turned off
  // last, so a test that wants no upload has to set it again after construction.
  TOutcomeRun() {
    Env.Exec(MealReference);
    Env.Exec(PupilsOfBothEstablishments);
    Env.Engine.AnneeCourante = 2024;
    History.SetConnection(Env.Connection.get());
    Cds.SetConnection(Env.Connection.get());
    Recorder = std::make_unique<TTransfertHistory>(History, Cds);
    Recorder->OpenTransfertHistory();
    Env.Engine.History = Recorder.get();
    Module = std::make_unique<TDataModuleFTP>();
    // The closure keeps this object's address and looks up Module at each call, so a run has to
    // stay where it was built. Moving it would leave the engine calling into the old place.
    Env.Engine.ModuleFTP = [this]() -> TDataModuleFTP & { return *Module; };
    Env.Engine.Options.NoSendFTP = false;
  }
  // The uai value goes into UAIETAB and comes back as the "Etab :" part of messages and as the
  // destination's label. One folder fills the five remote folder columns, so pupils and meal files
  // land side by side. In the value list notactif comes before hbz, the reverse of the parameters.
  void AddDestination(const QString &uai, int port, const QString &user, const QString &pass, const QString &folder,
                      int hbz = 0, int notactif = 0) {
    Env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, "
                            "REMOTEDIRELEVES, SFTP, NOTACTIF, HBZ, REMOTEDIRREPASCONV, REMOTEDIRREPASRES, "
                            "REMOTEDIRPASSBORNE) values (?, '127.0.0.1', ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)",
                            {uai, user, pass, port, folder, folder, notactif, hbz, folder, folder, folder});
  }
  // The pupils files, then the time-slot files, as an unattended "eleves repas" run makes them.
  void RunPupilsAndMeals() {
    // Begin and Finish enclose both exports, so the outcome gathers the files of the two kinds
    // into one run: four files, one summary and one status.
    Env.Engine.Outcome.Begin({"eleves", "repas"});
    Env.Engine.ExportEleves();
    Env.Engine.ExportFileType(telv_file_passborne);
    Env.Engine.Outcome.Finish();
  }

  // Members are destroyed from the last to the first: the module, then the recorder, then the
  // datasets it was built on, and the environment with its connection at the end. Keep this order
  // when adding a member that uses the connection.
  TExportEnvironment Env;
  THBZClientDataSet History, Cds;
  std::unique_ptr<TTransfertHistory> Recorder;
  std::unique_ptr<TDataModuleFTP> Module;
};

// A history row expected: its error is given whole, or by its beginning when it ends with
// curl's own words ("…" at the end).
struct TRow {
  // Repas is "0" for a pupils file and "1" for a meal file. An empty Erreur stands for a row
  // without failure.
  QString Repas, FileName, EtabId, Erreur;
};

void ExpectRows(const QList<QStringList> &actual, const QList<TRow> &expected) {
  // A difference in size ends only this helper, not the test that called it, and it keeps the loop
  // below from reading past the shorter list. The lambda prints the rows found, one per line.
  ASSERT_EQ(actual.size(), expected.size()) << [&] {
    QString all;
    for (const QStringList &row : actual) all += row.join(" | ") + "\n";
    return all.toStdString();
  }();
  for (qsizetype i = 0; i < actual.size(); ++i) {
    const TRow &e = expected[i];
    // The first three columns are compared as one list. The error is compared apart because it may
    // be known only by its beginning.
    EXPECT_EQ(actual[i].mid(0, 3), (QStringList{e.Repas, e.FileName, e.EtabId})) << i;
    // The ellipsis is a single QChar, so chopped(1) removes exactly it: "… (7) …" is compared as a
    // prefix ending in "(7) ", with the space kept.
    if (e.Erreur.endsWith(QString::fromUtf8("…")))
      EXPECT_TRUE(actual[i][3].startsWith(e.Erreur.chopped(1))) << i << ": " << actual[i][3].toStdString();
    else
      EXPECT_EQ(actual[i][3], e.Erreur) << i;
  }
}

TEST(UploadOutcome, EveryFileThatMissedADestinationHasItsHistoryRowAndTheStatusSaysSo) {
  REQUIRE_FTP(ftp);
  // A port of this machine where nothing listens makes the connection fail at once, without
  // depending on an outside host.
  const int closed = ClosedLoopbackPort();
  const QString none = "ERREUR : Fichier non envoyé par FTP : Il n'y a pas de configuration FTP";
  const QString inactive = "ERREUR : Fichier non envoyé par FTP : Il n'y a pas de configuration FTP active : aucune "
                           "destination n'est en service (notactif)";
  // 7 is curl's code for a connection that could not be made, and 67 below is its code for a
  // refused login. The words after the second code vary with the curl library, hence the open end.
  const QString refused = "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : PANNE : Fichier non envoyé (7) - "
                          "(7) …";
  const QString login = "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : PANNE : Fichier non envoyé (67) - "
                        "(67) …";
  // When there is no destination to try, the row of a pupils file gives the establishment's code
  // and the file name, while a time-slot file's row gives the reason. Once a destination was
  // tried, both kinds share the same text.
  const QString pupilsA = "ERREUR : Fichier non envoyé par FTP 0751234A  : " + PupilsA;
  const QString pupilsZ = "ERREUR : Fichier non envoyé par FTP 0759999Z  : " + PupilsZ;
  const QString allUnsent = ", non envoyé(s) : " + PupilsA + ", " + PupilsZ + ", " + SlotsA + ", " + SlotsZ;

  enum TDest { Good, GoodMaker, Down, WrongPassword, GoodOff, MakerOff };
  // A run that reaches its destinations still leaves a history row for each pupils file, with an
  // empty error, but none for the time-slot files. That is why the last two cases expect two rows
  // and the others four.
  const struct {
    const char *Name;
    QList<TDest> Destinations;
    // The case that sets this has a destination that refuses connections, yet expects no error and
    // status 0: with sending off, that destination must not count as a failure.
    bool NoSend;
    QList<TRow> Rows;
    int Status;
    // A file counts as sent only when all its active destinations have it. With one of two down,
    // each file arrives once, so SentPerFile is 1, but the summary still says 0 sent and lists the
    // four names.
    QString Summary;
    int SentPerFile;  // destinations reached by each file
  } cases[] = {
      {"no configuration", {}, false,
       {{"0", PupilsA, "1", pupilsA}, {"0", PupilsZ, "2", pupilsZ}, {"1", SlotsA, "1", none}, {"1", SlotsZ, "2", none}},
       1, "Bilan : 4 fichier(s) créé(s), 0 envoyé(s)" + allUnsent, 0},
      {"every destination switched off", {GoodOff, MakerOff}, false,
       {{"0", PupilsA, "1", pupilsA}, {"0", PupilsZ, "2", pupilsZ}, {"1", SlotsA, "1", inactive}, {"1", SlotsZ, "2", inactive}},
       1, "Bilan : 4 fichier(s) créé(s), 0 envoyé(s)" + allUnsent, 0},
      {"the only destination refuses the connection", {Down}, false,
       {{"0", PupilsA, "1", refused}, {"0", PupilsZ, "2", refused}, {"1", SlotsA, "1", refused}, {"1", SlotsZ, "2", refused}},
       1, "Bilan : 4 fichier(s) créé(s), 0 envoyé(s)" + allUnsent, 0},
      {"the only destination refuses the login", {WrongPassword}, false,
       {{"0", PupilsA, "1", login}, {"0", PupilsZ, "2", login}, {"1", SlotsA, "1", login}, {"1", SlotsZ, "2", login}},
       1, "Bilan : 4 fichier(s) créé(s), 0 envoyé(s)" + allUnsent, 0},
      {"one destination of two down", {Down, Good}, false,
       {{"0", PupilsA, "1", refused}, {"0", PupilsZ, "2", refused}, {"1", SlotsA, "1", refused}, {"1", SlotsZ, "2", refused}},
       1, "Bilan : 4 fichier(s) créé(s), 0 envoyé(s)" + allUnsent, 1},
      {"every destination reached", {Good, GoodMaker}, false,
       {{"0", PupilsA, "1", ""}, {"0", PupilsZ, "2", ""}},
       0, "Bilan : 4 fichier(s) créé(s), 4 envoyé(s)", 2},
      {"sending switched off", {Down}, true,
       {{"0", PupilsA, "1", ""}, {"0", PupilsZ, "2", ""}},
       0, "Bilan : 4 fichier(s) créé(s), 0 envoyé(s)", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // A new database, history and outcome for each case: rows left by one case would shift the
    // counts of the next.
    TOutcomeRun run;
    const QString base = UniqueFolder("bilan");
    for (TDest d : c.Destinations) {
      // For the reachable destinations the last folder is the label in lower case, "BON" with
      // "/bon" and "HBZ" with "/hbz". The comparison of contents below rebuilds the path from the
      // label, so a new kind of destination has to follow the same rule.
      switch (d) {
      case Good: run.AddDestination("BON", ftp.Port, ftp.User, ftp.Password, base + "/bon"); break;
      case GoodMaker: run.AddDestination("HBZ", ftp.Port, ftp.User, ftp.Password, base + "/hbz", 1); break;
      // Right credentials on a closed port, then the real port with a wrong password: each case
      // can fail for one reason only, which gives curl code 7 or 67.
      case Down: run.AddDestination("PANNE", closed, ftp.User, ftp.Password, base + "/panne"); break;
      case WrongPassword: run.AddDestination("PANNE", ftp.Port, ftp.User, "pas-le-bon", base + "/panne"); break;
      case GoodOff: run.AddDestination("ETEINT", ftp.Port, ftp.User, ftp.Password, base + "/eteint", 0, 1); break;
      case MakerOff: run.AddDestination("HBZ", ftp.Port, ftp.User, ftp.Password, base + "/hbz", 1, 1); break;
      }
    }
    run.Env.Engine.Options.NoSendFTP = c.NoSend;
    run.RunPupilsAndMeals();

    ExpectRows(run.Env.HistoryRows(), c.Rows);
    const TRunOutcome &outcome = run.Env.Engine.Outcome;
    EXPECT_EQ(outcome.ExitStatus(), c.Status);
    EXPECT_EQ(outcome.SummaryLine(), c.Summary);
    // The size is asserted because the loop below indexes four files. They come in the order of
    // the exports: pupils for both establishments, then time slots for both.
    ASSERT_EQ(outcome.Files.size(), 4);
    const QStringList names = {PupilsA, PupilsZ, SlotsA, SlotsZ};
    for (qsizetype i = 0; i < 4; ++i) {
      const TFileOutcome &file = outcome.Files[i];
      EXPECT_EQ(file.FileName, names[i]);
      EXPECT_TRUE(file.Made) << i;
      EXPECT_EQ(file.NumOrdre, 1);
      EXPECT_EQ(file.SendSwitchedOff, c.NoSend);
      int sent = 0;
      // Counts the destinations that took this file, not those tried: for {Down, Good} the sum is
      // 0 + 1 = 1.
      for (const TDestinationOutcome &d : file.Destinations) sent += d.Sent ? 1 : 0;
      EXPECT_EQ(sent, c.SentPerFile) << i;
      // Where a file arrived, it arrived whole.
      for (const TDestinationOutcome &d : file.Destinations) {
        if (!d.Sent) continue;
        // The server's folder is read straight from disk and compared byte for byte with the
        // export. For i = 2 and label BON, that is base/bon/ against PASS_BORNE/, both followed by
        // the name of SlotsA.
        EXPECT_EQ(TTempDir::Read(ftp.Root + "/" + base + "/" + d.Label.toLower() + "/" + names[i]),
                  TTempDir::Read(run.Env.Engine.ExportDir + "/" + (i < 2 ? "ELEVES/" : "PASS_BORNE/") + names[i]));
      }
    }
  }
}

TEST(UploadOutcome, TheRunReportTellsEachFileAndDestination) {
  REQUIRE_FTP(ftp);
  TOutcomeRun run;
  const QString base = UniqueFolder("rapport");
  const int closed = ClosedLoopbackPort();
  // One destination that fails and one that works, so the same file shows both forms of a
  // destination's entry in the report.
  run.AddDestination("PANNE", closed, ftp.User, ftp.Password, base + "/panne");
  run.AddDestination("BON", ftp.Port, ftp.User, ftp.Password, base + "/bon");
  run.RunPupilsAndMeals();

  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(run.Env.Engine.Outcome.ReportJson(), &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  const QJsonObject report = doc.object();
  // One missed destination is enough for status 1, even though the other received the files.
  EXPECT_EQ(report["statut"].toInt(), 1);
  EXPECT_EQ(report["mots"].toArray(), (QJsonArray{"eleves", "repas"}));
  // Only the form of the two times is checked, since their values depend on when the test runs.
  EXPECT_TRUE(QDateTime::fromString(report["debut"].toString(), Qt::ISODate).isValid());
  EXPECT_TRUE(QDateTime::fromString(report["fin"].toString(), Qt::ISODate).isValid());
  const QJsonArray files = report["fichiers"].toArray();
  ASSERT_EQ(files.size(), 4);
  // The last of the four files is the time-slot file of the second establishment, so its type,
  // code and number also show that the entries keep the order of the run.
  const QJsonObject timeSlots = files[3].toObject();
  EXPECT_EQ(timeSlots["type"].toString(), "telv_file_passborne");
  EXPECT_EQ(timeSlots["uai"].toString(), "0759999Z");
  EXPECT_EQ(timeSlots["etablissement"].toInt(), 2);
  EXPECT_EQ(timeSlots["nom"].toString(), SlotsZ);
  EXPECT_EQ(timeSlots["numero_ordre"].toInt(), 1);
  EXPECT_TRUE(timeSlots["cree"].toBool());
  const QJsonArray destinations = timeSlots["destinations"].toArray();
  ASSERT_EQ(destinations.size(), 2);
  // The table has no key: the rows come in the order the database gives.
  for (const QJsonValue &value : destinations) {
    const QJsonObject d = value.toObject();
    EXPECT_EQ(d["hote"].toString(), "127.0.0.1");
    if (d["libelle"].toString() == "BON") {
      EXPECT_TRUE(d["envoye"].toBool());
      EXPECT_EQ(d["erreur"].toString(), "");
    } else {
      EXPECT_EQ(d["libelle"].toString(), "PANNE");
      EXPECT_FALSE(d["envoye"].toBool());
      // The prefix stops after the second "(7) ", just before curl's own words.
      EXPECT_TRUE(d["erreur"].toString().startsWith(
          "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : PANNE : Fichier non envoyé (7) - (7) "))
          << d["erreur"].toString().toStdString();
    }
  }
}

// Runs that stop, or cannot begin, whatever the uploads.
TEST(UploadOutcome, AStoppedKindOrAMissingExportFolderIsTheRunsOutcome) {
  const struct {
    const char *Name;
    QString Script;              // added to the database
    const char *BlockingFile;    // a file where the run needs a folder, under the test's folder
    bool Pupils;                 // the pupils run, else the reserved meals
    // 1 when a kind stops while the export folder exists, 2 when the export folder itself cannot
    // be made.
    int Status;
    int Made;                    // files made before the stop
  } cases[] = {
      {"the kind's read fails (the list of régime codes without its flag of pupils by tranche)",
       "alter table TELV_REGIME_ELEVE drop ELEVES_QF;", nullptr, false, 1, 0},
      {"the kind's folder is a file", "", "TELV/REPAS_RES", false, 1, 0},
      {"the export folder cannot be made", "", "TELV", false, 2, 0},
      {"no régime has a TELV code", "update REGIME set REGIME_TELV = null;", nullptr, true, 1, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TOutcomeRun run;
    // With sending off, no missed upload can set the status, so what is left comes from the stop
    // alone.
    run.Env.Engine.Options.NoSendFTP = true;
    run.Env.Exec(c.Script);
    // Written after the environment exists and before the export: a plain file holding the
    // folder's name makes creating that folder fail, even for root.
    if (c.BlockingFile) run.Env.Dir.Write(c.BlockingFile, "un fichier, pas un dossier");
    run.Env.Engine.Outcome.Begin({"repas"});
    if (c.Pupils) run.Env.Engine.ExportEleves();
    else run.Env.Engine.ExportFileType(telv_file_repas_res);
    const TRunOutcome &outcome = run.Env.Engine.Outcome;
    EXPECT_EQ(outcome.ExitStatus(), c.Status);
    // Asserted, because the checks below read Failures[0]. Its text begins with the name of the
    // kind that stopped.
    ASSERT_EQ(outcome.Failures.size(), 1);
    EXPECT_TRUE(outcome.Failures[0].startsWith(c.Pupils ? "telv_file_eleve : " : "telv_file_repas_res : "))
        << outcome.Failures[0].toStdString();
    int made = 0;
    for (const TFileOutcome &f : outcome.Files) made += f.Made ? 1 : 0;
    EXPECT_EQ(made, c.Made);
    // The stop is named in the summary, which stays one line whatever the message holds.
    EXPECT_TRUE(outcome.SummaryLine().contains(", arrêté(s) : " + outcome.Failures[0].section('\n', 0, 0)))
        << outcome.SummaryLine().toStdString();
    EXPECT_FALSE(outcome.SummaryLine().contains('\n'));
  }
}

TEST(UploadOutcome, ARunAtTheWindowEndsWithItsOwnSummary) {
  TOutcomeRun run;
  // With Unattended off, the export call begins and finishes its own run, so this test calls
  // neither Begin nor Finish.
  run.Env.Engine.Options.Unattended = false;
  run.Env.Engine.ExportFileType(telv_file_passborne);  // no upload configuration: not sent
  EXPECT_EQ(run.Env.LogLines().last(),
            "Bilan : 2 fichier(s) créé(s), 0 envoyé(s), non envoyé(s) : " + SlotsA + ", " + SlotsZ);
  // The next run counts only its own files.
  run.Env.Engine.Options.NoSendFTP = true;
  run.Env.Engine.ExportFileType(telv_file_passborne);
  // Files held back by the switch are not listed as unsent, and the status is 0, unlike the first
  // run where the configuration was missing.
  EXPECT_EQ(run.Env.LogLines().last(), "Bilan : 2 fichier(s) créé(s), 0 envoyé(s)");
  EXPECT_EQ(run.Env.Engine.Outcome.ExitStatus(), 0);
}

// The history's rows of a file, oldest first: destination, error, and what the row says now.
QList<QStringList> RowsOf(TOutcomeRun &run, const QString &file) {
  const QVector<THistoryEntry> entries = TTransfertHistory::Entries(run.History);
  // The verdicts are read by the same index as the entries, so the whole history is judged before
  // the file's rows are picked out. Filtering first would break the pairing.
  const QVector<THistoryVerdict> verdicts = JudgeHistory(entries);
  QList<std::pair<qlonglong, QStringList>> rows;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (entries[i].FileName != file) continue;
    // Indexed by the numeric value of the verdict's State, so these words have to stay in the
    // order of that enumeration.
    const char *state[] = {"envoyé", "manquant", "rattrapé", "remplacé"};
    rows.append({entries[i].Id,
                 {entries[i].Destination, entries[i].Erreur.isEmpty() ? "" : "erreur", state[int(verdicts[i].State)]}});
  }
  // Sorting on the row identifier gives the order of recording, whatever order the entries were
  // read in.
  std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
  QList<QStringList> out;
  for (const auto &row : rows) out << row.second;
  return out;
}

TEST(UploadOutcome, AResendGoesOnlyToTheDestinationsThatMissedTheFile) {
  REQUIRE_FTP(ftp);
  REQUIRE_SFTP(sftp);
  TOutcomeRun run;
  run.Env.Engine.Options.Unattended = false;
  const QString base = UniqueFolder("renvoi");
  const QString good = "127.0.0.1 - Etab : BON", down = "127.0.0.1 - Etab : PANNE";
  run.AddDestination("BON", ftp.Port, ftp.User, ftp.Password, base + "/bon");
  run.AddDestination("PANNE", ClosedLoopbackPort(), ftp.User, ftp.Password, base + "/panne");
  run.Env.Engine.ExportFileType(telv_file_passborne);
  const QString atGood = ftp.Root + "/" + base + "/bon/";
  ASSERT_TRUE(QFileInfo::exists(atGood + SlotsA));
  // The destination that took the file has no row here. The single row of the failed one is what
  // the resend starts from.
  ASSERT_EQ(RowsOf(run, SlotsA), (QList<QStringList>{{down, "erreur", "manquant"}}));
  // What the good destination holds now; a resend must not bring it again.
  ASSERT_TRUE(QFile::remove(atGood + SlotsA) && QFile::remove(atGood + SlotsZ));

  // Still down: the new failure is the one truth of that destination.
  ASSERT_TRUE(run.Env.Engine.ResendFile(SlotsZ, 2));
  // The newer failure replaces the older one for the same destination, so the file is missing
  // once, not twice.
  EXPECT_EQ(RowsOf(run, SlotsZ), (QList<QStringList>{{down, "erreur", "remplacé"}, {down, "erreur", "manquant"}}));
  EXPECT_FALSE(QFileInfo::exists(atGood + SlotsZ)) << "the destination that had it got it again";
  EXPECT_EQ(run.Env.Engine.Outcome.ExitStatus(), 1);
  // A resend has its own wording, "renvoyé(s)" instead of "créé(s)", and counts just the one file.
  EXPECT_EQ(run.Env.LogLines().last(),
            "Bilan : 1 fichier(s) renvoyé(s), 0 envoyé(s), non envoyé(s) : " + SlotsZ);
  EXPECT_TRUE(run.Env.LogText().contains("Nouvel envoi du fichier " + SlotsZ + " à : " + down + "\r\n"));

  // The failed destination now an SFTP server whose key is known: it alone receives the file.
  const QString sftpFolder = sftp.Root + "/" + base;
  // The row keeps its host and its UAIETAB, so the destination's name in the history stays the
  // same and the earlier failure can be matched with it, although port, protocol and account all
  // change.
  run.Env.Connection->Execute("update TELV_FTP_CONFIG set PORT = ?, SFTP = 1, \"USER\" = ?, PASS = ?, "
                              "REMOTEDIRPASSBORNE = ? where UAIETAB = 'PANNE'",
                              {sftp.Port, sftp.User, sftp.Password, sftpFolder});
  // The key is stored in the module's own CurlHome, for this host and port, before the resend
  // connects there.
  TSftpKnownHosts(run.Module->CurlHome)
      .AddHostKey("127.0.0.1", sftp.Port, QString::fromLatin1(TTempDir::Read(sftp.HostKey)));
  ASSERT_TRUE(run.Env.Engine.ResendFile(SlotsA, 1));
  EXPECT_EQ(TTempDir::Read(sftpFolder + "/" + SlotsA), TTempDir::Read(run.Env.Engine.ExportDir + "/PASS_BORNE/" + SlotsA));
  EXPECT_FALSE(QFileInfo::exists(atGood + SlotsA)) << "the destination that had it got it again";
  // The success gets a row of its own, and it turns the older failure from "manquant" into
  // "rattrapé".
  EXPECT_EQ(RowsOf(run, SlotsA), (QList<QStringList>{{down, "erreur", "rattrapé"}, {down, "", "envoyé"}}));
  EXPECT_EQ(run.Env.Engine.Outcome.ExitStatus(), 0);
  EXPECT_EQ(run.Env.LogLines().last(), "Bilan : 1 fichier(s) renvoyé(s), 1 envoyé(s)");

  // Nowhere left to send it: nothing is sent and nothing recorded.
  EXPECT_FALSE(run.Env.Engine.ResendFile(SlotsA, 1));
  EXPECT_EQ(run.Env.LogLines().last(),
            "Le fichier " + SlotsA + " a déjà été reçu par toutes ses destinations : il n'est pas renvoyé");
  EXPECT_EQ(RowsOf(run, SlotsA).size(), 2);

  // The destination that missed it is gone from the configuration: nothing is tried, and the
  // row that says it is missing stays the last word.
  run.Env.Connection->Execute("delete from TELV_FTP_CONFIG where UAIETAB = 'PANNE'");
  ASSERT_TRUE(run.Env.Engine.ResendFile(SlotsZ, 2));
  EXPECT_FALSE(QFileInfo::exists(atGood + SlotsZ));
  EXPECT_EQ(RowsOf(run, SlotsZ), (QList<QStringList>{{down, "erreur", "remplacé"}, {down, "erreur", "manquant"}}));
  EXPECT_TRUE(run.Env.LogLines().contains("Aucune des destinations qui n'ont pas reçu le fichier n'est encore "
                                          "configurée et en service : 127.0.0.1 - Etab : PANNE"))
      << run.Env.LogText().toStdString();
  // The file is still reported as unsent: losing its destination does not make it received.
  EXPECT_EQ(run.Env.LogLines().last(),
            "Bilan : 1 fichier(s) renvoyé(s), 0 envoyé(s), non envoyé(s) : " + SlotsZ);
}

TEST(UploadOutcome, AResendOfAFileNoDestinationGotGoesToEveryActiveOne) {
  REQUIRE_FTP(ftp);
  TOutcomeRun run;
  run.Env.Engine.Options.Unattended = false;
  run.Env.Engine.ExportFileType(telv_file_passborne);  // no destination yet: both files failed
  const QString base = UniqueFolder("renvoi");
  run.AddDestination("PANNE", ClosedLoopbackPort(), ftp.User, ftp.Password, base + "/panne");
  run.AddDestination("BON", ftp.Port, ftp.User, ftp.Password, base + "/bon");

  ASSERT_TRUE(run.Env.Engine.ResendFile(SlotsA, 1));
  EXPECT_TRUE(QFileInfo::exists(ftp.Root + "/" + base + "/bon/" + SlotsA));
  // The first failure had no destination to name, so its row has an empty one, and the resend then
  // covers both configured destinations. The new rows replace it, one failed and one sent.
  EXPECT_EQ(RowsOf(run, SlotsA), (QList<QStringList>{{"", "erreur", "remplacé"},
                                                     {"127.0.0.1 - Etab : PANNE", "erreur", "manquant"},
                                                     {"127.0.0.1 - Etab : BON", "", "envoyé"}}));
  EXPECT_EQ(run.Env.Engine.Outcome.ExitStatus(), 1);
  // BON has the file, but PANNE missed it, so the file still counts as unsent.
  EXPECT_EQ(run.Env.LogLines().last(), "Bilan : 1 fichier(s) renvoyé(s), 0 envoyé(s), non envoyé(s) : " + SlotsA);
  // ResendFile was given only the name and establishment 1, and the outcome still carries that
  // establishment's code.
  EXPECT_EQ(run.Env.Engine.Outcome.Files[0].UAI, "0751234A");
}

} // namespace
