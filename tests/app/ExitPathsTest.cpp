// The real program, started unattended as a scheduler starts it, on each way a night can
// end: its exit status, its whole run report, its summary line and the lines it writes on
// standard error must tell the same story. Stops are sent at markers the test waits for
// (a log line, curl running, a statement waiting on a row), never after a delay.
#include "app/HeldRelay.h"
#include "app/ProcStat.h"
#include "app/ProgramFolder.h"
#include "app/ServerDatabase.h"
#include "app/SilentServer.h"
#include "export/ExportTestSupport.h"
#include "settings/ScopedEnv.h"
#include "support/SmallDisk.h"
#include "system/Registry.h"
#include "transfer/DataModuleFTPU.h"
#include "transfer/TransferTestSupport.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/resource.h>

namespace {

// What the test does while the program runs, once it is started.
enum class TDuring {
  Nothing,
  StopBeforeTheFirstKind,   // frozen at its first log line, asked to stop, let go
  StopAsItStarts,           // asked to stop while it reads its deployment file, before the window
  StopWhileTheDatabaseOpens, // asked to stop while the database server holds its first connection
  StopWhileNoDatabaseServerAnswers, // asked to stop while the database server's port is silent
  StopDuringAnUpload,       // asked to stop while curl waits on a silent server
  StopBetweenKinds,         // asked to stop while the first kind's last statement waits
  StopDuringTheLogsCopy,    // asked to stop while curl sends the log's copy to a silent server
};

class ExitPaths;

struct TExitPath {
  const char *Name;
  QStringList Words;
  // Prepares the database, the program folder and the environment of the run.
  std::function<void(ExitPaths &)> Prepare;
  TDuring During = TDuring::Nothing;
  int Status = 0;
  // The whole report, "$JOUR" for today (yyyyMMdd), "$DIR" for the program's folder,
  // "$JOURNAL" for the log file's name, "$HEURE" for a time; empty: no report is left.
  const char *Report = "";
  // Standard error, line by line, the summary line last.
  QStringList Errors;
  // At most this many connections reach the silent server; -1: not counted.
  int SilentClients = -1;
};

void PrintTo(const TExitPath &path, std::ostream *out) { *out << path.Name; }

class ExitPaths : public ::testing::TestWithParam<TExitPath> {
public:
  // A database of its own: today's pupils and meals, the upload table's added columns.
  void UseDatabase(TFbConnection &db) {
    ExecScript(db, MealReference);
    ExecScript(db, TodaysPupilsAndMeals());
    SetCurrentConnection(&db);
    { TDataModuleFTP upgrade; }
    SetCurrentConnection(nullptr);
  }
  void Add(TFbConnection &db, const QString &uai, int port, const QString &user, const QString &pass, int hbz) {
    const QString folder = UniqueFolder("nuit");
    db.Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, REMOTEDIRELEVES, "
               "SFTP, NOTACTIF, HBZ, REMOTEDIRREPASCONV, REMOTEDIRREPASRES, REMOTEDIRPASSBORNE) values (?, "
               "'127.0.0.1', ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?)",
               {uai, user, pass, port, folder + "/REPAS", folder + "/ELEVES", hbz, folder + "/CONV", folder + "/RES",
                folder + "/BORNE"});
  }
  // The maker's destination on the test FTP server: it receives the files and the log's copy.
  void AddMaker(TFbConnection &db) {
    const std::optional<TUploadServer> ftp = RequireUploadServer("TELV_FTP");
    if (ftp) Add(db, "HBZ", ftp->Port, ftp->User, ftp->Password, 1);
  }
  // The option boxes of the run: "Tout exporter" off, only these meal kinds ticked.
  void Tick(const QStringList &boxes, bool noSend = false) {
    TRegistry reg(TRootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("software\\TELVExport", true));
    reg.WriteInteger("CheckBoxExportAll", 0);
    for (const char *box : {"CheckBoxRepasElevesQF", "CheckBoxResasElevesQF", "CheckBoxrRepasConv", "CheckBoxPassBorne"})
      reg.WriteInteger(box, boxes.contains(box) ? 1 : 0);
    reg.WriteInteger("CheckBoxNoSendFTP", noSend ? 1 : 0);
  }
  // A program folder on the server's database, with the test's usual limits.
  void UseServerDatabase(const char *prefix) {
    const TFbServer &server = RequireFbServer();
    Server = std::make_unique<TServerDatabase>(server, prefix);
    UseDatabase(*Server->Db);
    Folder = std::make_unique<TProgramFolder>("programme", Server->Database);
    Folder->SetDeploymentValue("UploadConnectTimeout", "60");
    UseServer(*Folder, server, Server->Database);
  }
  // A program folder whose database server takes the connection and never answers.
  void UseSilentDatabaseServer() {
    Folder = std::make_unique<TProgramFolder>("programme", Data.File("base.fdb"));
    Folder->SetDeploymentValue("DatabaseConnectTimeout", "2");
    UseServer(*Folder, RequireFbServer(), "127.0.0.1/" + QString::number(Silent.Port()) + ":/base/catering.fdb");
  }
  QString LogDir() const { return Folder->Dir() + "/TELV/log"; }
  QString ReportFile() const { return LogDir() + "/derniere-execution.json"; }
  // An earlier night's report, good, as a monitor would find it if nothing replaced it.
  void LeaveAnEarlierGoodNight() {
    QDir().mkpath(LogDir());
    Data.Write("ancien.json", R"J({"version_format": 2, "statut": 0, "bilan": "Bilan : 8 fichier(s) créé(s), 8 envoyé(s)"})J");
    QFile::copy(Data.File("ancien.json"), ReportFile());
  }

