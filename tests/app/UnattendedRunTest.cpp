// The built program started with "eleves repas" as a scheduler starts it, against an
// embedded database and the real FTP and SFTP servers of the test run: it must do the whole
// job, send its log and end by itself, also when the database, an upload server or the
// log's destination fails it, and tell how the run went by its status, its standard error
// and its run report.
#include "app/ProgramFolder.h"
#include "app/SilentServer.h"
#include "export/ExportTestSupport.h"
#include "settings/ScopedEnv.h"
#include "support/SmallDisk.h"
#include "system/Registry.h"
#include "transfer/DataModuleFTPU.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct TDestination {
  QString Uai;
  int Port;
  QString User, Pass, Folder;
  int Hbz = 0;
  int Sftp = 0;
};

class UnattendedRun : public ::testing::Test {
protected:
  void SetUp() override {
    Database = FreshDatabase(Data.Path());
    auto db = OpenTestConnection(Database);
    ExecScript(*db, MealReference);
    ExecScript(*db, TodaysPupilsAndMeals());
    SetCurrentConnection(db.get());
    // The added columns of the upload table, as the program makes them.
    { TDataModuleFTP upgrade; }
    SetCurrentConnection(nullptr);
    Connection = std::move(db);
    Folder = std::make_unique<TProgramFolder>("programme", Database);
    // Short limits, so that a silent server costs seconds.
    Folder->SetDeploymentValue("UploadConnectTimeout", "2");
    Folder->SetDeploymentValue("UploadStallTime", "5");
  }

  void Add(const TDestination &d) {
    Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, "
                        "REMOTEDIRELEVES, SFTP, NOTACTIF, HBZ, REMOTEDIRREPASCONV, REMOTEDIRREPASRES, "
                        "REMOTEDIRPASSBORNE) values (?, '127.0.0.1', ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)",
                        {d.Uai, d.User, d.Pass, d.Port, d.Folder + "/REPAS", d.Folder + "/ELEVES", d.Sftp, d.Hbz,
                         d.Folder + "/CONV", d.Folder + "/RES", d.Folder + "/BORNE"});
  }

  // Starts the program with the words, waits until it ends by itself (bounded), and reads
  // what it left behind. The test's own attachment is closed meanwhile: the embedded engine
  // lets one process at a time open the file.
  void Run(const QStringList &words, int boundMs = 120000) {
    Connection.reset();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TELV_REGISTRY_DIR", Registry.Path());
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    if (Tracer.isEmpty()) p.start(Folder->Program(), words);
    else p.start(Tracer.first(), Tracer.mid(1) + QStringList{Folder->Program()} + words);
    ASSERT_TRUE(p.waitForStarted(10000));
    Finished = p.waitForFinished(boundMs);
    ElapsedMs = clock.elapsed();
    if (!Finished) {
      p.kill();
      p.waitForFinished(5000);
    }
    ExitCode = p.exitCode();
    Normal = p.exitStatus() == QProcess::NormalExit;
    Errors = QString::fromUtf8(p.readAllStandardError());
    Output = QString::fromUtf8(p.readAllStandardOutput()) + Errors;
    const QString logDir = Folder->Dir() + "/TELV/log";
    QJsonParseError error{};
    Report = QJsonDocument::fromJson(TTempDir::Read(logDir + "/derniere-execution.json"), &error).object();
    if (error.error != QJsonParseError::NoError) Output += "\nreport: " + error.errorString();
    QStringList logs = QDir(logDir).entryList({"DUDADEZIVE_*.log"}, QDir::Files);
    logs.removeIf([](const QString &name) { return name.contains(".copy."); });  // the copy sent
    Log = logs.size() == 1 ? FromCp1252(TTempDir::Read(logDir + "/" + logs.first())) : QString();
    if (logs.size() != 1) Output += "\nlog files: " + QDir(logDir).entryList(QDir::Files).join(", ");
    Connection = OpenTestConnection(Database);
  }
  // Ended by itself with the status, the summary line last before the log was sent, and the
  // same status in the report.
  void ExpectEndedByItself(int status) {
    EXPECT_TRUE(Finished) << "the program did not end by itself\n" << Log.toStdString();
    EXPECT_TRUE(Normal) << Output.toStdString();
    EXPECT_EQ(ExitCode, status) << Output.toStdString();
    EXPECT_TRUE(Log.contains("\r\n - Arrêt du log - ")) << Log.toStdString() << Output.toStdString();
    EXPECT_EQ(Report["statut"].toInt(-1), status) << Output.toStdString();
    const QString summary = Log.section("\r\nBilan : ", 1).section("\r\n", 0, 0);
    EXPECT_FALSE(summary.isEmpty()) << Log.toStdString();
    EXPECT_TRUE(("\n" + Errors).contains("\nBilan : " + summary + "\n"))
        << Errors.toStdString();
  }
  QString ExportFile(const QString &sub, const QString &prefix, const QString &uai) const {
    return Folder->Dir() + "/TELV/" + sub + "/" + prefix + "_" + uai + "_" + QDate::currentDate().toString("yyyyMMdd") +
           "_1.csv";
  }
  // The history rows as "repas erreur", oldest first.
  QStringList HistoryErrors() {
    QStringList rows;
    for (const TFbRow &row : Connection->Execute("select repas, erreur from TELV_TRANSFERT_FTP order by id").Rows)
      rows << row[0].toString() + " " + row[1].toString();
    return rows;
  }
  int Counter(const QString &column) {
    return Connection->Execute("select " + column + " from PARAMETRES_GENERAUX").Rows[0][0].toInt();
  }

  // A program the run is started under (its arguments after it), as a debugger would be.
  QStringList Tracer;
  TTempDir Data;
  TIsolatedRegistry Registry;
  QString Database;
  std::unique_ptr<TFbConnection> Connection;
  std::unique_ptr<TProgramFolder> Folder;
  bool Finished = false, Normal = false;
  int ExitCode = -1;
  qint64 ElapsedMs = 0;
  QString Output, Errors, Log;
  QJsonObject Report;
};

