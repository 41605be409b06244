// The run of a meal kind over the establishments: order numbers and their counter, file
// names and folders, the upload hand-off and its history rows, failures that stop the run or
// only one establishment, the choice of kinds, one run at a time.
#include "export/ExportTestSupport.h"

#include "support/SmallDisk.h"

#include "transfer/DataModuleFTPU.h"
#include "transfer/TransfertHistory.h"

namespace {

// Pupils 1 and 6 eat at establishment 1, pupil 5 at establishment 2. Régime 4 makes number 6 a
// guest, while the other two have a régime with a family-quotient tariff. The ids point to rows of
// MealReference, so that script runs first.
const char *const Pupils = R"(
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (1, 'Un', 1, 1, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (5, 'Cinq', 1, 2, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (6, 'Six', 1, 1, 4, 1);
)";

// Each test gets its own database, engine and temporary folder from env, filled by SetUp. A test
// then adds the history or the upload module if it needs them, changes the options or the data,
// runs the engine and checks the files, the log, the history rows and the stored counter. Without
// these additions nothing is sent and the run is unattended, as TExportEnvironment sets it.
class ExportRun : public ::testing::Test {
protected:
  void SetUp() override {
    env.Exec(MealReference);
    env.Exec(Pupils);
    // All three days fall within the environment's range of 2 to 4 December 2024. Establishment 1
    // thus has one meal at 11:00 on the 2nd and one at 12:00 on the 3rd, establishment 2 a single
    // one on the 3rd.
    env.AddPassages({TPassageRow(1, 1, "2024-12-02").At("11:00:00"), TPassageRow(2, 5, "2024-12-03").At("12:00:00"),
                     TPassageRow(3, 6, "2024-12-03").At("12:00:00")});
  }
  // The history and upload module as the window has them.
  void WithHistory() {
    history.SetConnection(env.Connection.get());
    cds.SetConnection(env.Connection.get());
    History = std::make_unique<TTransfertHistory>(history, cds);
    // A failed assertion returns from this helper, not from the test that called it;
    // Engine.History is then left unset.
    ASSERT_TRUE(History->OpenTransfertHistory());
    // The engine gets a plain pointer; the fixture keeps ownership.
    env.Engine.History = History.get();
  }
  void WithUploadModule() {
    Module = std::make_unique<TDataModuleFTP>();
    // The engine asks for the module through this callback, which returns the fixture's own
    // object. Sending must also be switched on, because the environment starts with NoSendFTP set.
    env.Engine.ModuleFTP = [this]() -> TDataModuleFTP & { return *Module; };
    env.Engine.Options.NoSendFTP = false;
  }
  QList<QStringList> HistoryRows() { return env.HistoryRows(); }
  // Looks the column up in Firebird's system tables, because selecting an absent column, as
  // Counter does, would be an SQL error. The name must be given in upper case, the form in which
  // Firebird stores unquoted names.
  bool ColumnExists(const QString &column) {
    return env.Connection
               ->Execute("select count(*) from rdb$relation_fields where rdb$relation_name = 'PARAMETRES_GENERAUX' "
                         "and rdb$field_name = '" + column + "'")
               .Rows[0][0]
               .toInt() == 1;
  }

  // Declared first and so destroyed last: the module, the history and the two datasets go before
  // the connection they were given.
  TExportEnvironment env;
  THBZClientDataSet history, cds;
  std::unique_ptr<TTransfertHistory> History;
  std::unique_ptr<TDataModuleFTP> Module;
};

TEST_F(ExportRun, CounterNumbersEveryFileOfARunAlikeAndRisesByOne) {
  const struct {
    const char *Name;
    const char *Setup;  // state of the counter column before the first run
    int First;
  } cases[] = {
      {"absent column", "", 1},
      {"empty column", "alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer", 1},
      {"stored value", "alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer;\n"
                       "update PARAMETRES_GENERAUX set TELV_NUM_ORDRE_PASSBORNE = 6;", 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // A new database for each case, since a run changes the counter column. It holds no passages
    // at all, and both establishments still get their file.
    TExportEnvironment e;
    e.Exec(MealReference);
    e.Exec(c.Setup);
    // The column holds the last number used. With 6 stored, the first run names both files with 7
    // and leaves 7, the second uses 8; an absent or null column counts as 0 and gives 1, then 2.
    for (int run = 0; run < 2; ++run) {
      ASSERT_TRUE(e.Engine.ExportFileType(telv_file_passborne));
      const int numero = c.First + run;
      for (const char *uai : {"0751234A", "0759999Z"})
        EXPECT_TRUE(QFile::exists(e.FilePath(telv_file_passborne, uai, numero))) << uai << " " << numero;
      EXPECT_EQ(e.Counter(telv_file_passborne).toInt(), numero);
    }
    // The example of the file name: code, day of the run, order number, in its sub-folder.
    EXPECT_TRUE(e.Engine.ExportFilePath.endsWith("/TELV/PASS_BORNE/REC_PASSBORNE_0759999Z_20240513_" +
                                                 QString::number(c.First + 1) + ".csv"));
  }
}

TEST_F(ExportRun, AFailingBuilderStopsTheRunAndLeavesTheCounter) {
  // A régime without its code, met at the second establishment only, stops an interactive
  // run of the meals by tranche there.
  env.Engine.Options.Unattended = false;
  // Pupil 5 belongs to establishment 2, and régime 6 has an empty TELV code. Id 10 stays clear of
  // the three passages of SetUp.
  env.AddPassages({TPassageRow(10, 5, "2024-12-03").WithQf("1").WithRegime("6")});
  env.Engine.ExportFileType(telv_file_repas);
  EXPECT_TRUE(QFile::exists(env.FilePath(telv_file_repas, "0751234A", 1)));
  EXPECT_FALSE(QFile::exists(env.FilePath(telv_file_repas, "0759999Z", 1)));
  // The column can be read, so it was added, but its value is still null: one file was made under
  // number 1, yet the number is stored only by a run that gets through its establishments.
  EXPECT_TRUE(env.Counter(telv_file_repas).isNull());
  const QStringList log = env.LogLines();
  ASSERT_GE(log.size(), 2);
  EXPECT_EQ(log[log.size() - 2], "Le régime Code vide n'a pas de régime quotient familial associé");
  // With Unattended off, the summary is the last line and the error comes just before it. The
  // establishment 1 file made before the stop is still counted.
  EXPECT_EQ(log.last(), "Bilan : 1 fichier(s) créé(s), 0 envoyé(s), non créé(s) : REC_REPASPRIS_0759999Z_20240513_1.csv, "
                        "arrêté(s) : telv_file_repas : Le régime Code vide n'a pas de régime quotient familial associé");
  EXPECT_FALSE(log.contains("Exportation terminée"));
}

TEST_F(ExportRun, AFailingReadStopsTheRunBeforeItsFirstFile) {
  // The platform's list of régime codes without its flag of pupils counted by tranche: the
  // read of every establishment's reserved meals fails, at the start of the run.
  env.Exec("alter table TELV_REGIME_ELEVE drop ELEVES_QF;");
  env.Engine.ExportFileType(telv_file_repas_res);
  EXPECT_FALSE(QFile::exists(env.FilePath(telv_file_repas_res, "0751234A", 1)));
  EXPECT_FALSE(QFile::exists(env.FilePath(telv_file_repas_res, "0759999Z", 1)));
  // No file was begun: the counter's column is not even added.
  EXPECT_EQ(env.Connection
                ->Execute("select count(*) from rdb$relation_fields where rdb$relation_name = 'PARAMETRES_GENERAUX' "
                          "and rdb$field_name = 'TELV_NUM_ORDRE_REPAS_RES'")
                .Rows[0][0]
                .toInt(),
            0);
  const QStringList log = env.LogLines();
  // The run is unattended here and no summary follows, so the database error, which names the
  // dropped column, is the last line.
  EXPECT_TRUE(log.last().contains("ELEVES_QF")) << log.last().toStdString();
  EXPECT_FALSE(log.contains("Exportation terminée"));
}

TEST_F(ExportRun, AFileThatCannotBeWrittenStopsTheRun) {
  QDir().mkpath(env.Engine.ExportDir);
  // A plain file takes the name of the kind's sub-folder, so creating that folder fails.
  TTempDir::Read(env.Dir.Write("TELV/REPAS_CONV", "un fichier, pas un dossier"));
  env.Engine.Options.Unattended = false;
  // True means that the run was accepted, not that it succeeded; a refused run returns false, as
  // in OneRunAtATime.
  EXPECT_TRUE(env.Engine.ExportFileType(telv_file_repas_convives));
  // The error, then the run's summary: the first file was not made, the kind stopped.
  const QString error = "Impossible de créer le dossier " + env.Engine.ExportDir + "/REPAS_CONV";
  // The summary names the missing file by kind and establishment code here, whereas a failing
  // builder is reported with the full file name.
  EXPECT_EQ(env.LogLines().mid(env.LogLines().size() - 2),
            (QStringList{error, "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), non créé(s) : telv_file_repas_convives "
                                "0751234A, arrêté(s) : telv_file_repas_convives : " + error}));
  EXPECT_EQ(env.Engine.Outcome.ExitStatus(), 1);
  EXPECT_TRUE(env.Counter(telv_file_repas_convives).isNull());
}

// A full disk under the kind's folder: nothing under the file's name, the error with the
// system's reason, the file recorded as not made, the run of the kind over, the counter kept.
TEST_F(ExportRun, AFullDiskStopsTheKindAndTheFileIsNotMade) {
  const TMountedFolder disk = TMountedFolder::SmallDisk(env.Engine.ExportDir + "/REPAS_CONV", 64 * 1024);
  // Mounting depends on the machine, so the test is reported as skipped there rather than failed.
  if (!disk.Error().isEmpty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error().toStdString();
  // Fills the 65536-byte disk to the last byte before the run, which leaves the file "filler" on
  // it.
  ASSERT_TRUE(disk.LeaveFree(0));
  EXPECT_TRUE(env.Engine.ExportFileType(telv_file_repas_convives));

  const QString file = env.FilePath(telv_file_repas_convives, "0751234A", 1);
  const QString error = "ERREUR : Impossible d'écrire le fichier " + file + " : No space left on device";
  // The listing covers the whole disk, so it also rules out a partial file left under another
  // name.
  EXPECT_EQ(TTempDir::FilesUnder(disk.Path()), QStringList{"filler"});
  const QStringList log = env.LogLines();
  EXPECT_EQ(log.last(), error);
  EXPECT_FALSE(log.contains("Fichier créé " + file));
  EXPECT_TRUE(env.Counter(telv_file_repas_convives).isNull());
  // A single outcome: establishment 2 was not tried once the first file had failed.
  ASSERT_EQ(env.Engine.Outcome.Files.size(), 1);
  const TFileOutcome &outcome = env.Engine.Outcome.Files.first();
  EXPECT_FALSE(outcome.Made);
  EXPECT_EQ(outcome.Error, error);
  EXPECT_EQ(outcome.FileName, "REC_AUT_CONVIVES_0751234A_20240513_1.csv");
  EXPECT_EQ(outcome.Kind, telv_file_repas_convives);
  EXPECT_EQ(outcome.UAI, "0751234A");
  EXPECT_EQ(outcome.NumOrdre, 1);
}

TEST_F(ExportRun, FilesKeptBackByTheOptionAreWrittenNotSentNorRecorded) {
  WithHistory();
  env.Engine.Options.NoSendFTP = true;
  env.Engine.ExportFileType(telv_file_repas);
  EXPECT_EQ(env.LogLines().count("Fichier non envoyé par FTP suite configuration"), 2);
  // The history is connected, so an empty table shows that a file kept back is not recorded,
  // rather than that there was nowhere to record it.
  EXPECT_TRUE(HistoryRows().isEmpty());
  // The counter follows the files made, not the files sent.
  EXPECT_EQ(env.Counter(telv_file_repas).toInt(), 1);
}

TEST_F(ExportRun, WithoutUploadConfigurationEachFileIsRecordedAsNotSent) {
  WithHistory();
  WithUploadModule();
  env.Engine.ExportFileType(telv_file_repas_convives);
  const QString first = "REC_AUT_CONVIVES_0751234A_20240513_1.csv";
  const QString second = "REC_AUT_CONVIVES_0759999Z_20240513_1.csv";
  const QStringList log = env.LogLines();
  EXPECT_TRUE(log.contains("ERREUR : Fichier non envoyé par FTP : " + first));
  EXPECT_TRUE(log.contains("ERREUR : Fichier non envoyé par FTP : " + second));
  const QString reason = "ERREUR : Fichier non envoyé par FTP : Il n'y a pas de configuration FTP";
  // The columns are repas, filename, etabID and erreur. The log line carries the file name, while
  // the history keeps the reason, next to the name in its own column.
  EXPECT_EQ(HistoryRows(), (QList<QStringList>{{"1", first, "1", reason}, {"1", second, "2", reason}}));
  EXPECT_EQ(env.Counter(telv_file_repas_convives).toInt(), 1);
}

TEST_F(ExportRun, FilesReachTheUploadServerWhole) {
  REQUIRE_FTP(ftp);
  WithHistory();
  WithUploadModule();
  const QString folder = UniqueFolder("export");
  // One row under REGION serves both establishments. Each kind has a different remote folder, so a
  // file found under /borne also proves that the folder was chosen by kind. USER is quoted because
  // it is a reserved word in Firebird.
  env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, "
                          "REMOTEDIRELEVES, SFTP, NOTACTIF, HBZ, REMOTEDIRREPASCONV, REMOTEDIRREPASRES, "
                          "REMOTEDIRPASSBORNE) values ('REGION', '127.0.0.1', ?, ?, ?, ?, ?, 0, 0, 0, ?, ?, ?)",
                          {ftp.User, ftp.Password, ftp.Port, folder + "/repas", folder + "/eleves", folder + "/conv",
                           folder + "/res", folder + "/borne"});
  env.Engine.ExportFileType(telv_file_passborne);
  for (const char *uai : {"0751234A", "0759999Z"}) {
    const QString local = env.FilePath(telv_file_passborne, uai, 1);
    const QString remote = ftp.Root + "/" + folder + "/borne/" + QFileInfo(local).fileName();
    EXPECT_EQ(TTempDir::Read(remote), env.Bytes(local)) << uai;
    EXPECT_TRUE(env.LogLines().contains("Fichier envoyé par FTP à : 127.0.0.1 - Etab : REGION Fichier : " +
                                        QFileInfo(local).fileName()));
  }
  // The meal of pupil 6, a guest, counts here at 12:00 on the 3rd; that of pupil 5 at the same
  // time belongs to the other establishment's file.
  EXPECT_EQ(env.Bytes(env.FilePath(telv_file_passborne, "0751234A", 1)),
            TExportEnvironment::Expected({"CODE_UAI|DATE_JOUR|HEURE_PASSAGE|NB_REPAS_PRIS", "0751234A|02122024|11:00|1",
                                          "0751234A|03122024|12:00|1"}));
  EXPECT_TRUE(HistoryRows().isEmpty()) << "a sent file adds no history row";
}

TEST_F(ExportRun, EstablishmentCodesDecideWhichFilesAreMade) {
  env.Exec(R"(
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (4, '', 'Code vide');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (5, '0', 'Code zéro');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (6, '../hors', 'Code avec un dossier');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (7, '..', 'Code parent');
)");
  env.Engine.ExportFileType(telv_file_repas_convives);
  const QString folder = env.Engine.ExportDir + "/REPAS_CONV";
  // The null code of establishment 3 and the empty one of establishment 4 give no file, but "0" is
  // a code like another. It sorts last because "7" comes before "_".
  EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
            (QStringList{"REC_AUT_CONVIVES_0751234A_20240513_1.csv", "REC_AUT_CONVIVES_0759999Z_20240513_1.csv",
                         "REC_AUT_CONVIVES_0_20240513_1.csv"}));
  EXPECT_FALSE(QFile::exists(env.Engine.ExportDir + "/hors_20240513_1.csv"));
  const QStringList log = env.LogLines();
  EXPECT_TRUE(log.contains("ERREUR : code UAI \"../hors\" refusé pour un nom de fichier (établissement 6), fichier "
                           "non créé"));
  EXPECT_TRUE(log.contains("ERREUR : code UAI \"..\" refusé pour un nom de fichier (établissement 7), fichier non créé"));
  // A refused code costs its own establishment the file and does not stop the run, so the number
  // is stored, unlike after a failing builder.
  EXPECT_EQ(env.Counter(telv_file_repas_convives).toInt(), 1);
}

TEST_F(ExportRun, NoEstablishmentWithACodeWritesNothingAndKeepsTheCounter) {
  // Without a where clause, all three establishments lose their code.
  env.Exec("update ETABLISSEMENT set NUMERO = null;");
  env.Engine.Options.Unattended = false;
  env.Engine.ExportFileType(telv_file_repas);
  EXPECT_FALSE(QDir(env.Engine.ExportDir + "/REPAS").exists());
  EXPECT_FALSE(ColumnExists("TELV_NUM_ORDRE_REPAS"));
  // Having nothing to write is not a failure: the run reports its normal end and the summary lists
  // nothing as not made.
  EXPECT_EQ(env.LogLines().mid(env.LogLines().size() - 2),
            (QStringList{"Exportation terminée", "Bilan : 0 fichier(s) créé(s), 0 envoyé(s)"}));
}

TEST_F(ExportRun, ConfiguredRunsFollowTheKindBoxes) {
  const struct {
    const char *Name;
    bool All, Repas, Conv, Res, Borne;
    QStringList Folders;
  } cases[] = {
      {"everything", true, false, false, false, false, {"PASS_BORNE", "REPAS", "REPAS_CONV", "REPAS_RES"}},
      {"time slots only", false, false, false, false, true, {"PASS_BORNE"}},
      {"meals and reservations", false, true, false, true, false, {"REPAS", "REPAS_RES"}},
      {"nothing", false, false, false, false, false, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TExportEnvironment e;
    e.Exec(MealReference);
    TExportOptions &o = e.Engine.Options;
    o.ExportAll = c.All;
    o.RepasElevesQF = c.Repas;
    o.RepasConv = c.Conv;
    o.ResasElevesQF = c.Res;
    o.PassBorne = c.Borne;
    // The run is accepted even when no box is ticked. It then creates no folder.
    ASSERT_TRUE(e.Engine.ExportFilesRepas());
    // The folders are sorted by name and tell nothing about the order of the kinds, which is why
    // that order is read from the log below.
    EXPECT_EQ(QDir(e.Engine.ExportDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), c.Folders);
    // Kinds run in the order meals, other guests, reservations, time slots.
    QStringList kinds;
    for (const QString &line : e.LogLines())
      if (line.contains("CREATION / EXPORTATION")) kinds << line.section("type ", 1).section(' ', 0, 0);
    QStringList expected;
    if (c.All || c.Repas) expected << "telv_file_repas";
    if (c.All || c.Conv) expected << "telv_file_repas_convives";
    if (c.All || c.Res) expected << "telv_file_repas_res";
    if (c.All || c.Borne) expected << "telv_file_passborne";
    EXPECT_EQ(kinds, expected);
  }
}

TEST_F(ExportRun, AFailedFileIsSentAgainUnderItsNameWithoutTouchingTheCounter) {
  REQUIRE_FTP(ftp);
  WithHistory();
  WithUploadModule();
  env.Engine.ExportFileType(telv_file_repas_convives);  // no destination yet: recorded as failed
  const QString name = "REC_AUT_CONVIVES_0751234A_20240513_1.csv";
  ASSERT_EQ(HistoryRows().size(), 2);
  // The local path is found again from the bare file name, which is what a history row holds.
  ASSERT_EQ(env.Engine.ExportedFilePath(name), env.FilePath(telv_file_repas_convives, "0751234A", 1));

  const QString folder = UniqueFolder("resend");
  env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPASCONV, "
                          "NOTACTIF, HBZ) values ('REGION', '127.0.0.1', ?, ?, ?, ?, 0, 0)",
                          {ftp.User, ftp.Password, ftp.Port, folder});
  EXPECT_TRUE(env.Engine.ResendFile(name, 1));
  EXPECT_EQ(TTempDir::Read(ftp.Root + "/" + folder + "/" + name),
            env.Bytes(env.FilePath(telv_file_repas_convives, "0751234A", 1)));
  const QList<QStringList> rows = HistoryRows();
  ASSERT_EQ(rows.size(), 3);
  // The failed attempt stays in the history and the new one is added with an empty error. A first
  // sending that succeeds adds no row, as FilesReachTheUploadServerWhole shows.
  EXPECT_EQ(rows.last(), (QStringList{"1", name, "1", ""}));
  EXPECT_TRUE(env.LogLines().contains("Fichier envoyé par FTP à : 127.0.0.1 - Etab : REGION Fichier : " + name));
  EXPECT_EQ(env.Counter(telv_file_repas_convives).toInt(), 1);

  // Names that are not the program's files, or files gone, are not sent.
  for (const QString &other : {QString("../REPAS_CONV/" + name), QString("REC_AUT_CONVIVES_0751234A_20240513_9.csv"),
                               QString("autre.csv")}) {
    EXPECT_TRUE(env.Engine.ExportedFilePath(other).isEmpty()) << other.toStdString();
    EXPECT_FALSE(env.Engine.ResendFile(other, 1)) << other.toStdString();
  }
  // Refused names leave no trace in the history: still two failures and one resend.
  EXPECT_EQ(HistoryRows().size(), 3);
}

// A host that, like a click handled while a run waits for its upload, asks for another run.
class TReentrantHost : public IExportHost {
public:
  explicit TReentrantHost(TExportEngine &engine) : FEngine(engine) {}
  void Progress(TTELVFileType, int, int, const QString &) override {
    // Called from inside a run, so all three requests must be turned away at once; an accepted one
    // would report progress in turn and come back here.
    Accepted << FEngine.ExportFileType(telv_file_repas) << FEngine.ExportFilesRepas() << FEngine.ExportEleves();
  }
  QList<bool> Accepted;

private:
  TExportEngine &FEngine;
};

TEST_F(ExportRun, OneRunAtATime) {
  TReentrantHost host(env.Engine);
  env.Engine.SetHost(&host);
  ASSERT_TRUE(env.Engine.ExportFileType(telv_file_repas_convives));
  // Progress is reported twice during this run, and three requests each time make six refusals,
  // matched by six log lines.
  EXPECT_EQ(host.Accepted, (QList<bool>{false, false, false, false, false, false}));
  EXPECT_EQ(env.LogLines().count("Une exportation est déjà en cours"), 6);
  // The refused meal run left no folder behind.
  EXPECT_FALSE(QDir(env.Engine.ExportDir + "/REPAS").exists());
  EXPECT_FALSE(env.Engine.Running());
  // The host is local to this test and is destroyed before env, so the engine must let go of it
  // first.
  env.Engine.SetHost(nullptr);
}

} // namespace
