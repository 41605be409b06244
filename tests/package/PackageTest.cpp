// The Debian package made from this build (by the test DebianPackage.Make), read as dpkg
// and lintian read it, then its program run as installed: in a private mount namespace
// whose /usr and /etc show the package's files over the machine's, started by its alias
// from a user's home the way a scheduler starts it.
#include "export/ExportTestSupport.h"
#include "settings/ScopedEnv.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"
#include "system/ProcessUtils.h"
#include "system/Registry.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct TRun {
  quint32 ExitCode = 0;
  bool Finished = false;
  QString Output;  // output and error lines
};

TRun RunProgram(const QString &program, const QStringList &arguments,
                const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
                qint64 deadlineMs = 120000) {
  TProcessRequest request;
  request.Program = program;
  request.Arguments = arguments;
  request.Environment = environment;
  request.DeadlineMs = deadlineMs;
  QStringList lines;
  TRun run;
  run.ExitCode = RunProcess(request, &lines, true);
  run.Finished = run.ExitCode != KProcessDeadlineExitCode;
  if (!lines.isEmpty()) lines.removeLast();  // "Exit Code =…"
  run.Output = lines.join('\n');
  return run;
}

class DebianPackage : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    const QStringList debs = QDir(TELV_PACKAGE_DIR).entryList({"telv-export_*.deb"}, QDir::Files);
    if (debs.size() != 1) return;
    Deb = new QString(QString(TELV_PACKAGE_DIR) + "/" + debs.first());
    Unpacked = new TTempDir;
    RunProgram("dpkg-deb", {"-x", *Deb, Root()});
    RunProgram("dpkg-deb", {"-e", *Deb, Unpacked->File("DEBIAN")});
  }
  static void TearDownTestSuite() {
    delete Deb;
    Deb = nullptr;
    delete Unpacked;
    Unpacked = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(Deb, nullptr) << "no single package in " TELV_PACKAGE_DIR " (made by the test DebianPackage.Make)";
  }

  static QString Root() { return Unpacked->File("root"); }
  static QString Field(const QString &name) { return RunProgram("dpkg-deb", {"-f", *Deb, name}).Output.trimmed(); }
  // The package names of a relationship field ("a (>= 1), b | c" gives a, b, c).
  static QSet<QString> Names(const QString &field) {
    QSet<QString> names;
    for (QString part : Field(field).split(QRegularExpression("[,|]"), Qt::SkipEmptyParts))
      names.insert(part.trimmed().section(' ', 0, 0));
    return names;
  }
  // The value of the first "key=" line of a text file of the package.
  static QString Value(const QString &file, const QString &key) {
    for (const QString &line : QString::fromUtf8(TTempDir::Read(Root() + file)).split('\n'))
      if (line.startsWith(key + "=")) return line.mid(key.size() + 1).trimmed();
    return QString();
  }

  static QString *Deb;
  static TTempDir *Unpacked;
};
QString *DebianPackage::Deb = nullptr;
TTempDir *DebianPackage::Unpacked = nullptr;