  TTempDir Data;
  TIsolatedRegistry Registry;
  QString Database;
  std::unique_ptr<TFbConnection> Embedded;       // closed while the program runs
  std::unique_ptr<TServerDatabase> Server;       // for the cases that need a second process on it
  std::unique_ptr<TProgramFolder> Folder;
  TSilentServer Silent;
  // The run's environment: the tests' own, unless a case gives the bare one of a scheduler.
  QProcessEnvironment Environment = QProcessEnvironment::systemEnvironment();
  rlim_t FileSizeLimit = RLIM_INFINITY;
  std::unique_ptr<TMountedFolder> Disk;
  std::unique_ptr<TScopedEnv> Cache;
  QString SkipReason;
  // Between the program and the database server: holds the connections until let go.
  std::unique_ptr<THeldRelay> Relay;
  // The deployment file's lines, given through a pipe in its place for the first read.
  QByteArray Deployment;
  // The other workstation's transaction holding the counters' row (between kinds).
  std::unique_ptr<TFbConnection> Holder;

protected:
  void SetUp() override {
    Database = FreshDatabase(Data.Path());
    Embedded = OpenTestConnection(Database);
    UseDatabase(*Embedded);
    Folder = std::make_unique<TProgramFolder>("programme", Database);
    Folder->SetDeploymentValue("UploadConnectTimeout", "60");
    Environment.insert("QT_QPA_PLATFORM", "offscreen");
    Environment.insert("TELV_REGISTRY_DIR", Registry.Path());
  }

  QString Log() const {
    QStringList logs = QDir(LogDir()).entryList({"DUDADEZIVE_*.log"}, QDir::Files);
    logs.removeIf([](const QString &name) { return name.contains(".copy."); });
    return logs.size() == 1 ? FromCp1252(TTempDir::Read(LogDir() + "/" + logs.first())) : QString();
  }
  QString Normalized(QString text) const {
    text.replace(Folder->Dir(), "$DIR");
    text.replace(Data.Path(), "$DATA");
    text.replace("127.0.0.1/" + QString::number(Silent.Port()) + " ", "127.0.0.1/$SILENT ");
    text.replace(QDate::currentDate().toString("yyyyMMdd"), "$JOUR");
    static const QRegularExpression logName("DUDADEZIVE_\\d{4}\\.\\d{2}\\.\\d{2}_\\d{2}H\\d{2}\\.log");
    text.replace(logName, "$JOURNAL");
    return text;
  }
  // The report as the test compares it: its times checked for their form (with the offset
  // from UTC), then written "$HEURE".
  QString NormalizedReport(const QByteArray &bytes) const {
    QJsonObject report = QJsonDocument::fromJson(bytes).object();
    static const QRegularExpression moment("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}[+-]\\d{2}:\\d{2}$");
    for (const char *key : {"debut", "fin"}) {
      EXPECT_TRUE(moment.match(report[key].toString()).hasMatch()) << key << " " << report[key].toString().toStdString();
      report[key] = "$HEURE";
    }
    return Normalized(QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented)));
  }
  static QString ExpectedReport(const char *json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    return QString::fromUtf8(doc.toJson(QJsonDocument::Indented));
  }

  // Waits (bounded) until the condition holds while the program runs.
  static bool WaitFor(QProcess &p, const std::function<bool()> &condition) {
    const QDeadlineTimer limit(60000);
    while (!limit.hasExpired() && p.state() == QProcess::Running) {
      if (condition()) return true;
      QThread::msleep(5);
    }
    return false;
  }
  void Act(TDuring during, QProcess &p) {
    const pid_t pid = pid_t(p.processId());
    switch (during) {
    case TDuring::Nothing: return;
    case TDuring::StopBeforeTheFirstKind:
      // Its first log line is written while the window is made: no kind can have begun.
      ASSERT_TRUE(WaitFor(p, [this] { return Log().contains("Version application"); }));
      ::kill(pid, SIGSTOP);
      ASSERT_FALSE(Log().contains("CREATION / EXPORTATION") || Log().contains("Exportation des fichiers élèves"))
          << Log().toStdString();
      ::kill(pid, SIGTERM);
      ::kill(pid, SIGCONT);
      return;
    case TDuring::StopAsItStarts: {
      // The deployment file is a pipe: opening it for writing succeeds once the program
      // opens it to read, at its start, before it has a window or a connection.
      const QByteArray pipe = QFile::encodeName(Folder->Dir() + "/TELVExport.conf");
      int fd = -1;
      ASSERT_TRUE(WaitFor(p, [&] { return (fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK)) >= 0; }));
      // Its later reads find the file itself.
      Data.Write("TELVExport.conf", Deployment);
      ASSERT_TRUE(::rename(QFile::encodeName(Data.File("TELVExport.conf")).constData(), pipe.constData()) == 0);
      ::kill(pid, SIGTERM);
      ::fcntl(fd, F_SETFL, 0);
      EXPECT_EQ(::write(fd, Deployment.constData(), size_t(Deployment.size())), Deployment.size());
      ::close(fd);
      return;
    }
    case TDuring::StopWhileTheDatabaseOpens:
      ASSERT_TRUE(Relay->WaitForClient(60000)) << Log().toStdString();
      ::kill(pid, SIGTERM);
      Relay->Release();
      return;
    case TDuring::StopWhileNoDatabaseServerAnswers:
      ASSERT_TRUE(Silent.WaitForClient(60000)) << Log().toStdString();
      ::kill(pid, SIGTERM);
      return;
    case TDuring::StopDuringAnUpload:
      // curl runs for the first file made, and waits on the silent server.
      ASSERT_TRUE(WaitFor(p, [this, &p] {
        return ChildNamed(p.processId(), "curl") > 0 && Log().contains("\r\nFichier créé ");
      })) << Log().toStdString();
      ::kill(pid, SIGTERM);
      return;
    case TDuring::StopDuringTheLogsCopy:
      // The summary is logged before the copy is sent; nothing else of the run uses curl.
      ASSERT_TRUE(WaitFor(p, [this, &p] {
        return ChildNamed(p.processId(), "curl") > 0 && Log().contains("\r\nBilan : ");
      })) << Log().toStdString();
      ::kill(pid, SIGTERM);
      return;
    case TDuring::StopBetweenKinds:
      ASSERT_TRUE(WaitFor(p, [this] {
        return Server->Db
                   ->Execute("select count(*) from MON$STATEMENTS where MON$STATE <> 0 and MON$ATTACHMENT_ID <> "
                             "current_connection and MON$SQL_TEXT containing 'set TELV_NUM_ORDRE_REPAS_CONV ='")
                   .Rows[0][0]
                   .toInt() > 0;
      })) << Log().toStdString();
      ::kill(pid, SIGTERM);
      Holder->Rollback();
      return;
    }
  }
};

