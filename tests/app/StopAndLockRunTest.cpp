// The built program, unattended, met while it uploads to a server that never answers: by
// a stop signal (it ends its upload, closes properly and ends within seconds), by a kill
// (curl goes with it), and by another workstation's run of the same kind on a server
// database (one run numbers the files at a time); and the nightly run under the product's
// ordinary account, with and without the rights on the program's own tables.
#include "app/ProcStat.h"
#include "app/ProgramFolder.h"
#include "app/ServerDatabase.h"
#include "app/SilentServer.h"
#include "export/ExportTestSupport.h"
#include "support/TestDatabase.h"
#include "system/Registry.h"
#include "transfer/DataModuleFTPU.h"
#include "transfer/TransferTestSupport.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cerrno>
#include <csignal>

namespace {

bool EndsWithin(qint64 pid, int ms) {
  const QDeadlineTimer limit(ms);
  while (Alive(pid) && !limit.hasExpired()) QThread::msleep(20);
  return !Alive(pid);
}

// An upload destination: the region's (hbz 0) or the maker's (hbz 1), on the silent server
// unless told.
struct TDestination {
  const char *Uai;
  int Hbz;
  int Port = 0;
  QString User = "u", Pass = "p", Folder = "r";
};

class StopAndLockRun : public ::testing::Test {
protected:
  // Today's catering data, and the destinations (by default the region's and the maker's,
  // both on the silent server).
  // A database of its own in data, prepared with the default destinations.
  QString PreparedDatabase(const TTempDir &data) {
    const QString database = FreshDatabase(data.Path());
    auto db = OpenTestConnection(database);
    Prepare(*db);
    return database;
  }
  void Prepare(TFbConnection &db, QList<TDestination> destinations = {{"REGION", 0}, {"HBZ", 1}}) {
    ExecScript(db, MealReference);
    ExecScript(db, TodaysPupilsAndMeals());
    SetCurrentConnection(&db);
    { TDataModuleFTP upgrade; }  // the added columns of the upload table
    SetCurrentConnection(nullptr);
    ASSERT_GT(Silent.Port(), 0);
    for (const TDestination &d : destinations)
      db.Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, REMOTEDIRELEVES, "
                 "SFTP, NOTACTIF, HBZ, REMOTEDIRREPASCONV, REMOTEDIRREPASRES, REMOTEDIRPASSBORNE) values (?, "
                 "'127.0.0.1', ?, ?, ?, ?, ?, 0, 0, ?, ?, ?, ?)",
                 {QString(d.Uai), d.User, d.Pass, d.Port ? d.Port : Silent.Port(), d.Folder + "/REPAS",
                  d.Folder + "/ELEVES", d.Hbz, d.Folder + "/CONV", d.Folder + "/RES", d.Folder + "/BORNE"});
  }
  std::unique_ptr<QProcess> Start(const TProgramFolder &folder, const QStringList &words) {
    return StartProgram(folder, words, Registry.Path());
  }
  static QString LogOf(const TProgramFolder &folder) { return ProgramLogs(folder); }
  // The export files the program made, under its export folder.
  static QStringList ExportFiles(const TProgramFolder &folder) {
    QStringList files = TTempDir::FilesUnder(folder.Dir() + "/TELV");
    files.removeIf([](const QString &file) { return file.startsWith("log/"); });
    return files;
  }
  // Waits (bounded) until the program has said it made a file and runs curl to send it;
  // curl's process id, 0 when that did not happen.
  static qint64 WaitForUpload(QProcess &p, const TProgramFolder &folder) {
    const QDeadlineTimer limit(60000);
    while (!limit.hasExpired() && p.state() == QProcess::Running) {
      const qint64 curl = ChildNamed(p.processId(), "curl");
      if (curl > 0 && LogOf(folder).contains("\r\nFichier créé ")) return curl;
      QThread::msleep(50);
    }
    return 0;
  }
  static void EndProgram(QProcess &p) {
    if (p.state() == QProcess::NotRunning) return;
    p.kill();
    p.waitForFinished(5000);
  }

  TSilentServer Silent;
  TIsolatedRegistry Registry;
  const QString Day = QDate::currentDate().toString("yyyyMMdd");
};

