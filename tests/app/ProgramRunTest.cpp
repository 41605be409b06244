// The real program, started as a user or a scheduler would start it, in a folder of its own
// with its settings file and an isolated per-user settings store; checked through the log
// file it writes.
#include "app/ProgramFolder.h"
#include "support/OtherUser.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// The single log file of a folder (not the copy an unattended run makes to send it),
// empty when there is none.
QString LogFileIn(const QString &logDir) {
  QStringList files = QDir(logDir).entryList({"DUDADEZIVE_*.log"}, QDir::Files);
  files.removeIf([](const QString &name) { return name.contains(".copy."); });
  return files.size() == 1 ? logDir + "/" + files.first() : QString();
}

// Runs the program until its log holds `waitFor` (bounded), then asks it to stop as a
// service manager would, and returns the log's text.
QString RunUntilLogged(const TProgramFolder &folder, const QString &logDir, const QStringList &words,
                       const QString &waitFor, const QString &registryDir) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TELV_REGISTRY_DIR", registryDir);
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(folder.Program(), words);
  EXPECT_TRUE(p.waitForStarted(10000));
  QString text;
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 30000) {
    QString file = LogFileIn(logDir);
    if (!file.isEmpty()) {
      text = FromCp1252(TTempDir::Read(file));
      if (text.contains(waitFor)) break;
    }
    if (p.state() == QProcess::NotRunning) break;
    QThread::msleep(50);
  }
  p.terminate();
  EXPECT_TRUE(p.waitForFinished(15000)) << "the program did not stop on SIGTERM";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << p.readAll().toStdString();
  return FromCp1252(TTempDir::Read(LogFileIn(logDir)));
}

struct TFolderCase {
  const char *Folder;
  const char *LogSubDir; // relative to the program folder
};

class ProgramFolders : public ::testing::TestWithParam<TFolderCase> {};

TEST_P(ProgramFolders, LogStartsWithTheVersionAndEndsWithTheStopLine) {
  TTempDir data;
  TTempDir registry;
  QString db = FreshDatabase(data.Path());
  TProgramFolder folder(GetParam().Folder, db);
  QString logDir = folder.Dir() + "/" + GetParam().LogSubDir;

  QString log = RunUntilLogged(folder, logDir, {}, "Version application", registry.Path());

  ASSERT_TRUE(log.startsWith("\r\nVersion application : " TELV_VERSION_TEXT "\r\n")) << log.toStdString();
  EXPECT_FALSE(log.contains("Export avorté")) << log.toStdString();
  // Stopped by a termination request, the program still closes its log properly.
  EXPECT_TRUE(log.contains("\r\n - Arrêt du log - ")) << log.toStdString();
  EXPECT_TRUE(log.endsWith("\r\n"));
  // The log file is named after the start minute.
  EXPECT_TRUE(QFileInfo(LogFileIn(logDir)).fileName().contains(QRegularExpression(
      "^DUDADEZIVE_\\d{4}\\.\\d{2}\\.\\d{2}_\\d{2}H\\d{2}\\.log$")));
}

INSTANTIATE_TEST_SUITE_P(ExportDir, ProgramFolders,
                         ::testing::Values(TFolderCase{"telv", "log"},            // the folder itself
                                           TFolderCase{"Export-Telv-2", "log"},   // any letter case
                                           TFolderCase{"programme", "TELV/log"}), // its TELV folder
                         [](const ::testing::TestParamInfo<TFolderCase> &info) {
                           return QString(info.param.Folder).replace('-', '_').toStdString();
                         });

TEST(ProgramRun, MissingDatabaseIsReportedInTheLogWithTheEnginesMessage) {
  TTempDir data;
  TTempDir registry;
  TProgramFolder folder("programme", data.File("absent.fdb"));
  QString log = RunUntilLogged(folder, folder.Dir() + "/TELV/log", {}, "Export avorté", registry.Path());
  EXPECT_TRUE(log.startsWith("\r\nVersion application : ")) << log.toStdString();
  EXPECT_TRUE(log.contains("\r\nExport avorté : ")) << log.toStdString();
  EXPECT_TRUE(log.contains("absent.fdb")) << log.toStdString();
}