const struct {
  const char *Sub, *Prefix, *Remote;
} KFiles[] = {
    {"ELEVES", "DOS_ELEVE", "ELEVES"},     {"REPAS", "REC_REPASPRIS", "REPAS"}, {"REPAS_CONV", "REC_AUT_CONVIVES", "CONV"},
    {"REPAS_RES", "REC_REPASRES", "RES"}, {"PASS_BORNE", "REC_PASSBORNE", "BORNE"},
};

TEST_F(UnattendedRun, DoesTheWholeJobSendsItsLogAndEnds) {
  REQUIRE_FTP(ftp);
  REQUIRE_SFTP(sftp);
  const QString region = UniqueFolder("region");
  const QString maker = UniqueFolder("hbz");
  const QString secure = UniqueFolder("sftp");
  Add({"REGION", ftp.Port, ftp.User, ftp.Password, region, 0});
  Add({"HBZ", ftp.Port, ftp.User, ftp.Password, maker, 1});
  Add({"SFTP", sftp.Port, sftp.User, sftp.Password, sftp.Root + "/" + secure, 0, 1});
  // The SFTP server's key accepted beforehand into the program's known hosts.
  TSftpKnownHosts hosts(Registry.Path() + "/curl");
  hosts.EnsureExists();
  const QStringList keys = TSftpKnownHosts::ScanHostKeys("127.0.0.1", sftp.Port);
  ASSERT_FALSE(keys.isEmpty());
  for (const QString &key : keys) hosts.AddHostKey("127.0.0.1", sftp.Port, key);

  Run({"repas", "eleves"});
  ExpectEndedByItself(0);
  EXPECT_TRUE(Errors.contains("Bilan : 10 fichier(s) créé(s), 10 envoyé(s)\n")) << Errors.toStdString();
  EXPECT_FALSE(Errors.contains("ERREUR")) << Errors.toStdString();
  EXPECT_EQ(Report["mots"].toArray(), (QJsonArray{"repas", "eleves"}));
  EXPECT_EQ(Report["fichiers"].toArray().size(), 10);

  // Pupils first, then the four meal kinds, without the interactive closing line.
  const qsizetype pupils = Log.indexOf("-------- Exportation des fichiers élèves ------------");
  const qsizetype meals = Log.indexOf("CREATION / EXPORTATION du fichiers repas type telv_file_repas ");
  EXPECT_GE(pupils, 0) << Log.toStdString();
  EXPECT_GT(meals, pupils) << Log.toStdString();
  EXPECT_FALSE(Log.contains("Exportation terminée"));
  EXPECT_FALSE(Log.contains("ERREUR")) << Log.toStdString();
  EXPECT_TRUE(Log.contains("Fichier log envoyé par FTP")) << Log.toStdString();

  for (const auto &f : KFiles)
    for (const char *uai : {"0751234A", "0759999Z"}) {
      const QString local = ExportFile(f.Sub, f.Prefix, uai);
      ASSERT_TRUE(QFileInfo(local).isFile()) << local.toStdString() << Log.toStdString();
      const QString name = QFileInfo(local).fileName();
      EXPECT_EQ(TTempDir::Read(ftp.Root + "/" + region + "/" + f.Remote + "/" + name), TTempDir::Read(local)) << name.toStdString();
      EXPECT_EQ(TTempDir::Read(ftp.Root + "/" + maker + "/" + f.Remote + "/" + name), TTempDir::Read(local)) << name.toStdString();
      EXPECT_EQ(TTempDir::Read(sftp.Root + "/" + secure + "/" + f.Remote + "/" + name), TTempDir::Read(local)) << name.toStdString();
    }
  EXPECT_EQ(TTempDir::Read(ExportFile("REPAS", "REC_REPASPRIS", "0751234A")).split('\n').at(1),
            QByteArray("0751234A|1_DP_4J|") + QDate::currentDate().toString("ddMMyyyy").toLatin1() + "|1|0|0|0|0|0|0|0|0|0\r");
  // The log went to the maker's destination only, in its log folder.
  const QStringList sentLogs = QDir(ftp.Root + "/" + maker + "/LOG").entryList(QDir::Files);
  ASSERT_EQ(sentLogs.size(), 1);
  // Named after the last establishment processed.
  EXPECT_TRUE(sentLogs.first().startsWith("0759999Z.DUDADEZIVE_")) << sentLogs.first().toStdString();
  EXPECT_TRUE(Log.startsWith(FromCp1252(TTempDir::Read(ftp.Root + "/" + maker + "/LOG/" + sentLogs.first())))) << "a copy of the log";
  EXPECT_FALSE(QDir(ftp.Root + "/" + region + "/LOG").exists());

  for (const char *column : {"TELV_NUM_ORDRE_ELEVES", "TELV_NUM_ORDRE_REPAS", "TELV_NUM_ORDRE_REPAS_CONV",
                             "TELV_NUM_ORDRE_REPAS_RES", "TELV_NUM_ORDRE_PASSBORNE"})
    EXPECT_EQ(Counter(column), 1) << column;
  // The pupils files are recorded; sent meal files are not.
  const TFbResult history = Connection->Execute("select repas, filename, erreur from TELV_TRANSFERT_FTP order by id");
  ASSERT_EQ(history.Rows.size(), 2);
  for (const TFbRow &row : history.Rows) {
    EXPECT_EQ(row[0].toInt(), 0);
    EXPECT_TRUE(row[1].toString().startsWith("DOS_ELEVE_"));
    EXPECT_TRUE(row[2].isNull());
  }
}