TEST_P(ExitPaths, StatusReportSummaryAndStandardErrorTellTheSameNight) {
  const TExitPath &c = GetParam();
  c.Prepare(*this);
  if (!SkipReason.isEmpty()) GTEST_SKIP() << SkipReason.toStdString();
  Embedded.reset();

  QProcess p;
  p.setProcessEnvironment(Environment);
  const rlim_t limit = FileSizeLimit;
  p.setChildProcessModifier([limit] {
    if (limit == RLIM_INFINITY) return;
    const rlimit l{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &l);
  });
  p.start(Folder->Program(), c.Words);
  ASSERT_TRUE(p.waitForStarted(10000));
  Act(c.During, p);
  const bool finished = p.waitForFinished(120000);
  if (!finished) {
    p.kill();
    p.waitForFinished(5000);
  }
  ASSERT_TRUE(finished) << Log().toStdString();
  const QString errors = QString::fromUtf8(p.readAllStandardError());
  const QString log = Log();
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << errors.toStdString();
  EXPECT_EQ(p.exitCode(), c.Status) << errors.toStdString() << log.toStdString();

  QStringList errorLines = Normalized(errors).split('\n');
  EXPECT_EQ(errorLines.takeLast(), "") << "standard error ends with a whole line";
  EXPECT_EQ(errorLines.join('\n').toStdString(), c.Errors.join('\n').toStdString()) << log.toStdString();
  // The summary line on standard error is the log's, and the report's.
  const QString summary = c.Errors.isEmpty() ? QString() : c.Errors.last();
  EXPECT_TRUE(summary.startsWith("Bilan : ")) << summary.toStdString();
  const QByteArray report = TTempDir::Read(ReportFile());
  if (QString(c.Report).isEmpty()) {
    EXPECT_FALSE(QFileInfo::exists(ReportFile())) << report.toStdString();
  } else {
    EXPECT_EQ(NormalizedReport(report).toStdString(), ExpectedReport(c.Report).toStdString());
    EXPECT_EQ(Normalized(QJsonDocument::fromJson(report).object()["bilan"].toString()), summary);
  }
  if (!log.isEmpty()) {
    EXPECT_TRUE(Normalized(log).contains("\r\n" + summary + "\r\n")) << log.toStdString();
  }
  if (c.SilentClients >= 0) EXPECT_LE(Silent.TakeClients(), c.SilentClients);
}

const char *const KSlotsBoxes = "CheckBoxPassBorne";

