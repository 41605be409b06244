#pragma once
// Real Firebird databases for tests: embedded catering databases made from the schema
// fixture, connections to them, small SQL scripts for test data, and the Firebird server
// that scripts/services/firebird.sh starts on a loopback port.
#include "db/FbConnection.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <memory>

// Prepares the process for the embedded engine (a private lock folder when not root).
// Called by every helper below; tests that use TFbConnection directly call it first.
void PrepareEmbeddedFirebird();

// Path of a fresh catering database (schema + the platform's reference rows) in dir:
// a copy of a template built once from tests/fixtures and shared by later test processes.
QString FreshDatabase(const QString &dir, const QString &name = "catering.fdb");

// A connection not opened yet, with the given account and any further parameters.
std::unique_ptr<TFbConnection> NewConnection(const QString &database, const QString &user,
                                             const QString &password = QString(),
                                             const QMap<QString, QString> &params = {});
// An open connection with the program's parameters (dialect 3, no character set).
std::unique_ptr<TFbConnection> OpenTestConnection(const QString &database,
                                                  const QString &user = "SYSDBA",
                                                  const QString &password = "masterkey");

// Runs a script: statements end with ";" at the end of a line; "SET TERM ^ ;" switches
// the terminator (for procedure bodies) as in isql; "--" lines are comments.
void ExecScript(TFbConnection &db, const QString &sql);
QStringList SplitSqlScript(const QString &sql);
// Runs a script file of tests/fixtures (UTF-8 text).
void ExecFixtureFile(TFbConnection &db, const QString &fileName);

// Waits (bounded, at most limitMs) until another attachment's statement whose text contains
// textPart runs and stays running across two looks of the monitor: a statement that waits
// for a row another transaction holds. monitor: a connection of its own (each look is a
// transaction of its own). False when no such statement was seen.
bool WaitForWaitingStatement(TFbConnection &monitor, const QString &textPart, int limitMs = 30000);
// The same for a schema change (the monitor lists no statement for it): the attachment is
// busy, with no statement of its own running, across two looks.
bool WaitForWaitingSchemaChange(TFbConnection &monitor, qint64 attachmentId, int limitMs = 30000);
// The attachment id of a connection (attaching it when needed).
qint64 AttachmentId(TFbConnection &db);

// The shared Firebird server of the test run. Raises (and fails the running test with a
// message telling to run scripts/test.sh) when its environment is missing.
struct TFbServer {
  QString Address;        // 127.0.0.1/port
  QString User;           // SYSDBA
  QString Password;
  QString OtherUser;      // a second, ordinary account
  QString OtherPassword;
  QString DataDir;        // a folder the server reads and writes
  QString Root;           // the server's configuration folder (security3.fdb inside)
  QString Ctl;            // scripts/services/firebird.sh: start|stop STATE_DIR
  // "127.0.0.1/port:" + path
  QString DatabaseString(const QString &path) const { return Address + ":" + path; }
};
const TFbServer &RequireFbServer();

// A private server of one test (restart tests must not disturb the shared one): started
// in its own folder on its own port, stopped by the destructor.
class TPrivateFbServer {
public:
  TPrivateFbServer();
  ~TPrivateFbServer();
  TPrivateFbServer(const TPrivateFbServer &) = delete;
  TPrivateFbServer &operator=(const TPrivateFbServer &) = delete;
  const TFbServer &Server() const { return FServer; }
  void Stop();
  void Start();  // same port, same accounts, same databases

private:
  QString FStateDir;
  TFbServer FServer;
  bool FRunning = false;
};

// A server account created for one test and dropped at its end, so that tests changing
// passwords never race each other.
class TFbServerUser {
public:
  TFbServerUser(const TFbServer &server, const QString &password);
  ~TFbServerUser();
  TFbServerUser(const TFbServerUser &) = delete;
  TFbServerUser &operator=(const TFbServerUser &) = delete;
  const QString &Name() const { return FName; }
  void SetPassword(const QString &password);

private:
  const TFbServer &FServer;
  QString FName;
};
