// The Debian package made from this build (by the test DebianPackage.Make), read as dpkg
// and lintian read it and unpacked with dpkg-deb -x into a staging root; its program is run
// from there unattended as a user who is not root, and as installed in a private mount
// namespace whose /usr and /etc show the package's files over the machine's.
#include "export/ExportTestSupport.h"
#include "settings/ScopedEnv.h"
#include "support/OtherUser.h"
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
    RunProgram("dpkg", {"-x", *Deb, Root()});  // the staging root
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

  // The libraries it links, and the programs it runs: curl uploads, ssh-keyscan reads an
  // SFTP server's key. The embedded engine, for local database files only, comes with apt's
  // default of installing what is recommended.
  const QSet<QString> depends = Names("Depends");
  for (const char *needed :
       {"libfbclient2", "libqt6widgets6", "libqt6printsupport6", "curl", "openssh-client", "qt6-translations-l10n"})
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

// What the package installs, as dpkg lists it: the files the README names, nothing more. No
// link enables a unit (the units stay disabled until a user enables them) and no
// maintainer script runs at install.
TEST_F(DebianPackage, HoldsTheFilesTheReadmeNamesAndEnablesNothing) {
  QStringList files;
  for (const QString &line : RunProgram("dpkg-deb", {"-c", *Deb}).Output.split('\n', Qt::SkipEmptyParts)) {
    if (line.startsWith('d')) continue;  // folders
    const QString entry = line.section(QRegularExpression("\\s+"), 5);
    files << entry.mid(1);  // "./usr/…"
  }
  files.sort();
  const QStringList expected = {
      "/etc/telv-export/TELVExport.conf",
      "/usr/bin/TELVExport",
      "/usr/bin/telv-export -> TELVExport",
      "/usr/lib/systemd/user/telv-export.service",
      "/usr/lib/systemd/user/telv-export.timer",
      "/usr/share/applications/telv-export.desktop",
      "/usr/share/doc/telv-export/README.md",
      "/usr/share/doc/telv-export/changelog.Debian.gz",
      "/usr/share/doc/telv-export/copyright",
      "/usr/share/icons/hicolor/48x48/apps/telv-export.png",
      "/usr/share/icons/hicolor/scalable/apps/telv-export.svg",
      "/usr/share/lintian/overrides/telv-export",
      "/usr/share/man/fr/man1/TELVExport.1.gz",
      "/usr/share/man/fr/man1/telv-export.1.gz -> TELVExport.1.gz",
      "/usr/share/man/man1/TELVExport.1.gz",
      "/usr/share/man/man1/telv-export.1.gz -> TELVExport.1.gz",
  };
  EXPECT_EQ(files, expected) << files.join('\n').toStdString();
  QStringList control = QDir(Unpacked->File("DEBIAN")).entryList(QDir::Files);
  control.sort();
  EXPECT_EQ(control, QStringList({"conffiles", "control", "md5sums"}));
}