// The report of a run that could not start, for its error and its log's fate.
#define NOT_STARTED_REPORT(ERROR, BILAN_ERROR, LOG_ERROR)                                                        \
  "{\"version_format\": 2, \"debut\": \"$HEURE\", \"fin\": \"$HEURE\", \"mots\": [\"repas\"], \"mots_ignores\": [], " \
  "\"statut\": 2, \"bilan\": \"Bilan : 0 fichier(s) créé(s), 0 envoyé(s), exportation non démarrée : " BILAN_ERROR   \
  "\", \"erreur_demarrage\": \"" ERROR "\", \"arrets\": [], \"arret_demande\": false, \"types_non_executes\": [], "  \
  "\"journal\": \"$DIR/TELV/log/$JOURNAL\", \"journal_envoye\": false, \"erreur_journal\": \"" LOG_ERROR "\", "       \
  "\"fichiers\": []}"

#define MISSING_DB "I/O error during \\\"open\\\" operation for file \\\"$DATA/absente.fdb\\\""

#define SILENT_DB "Délai dépassé : le serveur de base de données 127.0.0.1/$SILENT n'a pas répondu en 2 s"

// One file of the report, made, with what its destinations said.
#define FILE_ENTRY(TYPE, ETAB, UAI, NAME, COMPLETE, NO_SEND, DESTINATIONS)                                     \
  "{\"type\": \"" TYPE "\", \"etablissement\": " #ETAB ", \"uai\": \"" UAI "\", \"nom\": \"" NAME "\", "             \
  "\"numero_ordre\": 1, \"cree\": true, \"envoi_desactive\": " NO_SEND ", \"complet\": " COMPLETE ", "              \
  "\"erreur\": \"\", \"historique_erreur\": \"\", \"destinations\": [" DESTINATIONS "]}"
#define SENT_TO_MAKER "{\"libelle\": \"HBZ\", \"hote\": \"127.0.0.1\", \"envoye\": true, \"erreur\": \"\"}"