TEST(ProgramRun, SettingsFileReceivesItsMissingKeysAndTheWriteBack) {
  TTempDir data;
  TTempDir registry;
  QString db = FreshDatabase(data.Path());
  TProgramFolder folder("telv", db);
  RunUntilLogged(folder, folder.Dir() + "/log", {}, "Version application", registry.Path());
  QString ini = FromCp1252(TTempDir::Read(folder.Dir() + "/CalvoroCSv2.ini"));
  EXPECT_TRUE(ini.contains("BaseName=" + db)) << ini.toStdString();
  EXPECT_TRUE(ini.contains("SQLDialect=3")) << ini.toStdString();
  // Built-in passwords are never written into the shared settings file.
  EXPECT_FALSE(ini.contains("Password=")) << ini.toStdString();
}

// A copy of the program in a folder its user may not write in, the deployment setting no
// export folder: files and log go to the user's ~/TELV, and the log says so.
TEST(ProgramRun, FolderTheUserCannotWriteInSendsFilesAndLogToTheUsersTelvFolder) {
  TOtherUser user;
  if (!user.Error().isEmpty()) GTEST_SKIP() << user.Error().toStdString();
  TTempDir data;
  const QString db = FreshDatabase(data.Path());
  TProgramFolder folder("programme", db);
  // The database and the settings file are the user's; the program's folder is not.
  TOtherUser::OpenTheWayTo(data.Path());
  TOtherUser::OpenTheWayTo(folder.Dir());
  user.Give(data.Path());
  user.Give(folder.Dir() + "/CalvoroCSv2.ini");
  const QStringList before = QDir(folder.Dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
  const QFile::Permissions mode = QFile::permissions(folder.Dir());
  QFile::setPermissions(folder.Dir(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::ExeOther);

  // A scheduler's bare environment: no settings store or engine lock folder of the tests.
  QProcessEnvironment bare;
  bare.insert("HOME", user.Home());
  bare.insert("XDG_RUNTIME_DIR", user.RuntimeDir());
  bare.insert("PATH", "/usr/bin:/bin");
  bare.insert("QT_QPA_PLATFORM", "offscreen");
  for (const char *sanitizer : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})  // a sanitizer build's suppressions
    if (qEnvironmentVariableIsSet(sanitizer)) bare.insert(sanitizer, qEnvironmentVariable(sanitizer));
  QProcess p;
  p.setProcessEnvironment(bare);
  p.setProcessChannelMode(QProcess::MergedChannels);
  const QStringList command = user.Command({folder.Program(), "repas"}, 120);
  p.start(command.first(), command.mid(1));
  const bool ended = p.waitForFinished(150000);
  const QString output = QString::fromLocal8Bit(p.readAll());
  QFile::setPermissions(folder.Dir(), mode);
  ASSERT_TRUE(ended);
  // No establishment in this database: nothing to make, nothing missed (124: did not end by
  // itself).
  ASSERT_EQ(p.exitCode(), 0) << output.toStdString();
  EXPECT_TRUE(output.contains("Bilan : 0 fichier(s) créé(s), 0 envoyé(s)\n")) << output.toStdString();

  const QString exports = user.Home() + "/TELV";
  const QString logFile = LogFileIn(exports + "/log");
  ASSERT_FALSE(logFile.isEmpty()) << output.toStdString() << TTempDir::FilesUnder(user.Home()).join('\n').toStdString();
  const QString log = FromCp1252(TTempDir::Read(logFile));
  EXPECT_TRUE(log.startsWith("\r\nVersion application : " TELV_VERSION_TEXT "\r\n")) << log.toStdString();
  EXPECT_TRUE(log.contains("\r\nDossier du programme non accessible en écriture : fichiers et journal dans " + exports +
                           "\r\n"))
      << log.toStdString();
  EXPECT_FALSE(log.contains("Export avorté")) << log.toStdString();
  EXPECT_TRUE(log.contains("\r\n - Arrêt du log - ")) << log.toStdString();
  EXPECT_EQ(QDir(folder.Dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
}

} // namespace
