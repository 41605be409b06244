#pragma once
// A connection to a Firebird/InterBase database through the Firebird client library:
// an embedded database file, or a server as "host[/port]:path".
//
// Parameters keep the names of the product's original connection settings:
//   "Database", "User_Name", "Password", "RoleName", "SQLDialect" ("1" or "3"),
//   "ServerCharSet" (empty = NONE: text arrives as the stored bytes),
//   "WaitOnLocks", "Interbase TransIsolation" ("ReadCommited"), "CommitRetain" ("False").
// Every statement runs in a transaction of its own (read committed, record version, wait on
// lock conflicts), committed when the statement ends. The attachment is kept between
// statements and re-made once, transparently, when the engine reports it lost.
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

// A database error: the engine's own message text and its SQLSTATE.
class EDatabaseError : public ETelvError {
public:
  EDatabaseError(QString message, QString sqlState = QString(), int gdsCode = 0)
      : ETelvError(std::move(message)), FSqlState(std::move(sqlState)), FGdsCode(gdsCode) {}
  const QString &SqlState() const { return FSqlState; }
  int GdsCode() const { return FGdsCode; }

private:
  QString FSqlState;
  int FGdsCode;
};

enum class TFieldType {
  Unknown,
  Smallint,  // qint32 in QVariant
  Integer,   // qint32
  Largeint,  // qint64
  Float,     // double (FLOAT, DOUBLE PRECISION)
  Numeric,   // double (scaled NUMERIC/DECIMAL)
  String,    // QString (CHAR, VARCHAR; bytes decoded as Windows-1252)
  Date,      // QDate
  Time,      // QTime
  TimeStamp, // QDateTime (local, no zone)
  Memo,      // QString (text blob)
  Blob,      // QByteArray (binary blob)
  Boolean    // bool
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

// Values: a null QVariant for NULL, otherwise the types given on TFieldType.
using TFbRow = QVector<QVariant>;

struct TFbResult {
  QVector<TFbColumn> Columns;
  QVector<TFbRow> Rows;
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
  void Close();          // detaches; never raises
  bool Connected() const override;

  // Runs one statement with its own transaction. A SELECT (or selectable procedure) returns
  // its columns and all rows; other statements return RowsAffected. Attaches first when
  // needed. DDL is allowed. Raises EDatabaseError with the engine's message.
  TFbResult Execute(const QString &sql);
  // Runs one statement with positional parameters (?) bound from the given values.
  TFbResult Execute(const QString &sql, const QVector<QVariant> &params);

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

// The program-wide connection registered at start; nullptr before registration.
TFbConnection *CurrentConnection();
void SetCurrentConnection(TFbConnection *connection);

// Creates an empty database (file path or server string) with no default character set:
// tests, the demo and the benchmarks make their databases with it. Dialect 3 unless told
// (old catering bases are dialect 1). An existing file is never overwritten.
void CreateFbDatabase(const QString &database, const QString &user = "SYSDBA",
                      const QString &password = "masterkey", int pageSize = 8192,
                      int dialect = 3);