TEST_F(StopAndLockRun, AStopSignalEndsTheUploadAndTheRunAndClosesWithinSeconds) {
  TTempDir data;
  const QString database = PreparedDatabase(data);
  TProgramFolder folder("programme", database);
  // Only the stop ends these uploads.
  folder.SetDeploymentValue("UploadConnectTimeout", "60");
  folder.SetDeploymentValue("UploadStallTime", "60");
  auto p = Start(folder, {"repas"});
  const qint64 curl = WaitForUpload(*p, folder);
  ASSERT_GT(curl, 0) << LogOf(folder).toStdString();
  const qint64 group = ReadStat(curl).Group;

  ASSERT_EQ(::kill(pid_t(p->processId()), SIGTERM), 0);
  const bool ended = p->waitForFinished(10000);
  EXPECT_TRUE(ended) << "still running 10 s after the signal\n" << LogOf(folder).toStdString();
  EndProgram(*p);
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 1) << p->readAll().toStdString();
  EXPECT_FALSE(Alive(curl));
  errno = 0;
  EXPECT_TRUE(::kill(-pid_t(group), 0) == -1 && errno == ESRCH) << "curl's process group is still there";

  const QString log = LogOf(folder);
  const QStringList lines = log.split("\r\n", Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().startsWith(" - Arrêt du log - ")) << log.toStdString();
  // The file in progress is not sent, to either destination, and nothing follows it.
  const QString file = "REC_REPASPRIS_0751234A_" + Day + "_1.csv";
  auto followedBy = [&lines](const QString &line, const QString &next) {
    const qsizetype at = lines.indexOf(line);
    return at >= 0 && at + 1 < lines.size() && lines[at + 1] == next;
  };
  EXPECT_TRUE(followedBy("ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : REGION Fichier : " + file,
                         "Arrêt demandé : le programme curl a été arrêté"))
      << log.toStdString();
  EXPECT_TRUE(followedBy("ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : HBZ Fichier : " + file,
                         "Arrêt demandé : le programme curl n'a pas été lancé"))
      << log.toStdString();
  EXPECT_EQ(lines.count("Arrêt demandé : exportation interrompue"), 1) << log.toStdString();
  EXPECT_FALSE(log.contains("CREATION / EXPORTATION du fichiers repas type telv_file_repas_convives"))
      << log.toStdString();
  // The kinds the stop kept from running are named.
  EXPECT_TRUE(lines.contains("Arrêt demandé : fichiers non exportés : telv_file_repas_convives, telv_file_repas_res, "
                             "telv_file_passborne"))
      << log.toStdString();
  // The log's copy was tried for a few seconds at most.
  EXPECT_TRUE(lines.contains("Fichier log non envoyé par FTP : Arrêt demandé : le programme curl a été arrêté"))
      << log.toStdString();
  EXPECT_EQ(ExportFiles(folder), QStringList{"REPAS/REC_REPASPRIS_0751234A_" + Day + "_1.csv"});
  // The boxes were stored by the closing step.
  TRegistry reg(TRootKey::CurrentUser);
  ASSERT_TRUE(reg.OpenKey("software\\TELVExport", false));
  EXPECT_TRUE(reg.ValueExists("CheckBoxExportAll"));
  // The counter says the number the file used.
  auto db = OpenTestConnection(database);
  EXPECT_EQ(db->Execute("select TELV_NUM_ORDRE_REPAS from PARAMETRES_GENERAUX").Rows[0][0].toInt(), 1);
}