TEST_F(DebianPackage, MenuEntryUnitsAndAliasStartTheInstalledProgram) {
  const QString program = Root() + "/usr/bin/TELVExport";
  ASSERT_TRUE(QFileInfo(program).isExecutable());
  // The alias keeps the program's own name, under which its per-user settings are kept.
  EXPECT_EQ(QFileInfo(Root() + "/usr/bin/telv-export").symLinkTarget(), program);

  const QString desktop = "/usr/share/applications/telv-export.desktop";
  EXPECT_EQ(QFileInfo(Root() + "/usr/bin/" + Value(desktop, "Exec")).canonicalFilePath(), program);
  for (const char *icon : {"/usr/share/icons/hicolor/scalable/apps/%1.svg", "/usr/share/icons/hicolor/48x48/apps/%1.png"})
    EXPECT_TRUE(QFileInfo(Root() + QString(icon).arg(Value(desktop, "Icon"))).isFile()) << icon;
  const QString execStart = Value("/usr/lib/systemd/user/telv-export.service", "ExecStart");
  EXPECT_EQ(execStart.section(' ', 0, 0), "/usr/bin/TELVExport");
  EXPECT_EQ(execStart.section(' ', 1), "eleves repas");
  EXPECT_EQ(Value("/usr/lib/systemd/user/telv-export.timer", "OnCalendar"), "Mon..Fri 14:30");

  for (const char *page : {"TELVExport.1.gz", "telv-export.1.gz"}) {
    const TRun man = RunProgram("gzip", {"-dc", Root() + "/usr/share/man/man1/" + page});
    EXPECT_EQ(man.ExitCode, 0u) << page;
    EXPECT_TRUE(man.Output.startsWith(".TH TELVEXPORT 1 ")) << page;
  }
  // The page as man shows it: French with -L fr, English otherwise, under both names.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) environment.remove(name);
  environment.insert("MANPATH", Root() + "/usr/share/man");
  environment.insert("MANPAGER", "cat");
  environment.insert("MANWIDTH", "80");
  const struct {
    QStringList Options;
    const char *Heading;
  } pages[] = {{{"-L", "fr"}, "NOM"}, {{}, "NAME"}};
  for (const auto &p : pages) {
    for (const char *name : {"TELVExport", "telv-export"}) {
      SCOPED_TRACE(p.Heading + std::string(" ") + name);
      const TRun man = RunProgram("man", p.Options + QStringList{name}, environment);
      EXPECT_EQ(man.ExitCode, 0u);
      EXPECT_EQ(man.Output.section('\n', 2, 2).trimmed().toStdString(), p.Heading) << man.Output.left(300).toStdString();
    }
  }
}

// The units as a user's service manager reads them, their program named where it is staged.
TEST_F(DebianPackage, UnitsPassSystemdsCheck) {
  TTempDir units;
  const QString user = Root() + "/usr/lib/systemd/user/";
  QByteArray service = TTempDir::Read(user + "telv-export.service");
  ASSERT_TRUE(service.contains("ExecStart=/usr/bin/TELVExport "));
  service.replace("ExecStart=/usr/bin/", "ExecStart=" + QFile::encodeName(Root()) + "/usr/bin/");
  const QStringList files = {units.Write("telv-export.service", service),
                             units.Write("telv-export.timer", TTempDir::Read(user + "telv-export.timer"))};
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_RUNTIME_DIR", units.Path());  // a user's manager needs one
  const TRun verify = RunProgram("systemd-analyze", QStringList{"--user", "verify"} + files, environment);
  EXPECT_EQ(verify.ExitCode, 0u) << verify.Output.toStdString();
  // Its warnings (an unknown key, a misplaced one) do not change the status.
  EXPECT_TRUE(verify.Output.isEmpty()) << verify.Output.toStdString();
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
  // lintian leaves a database file of its own in the temporary folder: it is given one
  // that goes with the test.
  const TTempDir scratch;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("TMPDIR", scratch.Path());
  const TRun lintian = RunProgram("lintian", {"--fail-on", "error,warning", *Deb}, env, 240000);
  EXPECT_TRUE(lintian.Finished);
  EXPECT_EQ(lintian.ExitCode, 0u) << lintian.Output.toStdString();
}