const TExitPath KExitPaths[] = {
    {"SettingsFileMissing",
     {"repas"},
     [](ExitPaths &t) {
       t.LeaveAnEarlierGoodNight();
       QFile::remove(t.Folder->Dir() + "/CalvoroCSv2.ini");
     },
     TDuring::Nothing, 2,
     NOT_STARTED_REPORT("le fichier /opt/CalvoroCSv2/CalvoroCSv2.ini n'existe pas",
                        "le fichier /opt/CalvoroCSv2/CalvoroCSv2.ini n'existe pas",
                        "Fichier log non envoyé par FTP : exécution non démarrée"),
     {"Export avorté : le fichier /opt/CalvoroCSv2/CalvoroCSv2.ini n'existe pas",
      "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), exportation non démarrée : le fichier "
      "/opt/CalvoroCSv2/CalvoroCSv2.ini n'existe pas"}},
    {"SettingsFileNotWritable",
     {"repas"},
     [](ExitPaths &t) {
       t.LeaveAnEarlierGoodNight();
       // The file lacks keys the program must add: a read-only mount refuses it, root included.
       t.Disk = std::make_unique<TMountedFolder>(TMountedFolder::ReadOnly(t.Folder->Dir() + "/CalvoroCSv2.ini"));
       t.SkipReason = t.Disk->Error();
     },
     TDuring::Nothing, 2,
     NOT_STARTED_REPORT("Impossible d'écrire dans le fichier $DIR/CalvoroCSv2.ini",
                        "Impossible d'écrire dans le fichier $DIR/CalvoroCSv2.ini",
                        "Fichier log non envoyé par FTP : exécution non démarrée"),
     {"Export avorté : Impossible d'écrire dans le fichier $DIR/CalvoroCSv2.ini",
      "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), exportation non démarrée : Impossible d'écrire dans le fichier "
      "$DIR/CalvoroCSv2.ini"}},
    {"DatabaseMissing",
     {"repas"},
     [](ExitPaths &t) {
       t.Folder = std::make_unique<TProgramFolder>("programme", t.Data.File("absente.fdb"));
       t.LeaveAnEarlierGoodNight();
     },
     TDuring::Nothing, 2,
     NOT_STARTED_REPORT(MISSING_DB "\\n-Error while trying to open file\\n-No such file or directory",
                        MISSING_DB " -Error while trying to open file -No such file or directory",
                        "Fichier log non envoyé par FTP : " MISSING_DB
                        "\\n-Error while trying to open file\\n-No such file or directory"),
     {"Export avorté : I/O error during \"open\" operation for file \"$DATA/absente.fdb\"",
      "-Error while trying to open file", "-No such file or directory",
      "Fichier log non envoyé par FTP : I/O error during \"open\" operation for file \"$DATA/absente.fdb\"",
      "-Error while trying to open file", "-No such file or directory",
      "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), exportation non démarrée : I/O error during \"open\" operation "
      "for file \"$DATA/absente.fdb\" -Error while trying to open file -No such file or directory"}},
    {"DatabaseServerNeverAnswers",
     {"repas"},
     [](ExitPaths &t) {
       t.UseSilentDatabaseServer();
       t.LeaveAnEarlierGoodNight();
     },
     TDuring::Nothing, 2, NOT_STARTED_REPORT(SILENT_DB, SILENT_DB, "Fichier log non envoyé par FTP : " SILENT_DB),
     {"Export avorté : " SILENT_DB, "Fichier log non envoyé par FTP : " SILENT_DB,
      "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), exportation non démarrée : " SILENT_DB}},
    {"StopWhileNoDatabaseServerAnswers",
     {"repas"},
     [](ExitPaths &t) {
       t.UseSilentDatabaseServer();
       t.LeaveAnEarlierGoodNight();
     },
     // The night could not start, and says so as without the stop; but once the stop is
     // seen no other connection waits on that server: only the two modules made before
     // the stop handler exists tried it.
     TDuring::StopWhileNoDatabaseServerAnswers, 2,
     NOT_STARTED_REPORT(SILENT_DB, SILENT_DB, "Fichier log non envoyé par FTP : " SILENT_DB),
     {"Export avorté : " SILENT_DB, "Fichier log non envoyé par FTP : " SILENT_DB,
      "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), exportation non démarrée : " SILENT_DB},
     2},
    {"StopBeforeTheFirstKind",
     {"eleves", "repas"},
     [](ExitPaths &t) {
       t.AddMaker(*t.Embedded);
       t.Tick({KSlotsBoxes});
     },
     TDuring::StopBeforeTheFirstKind, 1,
     R"J({"version_format": 2, "debut": "$HEURE", "fin": "$HEURE", "mots": ["eleves", "repas"], "mots_ignores": [],
          "statut": 1,
          "bilan": "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé : non exécuté(s) : telv_file_eleve, telv_file_passborne",
          "erreur_demarrage": "",
          "arrets": ["arrêt demandé : non exécuté(s) : telv_file_eleve, telv_file_passborne"],
          "arret_demande": true, "types_non_executes": ["telv_file_eleve", "telv_file_passborne"],
          "journal": "$DIR/TELV/log/$JOURNAL", "journal_envoye": true, "erreur_journal": "", "fichiers": []})J",
     {"Bilan : 0 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé : non exécuté(s) : telv_file_eleve, "
      "telv_file_passborne"}},
    {"StopAsItStarts",
     {"eleves", "repas"},
     [](ExitPaths &t) {
       t.AddMaker(*t.Embedded);
       t.Tick({KSlotsBoxes});
       const QString conf = t.Folder->Dir() + "/TELVExport.conf";
       t.Deployment = TTempDir::Read(conf);
       QFile::remove(conf);
       ASSERT_EQ(::mkfifo(QFile::encodeName(conf).constData(), 0600), 0);
     },
     // A service manager's stop at the timer's hour: the night says it was stopped, as one
     // stopped later does, instead of the process dying and an older report standing.
     TDuring::StopAsItStarts, 1,
     R"J({"version_format": 2, "debut": "$HEURE", "fin": "$HEURE", "mots": ["eleves", "repas"], "mots_ignores": [],
          "statut": 1,
          "bilan": "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé : non exécuté(s) : telv_file_eleve, telv_file_passborne",
          "erreur_demarrage": "",
          "arrets": ["arrêt demandé : non exécuté(s) : telv_file_eleve, telv_file_passborne"],
          "arret_demande": true, "types_non_executes": ["telv_file_eleve", "telv_file_passborne"],
          "journal": "$DIR/TELV/log/$JOURNAL", "journal_envoye": true, "erreur_journal": "", "fichiers": []})J",
     {"Bilan : 0 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé : non exécuté(s) : telv_file_eleve, "
      "telv_file_passborne"}},
    {"StopWhileTheDatabaseOpens",
     {"repas"},
     [](ExitPaths &t) {
       t.UseServerDatabase("o");
       t.AddMaker(*t.Server->Db);
       t.Tick({KSlotsBoxes});
       const TFbServer &server = RequireFbServer();
       t.Relay = std::make_unique<THeldRelay>(server.Address.section('/', 1).toInt());
       ASSERT_GT(t.Relay->Port(), 0);
       const QString path = t.Server->Database.mid(server.Address.size() + 1);
       UseServer(*t.Folder, server, "127.0.0.1/" + QString::number(t.Relay->Port()) + ":" + path);
     },
     // The database client's own handling of the signal would end the connection: the stop
     // waits for it to open, and the night tells a stop, not a start that failed.
     TDuring::StopWhileTheDatabaseOpens, 1,
     R"J({"version_format": 2, "debut": "$HEURE", "fin": "$HEURE", "mots": ["repas"], "mots_ignores": [],
          "statut": 1,
          "bilan": "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé : non exécuté(s) : telv_file_passborne",
          "erreur_demarrage": "",
          "arrets": ["arrêt demandé : non exécuté(s) : telv_file_passborne"],
          "arret_demande": true, "types_non_executes": ["telv_file_passborne"],
          "journal": "$DIR/TELV/log/$JOURNAL", "journal_envoye": true, "erreur_journal": "", "fichiers": []})J",
     {"Bilan : 0 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé : non exécuté(s) : telv_file_passborne"}},
    {"StopDuringAKind",
     {"repas"},
     [](ExitPaths &t) {
       t.Add(*t.Embedded, "REGION", t.Silent.Port(), "u", "p", 0);
       t.AddMaker(*t.Embedded);
       t.Tick({"CheckBoxrRepasConv", KSlotsBoxes});
     },
     TDuring::StopDuringAnUpload, 1,
     R"J({"version_format": 2, "debut": "$HEURE", "fin": "$HEURE", "mots": ["repas"], "mots_ignores": [],
          "statut": 1,
          "bilan": "Bilan : 1 fichier(s) créé(s), 0 envoyé(s), non envoyé(s) : REC_AUT_CONVIVES_0751234A_$JOUR_1.csv, arrêté(s) : telv_file_repas_convives : arrêt demandé, arrêt demandé : non exécuté(s) : telv_file_passborne",
          "erreur_demarrage": "",
          "arrets": ["telv_file_repas_convives : arrêt demandé", "arrêt demandé : non exécuté(s) : telv_file_passborne"],
          "arret_demande": true, "types_non_executes": ["telv_file_passborne"],
          "journal": "$DIR/TELV/log/$JOURNAL", "journal_envoye": true, "erreur_journal": "",
          "fichiers": [{"type": "telv_file_repas_convives", "etablissement": 1, "uai": "0751234A",
                        "nom": "REC_AUT_CONVIVES_0751234A_$JOUR_1.csv", "numero_ordre": 1, "cree": true,
                        "envoi_desactive": false, "complet": false, "erreur": "", "historique_erreur": "",
                        "destinations": [
                          {"libelle": "REGION", "hote": "127.0.0.1", "envoye": false,
                           "erreur": "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : REGION : Arrêt demandé : le programme curl a été arrêté"},
                          {"libelle": "HBZ", "hote": "127.0.0.1", "envoye": false,
                           "erreur": "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : HBZ : Arrêt demandé : le programme curl n'a pas été lancé"}]}]})J",
     {"ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : REGION Fichier : REC_AUT_CONVIVES_0751234A_$JOUR_1.csv "
      ": Arrêt demandé : le programme curl a été arrêté",
      "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : HBZ Fichier : REC_AUT_CONVIVES_0751234A_$JOUR_1.csv : "
      "Arrêt demandé : le programme curl n'a pas été lancé",
      "Bilan : 1 fichier(s) créé(s), 0 envoyé(s), non envoyé(s) : REC_AUT_CONVIVES_0751234A_$JOUR_1.csv, arrêté(s) : "
      "telv_file_repas_convives : arrêt demandé, arrêt demandé : non exécuté(s) : telv_file_passborne"}},
    {"StopBetweenKinds",
     {"repas"},
     [](ExitPaths &t) {
       t.UseServerDatabase("n");
       t.AddMaker(*t.Server->Db);
       t.Tick({"CheckBoxrRepasConv", KSlotsBoxes}, true);
       // Another workstation holds the counters' row: the first kind's last statement, which
       // raises its counter, waits for it.
       t.Server->Db->Execute("alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_REPAS_CONV integer");
       const TFbServer &server = RequireFbServer();
       t.Holder = NewConnection(t.Server->Database, server.User, server.Password);
       t.Holder->StartTransaction();
       t.Holder->Execute("update PARAMETRES_GENERAUX set TELV_NUM_ORDRE_REPAS_CONV = TELV_NUM_ORDRE_REPAS_CONV");
     },
     TDuring::StopBetweenKinds, 1,
     "{\"version_format\": 2, \"debut\": \"$HEURE\", \"fin\": \"$HEURE\", \"mots\": [\"repas\"], \"mots_ignores\": [], "
     "\"statut\": 1, \"bilan\": \"Bilan : 2 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé : non "
     "exécuté(s) : telv_file_passborne\", \"erreur_demarrage\": \"\", "
     "\"arrets\": [\"arrêt demandé : non exécuté(s) : telv_file_passborne\"], \"arret_demande\": true, "
     "\"types_non_executes\": [\"telv_file_passborne\"], \"journal\": \"$DIR/TELV/log/$JOURNAL\", "
     "\"journal_envoye\": true, \"erreur_journal\": \"\", \"fichiers\": ["
     FILE_ENTRY("telv_file_repas_convives", 1, "0751234A", "REC_AUT_CONVIVES_0751234A_$JOUR_1.csv", "true", "true", "") ", "
     FILE_ENTRY("telv_file_repas_convives", 2, "0759999Z", "REC_AUT_CONVIVES_0759999Z_$JOUR_1.csv", "true", "true", "")
     "]}",
     {"Bilan : 2 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé : non exécuté(s) : telv_file_passborne"}},
    {"StopDuringTheLogsCopy",
     {"eleves"},
     [](ExitPaths &t) {
       t.Add(*t.Embedded, "HBZ", t.Silent.Port(), "u", "p", 1);
       t.Tick({}, true);
     },
     // Every file was made, but the stop cut the closing step: the night was stopped.
     TDuring::StopDuringTheLogsCopy, 1,
     "{\"version_format\": 2, \"debut\": \"$HEURE\", \"fin\": \"$HEURE\", \"mots\": [\"eleves\"], \"mots_ignores\": [], "
     "\"statut\": 1, \"bilan\": \"Bilan : 2 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé\", "
     "\"erreur_demarrage\": \"\", \"arrets\": [\"arrêt demandé\"], \"arret_demande\": true, "
     "\"types_non_executes\": [], \"journal\": \"$DIR/TELV/log/$JOURNAL\", \"journal_envoye\": false, "
     "\"erreur_journal\": \"Fichier log non envoyé par FTP : Arrêt demandé : le programme curl a été arrêté\", "
     "\"fichiers\": ["
     FILE_ENTRY("telv_file_eleve", 1, "0751234A", "DOS_ELEVE_0751234A_$JOUR_1.csv", "true", "true", "") ", "
     FILE_ENTRY("telv_file_eleve", 2, "0759999Z", "DOS_ELEVE_0759999Z_$JOUR_1.csv", "true", "true", "") "]}",
     {"Fichier log non envoyé par FTP : Arrêt demandé : le programme curl a été arrêté",
      "Bilan : 2 fichier(s) créé(s), 0 envoyé(s), arrêté(s) : arrêt demandé"}},
    {"LogFolderOnAFullDisk",
     {"repas"},
     [](ExitPaths &t) {
       t.AddMaker(*t.Embedded);
       t.Tick({KSlotsBoxes});
       t.Disk = std::make_unique<TMountedFolder>(TMountedFolder::SmallDisk(t.LogDir(), 64 * 1024));
       t.SkipReason = t.Disk->Error();
       if (!t.SkipReason.isEmpty()) return;
       t.LeaveAnEarlierGoodNight();
       ASSERT_TRUE(t.Disk->LeaveFree(0));
       t.Environment.insert("XDG_CACHE_HOME", t.Data.File("cache"));
     },
     // No report: the earlier night's is gone rather than standing for this one.
     TDuring::Nothing, 1, "",
     {"Le journal ne peut pas être écrit dans $DIR/TELV/log/$JOURNAL : ses lignes sont écrites dans "
      "$DATA/cache/telv-export/log/$JOURNAL",
      "Impossible d'écrire le fichier $DIR/TELV/log/derniere-execution.json : No space left on device",
      "Bilan : 2 fichier(s) créé(s), 2 envoyé(s), rapport non écrit : Impossible d'écrire le fichier "
      "$DIR/TELV/log/derniere-execution.json : No space left on device"}},
    {"FileSizeLimit",
     {"eleves"},
     [](ExitPaths &t) {
       t.UseServerDatabase("f");
       t.AddMaker(*t.Server->Db);
       // Enough pupils in the first establishment for its file to pass the limit; the log,
       // the report and the other file stay under it.
       t.Server->Db->Execute("execute block as declare i integer = 100; begin while (i < 2100) do begin "
                             "insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, "
                             "QUOTIENT_FAMILIAL) values (:i, 'M' || :i, 'Nom' || :i, 'Prénom', 1, 1, 1, 1, 1); "
                             "i = i + 1; end end");
       t.Tick({}, true);
       t.FileSizeLimit = 100 * 1024;
     },
     TDuring::Nothing, 1,
     "{\"version_format\": 2, \"debut\": \"$HEURE\", \"fin\": \"$HEURE\", \"mots\": [\"eleves\"], \"mots_ignores\": [], "
     "\"statut\": 1, \"bilan\": \"Bilan : 1 fichier(s) créé(s), 0 envoyé(s), non créé(s) : "
     "DOS_ELEVE_0751234A_$JOUR_1.csv\", \"erreur_demarrage\": \"\", \"arrets\": [], \"arret_demande\": false, "
     "\"types_non_executes\": [], \"journal\": \"$DIR/TELV/log/$JOURNAL\", \"journal_envoye\": true, "
     "\"erreur_journal\": \"\", \"fichiers\": ["
     "{\"type\": \"telv_file_eleve\", \"etablissement\": 1, \"uai\": \"0751234A\", "
     "\"nom\": \"DOS_ELEVE_0751234A_$JOUR_1.csv\", \"numero_ordre\": 1, \"cree\": false, \"envoi_desactive\": false, "
     "\"complet\": false, \"erreur\": \"ERREUR : Impossible d'écrire le fichier "
     "$DIR/TELV/ELEVES/DOS_ELEVE_0751234A_$JOUR_1.csv : File too large\", \"historique_erreur\": \"\", "
     "\"destinations\": []}, "
     FILE_ENTRY("telv_file_eleve", 2, "0759999Z", "DOS_ELEVE_0759999Z_$JOUR_1.csv", "true", "true", "") "]}",
     {"ERREUR : Impossible d'écrire le fichier $DIR/TELV/ELEVES/DOS_ELEVE_0751234A_$JOUR_1.csv : File too large",
      "Bilan : 1 fichier(s) créé(s), 0 envoyé(s), non créé(s) : DOS_ELEVE_0751234A_$JOUR_1.csv"}},
    {"GoodNightUnderABareEnvironment",
     {"eleves", "repas"},
     [](ExitPaths &t) {
       t.AddMaker(*t.Embedded);
       // cron's environment, and nothing else: no display, no runtime folder, no locale.
       const QString home = t.Data.File("home");
       QDir().mkpath(home);
       QProcessEnvironment bare;
       bare.insert("HOME", home);
       bare.insert("PATH", "/usr/bin:/bin");
       bare.insert("SHELL", "/bin/sh");
       bare.insert("LOGNAME", qEnvironmentVariable("USER", "root"));
       for (const char *sanitizer : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
         if (qEnvironmentVariableIsSet(sanitizer)) bare.insert(sanitizer, qEnvironmentVariable(sanitizer));
       // The test run's temporary folder, where the toolkit makes its runtime folder in
       // place of /tmp/runtime-<user>.
       if (qEnvironmentVariableIsSet("TMPDIR")) bare.insert("TMPDIR", qEnvironmentVariable("TMPDIR"));
       t.Environment = bare;
       // The boxes in the store the program finds under that home.
       TScopedEnv store("TELV_REGISTRY_DIR", (home + "/.config/telv-export").toLocal8Bit());
       t.Tick({KSlotsBoxes});
     },
     TDuring::Nothing, 0,
     "{\"version_format\": 2, \"debut\": \"$HEURE\", \"fin\": \"$HEURE\", \"mots\": [\"eleves\", \"repas\"], "
     "\"mots_ignores\": [], \"statut\": 0, \"bilan\": \"Bilan : 4 fichier(s) créé(s), 4 envoyé(s)\", "
     "\"erreur_demarrage\": \"\", \"arrets\": [], \"arret_demande\": false, \"types_non_executes\": [], "
     "\"journal\": \"$DIR/TELV/log/$JOURNAL\", \"journal_envoye\": true, \"erreur_journal\": \"\", \"fichiers\": ["
     FILE_ENTRY("telv_file_eleve", 1, "0751234A", "DOS_ELEVE_0751234A_$JOUR_1.csv", "true", "false", SENT_TO_MAKER) ", "
     FILE_ENTRY("telv_file_eleve", 2, "0759999Z", "DOS_ELEVE_0759999Z_$JOUR_1.csv", "true", "false", SENT_TO_MAKER) ", "
     FILE_ENTRY("telv_file_passborne", 1, "0751234A", "REC_PASSBORNE_0751234A_$JOUR_1.csv", "true", "false",
                SENT_TO_MAKER) ", "
     FILE_ENTRY("telv_file_passborne", 2, "0759999Z", "REC_PASSBORNE_0759999Z_$JOUR_1.csv", "true", "false",
                SENT_TO_MAKER) "]}",
     // A good night writes its summary line alone: nothing for cron to mail but that.
     {"Bilan : 4 fichier(s) créé(s), 4 envoyé(s)"}},
    {"MistypedWord",
     {"eleves", "repa"},
     [](ExitPaths &t) { t.AddMaker(*t.Embedded); },
     // The pupils run alone, as the rule says, and the word is named.
     TDuring::Nothing, 0,
     "{\"version_format\": 2, \"debut\": \"$HEURE\", \"fin\": \"$HEURE\", \"mots\": [\"eleves\", \"repa\"], "
     "\"mots_ignores\": [\"repa\"], \"statut\": 0, "
     "\"bilan\": \"Bilan : 2 fichier(s) créé(s), 2 envoyé(s), mot(s) ignoré(s) : repa\", "
     "\"erreur_demarrage\": \"\", \"arrets\": [], \"arret_demande\": false, \"types_non_executes\": [], "
     "\"journal\": \"$DIR/TELV/log/$JOURNAL\", \"journal_envoye\": true, \"erreur_journal\": \"\", \"fichiers\": ["
     FILE_ENTRY("telv_file_eleve", 1, "0751234A", "DOS_ELEVE_0751234A_$JOUR_1.csv", "true", "false", SENT_TO_MAKER) ", "
     FILE_ENTRY("telv_file_eleve", 2, "0759999Z", "DOS_ELEVE_0759999Z_$JOUR_1.csv", "true", "false", SENT_TO_MAKER) "]}",
     {"Mot ignoré sur la ligne de commande : repa (mots reconnus : eleves, repas, debug)",
      "Bilan : 2 fichier(s) créé(s), 2 envoyé(s), mot(s) ignoré(s) : repa"}},
};

INSTANTIATE_TEST_SUITE_P(Night, ExitPaths, ::testing::ValuesIn(KExitPaths),
                         [](const ::testing::TestParamInfo<TExitPath> &info) { return std::string(info.param.Name); });

} // namespace