TEST_F(StopAndLockRun, AStopSignalStillSendsTheLogsCopyWhereThatTakesSeconds) {
  REQUIRE_FTP(ftp);
  const QString maker = UniqueFolder("hbz");
  TTempDir data;
  const QString database = FreshDatabase(data.Path());
  {
    auto db = OpenTestConnection(database);
    // The region's server hangs; the maker's answers.
    Prepare(*db, {{"REGION", 0}, {"HBZ", 1, ftp.Port, ftp.User, ftp.Password, maker}});
  }
  TProgramFolder folder("programme", database);
  folder.SetDeploymentValue("UploadConnectTimeout", "60");
  auto p = Start(folder, {"repas"});
  ASSERT_GT(WaitForUpload(*p, folder), 0) << LogOf(folder).toStdString();
  ASSERT_EQ(::kill(pid_t(p->processId()), SIGTERM), 0);
  EXPECT_TRUE(p->waitForFinished(10000)) << "still running 10 s after the signal";
  EndProgram(*p);
  EXPECT_EQ(p->exitCode(), 1);
  const QString log = LogOf(folder);
  EXPECT_TRUE(log.split("\r\n").contains("Fichier log envoyé par FTP")) << log.toStdString();
  const QStringList copies = QDir(ftp.Root + "/" + maker + "/LOG").entryList(QDir::Files);
  ASSERT_EQ(copies.size(), 1) << log.toStdString();
  // The copy holds the run's lines up to the closing step.
  const QString copy = FromCp1252(TTempDir::Read(ftp.Root + "/" + maker + "/LOG/" + copies.first()));
  EXPECT_TRUE(copy.contains("Arrêt demandé : exportation interrompue")) << copy.toStdString();
  // The file in progress went to neither destination.
  EXPECT_FALSE(QDir(ftp.Root + "/" + maker + "/REPAS").exists());
}

TEST_F(StopAndLockRun, CurlEndsWithAKilledProgram) {
  TTempDir data;
  const QString database = PreparedDatabase(data);
  TProgramFolder folder("programme", database);
  folder.SetDeploymentValue("UploadConnectTimeout", "60");
  auto p = Start(folder, {"repas"});
  const qint64 curl = WaitForUpload(*p, folder);
  ASSERT_GT(curl, 0) << LogOf(folder).toStdString();
  ASSERT_EQ(::kill(pid_t(p->processId()), SIGKILL), 0);
  EXPECT_TRUE(p->waitForFinished(10000));
  EXPECT_TRUE(EndsWithin(curl, 5000)) << "curl " << curl << " outlived the program";
  if (Alive(curl)) ::kill(pid_t(curl), SIGKILL);
}

TEST_F(StopAndLockRun, TwoRunsOfAKindOnOneServerDatabaseNeverShareANumber) {
  const TFbServer &server = RequireFbServer();
  TServerDatabase base(server, "l");
  const QString &database = base.Database;
  auto &db = base.Db;
  Prepare(*db);
  TickOnlyTimeSlots();
  TProgramFolder first("premier", database), second("second", database);
  for (const TProgramFolder *folder : {&first, &second}) UseServer(*folder, server, database);
  first.SetDeploymentValue("UploadConnectTimeout", "60");
  second.SetDeploymentValue("UploadConnectTimeout", "2");
  auto counter = [&db] {
    return db->Execute("select TELV_NUM_ORDRE_PASSBORNE from PARAMETRES_GENERAUX").Rows[0][0];
  };

  // The first workstation's run holds the time slots while it uploads its first file.
  auto a = Start(first, {"repas"});
  ASSERT_GT(WaitForUpload(*a, first), 0) << LogOf(first).toStdString();
  // The second workstation's run of the same kind meanwhile: it makes nothing.
  auto b = Start(second, {"repas"});
  EXPECT_TRUE(b->waitForFinished(60000));
  EndProgram(*b);
  EXPECT_EQ(LogOf(second).split("\r\n").count("Une exportation est déjà en cours sur un autre poste"), 1)
      << LogOf(second).toStdString();
  EXPECT_EQ(ExportFiles(second), QStringList());

  // The first run, stopped in the middle, raised the counter to the number of its file.
  ASSERT_EQ(::kill(pid_t(a->processId()), SIGTERM), 0);
  EXPECT_TRUE(a->waitForFinished(10000));
  EndProgram(*a);
  EXPECT_EQ(ExportFiles(first), QStringList{"PASS_BORNE/REC_PASSBORNE_0751234A_" + Day + "_1.csv"});
  EXPECT_EQ(counter().toInt(), 1);

  // The second workstation's next run numbers its files after it, all alike.
  db->Execute("update TELV_FTP_CONFIG set NOTACTIF = 1");
  b = Start(second, {"repas"});
  EXPECT_TRUE(b->waitForFinished(60000));
  EndProgram(*b);
  EXPECT_EQ(ExportFiles(second), QStringList({"PASS_BORNE/REC_PASSBORNE_0751234A_" + Day + "_2.csv",
                                              "PASS_BORNE/REC_PASSBORNE_0759999Z_" + Day + "_2.csv"}))
      << LogOf(second).toStdString();
  EXPECT_EQ(counter().toInt(), 2);
}

