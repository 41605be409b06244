#pragma once
// The program's own objects in the product's database: the tables and the generator it
// makes when they are missing, and the columns it adds to a product's table. Whichever
// account makes them, every account of the product must be able to use them, so a table
// or generator made here is granted to PUBLIC, and granted again when a run finds PUBLIC
// without its rights and the account may give them. Two workstations may make the same
// object at the same moment: the one whose statement fails finds it made by the other.
#include "db/FbConnection.h"

#include <QString>

struct TOwnObject {
  enum class TKind { Table, Generator, Column };
  TKind Kind = TKind::Table;
  QString Name;       // of the table, the generator or the column (upper case)
  QString Table;      // the column's table
  QString CreateSQL;  // the statement that makes it
  // What PUBLIC is granted, in a GRANT's words: "select, insert, update", "usage". For a
  // column, what a site may have granted column by column ("update"); empty when the rights
  // on its table are enough.
  QString Rights;

  static TOwnObject ForTable(const QString &name, const QString &createSql, const QString &rights) {
    return {TKind::Table, name, QString(), createSql, rights};
  }
  static TOwnObject ForGenerator(const QString &name, const QString &createSql) {
    return {TKind::Generator, name, QString(), createSql, QStringLiteral("usage")};
  }
  static TOwnObject ForColumn(const QString &table, const QString &name, const QString &createSql,
                              const QString &rights = QString()) {
    return {TKind::Column, name, table, createSql, rights};
  }
};

// Raised by OwnObjects::Ensure when the object is missing and cannot be made: the message is
// MissingMessage's, the codes the engine's.
class EOwnObjectMissing : public EDatabaseError {
public:
  using EDatabaseError::EDatabaseError;
};

namespace OwnObjects {

// Looks the object up in the catalogue. Raises EDatabaseError when the catalogue cannot be
// read.
bool Exists(TFbConnection &db, const TOwnObject &object);
// Makes the object when it is missing (then grants it), or grants it where PUBLIC lacks a
// right. True when this call made it. When it is missing and cannot be made, raises
// EOwnObjectMissing whose message says so in plain words, with the account, the engine's
// reason and what an administrator runs (MissingMessage); the error's codes are the
// engine's.
bool Ensure(TFbConnection &db, const TOwnObject &object);
// Grants the object's rights to PUBLIC when PUBLIC lacks one of them. Never raises: an
// account that may not grant them leaves them as they are.
void GrantWhereMissing(TFbConnection &db, const TOwnObject &object);
// "grant select, insert on T to PUBLIC", "grant usage on generator G to PUBLIC", "grant
// update (C) on T to PUBLIC"; empty for a column without rights of its own.
QString GrantSQL(const TOwnObject &object);

// The engine's error says the account lacks a right on an object (no permission for …).
bool IsMissingRight(const EDatabaseError &error);

// Plain French, for the log and standard error, when the account cannot use the object: the
// account, the object, the right the engine refused and the statement an administrator runs
// to mend it.
QString MissingRightMessage(TFbConnection &db, const TOwnObject &object, const EDatabaseError &error);
// The same for a right refused on one of the product's own objects (a table the pupils run
// writes, one the meal files read, the product's generator or procedure): the account, the
// right, the object and the grant to the account that mends it. Empty when the error is no
// right refused.
QString ProductRightMessage(TFbConnection &db, const EDatabaseError &error);
// The same when the object is missing and the account cannot make it.
QString MissingMessage(TFbConnection &db, const TOwnObject &object, const EDatabaseError &error);
// What to say for an error met making or using the object: one of the two above (an
// EOwnObjectMissing's own message), or empty when the error is no right refused (a lock, a
// lost connection, a missing domain, …).
QString RightsMessage(TFbConnection &db, const TOwnObject &object, const EDatabaseError &error);

} // namespace OwnObjects
