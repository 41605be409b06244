// The check command of a monitoring system, "TELVExport --etat", run as the agent runs it:
// one line in the plugin convention and the status 0, 1, 2 or 3 for each kind of report, and
// nothing of the installation touched.
#include "app/ProgramFolder.h"
#include "support/TestEnv.h"

#include <QDateTime>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Status keeps what a monitoring agent acts on; the two streams stay apart so that a test can
// require an empty error output beside the one line of the answer.
struct TCheckRun {
  int Status = -1;
  QString Output;
  QString Errors;
};

// Runs the program with --etat and blocks until it ends. The expectations do not stop the
// function, so after a failed start or a timeout it still returns a result, and the caller's
// comparisons then fail as well.
TCheckRun Check(const TProgramFolder &folder, const QStringList &options) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // No display, as on a monitoring agent.
  env.remove("QT_QPA_PLATFORM");
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  p.setProcessEnvironment(env);
  p.start(folder.Program(), QStringList{"--etat"} + options);
  EXPECT_TRUE(p.waitForStarted(10000));
  EXPECT_TRUE(p.waitForFinished(30000));
  return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// A report's moment as the runs write it: with its offset from UTC.
QString ReportTime(const QDateTime &moment) {
  // Local time first, so that the clock reading and the offset written after it belong to the same
  // zone.
  const QDateTime local = moment.toLocalTime();
  const int offset = local.offsetFromUtc() / 60;
  // The sign is chosen apart from the digits because hours come from an integer division: an
  // offset of -30 minutes gives 0 hours and would lose its minus, while here it reads -00:30. An
  // offset of -210 gives -03:30.
  return local.toString("yyyy-MM-ddTHH:mm:ss") + (offset < 0 ? "-" : "+") +
         QString("%1:%2").arg(std::abs(offset) / 60, 2, 10, QChar('0')).arg(std::abs(offset) % 60, 2, 10, QChar('0'));
}

// The four entries yield crees=3, non_crees=1 and non_envoyes=1: the second was made but not sent,
// the third was never made and so is not also counted as unsent, and the fourth has sending
// switched off. $STATUT stands without quotes, so it becomes a JSON number.
const char *const KTwoFilesOneNotSent =
    R"J({"version_format": 2, "fin": "$FIN", "statut": $STATUT, "erreur_demarrage": "$DEMARRAGE",
         "bilan": "$BILAN",
         "fichiers": [{"cree": true, "complet": true, "envoi_desactive": false},
                      {"cree": true, "complet": false, "envoi_desactive": false},
                      {"cree": false, "complet": false, "envoi_desactive": false},
                      {"cree": true, "complet": true, "envoi_desactive": true}]})J";

