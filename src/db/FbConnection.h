#pragma once
// A connection to a Firebird/InterBase database through the Firebird client library:
// an embedded database file, or a server as "host[/port]:path".
//
// Parameters keep the names of the product's original connection settings:
//   "Database", "User_Name", "Password", "RoleName", "SQLDialect" ("1" or "3"), and for
//   transactions:
//   "Interbase TransIsolation": "ReadCommited" (the default; also "ReadCommitted" and
//     "DirtyRead", which the engine does not have) = read committed, record version;
//     "RepeatableRead" = snapshot. Another value makes every transaction fail.
//   "WaitOnLocks": "True" (the default) = a statement meeting a row locked by another
//     attachment waits, at most "LockTimeout" seconds (default 30; never for ever), then
//     fails with the engine's lock conflict error, its message saying that the lock wait
//     ended it; "False" = it fails at once.
// Text always travels as the stored bytes (no connection character set). A commit always
// ends its transaction.
//
// A statement runs in the transaction opened with StartTransaction (or a TFbTransaction)
// when there is one, otherwise in a transaction of its own committed when it ends. The
// attachment is kept between statements and re-made once, transparently, when the engine
// reports it lost before a statement of its own transaction was committed; a statement of
// an open transaction is never re-run on a new attachment (the transaction died with the
// old one): it raises, and so does every statement until that transaction is ended.
#include "db/FbRows.h"
#include "settings/PasswordConnection.h"
#include "system/Errors.h"
#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QTime>
#include <QVariant>
#include <QVector>
#include <memory>

// What kept a statement from a row another transaction held. The engine reports both the
// same way ("update conflicts with concurrent update"); the time the statement waited
// tells them apart.
enum class TLockFault {
  None,
  WaitEnded,  // the row stayed held for the whole lock wait
  Conflict,   // the other transaction changed the row and committed while this one waited
  Deadlock,   // the two transactions waited for each other
};

// A database error: the engine's own message text and its SQLSTATE.
class EDatabaseError : public ETelvError {
public:
  EDatabaseError(QString message, QString sqlState = QString(), int gdsCode = 0, TLockFault lock = TLockFault::None,
                 QVector<int> codes = {})
      : ETelvError(std::move(message)), FSqlState(std::move(sqlState)), FGdsCode(gdsCode), FLock(lock),
        FCodes(std::move(codes)) {}
  const QString &SqlState() const { return FSqlState; }
  int GdsCode() const { return FGdsCode; }
  TLockFault LockFault() const { return FLock; }
  // True when the engine's status held the error code (isc_...) anywhere.
  bool HasCode(int gdsCode) const { return FGdsCode == gdsCode || FCodes.contains(gdsCode); }
  const QVector<int> &Codes() const { return FCodes; }

private:
  QString FSqlState;
  int FGdsCode;
  TLockFault FLock;
  QVector<int> FCodes;
};


// One column of a result: its alias and, when it comes from a table column, the table
// and the column name as the engine reports them (upper case for unquoted names).
struct TFbColumn {
  QString Name;
  QString Relation;
  QString Field;
  TFieldType Type = TFieldType::Unknown;
  int Size = 0;   // characters for text columns
  int Scale = 0;  // digits after the decimal point for Numeric
  bool Nullable = true;
};

struct TFbResult {
  QVector<TFbColumn> Columns;
  TFbRows Rows;  // of the columns' types
  qint64 RowsAffected = -1;
};

class TFbConnection : public IPasswordConnection {
public:
  TFbConnection();
  ~TFbConnection() override;
  TFbConnection(const TFbConnection &) = delete;
  TFbConnection &operator=(const TFbConnection &) = delete;

  void SetParam(const QString &name, const QString &value) override;
  QString Param(const QString &name) const override;
  const QMap<QString, QString> &Params() const { return FParams; }

  void Open() override;  // attaches with the current parameters; raises EDatabaseError
  // Detaches; never raises. An open transaction is rolled back and its owner's next
  // statement raises until it ends it.
  void Close();
  bool Connected() const override;

  // Runs one statement, in the open transaction or in one of its own. A SELECT (or
  // selectable procedure) returns its columns and all rows; other statements return
  // RowsAffected. Attaches first when needed. DDL is allowed. Raises EDatabaseError with the
  // engine's message (a refused statement inside a transaction is undone alone; the
  // transaction goes on). Inside a transaction a statement text is prepared once and
  // reused until the transaction ends.
  TFbResult Execute(const QString &sql);
  // Runs one statement with positional parameters (?) bound from the given values.
  TFbResult Execute(const QString &sql, const QVector<QVariant> &params);

  // Transactions. StartTransaction opens one (attaching first when needed), or, when one is
  // open already, a savepoint inside it: an inner unit of work can be undone alone. Commit
  // and Rollback end the innermost level: they release or undo the savepoint, or commit or
  // roll back the transaction. Each call ends its level even when it raises (a commit that
  // fails rolls back). Rollback never raises.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const;
  // 0 without a transaction, 1 in one, more inside its savepoints.
  int TransactionLevel() const;
  // Seconds a statement waits for a row locked by another attachment ("LockTimeout"; the
  // engine counts whole seconds, so the wait ends during the last one).
  int LockTimeout() const;
  // LockTimeout, or 0 when "WaitOnLocks" is off.
  int WaitSeconds() const;

  // Statements prepared so far (for tests and diagnostics).
  int PrepareCount() const;
  // Number of attachments made so far (for tests and diagnostics).
  int AttachCount() const;
  // True while attached with a dialect above the database's own (dialect 3 asked of a
  // dialect 1 base).
  bool DialectDowngraded() const;
  // The dialect statements are read in: the one asked for, or the database's own when it
  // is lower. Attaches first when needed (raises EDatabaseError). Dialect 1 knows no DATE
  // (its DATE is a time stamp) and, on a dialect 1 database, no TIME.
  int ClientDialect();
  int DatabaseDialect();

private:
  struct Impl;
  std::unique_ptr<Impl> d;
  QMap<QString, QString> FParams;
};

// A transaction (or, inside an open one, a savepoint) for a unit of work that must be whole:
// rolled back by the destructor unless committed.
class TFbTransaction {
public:
  explicit TFbTransaction(TFbConnection &db);
  ~TFbTransaction();
  TFbTransaction(const TFbTransaction &) = delete;
  TFbTransaction &operator=(const TFbTransaction &) = delete;
  void Commit();
  void Rollback();
  bool Active() const { return FActive; }

private:
  TFbConnection &FDb;
  bool FActive = true;
};

// The program-wide connection registered at start; nullptr before registration.
TFbConnection *CurrentConnection();
void SetCurrentConnection(TFbConnection *connection);

// Creates an empty database (file path or server string) with no default character set:
// tests, the demo and the benchmarks make their databases with it. Dialect 3 unless told
// (old catering bases are dialect 1). An existing file is never overwritten.
void CreateFbDatabase(const QString &database, const QString &user = "SYSDBA",
                      const QString &password = "masterkey", int pageSize = 8192,
                      int dialect = 3);
