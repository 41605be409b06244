// The built program started with "eleves repas" as a scheduler starts it, against an
// embedded database and the real FTP and SFTP servers of the test run: it must do the whole
// job, send its log and end by itself with status 0, also when the database, an upload
// server or the log's destination fails it.
#include "app/ProgramFolder.h"
#include "export/ExportTestSupport.h"
#include "system/Registry.h"
#include "transfer/DataModuleFTPU.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A port where a listener takes connections and never says a word.
class TSilentServer {
public:
  TSilentServer() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FSocket >= 0 && ::bind(FSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::listen(FSocket, 64) == 0 && ::getsockname(FSocket, reinterpret_cast<sockaddr *>(&address), &length) == 0)
      FPort = ntohs(address.sin_port);
  }
  ~TSilentServer() {
    if (FSocket >= 0) ::close(FSocket);
  }
  int Port() const { return FPort; }

private:
  int FSocket = -1;
  int FPort = 0;
};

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
    p.setProcessChannelMode(QProcess::MergedChannels);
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
    Output = QString::fromUtf8(p.readAll());
    const QString logDir = Folder->Dir() + "/TELV/log";
    QStringList logs = QDir(logDir).entryList({"DUDADEZIVE_*.log"}, QDir::Files);
    logs.removeIf([](const QString &name) { return name.contains(".copy."); });  // the copy sent
    Log = logs.size() == 1 ? FromCp1252(TTempDir::Read(logDir + "/" + logs.first())) : QString();
    if (logs.size() != 1) Output += "\nlog files: " + QDir(logDir).entryList(QDir::Files).join(", ");
    Connection = OpenTestConnection(Database);
  }
  void ExpectEndedByItself() {
    EXPECT_TRUE(Finished) << "the program did not end by itself\n" << Log.toStdString();
    EXPECT_TRUE(Normal) << Output.toStdString();
    EXPECT_EQ(ExitCode, 0) << Output.toStdString();
    EXPECT_TRUE(Log.contains("\r\n - Arrêt du log - ")) << Log.toStdString() << Output.toStdString();
  }
  QString ExportFile(const QString &sub, const QString &prefix, const QString &uai) const {
    return Folder->Dir() + "/TELV/" + sub + "/" + prefix + "_" + uai + "_" + QDate::currentDate().toString("yyyyMMdd") +
           "_1.csv";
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
  QString Output, Log;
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
  ExpectEndedByItself();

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
  ExpectEndedByItself();
  EXPECT_TRUE(Log.contains("\r\nExport avorté : ")) << Log.toStdString();
  EXPECT_FALSE(Log.contains("CREATION / EXPORTATION"));
}

TEST_F(UnattendedRun, UploadServerDownIsLoggedAndTheRunGoesOn) {
  const int closed = ClosedLoopbackPort();
  Add({"REGION", closed, "u", "p", "region", 0});
  Add({"HBZ", closed, "u", "p", "hbz", 1});
  Run({"repas"});
  ExpectEndedByItself();
  EXPECT_TRUE(Log.contains("ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : REGION Fichier : "
                           "REC_PASSBORNE_0759999Z_"))
      << Log.toStdString();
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
  {
    // The boxes as a user left them: "Tout exporter" off, only the time slots.
    TRegistry reg(TRootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("software\\TELVExport", true));
    reg.WriteInteger("CheckBoxExportAll", 0);
    for (const char *box : {"CheckBoxRepasElevesQF", "CheckBoxResasElevesQF", "CheckBoxrRepasConv"})
      reg.WriteInteger(box, 0);
    reg.WriteInteger("CheckBoxPassBorne", 1);
  }
  Run({"repas"}, 90000);
  ExpectEndedByItself();
  // Two files, two destinations each: every attempt ends at the limit, which the log names.
  EXPECT_EQ(Log.count("\r\nDélai dépassé : le serveur n'a pas répondu en 2 s\r\n"), 4) << Log.toStdString();
  EXPECT_TRUE(Log.contains("Fichier log non envoyé par FTP : Délai dépassé")) << Log.toStdString();
  EXPECT_FALSE(QDir(Folder->Dir() + "/TELV/REPAS").exists());
  EXPECT_LT(ElapsedMs, 60000);
}

// Under a debugger (strace is one for the program) the unattended run writes and sends the
// same "|"-separated files as any other run.
TEST_F(UnattendedRun, UnderADebuggerTheFilesWrittenAndSentKeepThePipe) {
  REQUIRE_FTP(ftp);
  const QString strace = QStandardPaths::findExecutable("strace");
  if (strace.isEmpty()) GTEST_SKIP() << "strace is not installed";
  const QString region = UniqueFolder("trace");
  Add({"REGION", ftp.Port, ftp.User, ftp.Password, region, 0});
  Tracer = QStringList{strace, "-f", "-o", "/dev/null"};
  Run({"repas"}, 240000);
  ExpectEndedByItself();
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