TEST_F(UnattendedRun, MissingDatabaseEndsAfterTheLog) {
  Folder = std::make_unique<TProgramFolder>("programme", Data.File("absente.fdb"));
  Run({"repas"});
  ExpectEndedByItself(2);
  EXPECT_TRUE(Log.contains("\r\nExport avorté : ")) << Log.toStdString();
  EXPECT_FALSE(Log.contains("CREATION / EXPORTATION"));
  EXPECT_TRUE(("\n" + Errors).contains("\nExport avorté : ")) << Errors.toStdString();
  // The summary is one line, the database's message in it.
  EXPECT_TRUE(Log.contains(QRegularExpression("\r\nBilan : 0 fichier\\(s\\) créé\\(s\\), 0 envoyé\\(s\\), exportation non "
                                              "démarrée : [^\r\n]*absente\\.fdb[^\r\n]*\r\n")))
      << Log.toStdString();
  EXPECT_TRUE(Report["erreur_demarrage"].toString().contains("absente.fdb")) << Output.toStdString();
}

// A full export disk: a file is named only when written whole, so no empty or cut file is
// left, sent or counted; the kind whose file could not be written stops there. The export
// folder is a small tmpfs (its log folder a tmpfs of its own); tmpfs gives whole pages of
// 4096 bytes, and these files are smaller than a page: a file cut in the middle is the
// business of the writer's own tests.
TEST_F(UnattendedRun, AFullDiskLeavesNoFileUnderItsNameAndCountsNothing) {
  REQUIRE_FTP(ftp);
  const struct {
    const char *Name;
    qint64 Free;
    int Made;  // files made before the disk is full, in the run's order
    const char *Failing;
  } cases[] = {
      {"no byte free", 0, 0, "REPAS/REC_REPASPRIS_0751234A"},
      {"8 KB free: the third file meets the full disk", 8192, 2, "REPAS_CONV/REC_AUT_CONVIVES_0751234A"},
  };
  const QString date = QDate::currentDate().toString("yyyyMMdd");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    if (&c != cases) {
      // A fresh database and program folder for each case.
      Connection.reset();
      SetUp();
    }
    const QString region = UniqueFolder("plein");
    Add({"REGION", ftp.Port, ftp.User, ftp.Password, region, 0});
    const QString exportDir = Folder->Dir() + "/TELV";
    const TMountedFolder disk = TMountedFolder::SmallDisk(exportDir, 512 * 1024);
    if (!disk.Error().isEmpty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error().toStdString();
    const TMountedFolder logDisk = TMountedFolder::SmallDisk(exportDir + "/log", 4 * 1024 * 1024);
    ASSERT_TRUE(logDisk.Error().isEmpty()) << logDisk.Error().toStdString();
    ASSERT_TRUE(disk.LeaveFree(c.Free));
    const char *const columns[] = {"TELV_NUM_ORDRE_REPAS", "TELV_NUM_ORDRE_REPAS_CONV", "TELV_NUM_ORDRE_REPAS_RES",
                                   "TELV_NUM_ORDRE_PASSBORNE"};
    // A counter column not made yet holds no run: 0.
    const auto counter = [this](const char *column) {
      try {
        return Counter(column);
      } catch (const std::exception &) {
        return 0;
      }
    };
    QList<int> before;
    for (const char *column : columns) before << counter(column);

    Run({"repas"});
    EXPECT_TRUE(Finished) << Log.toStdString();
    EXPECT_TRUE(Normal) << Output.toStdString();

    const QString failing = exportDir + "/" + c.Failing + "_" + date + "_1.csv";
    EXPECT_TRUE(Log.contains("\r\nERREUR : Impossible d'écrire le fichier " + failing + " : No space left on device\r\n"))
        << Log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(failing));
    EXPECT_FALSE(Log.contains("Fichier créé " + failing));
    // Every file under its name is whole, said made, and the one on the server; none other
    // reached the server.
    QStringList made = TTempDir::FilesUnder(exportDir);
    made.removeIf([](const QString &f) { return f == "filler" || f.startsWith("log/"); });
    EXPECT_EQ(made.size(), c.Made) << made.join(", ").toStdString();
    EXPECT_EQ(Log.count("\r\nFichier créé "), c.Made) << Log.toStdString();
    QStringList sent;
    for (const auto &f : KFiles)
      for (const QString &name : QDir(ftp.Root + "/" + region + "/" + f.Remote).entryList(QDir::Files)) sent << name;
    EXPECT_EQ(sent.size(), c.Made) << sent.join(", ").toStdString();
    for (const QString &file : made) {
      const QByteArray bytes = TTempDir::Read(exportDir + "/" + file);
      EXPECT_TRUE(bytes.endsWith("\r\n") && bytes.count("\r\n") >= 2) << file.toStdString();
      EXPECT_TRUE(Log.contains("\r\nFichier créé " + exportDir + "/" + file + "\r\n")) << file.toStdString();
    }
    // Only the kind whose files were all made counts its run.
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(counter(columns[i]), before[i] + (i == 0 && c.Made == 2 ? 1 : 0)) << columns[i];
  }
}