// A stop that comes while the database runs one of the program's statements follows the
// statement's end: the statement is not cut short (what it writes is written), and the run
// ends through its closing step with the status of a stopped run.
TEST_F(StopAndLockRun, AStopDuringAStatementFollowsItsEnd) {
  const TFbServer &server = RequireFbServer();
  TServerDatabase base(server, "s");
  const QString &database = base.Database;
  auto &db = base.Db;
  Prepare(*db);
  TickOnlyTimeSlots();
  {
    TRegistry reg(TRootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("software\\TELVExport", true));
    reg.WriteInteger("CheckBoxNoSendFTP", 1);
  }
  TProgramFolder folder("programme", database);
  UseServer(folder, server, database);

  // A database where the time slots were numbered before (the counter's column is there), and
  // another program holds the counters' row: the run's last statement, which raises the
  // counter of its files, waits for it.
  db->Execute("alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer");
  auto other = NewConnection(database, server.User, server.Password);
  other->StartTransaction();
  other->Execute("update PARAMETRES_GENERAUX set TELV_NUM_ORDRE_PASSBORNE = TELV_NUM_ORDRE_PASSBORNE");
  const qint64 otherId = other->Execute("select current_connection from RDB$DATABASE").Rows[0][0].toLongLong();
  auto p = Start(folder, {"repas"});
  const QDeadlineTimer limit(60000);
  bool waiting = false;
  while (!waiting && !limit.hasExpired() && p->state() == QProcess::Running) {
    waiting = db->Execute("select count(*) from MON$STATEMENTS where MON$STATE <> 0 and MON$ATTACHMENT_ID <> "
                          "current_connection and MON$ATTACHMENT_ID <> ? and MON$SQL_TEXT containing "
                          "'set TELV_NUM_ORDRE_PASSBORNE'",
                          {otherId})
                  .Rows[0][0]
                  .toInt() > 0;
    if (!waiting) QThread::msleep(50);
  }
  ASSERT_TRUE(waiting) << LogOf(folder).toStdString();

  ASSERT_EQ(::kill(pid_t(p->processId()), SIGTERM), 0);
  other->Rollback();
  const bool ended = p->waitForFinished(10000);
  EXPECT_TRUE(ended) << "still running 10 s after the row was let go\n" << LogOf(folder).toStdString();
  EndProgram(*p);
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 1) << p->readAll().toStdString();
  // The statement did its work: the counter says the number of the run's files.
  EXPECT_EQ(db->Execute("select TELV_NUM_ORDRE_PASSBORNE from PARAMETRES_GENERAUX").Rows[0][0].toInt(), 1);
  EXPECT_EQ(ExportFiles(folder), QStringList({"PASS_BORNE/REC_PASSBORNE_0751234A_" + Day + "_1.csv",
                                              "PASS_BORNE/REC_PASSBORNE_0759999Z_" + Day + "_1.csv"}));
  const QStringList lines = LogOf(folder).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().startsWith(" - Arrêt du log - ")) << LogOf(folder).toStdString();
  EXPECT_FALSE(LogOf(folder).contains("Attente de verrou")) << LogOf(folder).toStdString();
}

