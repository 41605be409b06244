/*
 * Supplies the Firebird databases, connections and servers that tests work with. An embedded
 * database is a copy of a template file, built from the fixture scripts when no template with the
 * same content hash is on disk yet. Connections all start in NewConnection, which prepares the
 * lock folder before the engine is used. Server tests get addresses and accounts from the process
 * environment or from a private server's env file, through one shared mapping. Failures travel as
 * exceptions, except out of the destructors. The two wait functions poll the monitoring tables, so
 * that a test can go on once another connection is held up.
 */
#include "support/TestDatabase.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

namespace {

// Throws when the file cannot be opened, so that a missing fixture stops the template build
// instead of being hashed and run as an empty script.
QByteArray ReadFileBytes(const QString &path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return f.readAll();
}

QString FixturePath(const QString &fileName) {
  return QString(TELV_FIXTURES_DIR) + "/" + fileName;
}

// Scripts are UTF-8 files; a byte sequence that is not UTF-8 would reach the database as
// replacement characters, so it is refused instead.
QString DecodeUtf8Strict(const QByteArray &bytes, const QString &what) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  // The conversion happens when the result is assigned to the QString, so hasError() has an answer
  // only after this line.
  QString text = decoder(bytes);
  if (decoder.hasError())
    throw std::runtime_error(what.toStdString() + " is not UTF-8 text");
  return text;
}

// Bump when the way templates are built changes, so that stale copies are not reused.
const char *const TemplateRecipe = "catering-template-1";

// The file name carries the first 16 hex digits of a hash over the recipe name and both scripts:
// editing a script gives a new name, and the old template is not found again. The user id in the
// folder name gives each account a folder of its own.
QString BuildTemplate() {
  const QStringList files = {"catering_schema.sql", "catering_reference.sql"};
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(QByteArray(TemplateRecipe));
  for (const QString &f : files) hash.addData(ReadFileBytes(FixturePath(f)));
  const QString dir = QDir::tempPath() + QString("/telv-db-templates-%1").arg(getuid());
  QDir().mkpath(dir);
  const QString finalPath = dir + "/catering-" + hash.result().toHex().left(16) + ".fdb";
  if (QFileInfo::exists(finalPath)) return finalPath;

  // Several test processes may build at once: each builds its own file, and the atomic
  // rename leaves one complete template whoever finishes last.
  const QString buildPath = dir + QString("/build-%1-%2.fdb").arg(getpid()).arg(QRandomGenerator::global()->generate());
  CreateFbDatabase(buildPath);
  try {
    // The connection lives inside the try block, so it is gone before the file is renamed or
    // removed. Until the rename the file has a name that no lookup uses, so a half-filled database
    // cannot be taken for a template.
    std::unique_ptr<TFbConnection> db = OpenTestConnection(buildPath);
    for (const QString &f : files) ExecFixtureFile(*db, f);
  } catch (...) {
    QFile::remove(buildPath);
    throw;
  }
  if (std::rename(QFile::encodeName(buildPath).constData(), QFile::encodeName(finalPath).constData()) != 0) {
    QFile::remove(buildPath);
    throw std::runtime_error("cannot store the database template " + finalPath.toStdString());
  }
  return finalPath;
}

// Cuts a line at its first "=", so X=a=b gives X the value a=b. Lines without "=" or with nothing
// before it are skipped, and a name given twice keeps its last value.
QMap<QString, QString> ReadEnvFile(const QString &path) {
  QMap<QString, QString> values;
  const QStringList lines = QString::fromUtf8(ReadFileBytes(path)).split('\n');
  for (const QString &line : lines) {
    int eq = line.indexOf('=');
    if (eq > 0) values.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
  }
  return values;
}

// The lookup is a parameter so that the process environment and an env file fill the same fields.
// Both lookups give an empty string for a name that is not there.
TFbServer ServerFrom(const std::function<QString(const char *)> &value) {
  TFbServer s;
  s.Address = value("TELV_FB_SERVER");
  s.User = value("TELV_FB_USER");
  s.Password = value("TELV_FB_PASSWORD");
  s.OtherUser = value("TELV_FB_OTHER_USER");
  s.OtherPassword = value("TELV_FB_OTHER_PASSWORD");
  s.DataDir = value("TELV_FB_DATA_DIR");
  s.Root = value("TELV_FB_ROOT");
  s.Ctl = value("TELV_FB_CTL");
  return s;
}

QString ControlScript() { return QString(TELV_SOURCE_DIR) + "/scripts/services/firebird.sh"; }

// Waits for the script to end. A failed start, a run longer than 60 seconds, a crash and a nonzero
// status all become an exception, and the merged channels put the script's error output into its
// message.
void RunControlScript(const QString &action, const QString &stateDir) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("bash", {ControlScript(), action, stateDir});
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    throw std::runtime_error(QString("firebird.sh %1 failed: %2")
                                 .arg(action, QString::fromLocal8Bit(p.readAll()))
                                 .toStdString());
}

} // namespace