// An export folder nobody can write (a read-only mount): said on standard error and in the
// fallback log, and the run ends before making anything.
TEST_F(UnattendedRun, AnExportFolderThatCannotBeWrittenIsSaidAndTheRunDoesNotStart) {
  const QString exportDir = Folder->Dir() + "/TELV";
  Folder->SetDeploymentValue("ExportFolder", exportDir);
  TTempDir cache;
  TScopedEnv cacheHome("XDG_CACHE_HOME", cache.Path().toLocal8Bit());
  const TMountedFolder readOnly = TMountedFolder::ReadOnly(exportDir);
  if (!readOnly.Error().isEmpty()) GTEST_SKIP() << "no read-only mount here: " << readOnly.Error().toStdString();

  Run({"repas", "eleves"});
  EXPECT_TRUE(Finished) << Output.toStdString();
  EXPECT_EQ(ExitCode, 2) << Output.toStdString();
  const QString said = "ERREUR : le dossier d'exportation " + exportDir + " ne peut pas être écrit : ";
  EXPECT_TRUE(Output.contains(said)) << Output.toStdString();
  // Once on standard error, with the log's line.
  EXPECT_EQ(Errors.count(said), 1) << Errors.toStdString();
  EXPECT_TRUE(Errors.contains("Export avorté : " + said)) << Errors.toStdString();
  const QStringList fallbacks = QDir(cache.File("telv-export/log")).entryList({"DUDADEZIVE_*.log"}, QDir::Files);
  ASSERT_EQ(fallbacks.filter(".copy.").size(), fallbacks.size() - 1) << fallbacks.join(", ").toStdString();
  QString fallback;
  for (const QString &name : fallbacks)
    if (!name.contains(".copy.")) fallback = FromCp1252(TTempDir::Read(cache.File("telv-export/log/" + name)));
  EXPECT_TRUE(fallback.startsWith("Le journal ne peut pas être écrit dans " + exportDir + "/log/DUDADEZIVE_"))
      << fallback.toStdString();
  EXPECT_TRUE(fallback.contains("\r\nExport avorté : " + said)) << fallback.toStdString();
  EXPECT_FALSE(fallback.contains("CREATION / EXPORTATION")) << fallback.toStdString();
  EXPECT_TRUE(fallback.contains("\r\n - Arrêt du log - ")) << fallback.toStdString();
  EXPECT_EQ(TTempDir::FilesUnder(exportDir), QStringList());
}