// The product's ordinary account (granted the product's tables as its installer grants
// them, no right to change the schema) running the nightly command on a server database,
// after or without the administrator's first run.
class AccountsRun : public StopAndLockRun {
protected:
  void SetUp() override {
    Server = &RequireFbServer();
    Base = std::make_unique<TServerDatabase>(*Server, "a");
    // No destination: the log's copy is not sent either.
    Prepare(*Base->Db, {});
    TRegistry reg(TRootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("software\\TELVExport", true));
    reg.WriteInteger("CheckBoxNoSendFTP", 1);
    reg.WriteInteger("CheckBoxExportAll", 1);
  }
  // One nightly run under an account; its output (standard error included) and status.
  struct TNight {
    QString Output;
    int Status = -1;
  };
  TNight Night(const TProgramFolder &folder) {
    auto p = Start(folder, {"eleves", "repas"});
    TNight night;
    EXPECT_TRUE(p->waitForFinished(120000)) << LogOf(folder).toStdString();
    EndProgram(*p);
    night.Output = QString::fromUtf8(p->readAll());
    night.Status = p->exitCode();
    return night;
  }
  // The files of a night, numbered n, for the kinds given (sub-folder and prefix).
  QStringList FilesNumbered(int n, const QList<QPair<QString, QString>> &kinds) const {
    QStringList files;
    for (const auto &kind : kinds)
      for (const char *uai : {"0751234A", "0759999Z"})
        files << kind.first + "/" + kind.second + "_" + uai + "_" + Day + "_" + QString::number(n) + ".csv";
    files.sort();
    return files;
  }
  static QStringList Numbered(const QStringList &files, int n) {
    QStringList out;
    for (const QString &f : files)
      if (f.endsWith("_" + QString::number(n) + ".csv")) out << f;
    return out;
  }
  QList<int> Counters() {
    const TFbRow row = Base->Db
                           ->Execute("select TELV_NUM_ORDRE_ELEVES, TELV_NUM_ORDRE_REPAS, TELV_NUM_ORDRE_REPAS_CONV, "
                                     "TELV_NUM_ORDRE_REPAS_RES, TELV_NUM_ORDRE_PASSBORNE from PARAMETRES_GENERAUX")
                           .Rows[0];
    QList<int> values;
    for (const QVariant &v : row) values << v.toInt();
    return values;
  }
  QStringList HistoryFiles() {
    QStringList files;
    for (const TFbRow &row : Base->Db->Execute("select filename from TELV_TRANSFERT_FTP order by id").Rows)
      files << row.value(0).toString();
    return files;
  }
  static qsizetype LinesStartingWith(const QString &text, const QString &start) {
    qsizetype n = 0;
    for (const QString &line : text.split(QRegularExpression("\r?\n")))
      if (line.startsWith(start)) ++n;
    return n;
  }

  const QList<QPair<QString, QString>> AllKinds = {{"ELEVES", "DOS_ELEVE"},
                                                   {"REPAS", "REC_REPASPRIS"},
                                                   {"REPAS_CONV", "REC_AUT_CONVIVES"},
                                                   {"REPAS_RES", "REC_REPASRES"},
                                                   {"PASS_BORNE", "REC_PASSBORNE"}};
  const TFbServer *Server = nullptr;
  std::unique_ptr<TServerDatabase> Base;
};

TEST_F(AccountsRun, AfterTheAdministratorsFirstRunAnOrdinaryAccountNumbersAndRecordsItsFiles) {
  TFbServerUser account(*Server, "cuisine-1");
  TProgramFolder admin("admin", Base->Database), cuisine("cuisine", Base->Database);
  UseServer(admin, *Server, Base->Database);
  UseServer(cuisine, *Server, Base->Database, account.Name(), "cuisine-1");

  const TNight first = Night(admin);
  ASSERT_EQ(first.Status, 0) << first.Output.toStdString() << LogOf(admin).toStdString();
  ASSERT_EQ(ExportFiles(admin), FilesNumbered(1, AllKinds));

  const TNight night = Night(cuisine);
  EXPECT_EQ(night.Status, 0) << night.Output.toStdString() << LogOf(cuisine).toStdString();
  EXPECT_FALSE(night.Output.contains("ERREUR")) << night.Output.toStdString();
  EXPECT_FALSE(LogOf(cuisine).contains("non protégée")) << LogOf(cuisine).toStdString();
  EXPECT_EQ(ExportFiles(cuisine), FilesNumbered(2, AllKinds)) << LogOf(cuisine).toStdString();
  EXPECT_EQ(Counters(), QList<int>({2, 2, 2, 2, 2}));
  // Each night recorded its pupils files.
  EXPECT_EQ(HistoryFiles(), FilesNumbered(1, {{"ELEVES", "DOS_ELEVE"}}).replaceInStrings("ELEVES/", "") +
                                FilesNumbered(2, {{"ELEVES", "DOS_ELEVE"}}).replaceInStrings("ELEVES/", ""));
}