void PrepareEmbeddedFirebird() {
  static std::once_flag once;
  // Threads that arrive together wait here until the variable is set. A FIREBIRD_LOCK that the
  // environment already holds is kept.
  std::call_once(once, [] {
    // The embedded engine's default lock folder is writable by root only.
    if (geteuid() != 0 && !qEnvironmentVariableIsSet("FIREBIRD_LOCK")) {
      QString lockDir = QDir::tempPath() + QString("/telv-fblock-%1").arg(getuid());
      QDir().mkpath(lockDir);
      qputenv("FIREBIRD_LOCK", QFile::encodeName(lockDir));
    }
  });
}

QString FreshDatabase(const QString &dir, const QString &name) {
  PrepareEmbeddedFirebird();
  // Built at the first call and kept for the rest of the process. When the build throws, the
  // static stays uninitialised and the next call tries again.
  static const QString templatePath = BuildTemplate();
  const QString path = dir + "/" + name;
  QDir().mkpath(dir);
  // QFile::copy does not overwrite, so a database left under this name has to go first.
  QFile::remove(path);
  if (!QFile::copy(templatePath, path))
    throw std::runtime_error("cannot copy the database template to " + path.toStdString());
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup);
  return path;
}

// The connection is returned closed, so that a test can set further parameters or watch Open()
// fail. The entries of params are set after the database and the account.
std::unique_ptr<TFbConnection> NewConnection(const QString &database, const QString &user,
                                             const QString &password,
                                             const QMap<QString, QString> &params) {
  PrepareEmbeddedFirebird();
  auto db = std::make_unique<TFbConnection>();
  db->SetParam("Database", database);
  db->SetParam("User_Name", user);
  db->SetParam("Password", password);
  for (auto it = params.cbegin(); it != params.cend(); ++it) db->SetParam(it.key(), it.value());
  return db;
}

std::unique_ptr<TFbConnection> OpenTestConnection(const QString &database, const QString &user,
                                                  const QString &password) {
  auto db = NewConnection(database, user, password, {{"SQLDialect", "3"}});
  db->Open();
  return db;
}

// Works line by line: a terminator counts only as the last text of a line, so "a; b;" on one line
// is one statement. Each statement is returned without its terminator and trimmed.
QStringList SplitSqlScript(const QString &sql) {
  static const QRegularExpression setTerm("^SET\\s+TERM\\s+(\\S+)\\s*$",
                                          QRegularExpression::CaseInsensitiveOption);
  QStringList statements;
  QString terminator = ";";
  QStringList current;
  for (QString line : sql.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    const QString t = line.trimmed();
    // Blank and comment lines are dropped between statements only; inside a statement they stay
    // part of its text.
    if (current.isEmpty() && (t.isEmpty() || t.startsWith("--"))) continue;
    // With ";" in force, "SET TERM ^ ;" loses its ";" and the match yields "^" as the new
    // terminator. "SET TERM ; ^" later switches back the same way. Neither line is returned as a
    // statement.
    if (current.isEmpty() && t.endsWith(terminator)) {
      QRegularExpressionMatch m = setTerm.match(t.left(t.size() - terminator.size()).trimmed());
      if (m.hasMatch()) {
        terminator = m.captured(1);
        continue;
      }
    }
    current.append(line);
    if (t.endsWith(terminator)) {
      QString statement = current.join('\n').trimmed();
      // The joined text ends with the terminator because its last line does. A terminator standing
      // alone leaves an empty text, which is not added.
      statement.chop(terminator.size());
      statement = statement.trimmed();
      if (!statement.isEmpty()) statements.append(statement);
      current.clear();
    }
  }
  // A last statement without a terminator is still returned.
  const QString rest = current.join('\n').trimmed();
  if (!rest.isEmpty()) statements.append(rest);
  return statements;
}

void ExecScript(TFbConnection &db, const QString &sql) {
  for (const QString &statement : SplitSqlScript(sql)) {
    try {
      db.Execute(statement);
    } catch (const EDatabaseError &e) {
      // Adds the failing statement to the message and keeps both error codes, so that callers can
      // still test them. The statements before it have already run.
      throw EDatabaseError(e.Message() + "\n-- in statement:\n" + statement, e.SqlState(), e.GdsCode());
    }
  }
}

void ExecFixtureFile(TFbConnection &db, const QString &fileName) {
  ExecScript(db, DecodeUtf8Strict(ReadFileBytes(FixturePath(fileName)), fileName));
}

const TFbServer &RequireFbServer() {
  // Read once per process; a later change of the environment is not seen. The check below runs at
  // each call, so each test that lacks the server fails on its own.
  static const TFbServer server = ServerFrom([](const char *name) { return qEnvironmentVariable(name); });
  if (server.Address.isEmpty() || server.User.isEmpty() || server.OtherUser.isEmpty()) {
    const char *message = "This test needs the Firebird test server: run it through scripts/test.sh "
                          "(or start scripts/test-services.sh and export the variables of its env file).";
    ADD_FAILURE() << message;
    throw std::runtime_error(message);
  }
  return server;
}