// A log folder nobody can write: every line goes to the fallback log, named on standard
// error and in its first line, and the copy sent to the maker is made from it.
TEST_F(UnattendedRun, ALogFolderThatCannotBeWrittenLosesNoLine) {
  REQUIRE_FTP(ftp);
  const QString maker = UniqueFolder("hbz");
  Add({"HBZ", ftp.Port, ftp.User, ftp.Password, maker, 1});
  const QString exportDir = Folder->Dir() + "/TELV";
  Folder->SetDeploymentValue("ExportFolder", exportDir);
  TTempDir cache;
  TScopedEnv cacheHome("XDG_CACHE_HOME", cache.Path().toLocal8Bit());
  const TMountedFolder readOnly = TMountedFolder::ReadOnly(exportDir + "/log");
  if (!readOnly.Error().isEmpty()) GTEST_SKIP() << "no read-only mount here: " << readOnly.Error().toStdString();

  Run({"repas"});
  EXPECT_TRUE(Finished) << Output.toStdString();
  EXPECT_TRUE(Normal) << Output.toStdString();
  EXPECT_EQ(QDir(exportDir + "/log").entryList(QDir::Files | QDir::Hidden), QStringList());
  const QString logDir = cache.File("telv-export/log");
  QStringList names = QDir(logDir).entryList({"DUDADEZIVE_*.log"}, QDir::Files);
  names.removeIf([](const QString &name) { return name.contains(".copy."); });
  ASSERT_EQ(names.size(), 1) << QDir(logDir).entryList().join(", ").toStdString();
  const QString first = "Le journal ne peut pas être écrit dans " + exportDir + "/log/" + names.first() +
                        " : ses lignes sont écrites dans " + logDir + "/" + names.first();
  EXPECT_TRUE(Output.contains(first)) << Output.toStdString();
  const QString fallback = FromCp1252(TTempDir::Read(logDir + "/" + names.first()));
  EXPECT_TRUE(fallback.startsWith(first + "\r\nVersion application : ")) << fallback.toStdString();
  EXPECT_EQ(fallback.count("\r\nFichier créé "), 8) << fallback.toStdString();
  EXPECT_TRUE(fallback.contains("\r\nFichier log envoyé par FTP\r\n")) << fallback.toStdString();
  EXPECT_TRUE(fallback.endsWith("\r\n")) << fallback.toStdString();
  EXPECT_TRUE(fallback.contains("\r\n - Arrêt du log - ")) << fallback.toStdString();
  const QStringList sentLogs = QDir(ftp.Root + "/" + maker + "/LOG").entryList(QDir::Files);
  ASSERT_EQ(sentLogs.size(), 1);
  const QString copy = FromCp1252(TTempDir::Read(ftp.Root + "/" + maker + "/LOG/" + sentLogs.first()));
  EXPECT_TRUE(copy.contains("\r\nVersion application : ")) << copy.toStdString();
  EXPECT_EQ(copy.count("\r\nFichier créé "), 8) << copy.toStdString();
}

// Without a maker-side destination the log goes nowhere, and the log does not say it went.
TEST_F(UnattendedRun, TheLogIsSaidSentOnlyWhenADestinationReceivedIt) {
  REQUIRE_FTP(ftp);
  Add({"REGION", ftp.Port, ftp.User, ftp.Password, UniqueFolder("region"), 0});
  Run({"repas"});
  ExpectEndedByItself(0);
  EXPECT_FALSE(Log.contains("Fichier log envoyé par FTP")) << Log.toStdString();
  EXPECT_TRUE(Log.contains("\r\nFichier log non envoyé par FTP : aucune destination active ne le reçoit (hbz = 1)\r\n"))
      << Log.toStdString();
}

TEST_F(UnattendedRun, UploadServerDownIsLoggedAndTheRunGoesOn) {
  const int closed = ClosedLoopbackPort();
  Add({"REGION", closed, "u", "p", "region", 0});
  Add({"HBZ", closed, "u", "p", "hbz", 1});
  Run({"repas"});
  ExpectEndedByItself(1);
  EXPECT_TRUE(Log.contains("ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : REGION Fichier : "
                           "REC_PASSBORNE_0759999Z_"))
      << Log.toStdString();
  // Every error line reached standard error too.
  EXPECT_EQ(Errors.count("ERREUR : Fichier non envoyé par FTP à : "), 16) << Errors.toStdString();
  // Eight meal files, each missing at both destinations: a history row each time.
  const QStringList errors = HistoryErrors();
  EXPECT_EQ(errors.size(), 16);
  for (const QString &error : errors)
    EXPECT_TRUE(error.startsWith("1 ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : ")) << error.toStdString();
  EXPECT_TRUE(Log.contains("Fichier log non envoyé par FTP : ")) << Log.toStdString();
  EXPECT_TRUE(QFileInfo(ExportFile("PASS_BORNE", "REC_PASSBORNE", "0759999Z")).isFile());
  EXPECT_EQ(Counter("TELV_NUM_ORDRE_PASSBORNE"), 1);
}