// Tables an earlier version made under the administrator's account, granted to nobody: the
// ordinary account's night says each refused right once, with its mend, and still makes
// every file it can; the administrator's next run grants them, and the nights are whole
// again.
TEST_F(AccountsRun, TablesGrantedToNobodyAreSaidOnceAndTheNightMakesWhatItCan) {
  TFbServerUser account(*Server, "cuisine-2");
  const QString user = account.Name().toUpper();
  TProgramFolder admin("admin", Base->Database), cuisine("cuisine", Base->Database);
  UseServer(admin, *Server, Base->Database);
  UseServer(cuisine, *Server, Base->Database, account.Name(), "cuisine-2");
  ASSERT_EQ(Night(admin).Status, 0) << LogOf(admin).toStdString();
  for (const char *revoke : {"revoke all on TELV_VERROU from PUBLIC", "revoke all on TELV_TRANSFERT_FTP from PUBLIC",
                             "revoke all on TELV_REC_REPASRES from PUBLIC",
                             "revoke usage on generator TELV_TRANSFERT_FTP from PUBLIC"})
    Base->Db->Execute(revoke);

  const TNight night = Night(cuisine);
  const QString log = LogOf(cuisine);
  EXPECT_EQ(night.Status, 1) << night.Output.toStdString();
  const struct {
    const char *Table;
    QString Line;
  } said[] = {
      {"TELV_VERROU", "ERREUR : le compte " + user + " n'a pas le droit SELECT sur la table TELV_VERROU. Un "
                      "administrateur de la base le donne à tous les comptes avec : grant select, insert, update on "
                      "TELV_VERROU to PUBLIC"},
      {"TELV_TRANSFERT_FTP", "ERREUR : le compte " + user + " n'a pas le droit SELECT sur la table TELV_TRANSFERT_FTP. "
                             "Un administrateur de la base le donne à tous les comptes avec : grant select, insert on "
                             "TELV_TRANSFERT_FTP to PUBLIC"},
  };
  for (const auto &s : said) {
    SCOPED_TRACE(s.Table);
    EXPECT_EQ(night.Output.split('\n').count(s.Line), 1) << night.Output.toStdString();
    EXPECT_EQ(log.split("\r\n").count(s.Line), 1) << log.toStdString();
  }
  // The work table of the reserved meals cannot be done without: that kind stops, saying why.
  const QString workTable = "ERREUR : le compte " + user + " n'a pas le droit SELECT sur la table TELV_REC_REPASRES. "
                            "Un administrateur de la base le donne à tous les comptes avec : grant select, insert, "
                            "delete on TELV_REC_REPASRES to PUBLIC";
  EXPECT_EQ(night.Output.split('\n').count(workTable), 1) << night.Output.toStdString();
  // Every kind's run says it went without the lock.
  EXPECT_EQ(LinesStartingWith(log, "ATTENTION : exportation telv_file_"), 5) << log.toStdString();
  EXPECT_EQ(log.split("\r\n").count(
                "ATTENTION : exportation telv_file_eleve non protégée contre une seconde exportation au même moment "
                "(table TELV_VERROU inutilisable)"),
            1);
  QStringList made = FilesNumbered(2, AllKinds);
  made.removeIf([](const QString &f) { return f.startsWith("REPAS_RES/"); });
  EXPECT_EQ(ExportFiles(cuisine), made) << log.toStdString();
  EXPECT_EQ(Counters(), QList<int>({2, 2, 2, 1, 2}));
  // The pupils files are made but not in the history, and the night's summary says so.
  EXPECT_EQ(HistoryFiles().size(), 2);
  EXPECT_TRUE(log.contains(", historique non enregistré : DOS_ELEVE_0751234A_" + Day + "_2.csv, DOS_ELEVE_0759999Z_" +
                           Day + "_2.csv"))
      << log.toStdString();
  const QJsonArray files =
      QJsonDocument::fromJson(TTempDir::Read(cuisine.Dir() + "/TELV/log/derniere-execution.json")).object()["fichiers"].toArray();
  QStringList notRecorded;
  for (const QJsonValue &file : files)
    if (!file["historique_erreur"].toString().isEmpty()) {
      notRecorded << file["nom"].toString();
      EXPECT_EQ(file["historique_erreur"].toString(), said[1].Line);
    }
  EXPECT_EQ(notRecorded, QStringList({"DOS_ELEVE_0751234A_" + Day + "_2.csv", "DOS_ELEVE_0759999Z_" + Day + "_2.csv"}));

  // The administrator's run grants the tables again.
  ASSERT_EQ(Night(admin).Status, 0) << LogOf(admin).toStdString();
  const TNight mended = Night(cuisine);
  EXPECT_EQ(mended.Status, 0) << mended.Output.toStdString();
  EXPECT_FALSE(mended.Output.contains("ERREUR")) << mended.Output.toStdString();
  // The reserved meals numbered one behind: the night that could not make them kept their number.
  QStringList fourth = FilesNumbered(4, AllKinds);
  fourth.removeIf([](const QString &f) { return f.startsWith("REPAS_RES/"); });
  EXPECT_EQ(Numbered(ExportFiles(cuisine), 4), fourth);
  EXPECT_EQ(Numbered(ExportFiles(cuisine), 3), FilesNumbered(3, {{"REPAS_RES", "REC_REPASRES"}}));
  EXPECT_EQ(HistoryFiles().size(), 6);
}