// Each row fills a report's placeholders, runs the check on it and compares the whole line.
// Nothing here creates base.fdb: the answer has to come from the report alone.
TEST(RunCheck, EachKindOfReportGivesItsLineAndStatus) {
  TTempDir data;
  TProgramFolder folder("programme", data.File("base.fdb"));
  const QDateTime now = QDateTime::currentDateTime();
  const struct {
    const char *Name;
    QString Report;  // empty: no file
    // --vide is a mark of this table only and is removed before the program starts; it asks for a
    // report file of zero bytes.
    QStringList Options;
    // Failure outranks age: the failed night is 7200 s old against a limit of 3600 s, yet 2 is
    // expected and not the 1 of a late report.
    int Status;
    // $QUAND and $RAPPORT are filled in by the loop. The second number of age is the limit in
    // seconds: 93600 (26 hours) without --age-max, 3600 for --age-max 1.
    QString Line;
  } cases[] = {
      {"a good night",
       QString(KTwoFilesOneNotSent).replace("$STATUT", "0").replace("$BILAN", "Bilan : 3 fichier(s) créé(s), 3 envoyé(s)"),
       {}, 0,
       "TELV OK - exécution du $QUAND : Bilan : 3 fichier(s) créé(s), 3 envoyé(s) | crees=3 non_crees=1 "
       "non_envoyes=1 statut=0 age=7200s;93600;;0"},
      {"a good night older than the limit given",
       QString(KTwoFilesOneNotSent).replace("$STATUT", "0").replace("$BILAN", "Bilan : 3 fichier(s) créé(s), 3 envoyé(s)"),
       {"--age-max", "1"}, 1,
       "TELV WARNING - pas de rapport depuis 2 h (plus de 1 h) : dernière exécution du $QUAND : Bilan : 3 "
       "fichier(s) créé(s), 3 envoyé(s) | crees=3 non_crees=1 non_envoyes=1 statut=0 age=7200s;3600;;0"},
      {"a failed night",
       QString(KTwoFilesOneNotSent).replace("$STATUT", "1").replace("$BILAN", "Bilan : 3 fichier(s) créé(s), 1 envoyé(s)"),
       {"--age-max", "1"}, 2,
       "TELV CRITICAL - exécution du $QUAND en échec (statut 1) : Bilan : 3 fichier(s) créé(s), 1 envoyé(s) | "
       "crees=3 non_crees=1 non_envoyes=1 statut=1 age=7200s;3600;;0"},
      {"a night that could not start",
       QString(KTwoFilesOneNotSent)
           .replace("$STATUT", "2")
           .replace("$DEMARRAGE", "le fichier /opt/CalvoroCSv2/CalvoroCSv2.ini n'existe pas"),
       {}, 2,
       "TELV CRITICAL - exécution du $QUAND non démarrée : le fichier /opt/CalvoroCSv2/CalvoroCSv2.ini n'existe pas | "
       "crees=3 non_crees=1 non_envoyes=1 statut=2 age=7200s;93600;;0"},
      // The database's message spans lines and may hold the agent's separator.
      {"a night whose database could not be opened",
       QString(KTwoFilesOneNotSent)
           .replace("$STATUT", "2")
           .replace("$DEMARRAGE", "I/O error for file \\\"a|b.fdb\\\"\\n-No such file or directory"),
       {}, 2,
       "TELV CRITICAL - exécution du $QUAND non démarrée : I/O error for file \"a/b.fdb\" -No such file or directory | "
       "crees=3 non_crees=1 non_envoyes=1 statut=2 age=7200s;93600;;0"},
      {"a report of the first format, without version or offset",
       R"J({"fin": "$FIN_LOCALE", "statut": 0, "fichiers": [{"cree": true, "complet": true}]})J", {}, 0,
       "TELV OK - exécution du $QUAND : Bilan : 1 fichier(s) créé(s) | crees=1 non_crees=0 non_envoyes=0 statut=0 "
       "age=7200s;93600;;0"},
      {"a report of a later format", R"J({"version_format": 3, "statut": 0})J", {}, 3,
       "TELV UNKNOWN - format de rapport 3 inconnu de cette version : $RAPPORT"},
      {"a cut report", R"J({"version_format": 2, "statut": )J", {}, 3,
       "TELV UNKNOWN - rapport d'exécution illisible : $RAPPORT (unterminated object)"},
      {"an empty report (a full disk of an older version)", "", {"--vide"}, 3,
       "TELV UNKNOWN - rapport d'exécution illisible : $RAPPORT (vide)"},
      {"no report", "", {}, 3,
       "TELV UNKNOWN - aucun rapport d'exécution lisible : $RAPPORT (No such file or directory)"},
      {"an option it does not know", "", {"--age-max", "deux"}, 3,
       "TELV UNKNOWN - option de --etat non comprise : --age-max (TELVExport --etat [--age-max HEURES] [--rapport "
       "FICHIER])"},
  };
  // Two hours old serves both outcomes: within the default 26 hours, past the limit of one hour.
  const QDateTime end = now.addSecs(-7200);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // The row's index names the file, so the row without a report cannot find one left by an
    // earlier row. The subtraction needs c to be a reference into the array, not a copy.
    const QString report = data.File(QString("rapport-%1.json").arg(&c - cases));
    QStringList options = c.Options;
    // An empty Report alone means no file, so the mark is what tells an empty file from a missing
    // one.
    const bool empty = options.removeAll("--vide") > 0;
    if (!c.Report.isEmpty() || empty) {
      QString text = c.Report;
      // The longer placeholder goes first: $FIN is its beginning, and replacing that first would
      // leave _LOCALE behind the time.
      text.replace("$FIN_LOCALE", end.toString("yyyy-MM-ddTHH:mm:ss")).replace("$FIN", ReportTime(end));
      // Rows that gave these texts have no placeholder left; in the others the fields become empty
      // strings.
      text.replace("$DEMARRAGE", "").replace("$BILAN", "");
      data.Write(QFileInfo(report).fileName(), text.toUtf8());
    }
    const TCheckRun run = Check(folder, options + QStringList{"--rapport", report});
    QString line = c.Line;
    line.replace("$QUAND", end.toString("dd/MM/yyyy HH:mm")).replace("$RAPPORT", report);
    // The age is the whole seconds from the report's end to the check, which starts a moment
    // after the test wrote the report: 7200 and the few seconds after it read as 7200.
    QString output = run.Output;
    static const QRegularExpression age(" age=(\\d+)s;");
    const QRegularExpressionMatch m = age.match(output);
    // A line without an age, as with status 3, is left alone. An age outside 7200 to 7210 is left
    // too, so the comparison fails and shows the real figure.
    if (m.hasMatch() && m.captured(1).toInt() >= 7200 && m.captured(1).toInt() <= 7210)
      output.replace(m.capturedStart(1), m.capturedLength(1), "7200");
    // Equality with a single line end also rules out a second line of output.
    EXPECT_EQ(output.toStdString(), (line + "\n").toStdString());
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(run.Errors, "");
  }
}