TEST_F(UnattendedRun, ASilentServerCostsItsTimeLimitAndNoMore) {
  TSilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  Add({"REGION", silent.Port(), "u", "p", "region", 0});
  Add({"HBZ", silent.Port(), "u", "p", "hbz", 1});
  // Time slots only: two files, each given up after the 2 s limit, and the log.
  auto db = Connection.get();
  db->Execute("delete from PASSAGE");
  QDir().mkpath(Registry.Path());
  TickOnlyTimeSlots();
  Run({"repas"}, 90000);
  ExpectEndedByItself(1);
  // The limit that ended each attempt is the history row's reason.
  const QStringList errors = HistoryErrors();
  EXPECT_EQ(errors.size(), 4);
  for (const QString &error : errors)
    EXPECT_TRUE(error.contains(" : Délai dépassé : le serveur n'a pas répondu en 2 s")) << error.toStdString();
  // Two files, two destinations each: every attempt ends at the limit, which the log names.
  EXPECT_EQ(Log.count("\r\nDélai dépassé : le serveur n'a pas répondu en 2 s\r\n"), 4) << Log.toStdString();
  EXPECT_TRUE(Log.contains("Fichier log non envoyé par FTP : Délai dépassé")) << Log.toStdString();
  EXPECT_FALSE(QDir(Folder->Dir() + "/TELV/REPAS").exists());
  EXPECT_LT(ElapsedMs, 60000);
}