TEST_F(DebianPackage, ControlNamesTheProgramsVersionAndWhatItNeeds) {
  const QString version = Field("Version");
  EXPECT_TRUE(version.startsWith(TELV_VERSION_TEXT "-")) << version.toStdString();
  // The changelog the package carries starts with the entry of this very version.
  const QString changelog = RunProgram("gzip", {"-dc", Root() + "/usr/share/doc/telv-export/changelog.Debian.gz"}).Output;
  EXPECT_TRUE(changelog.startsWith("telv-export (" + version + ") ")) << changelog.toStdString();

  const QSet<QString> depends = Names("Depends");
  for (const char *needed : {"libfbclient2", "libqt6widgets6", "libqt6printsupport6", "curl"})
    EXPECT_TRUE(depends.contains(needed)) << needed << " missing from " << Field("Depends").toStdString();
  EXPECT_TRUE(Names("Recommends").contains("firebird3.0-server-core")) << Field("Recommends").toStdString();

  // Every file under /etc is the site's to change: dpkg keeps it across upgrades.
  QStringList etc;
  for (QDirIterator it(Root() + "/etc", QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
    etc << it.next().mid(Root().size());
  ASSERT_FALSE(etc.isEmpty());
  QStringList conffiles = QString::fromUtf8(TTempDir::Read(Unpacked->File("DEBIAN/conffiles"))).split('\n', Qt::SkipEmptyParts);
  etc.sort();
  conffiles.sort();
  EXPECT_EQ(conffiles, etc);
}

TEST_F(DebianPackage, MenuEntryUnitsAndAliasStartTheInstalledProgram) {
  const QString program = Root() + "/usr/bin/TELVExport";
  ASSERT_TRUE(QFileInfo(program).isExecutable());
  // The alias keeps the program's own name, under which its per-user settings are kept.
  EXPECT_EQ(QFileInfo(Root() + "/usr/bin/telv-export").symLinkTarget(), program);

  EXPECT_EQ(QFileInfo(Root() + "/usr/bin/" + Value("/usr/share/applications/telv-export.desktop", "Exec")).canonicalFilePath(),
            program);
  const QString execStart = Value("/usr/lib/systemd/user/telv-export.service", "ExecStart");
  EXPECT_EQ(execStart.section(' ', 0, 0), "/usr/bin/TELVExport");
  EXPECT_EQ(execStart.section(' ', 1), "eleves repas");
  EXPECT_EQ(Value("/usr/lib/systemd/user/telv-export.timer", "OnCalendar"), "Mon..Fri 14:30");

  for (const char *page : {"TELVExport.1.gz", "telv-export.1.gz"}) {
    const TRun man = RunProgram("gzip", {"-dc", Root() + "/usr/share/man/man1/" + page});
    EXPECT_EQ(man.ExitCode, 0u) << page;
    EXPECT_TRUE(man.Output.startsWith(".TH TELVEXPORT 1 ")) << page;
  }
}

TEST_F(DebianPackage, DeploymentFileIsTheProjectsWithTheExportFolderInTheHome) {
  QStringList project = QString::fromUtf8(TTempDir::Read(TELV_SOURCE_DIR "/config/TELVExport.conf")).split('\n');
  QStringList installed = QString::fromUtf8(TTempDir::Read(Root() + "/etc/telv-export/TELVExport.conf")).split('\n');
  ASSERT_EQ(installed.size(), project.size());
  for (qsizetype i = 0; i < project.size(); ++i) {
    if (project[i].startsWith("ExportFolder=")) EXPECT_EQ(installed[i], "ExportFolder=~/TELV");
    else EXPECT_EQ(installed[i], project[i]);
  }
}

TEST_F(DebianPackage, LintianFindsNoErrorOrWarning) {
  const TRun lintian = RunProgram("lintian", {"--fail-on", "error,warning", *Deb}, QProcessEnvironment::systemEnvironment(), 240000);
  EXPECT_TRUE(lintian.Finished);
  EXPECT_EQ(lintian.ExitCode, 0u) << lintian.Output.toStdString();
}

// Today's passages, so that the default date range (to today) counts a meal.
QString TodayMeal() {
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  return QString(R"(
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (1, '3A', 'COLLEGIEN');
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (1, 'M001', 'Dupont', 'Émile', 1, 1, 1, 1, 1);
insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED) values (1, 1, '%1', '12:01:00', 1, 2, 0, 0);
)").arg(today);
}

TEST_F(DebianPackage, InstalledProgramRunsUnattendedWithItsFilesInTheUsersHome) {
  const QString usr = "lowerdir=" + Root() + "/usr:/usr";
  const QString etc = "lowerdir=" + Root() + "/etc:/etc";
  // Root mounts in a namespace of its own; another user maps itself to root in a user
  // namespace first (which leaves the embedded engine's shared lock folder out of reach:
  // the tests' private one is handed on).
  QStringList asInstalled = {"--mount"};
  if (geteuid() != 0) asInstalled << "--map-root-user";
  asInstalled << QStringList{"sh", "-c",
      "mount -t overlay telv -o \"$1\" /usr && mount -t overlay telv -o \"$2\" /etc && shift 2 && exec \"$@\"", "sh",
      usr, etc};
  const TRun probe = RunProgram("unshare", asInstalled + QStringList{"test", "-x", "/usr/bin/telv-export"});
  if (probe.ExitCode != 0u)
    GTEST_SKIP() << "this machine gives no private mount namespace with overlays: " << probe.Output.toStdString();

  TTempDir data;
  const QString database = FreshDatabase(data.Path());
  {
    auto db = OpenTestConnection(database);
    ExecScript(*db, MealReference);
    ExecScript(*db, TodayMeal());
  }
  // The catering product's settings file in its own folder, found through the product's
  // per-user key, as on a workstation where the product is installed.
  const QString product = data.Write("produit/CalvoroCSv2.ini", ToCp1252("[General]\r\nBaseName=" + database +
                                                                        "\r\nUserName=SYSDBA\r\n"));
  const QString home = data.File("home/cuisine");
  const QString settings = home + "/.config/telv-export";
  {
    TScopedEnv store("TELV_REGISTRY_DIR", settings.toLocal8Bit());
    TRegistry reg(TRootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("software\\CalvoroCSv2", true));
    reg.WriteString("InstallPath", QFileInfo(product).absolutePath());
  }

  // The bare environment of a scheduler: no display, no settings of the tests.
  QProcessEnvironment bare;
  bare.insert("HOME", home);
  bare.insert("PATH", "/usr/bin:/bin");
  if (qEnvironmentVariableIsSet("FIREBIRD_LOCK")) bare.insert("FIREBIRD_LOCK", qEnvironmentVariable("FIREBIRD_LOCK"));
  const TRun run = RunProgram("unshare", asInstalled + QStringList{"telv-export", "repas"}, bare);
  ASSERT_TRUE(run.Finished) << "the installed program did not end by itself";
  EXPECT_EQ(run.ExitCode, 0u) << run.Output.toStdString();

  const QString exports = home + "/TELV";
  QStringList logs = QDir(exports + "/log").entryList({"DUDADEZIVE_*.log"}, QDir::Files);
  logs.removeIf([](const QString &name) { return name.contains(".copy."); });  // made for the upload
  ASSERT_EQ(logs.size(), 1) << run.Output.toStdString();
  const QString log = FromCp1252(TTempDir::Read(exports + "/log/" + logs.first()));
  EXPECT_TRUE(log.startsWith("\r\nVersion application : " TELV_VERSION_TEXT "\r\n")) << log.toStdString();
  EXPECT_FALSE(log.contains("Export avorté")) << log.toStdString();
  const QString file = exports + "/REPAS/REC_REPASPRIS_0751234A_" + QDate::currentDate().toString("yyyyMMdd") + "_1.csv";
  EXPECT_TRUE(log.contains("Fichier créé " + file)) << log.toStdString();
  ASSERT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
  EXPECT_EQ(TTempDir::Read(file).split('\n').value(1),
            "0751234A|1_DP_4J|" + QDate::currentDate().toString("ddMMyyyy").toLatin1() + "|1|0|0|0|0|0|0|0|0|0\r");
  EXPECT_TRUE(log.contains("\r\n - Arrêt du log - ")) << log.toStdString();

  // Started by its alias, the program keeps its options under its own name.
  TScopedEnv store("TELV_REGISTRY_DIR", settings.toLocal8Bit());
  TRegistry reg(TRootKey::CurrentUser);
  EXPECT_TRUE(reg.KeyExists("software\\TELVExport"));
  EXPECT_FALSE(reg.KeyExists("software\\telv-export"));
}

} // namespace