// Without --rapport it reads the report where the unattended runs leave it, and leaves the
// installation as it found it: no log, no settings written, no folder made.
TEST(RunCheck, FindsTheRunsReportAndTouchesNothing) {
  TTempDir data;
  TProgramFolder folder("programme", data.File("base.fdb"));
  const QString report = folder.Dir() + "/TELV/log/derniere-execution.json";
  // QFile::copy makes no folders, so the report's folder has to exist first.
  QDir().mkpath(QFileInfo(report).path());
  data.Write("x.json", "{\"version_format\": 2, \"statut\": 1, \"fin\": \"" +
                           ReportTime(QDateTime::currentDateTime()).toUtf8() + "\", \"bilan\": \"Bilan : 0 fichier(s) "
                           "créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé\"}");
  QFile::copy(data.File("x.json"), report);
  // Path, size and modification time to the millisecond: reading a file leaves an entry as it was,
  // writing or adding one does not.
  const auto snapshot = [&folder] {
    QStringList entries;
    for (QDirIterator it(folder.Dir(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
      const QFileInfo info(it.next());
      entries << info.filePath() + " " + QString::number(info.size()) + " " +
                     info.lastModified().toString(Qt::ISODateWithMs);
    }
    // The iterator promises no order, and two listings of the same tree must compare equal.
    entries.sort();
    return entries;
  };
  // Taken once the report is in place, so that only the program's own changes could show.
  const QStringList before = snapshot();
  const TCheckRun run = Check(folder, {});
  // The report's statut 1 becomes the exit status 2, the plugin convention's critical.
  EXPECT_EQ(run.Status, 2) << run.Output.toStdString();
  EXPECT_TRUE(run.Output.startsWith("TELV CRITICAL - exécution du ")) << run.Output.toStdString();
  // The run's time before this text and the age after it vary, so neither is compared. A report
  // without a list of files counts as zero everywhere.
  EXPECT_TRUE(run.Output.contains(" en échec (statut 1) : Bilan : 0 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : "
                                  "arrêt demandé | crees=0 non_crees=0 non_envoyes=0 statut=1 age="))
      << run.Output.toStdString();
  EXPECT_EQ(snapshot(), before);
}

} // namespace