// A catering site for one user: an embedded database made from the fixtures with today's
// pupils and meals, and the catering product's settings file in the product's own folder,
// found through the product's per-user key, as on a workstation where the product is
// installed. The database and the product's folder are the user's to write.
struct TSite {
  explicit TSite(const QString &userHome) : Home(userHome) {
    Database = FreshDatabase(Data.Path());
    {
      auto db = OpenTestConnection(Database);
      ExecScript(*db, MealReference);
      ExecScript(*db, TodaysPupilsAndMeals());
    }
    const QString product =
        Data.Write("produit/CalvoroCSv2.ini", ToCp1252("[General]\r\nBaseName=" + Database + "\r\nUserName=SYSDBA\r\n"));
    TScopedEnv store("TELV_REGISTRY_DIR", Settings().toLocal8Bit());
    TRegistry reg(TRootKey::CurrentUser);
    if (reg.OpenKey("software\\CalvoroCSv2", true)) reg.WriteString("InstallPath", QFileInfo(product).absolutePath());
  }
  // The per-user settings, where the program keeps them when nothing says otherwise.
  QString Settings() const { return Home + "/.config/telv-export"; }
  QString Exports() const { return Home + "/TELV"; }
  // The bare environment of a scheduler: no display, no settings of the tests.
  QProcessEnvironment Environment() const {
    QProcessEnvironment bare;
    bare.insert("HOME", Home);
    bare.insert("PATH", "/usr/bin:/bin");
    return bare;
  }

  TTempDir Data;
  QString Home;
  QString Database;
};

// What an unattended run of the installed program leaves: its log in the export folder,
// saying where the files go, the day's files there, and the log closed at the end.
void ExpectTheRunsFilesAndLog(const TSite &site, const TRun &run) {
  ASSERT_TRUE(run.Finished) << "the installed program did not end by itself";
  // The site has no upload destination: every file is made and none is sent, which the
  // status and the summary line on standard error say.
  EXPECT_EQ(run.ExitCode, 1u) << run.Output.toStdString();
  EXPECT_TRUE(run.Output.contains("Bilan : ")) << run.Output.toStdString();
  QStringList logs = QDir(site.Exports() + "/log").entryList({"DUDADEZIVE_*.log"}, QDir::Files);
  logs.removeIf([](const QString &name) { return name.contains(".copy."); });  // made for the upload
  ASSERT_EQ(logs.size(), 1) << run.Output.toStdString();
  const QString log = FromCp1252(TTempDir::Read(site.Exports() + "/log/" + logs.first()));
  EXPECT_TRUE(log.startsWith("\r\nVersion application : " TELV_VERSION_TEXT "\r\n")) << log.toStdString();
  EXPECT_TRUE(log.contains("\r\nDossier d'exportation fixé par le fichier de déploiement (ExportFolder) : fichiers et "
                           "journal dans " +
                           site.Exports() + "\r\n"))
      << log.toStdString();
  EXPECT_FALSE(log.contains("Export avorté")) << log.toStdString();
  const QString day = QDate::currentDate().toString("yyyyMMdd");
  for (const QString &file : {site.Exports() + "/ELEVES/DOS_ELEVE_0751234A_" + day + "_1.csv",
                              site.Exports() + "/REPAS/REC_REPASPRIS_0751234A_" + day + "_1.csv"}) {
    EXPECT_TRUE(log.contains(file)) << file.toStdString() << "\n" << log.toStdString();
    EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
  }
  EXPECT_TRUE(log.contains("\r\n - Arrêt du log - ")) << log.toStdString();
}

// Every file and folder under a tree with its size, time and mode, to see that a run
// changed nothing there.
QStringList Snapshot(const QString &root) {
  QStringList entries;
  for (QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    const QFileInfo info(it.next());
    entries << QString("%1 %2 %3 %4")
                   .arg(info.filePath().mid(root.size()))
                   .arg(info.size())
                   .arg(info.lastModified().toMSecsSinceEpoch())
                   .arg(int(info.permissions()), 0, 16);
  }
  entries.sort();
  return entries;
}

