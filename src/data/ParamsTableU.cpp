/*
 * Reads and writes PARAMS entries through one dataset that the static methods share. Shared()
 * makes the instance on first use and rebinds its dataset when the program-wide connection has
 * changed, so callers keep no reference of their own. Reading turns a failure into empty text,
 * while writing lets it through.
 */
#include "data/ParamsTableU.h"

#include "db/FbConnection.h"
#include "db/HBZClientDataSet.h"
#include "system/SystemHelpers.h"

#include <QCoreApplication>

// Becomes null by itself when the application object or ResetShared destroys the instance, so
// Shared() makes a new one instead of using a dangling pointer.
QPointer<TParamsTable> TParamsTable::FShared;

TParamsTable::TParamsTable(QObject *owner)
    : QObject(owner), FDataSet(new THBZClientDataSet(this, CurrentConnection())) {}

TParamsTable::~TParamsTable() = default;

TParamsTable &TParamsTable::Shared() {
  if (!FShared) FShared = new TParamsTable(QCoreApplication::instance());
  // Always the program-wide connection of the moment, never one that has gone since.
  if (FShared->FDataSet->Connection() != CurrentConnection()) FShared->FDataSet->SetConnection(CurrentConnection());
  return *FShared;
}

void TParamsTable::ResetShared() { delete FShared.data(); }

QString TParamsTable::SelectSql(const QString &section, const QString &designation) {
  return "select valeur from PARAMS where section=" + QuotedStr(section) + " and designation=" +
         QuotedStr(designation);
}

QString TParamsTable::ReadParam(const QString &section, const QString &designation) {
  // Shared() is called inside the try, so a failure to create or rebind the instance also reads as
  // "not set".
  try {
    return Shared().FDataSet->StringValueOf(SelectSql(section, designation));
  } catch (...) {
    // The option store is a convenience: a database that cannot answer reads as "not set".
    return QString();
  }
}

bool TParamsTable::ReadParamBool(const QString &section, const QString &designation) {
  return ReadParam(section, designation) == QLatin1String("1");
}

void TParamsTable::WriteParam(const QString &section, const QString &designation, const QString &value) {
  THBZClientDataSet &ds = *Shared().FDataSet;
  QString sql;
  // Reads through the dataset and not through ReadParam: a failed read must raise here, or it
  // would pass for an absent entry and lead to an insert.
  if (!ds.StringValueOf(SelectSql(section, designation)).isEmpty())
    sql = "update PARAMS set valeur = " + QuotedStr(value) + " where section=" + QuotedStr(section) +
          " and designation=" + QuotedStr(designation);
  else
    sql = "Insert into PARAMS values (" + QuotedStr(section) + "," + QuotedStr(designation) + "," +
          QuotedStr(value) + ")";
  ds.ExecSQL(sql);
}

void TParamsTable::WriteParamBool(const QString &section, const QString &designation, bool flag) {
  WriteParam(section, designation, flag ? QStringLiteral("1") : QStringLiteral("0"));
}