TPrivateFbServer::TPrivateFbServer() {
  QTemporaryDir dir(QDir::tempPath() + "/telv-fbserver-XXXXXX");
  // The folder has to outlive this local object; the destructor of TPrivateFbServer removes it.
  dir.setAutoRemove(false);
  FStateDir = dir.path();
  try {
    Start();
  } catch (...) {
    // A server half started is stopped before the failure leaves the constructor.
    try {
      // Calls the script directly, because Stop() would return at once: FRunning is still false
      // when Start() has thrown.
      RunControlScript("stop", FStateDir);
    } catch (...) {
    }
    QDir(FStateDir).removeRecursively();
    throw;
  }
  // The folder was new and empty before Start(), so the env file exists only from here on.
  QMap<QString, QString> env = ReadEnvFile(FStateDir + "/env");
  FServer = ServerFrom([&env](const char *name) { return env.value(name); });
}

// An exception leaving a destructor would end the whole test program, so a failed stop is reported
// as a test failure. The folder goes last, after the server has been told to stop.
TPrivateFbServer::~TPrivateFbServer() {
  try {
    Stop();
  } catch (const std::exception &e) {
    ADD_FAILURE() << e.what();
  }
  QDir(FStateDir).removeRecursively();
}

// Does nothing when already stopped. The flag changes after the script has succeeded, so after a
// failed stop the destructor tries once more.
void TPrivateFbServer::Stop() {
  if (!FRunning) return;
  RunControlScript("stop", FStateDir);
  FRunning = false;
}

void TPrivateFbServer::Start() {
  if (FRunning) return;
  RunControlScript("start", FStateDir);
  FRunning = true;
}

namespace {
// Opens the server's security database as the administrator. Callers use the result as a
// temporary, so the connection lasts for one statement.
std::unique_ptr<TFbConnection> AdminConnection(const TFbServer &server) {
  return OpenTestConnection(server.DatabaseString(server.Root + "/security3.fdb"), server.User,
                            server.Password);
}
} // namespace

// Process id and counter make the name unique: process 4711 creates TELV_U4711_1, then
// TELV_U4711_2. The password stands in the statement as a literal, so its quotes are doubled: it's
// becomes 'it''s'. The server description is kept by reference and must outlive this object.
TFbServerUser::TFbServerUser(const TFbServer &server, const QString &password) : FServer(server) {
  static int counter = 0;
  FName = QString("TELV_U%1_%2").arg(getpid()).arg(++counter);
  AdminConnection(FServer)->Execute(QString("create user %1 password '%2' using plugin Srp")
                                        .arg(FName, QString(password).replace("'", "''")));
}

TFbServerUser::~TFbServerUser() {
  try {
    AdminConnection(FServer)->Execute(QString("drop user %1 using plugin Srp").arg(FName));
  } catch (const std::exception &) {
    // The server may be stopped by the test itself; the account dies with the run.
  }
}

void TFbServerUser::SetPassword(const QString &password) {
  AdminConnection(FServer)->Execute(QString("alter user %1 password '%2' using plugin Srp")
                                        .arg(FName, QString(password).replace("'", "''")));
}

// The limit is tested before each look, so a limit of 0 returns false without a query. The text is
// compared without regard to case.
bool WaitForWaitingStatement(TFbConnection &monitor, const QString &textPart, int limitMs) {
  const QDeadlineTimer limit(limitMs);
  qint64 seen = -1;
  while (!limit.hasExpired()) {
    const TFbResult r = monitor.Execute(
        "select MON$STATEMENT_ID from MON$STATEMENTS where MON$STATE = 1 and MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
        "and MON$SQL_TEXT containing ?",
        {textPart});
    // Compares the first row's statement id with the one of the look before: 7, 9, 9 succeeds at
    // the third look, while 7, none, 7 has to start over.
    const qint64 now = r.Rows.isEmpty() ? -1 : r.Rows[0][0].toLongLong();
    // Seen running at two looks apart: it is held, not merely passing.
    if (now >= 0 && now == seen) return true;
    seen = now;
    QThread::msleep(50);
  }
  return false;
}

bool WaitForWaitingSchemaChange(TFbConnection &monitor, qint64 attachmentId, int limitMs) {
  const QDeadlineTimer limit(limitMs);
  int looks = 0;
  while (!limit.hasExpired()) {
    const TFbResult r = monitor.Execute(
        "select a.MON$STATE, (select count(*) from MON$STATEMENTS s where s.MON$ATTACHMENT_ID = a.MON$ATTACHMENT_ID "
        "and s.MON$STATE = 1) from MON$ATTACHMENTS a where a.MON$ATTACHMENT_ID = ?",
        {attachmentId});
    // Counts looks in a row: busy, idle, busy, busy gives 1, 0, 1, 2 and succeeds at the fourth.
    // An attachment that has gone returns no row and counts as idle.
    const bool busy = !r.Rows.isEmpty() && r.Rows[0][0].toInt() == 1 && r.Rows[0][1].toInt() == 0;
    looks = busy ? looks + 1 : 0;
    if (looks == 2) return true;
    QThread::msleep(50);
  }
  return false;
}

qint64 AttachmentId(TFbConnection &db) {
  // RDB$DATABASE holds exactly one row, so the first row can be read without a check.
  return db.Execute("select current_connection from RDB$DATABASE").Rows[0][0].toLongLong();
}