// The status a scheduler sees, for each way a night can go: time slots only (two files), the
// pupils too where a case says so.
TEST_F(UnattendedRun, ExitStatusTellsHowTheNightWent) {
  REQUIRE_FTP(ftp);
  const QString day = QDate::currentDate().toString("yyyyMMdd");
  const QString slotsA = "REC_PASSBORNE_0751234A_" + day + "_1.csv";
  const QString slotsZ = "REC_PASSBORNE_0759999Z_" + day + "_1.csv";
  enum TDest { Good, Down, WrongPassword, Off };
  const struct {
    const char *Name;
    QList<TDest> Destinations;
    bool NoSend;
    const char *ExportFolder;  // the deployment's, under the test's folder; null: the program's
    int Status;
    QString Summary;
    QString HistoryStart;  // every history row's "repas erreur" starts so; empty: no row
  } cases[] = {
      {"every file sent", {Good}, false, nullptr, 0, "Bilan : 2 fichier(s) créé(s), 2 envoyé(s)", ""},
      {"sending switched off", {Down}, true, nullptr, 0, "Bilan : 2 fichier(s) créé(s), 0 envoyé(s)", ""},
      {"one destination of two refuses the login", {Good, WrongPassword}, false, nullptr, 1,
       "Bilan : 2 fichier(s) créé(s), 0 envoyé(s), non envoyé(s) : " + slotsA + ", " + slotsZ,
       "1 ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : PANNE : Fichier non envoyé (67) - (67) "},
      {"every destination switched off", {Off}, false, nullptr, 1,
       "Bilan : 2 fichier(s) créé(s), 0 envoyé(s), non envoyé(s) : " + slotsA + ", " + slotsZ,
       "1 ERREUR : Fichier non envoyé par FTP : Il n'y a pas de configuration FTP active : aucune destination n'est "
       "en service (notactif)"},
      {"the export folder cannot be made", {Good}, false, "fichier/TELV", 2, "", ""},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Connection->Execute("delete from TELV_FTP_CONFIG");
    // What the previous case's program made: its history rows, its counter.
    if (n > 0) {
      Connection->Execute("delete from TELV_TRANSFERT_FTP");
      Connection->Execute("update PARAMETRES_GENERAUX set TELV_NUM_ORDRE_PASSBORNE = null");
    }
    Folder = std::make_unique<TProgramFolder>("programme" + QString::number(++n), Database);
    const QString base = UniqueFolder("nuit");
    for (TDest d : c.Destinations) {
      switch (d) {
      case Good: Add({"BON", ftp.Port, ftp.User, ftp.Password, base + "/bon", 0}); break;
      // Maker-side: the log copy goes there too, and fails.
      case Down: Add({"PANNE", ClosedLoopbackPort(), ftp.User, ftp.Password, base + "/panne", 1}); break;
      case WrongPassword: Add({"PANNE", ftp.Port, ftp.User, "pas-le-bon", base + "/panne", 1}); break;
      case Off:
        Add({"ETEINT", ftp.Port, ftp.User, ftp.Password, base + "/eteint", 0});
        Connection->Execute("update TELV_FTP_CONFIG set NOTACTIF = 1");
        break;
      }
    }
    QString exports;
    if (c.ExportFolder) {
      TTempDir::Read(Data.Write("fichier", "un fichier, pas un dossier"));
      exports = Data.File(c.ExportFolder);
      Folder->SetDeploymentValue("ExportFolder", exports);
    }
    TickOnlyTimeSlots();
    {
      TRegistry reg(TRootKey::CurrentUser);
      ASSERT_TRUE(reg.OpenKey("software\\TELVExport", true));
      reg.WriteInteger("CheckBoxNoSendFTP", c.NoSend ? 1 : 0);
    }
    Run({"repas"});
    ASSERT_TRUE(Finished);
    EXPECT_EQ(ExitCode, c.Status) << Output.toStdString();
    if (c.Summary.isEmpty()) {
      // Neither the log nor the report has a folder: standard error says why.
      EXPECT_TRUE(Errors.contains("Impossible de créer le dossier " + exports + "/log\n")) << Errors.toStdString();
      EXPECT_FALSE(QFileInfo::exists(Folder->Dir() + "/TELV"));
      continue;
    }
    ExpectEndedByItself(c.Status);
    EXPECT_TRUE(Log.contains("\r\n" + c.Summary + "\r\n")) << Log.toStdString();
    // The log copy is not one of the run's files: its failure is told, the status stays.
    if (c.Destinations.contains(Down)) {
      EXPECT_TRUE(("\n" + Errors).contains("\nFichier log non envoyé par FTP : ")) << Errors.toStdString();
    }
    EXPECT_TRUE(Errors.contains(c.Summary + "\n")) << Errors.toStdString();
    const QStringList rows = HistoryErrors();
    EXPECT_EQ(rows.size(), c.HistoryStart.isEmpty() ? 0 : 2) << rows.join('\n').toStdString();
    for (const QString &row : rows) EXPECT_TRUE(row.startsWith(c.HistoryStart)) << row.toStdString();
    // The report: one entry per file, each made, and sent or not as the status says.
    const QJsonArray files = Report["fichiers"].toArray();
    ASSERT_EQ(files.size(), 2) << Output.toStdString();
    for (const QJsonValue &file : files) {
      EXPECT_EQ(file["type"].toString(), "telv_file_passborne");
      EXPECT_TRUE(file["cree"].toBool());
      EXPECT_EQ(file["complet"].toBool(), c.Status == 0);
      EXPECT_EQ(file["envoi_desactive"].toBool(), c.NoSend);
    }
  }
}

TEST_F(UnattendedRun, WithoutItsSettingsFileTheRunCannotStart) {
  QFile::remove(Folder->Dir() + "/CalvoroCSv2.ini");
  Run({"repas"});
  ASSERT_TRUE(Finished);
  EXPECT_EQ(ExitCode, 2) << Output.toStdString();
  EXPECT_TRUE(Errors.contains("CalvoroCSv2.ini n'existe pas\n")) << Errors.toStdString();
  EXPECT_FALSE(QFileInfo::exists(Folder->Dir() + "/TELV/REPAS"));
}

// Stopped by the service manager before its end, a run does not pass for a good one.
TEST_F(UnattendedRun, ARunStoppedBeforeItsEndFails) {
  TSilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  Add({"REGION", silent.Port(), "u", "p", "region", 0});
  TickOnlyTimeSlots();
  Connection.reset();
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TELV_REGISTRY_DIR", Registry.Path());
  p.setProcessEnvironment(env);
  p.start(Folder->Program(), {"repas"});
  ASSERT_TRUE(p.waitForStarted(10000));
  // Stopped while its first upload waits on the silent server.
  const QString logDir = Folder->Dir() + "/TELV/log";
  bool waiting = false;
  QElapsedTimer clock;
  clock.start();
  while (!waiting && clock.elapsed() < 30000 && p.state() == QProcess::Running) {
    for (const QString &name : QDir(logDir).entryList({"DUDADEZIVE_*.log"}, QDir::Files))
      waiting = waiting || FromCp1252(TTempDir::Read(logDir + "/" + name)).contains("Fichier créé ");
    if (!waiting) p.waitForFinished(50);
  }
  ASSERT_TRUE(waiting) << p.readAllStandardError().toStdString();
  p.terminate();
  ASSERT_TRUE(p.waitForFinished(60000));
  const QString errors = QString::fromUtf8(p.readAllStandardError());
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1) << errors.toStdString();
  // Stopped at its next safe point: the file being sent is not sent, and the kind is named.
  const QString passborne = "REC_PASSBORNE_0751234A_" + QDate::currentDate().toString("yyyyMMdd") + "_1.csv";
  EXPECT_TRUE(errors.contains("Bilan : 1 fichier(s) créé(s), 0 envoyé(s), non envoyé(s) : " + passborne +
                              ", arrêté(s) : telv_file_passborne : arrêt demandé\n"))
      << errors.toStdString();
  Connection = OpenTestConnection(Database);
}