// The ordinary account makes the first run on a database without the program's objects: it
// may make none of them. Each is said once with the statement that makes it; no file can be
// numbered, so none is made.
TEST_F(AccountsRun, AFirstNightUnderAnAccountThatMayNotMakeTablesSaysWhatAnAdministratorRuns) {
  TFbServerUser account(*Server, "cuisine-3");
  const QString user = account.Name().toUpper();
  TProgramFolder cuisine("cuisine", Base->Database);
  UseServer(cuisine, *Server, Base->Database, account.Name(), "cuisine-3");
  const TNight night = Night(cuisine);
  const QString log = LogOf(cuisine);
  EXPECT_EQ(night.Status, 1);
  const QStringList lines = night.Output.split('\n');
  const QString lock = "ERREUR : la table TELV_VERROU n'existe pas et le compte " + user +
                       " ne peut pas la créer (There is no privilege for this operation). Un administrateur de la base "
                       "la crée en lançant une fois le programme sous son compte, ou avec : create table TELV_VERROU "
                       "(GENRE integer not null, constraint PK_TELV_VERROU primary key (GENRE)); grant select, insert, "
                       "update on TELV_VERROU to PUBLIC";
  EXPECT_EQ(lines.count(lock), 1) << night.Output.toStdString();
  EXPECT_EQ(LinesStartingWith(night.Output, "ERREUR : la table TELV_TRANSFERT_FTP n'existe pas et le compte " + user +
                                                " ne peut pas la créer (There is no privilege for this operation)."),
            1)
      << night.Output.toStdString();
  const QString column = "ERREUR : la colonne TELV_NUM_ORDRE_PASSBORNE de la table PARAMETRES_GENERAUX n'existe pas "
                         "et le compte " + user + " ne peut pas l'ajouter (no permission for ALTER access to TABLE "
                         "PARAMETRES_GENERAUX). Un administrateur de la base l'ajoute en lançant une fois le programme "
                         "sous son compte, ou avec : alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer";
  EXPECT_EQ(lines.count(column), 1) << night.Output.toStdString();
  EXPECT_FALSE(night.Output.contains("Table unknown")) << night.Output.toStdString();
  EXPECT_EQ(ExportFiles(cuisine), QStringList()) << log.toStdString();
}