// The package unpacked with dpkg -x, its program started from there as a scheduler starts
// it, as a user who is not root, with the package's deployment file: it ends by itself and
// writes its files and log in the user's ~/TELV (the deployment's export folder), its
// settings in ~/.config/telv-export and the engine's locks in ~/.cache/telv-export (the
// shared lock folder is not the user's), nothing in the staged /usr or /etc.
TEST_F(DebianPackage, StagedProgramRunsUnattendedAsAUserWritingOnlyWhereTheReadmeSays) {
  TOtherUser user;
  if (!user.Error().isEmpty()) GTEST_SKIP() << "no user but root to run the program as: " << user.Error().toStdString();
  TSite site(user.Home());
  user.Give(site.Data.Path());
  user.Give(user.Home());
  TOtherUser::OpenTheWayTo(site.Data.Path());
  TOtherUser::OpenTheWayTo(Root() + "/usr/bin");
  const QStringList staged = Snapshot(Root());
  const QStringList data = TTempDir::FilesUnder(site.Data.Path());

  QProcessEnvironment environment = site.Environment();
  environment.insert("XDG_RUNTIME_DIR", user.RuntimeDir());  // as the user's service manager sets it
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("TELV_DEPLOYMENT_FILE", Root() + "/etc/telv-export/TELVExport.conf");
  const QStringList command = user.Command({Root() + "/usr/bin/TELVExport", "eleves", "repas"}, 120);
  TRun run = RunProgram(command.first(), command.mid(1), environment, 150000);
  run.Finished = run.Finished && run.ExitCode != 124u;  // ended by timeout
  ExpectTheRunsFilesAndLog(site, run);

  EXPECT_EQ(Snapshot(Root()), staged);
  EXPECT_EQ(TTempDir::FilesUnder(site.Data.Path()), data);
  for (const QString &file : TTempDir::FilesUnder(user.Home()))
    EXPECT_TRUE(file.startsWith("TELV/") || file.startsWith(".config/telv-export/") ||
                file.startsWith(".cache/telv-export/firebird/"))
        << file.toStdString();
  // The engine's lock files went to the user's own folder.
  EXPECT_TRUE(QFileInfo(user.Home() + "/.cache/telv-export/firebird").isDir());
}

// The installed program found as the package puts it: by its alias on the PATH, its
// deployment file read from /etc/telv-export. Root mounts the package's /usr and /etc over
// the machine's in a namespace of its own; another user maps itself to root in a user
// namespace first (which leaves the embedded engine's shared lock folder out of reach: the
// tests' private one is handed on).
TEST_F(DebianPackage, InstalledProgramFindsItsDeploymentFileInEtcAndKeepsItsNameUnderItsAlias) {
  const QString usr = "lowerdir=" + Root() + "/usr:/usr";
  const QString etc = "lowerdir=" + Root() + "/etc:/etc";
  QStringList asInstalled = {"--mount"};
  if (geteuid() != 0) asInstalled << "--map-root-user";
  asInstalled << QStringList{"sh", "-c",
      "mount -t overlay telv -o \"$1\" /usr && mount -t overlay telv -o \"$2\" /etc && shift 2 && exec \"$@\"", "sh",
      usr, etc};
  const TRun probe = RunProgram("unshare", asInstalled + QStringList{"test", "-x", "/usr/bin/telv-export"});
  if (probe.ExitCode != 0u)
    GTEST_SKIP() << "this machine gives no private mount namespace with overlays: " << probe.Output.toStdString();

  TTempDir home;
  TTempDir runtime;
  TSite site(home.File("cuisine"));
  QProcessEnvironment environment = site.Environment();
  if (qEnvironmentVariableIsSet("FIREBIRD_LOCK")) environment.insert("FIREBIRD_LOCK", qEnvironmentVariable("FIREBIRD_LOCK"));
  // A session's runtime folder: without one the toolkit makes /tmp/runtime-<user>.
  environment.insert("XDG_RUNTIME_DIR", runtime.Path());
  ExpectTheRunsFilesAndLog(site, RunProgram("unshare", asInstalled + QStringList{"telv-export", "eleves", "repas"}, environment));

  TScopedEnv store("TELV_REGISTRY_DIR", site.Settings().toLocal8Bit());
  TRegistry reg(TRootKey::CurrentUser);
  EXPECT_TRUE(reg.KeyExists("software\\TELVExport"));
  EXPECT_FALSE(reg.KeyExists("software\\telv-export"));
}

} // namespace