// Under a debugger (strace is one for the program) the unattended run writes and sends the
// same "|"-separated files as any other run.
TEST_F(UnattendedRun, UnderADebuggerTheFilesWrittenAndSentKeepThePipe) {
  REQUIRE_FTP(ftp);
  const QString strace = QStandardPaths::findExecutable("strace");
  if (strace.isEmpty()) GTEST_SKIP() << "strace is not installed";
  const QString region = UniqueFolder("trace");
  Add({"REGION", ftp.Port, ftp.User, ftp.Password, region, 0});
  // LeakSanitizer cannot work under a tracer: a sanitizer build's traced run goes without it.
  Tracer = QStringList{strace, "-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  Run({"repas"}, 240000);
  ExpectEndedByItself(0);
  const struct {
    TTELVFileType Kind;
    const char *Sub, *Prefix, *Remote;
  } files[] = {
      {telv_file_repas, "REPAS", "REC_REPASPRIS", "REPAS"},
      {telv_file_repas_convives, "REPAS_CONV", "REC_AUT_CONVIVES", "CONV"},
      {telv_file_repas_res, "REPAS_RES", "REC_REPASRES", "RES"},
      {telv_file_passborne, "PASS_BORNE", "REC_PASSBORNE", "BORNE"},
  };
  for (const auto &f : files) {
    SCOPED_TRACE(f.Prefix);
    const QString local = ExportFile(f.Sub, f.Prefix, "0751234A");
    const QByteArray bytes = TTempDir::Read(local);
    ExpectPipeSeparatedFile(bytes, MealFileHeader(f.Kind));
    EXPECT_EQ(TTempDir::Read(ftp.Root + "/" + region + "/" + f.Remote + "/" + QFileInfo(local).fileName()), bytes);
  }
}

// The log copy is named after the last establishment's code: a code refused for a file's
// name gives way to the log's own name, and the copy still reaches the maker.
TEST_F(UnattendedRun, ARefusedCodeNeverNamesTheLogSent) {
  REQUIRE_FTP(ftp);
  const QString maker = UniqueFolder("hbz");
  Add({"HBZ", ftp.Port, ftp.User, ftp.Password, maker, 1});
  Connection->Execute("update ETABLISSEMENT set NUMERO = '../hors' where ID = 2");
  Run({"repas"});
  // Its exit status is the one of a run with a file not made: not this test's matter.
  EXPECT_TRUE(Finished && Normal) << Output.toStdString();
  EXPECT_TRUE(Log.contains("\r\n - Arrêt du log - ")) << Log.toStdString();
  EXPECT_TRUE(Log.contains("ERREUR : code UAI \"../hors\" refusé pour un nom de fichier (établissement 2)"))
      << Log.toStdString();
  const QStringList sentLogs = QDir(ftp.Root + "/" + maker + "/LOG").entryList(QDir::Files);
  ASSERT_EQ(sentLogs.size(), 1) << Log.toStdString();
  EXPECT_TRUE(QRegularExpression("^DUDADEZIVE_\\d{4}\\.\\d{2}\\.\\d{2}_\\d{2}H\\d{2}\\.copy\\.\\.log\\.log$")
                  .match(sentLogs.first())
                  .hasMatch())
      << sentLogs.first().toStdString();
  EXPECT_TRUE(Log.contains("\r\nCode d'établissement refusé pour un nom de fichier : journal envoyé sous le nom " +
                           sentLogs.first() + "\r\n"))
      << Log.toStdString();
  EXPECT_TRUE(Log.contains("Fichier log envoyé par FTP")) << Log.toStdString();
  // Nothing landed beside the maker's folders or above them.
  EXPECT_EQ(QDir(ftp.Root + "/" + maker).entryList(QDir::Files), QStringList());
  EXPECT_EQ(QDir(ftp.Root).entryList({"*hors*"}, QDir::AllEntries), QStringList());
  for (QDirIterator it(ftp.Root + "/" + maker, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
    const QString path = it.next();
    EXPECT_FALSE(path.contains("hors")) << path.toStdString();
  }
}

} // namespace