// Rights on the product's own tables that a site's installer did not give the account: the
// kind that needs the right stops, saying once, in the log and on standard error, which right
// on which object is missing and the grant that mends it; the other kinds make their files,
// and the stopped kind keeps its number.
TEST_F(AccountsRun, ARightMissingOnTheProductsTablesIsSaidWithItsGrantAndTheOtherKindsGoOn) {
  const struct {
    const char *Revoke;
    const char *Said;  // after "n'a pas le droit "
    const char *Kinds;  // the kinds stopped: the pupils' (E) or the meals' (M)
  } cases[] = {
      {"revoke update on INDIVIDU from PUBLIC", "UPDATE sur la table INDIVIDU. Un administrateur de la base le lui "
                                                "donne avec : grant update on INDIVIDU to ", "E"},
      {"revoke insert on TELV_INDIVIDU from PUBLIC", "INSERT sur la table TELV_INDIVIDU. Un administrateur de la base "
                                                     "le lui donne avec : grant insert on TELV_INDIVIDU to ", "E"},
      {"revoke usage on generator TELV_INDIVIDU from PUBLIC",
       "USAGE sur le générateur TELV_INDIVIDU. Un administrateur de la base le lui donne avec : grant usage on "
       "generator TELV_INDIVIDU to ", "E"},
      {"revoke select on PASSAGE from PUBLIC", "SELECT sur la table PASSAGE. Un administrateur de la base le lui "
                                               "donne avec : grant select on PASSAGE to ", "M"},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Revoke);
    Base = std::make_unique<TServerDatabase>(*Server, "r");
    Prepare(*Base->Db, {});
    TFbServerUser account(*Server, "cuisine-r");
    const QString user = account.Name().toUpper();
    TProgramFolder admin("admin" + QString::number(++n), Base->Database), cuisine("cuisine" + QString::number(n), Base->Database);
    UseServer(admin, *Server, Base->Database);
    UseServer(cuisine, *Server, Base->Database, account.Name(), "cuisine-r");
    ASSERT_EQ(Night(admin).Status, 0) << LogOf(admin).toStdString();
    // A pupil the product added since: the next pupils run gives it its record of the year.
    Base->Db->Execute("insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (9901, "
                      "'Nouveau', 1, 1, 1, null)");
    Base->Db->Execute(c.Revoke);

    const TNight night = Night(cuisine);
    const QString log = LogOf(cuisine);
    EXPECT_EQ(night.Status, 1) << night.Output.toStdString();
    const QString line = "ERREUR : le compte " + user + " n'a pas le droit " + c.Said + user;
    EXPECT_EQ(night.Output.split('\n').count(line), 1) << night.Output.toStdString();
    EXPECT_EQ(log.split("\r\n").count(line), 1) << log.toStdString();
    EXPECT_FALSE(night.Output.contains("no permission")) << night.Output.toStdString();
    const bool pupils = QString(c.Kinds) == "E";
    QList<QPair<QString, QString>> made = AllKinds;
    if (pupils) made.removeFirst();
    else made = {AllKinds.first()};
    EXPECT_EQ(ExportFiles(cuisine), FilesNumbered(2, made)) << log.toStdString();
    EXPECT_EQ(Counters(), pupils ? QList<int>({1, 2, 2, 2, 2}) : QList<int>({2, 1, 1, 1, 1}));
  }
}

// The product saves a pupil while the pupils run waits to give that pupil its tranche: the
// run writes again once the product's change is committed, and makes its files.
TEST_F(AccountsRun, APupilTheProductSavesWhileThePupilsRunWaitsForItCostsNoFile) {
  TProgramFolder admin("admin", Base->Database);
  UseServer(admin, *Server, Base->Database);
  Base->Db->Execute("insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (9901, "
                    "'Nouveau', 1, 1, 1, null)");
  auto product = NewConnection(Base->Database, Server->User, Server->Password);
  product->StartTransaction();
  product->Execute("update INDIVIDU set NOM = 'Renommé' where ID = 9901");
  auto monitor = NewConnection(Base->Database, Server->User, Server->Password);
  auto p = Start(admin, {"eleves"});
  const bool waiting = WaitForWaitingStatement(*monitor, "update INDIVIDU set QUOTIENT_FAMILIAL");
  product->Commit();
  ASSERT_TRUE(waiting) << LogOf(admin).toStdString();
  EXPECT_TRUE(p->waitForFinished(60000));
  EndProgram(*p);
  const QString log = LogOf(admin);
  EXPECT_EQ(p->exitCode(), 0) << p->readAll().toStdString() << log.toStdString();
  EXPECT_TRUE(log.contains("La table INDIVIDU a été modifiée au même moment par une autre connexion, nouvel essai"))
      << log.toStdString();
  EXPECT_EQ(ExportFiles(admin), FilesNumbered(1, {AllKinds.first()})) << log.toStdString();
  const TFbRow pupil = Base->Db->Execute("select NOM, QUOTIENT_FAMILIAL from INDIVIDU where ID = 9901").Rows.value(0);
  EXPECT_EQ(pupil.value(0).toString(), "Renommé");
  EXPECT_EQ(pupil.value(1).toInt(), 10);
}

} // namespace

