// The client dataset's facade: its connection, its statement and the SQL helpers through
// which the program runs statements.
#include "db/HBZClientDataSet.h"

#include "db/FieldValues.h"

#include <limits>

using namespace FieldValues;

THBZClientDataSet::THBZClientDataSet(QObject *owner) : QObject(owner) {}

THBZClientDataSet::THBZClientDataSet(QObject *owner, TFbConnection *connection) : THBZClientDataSet(owner) {
  SetConnection(connection);
}

THBZClientDataSet::~THBZClientDataSet() = default;

void THBZClientDataSet::SetConnection(TFbConnection *connection) { FConnection = connection; }

void THBZClientDataSet::SetText(const QString &sql) {
  Close();
  FSQL = sql;
}

void THBZClientDataSet::SetIdKeyOnly(bool value) {
  FIdKeyOnly = value;
  if (value) FKeyOnlyRule = true;
}

// ---------------------------------------------------------------- SQL helpers

void THBZClientDataSet::ResetQuery() {
  // The filter and orders name fields of the previous statement, which the next result may not
  // have. The row test given to SetOnFilterRecord is kept, but is idle while FFiltered is off.
  Close();
  FFilter.clear();
  FFiltered = false;
  FIndexDefs.clear();
  FIndexName.clear();
  FIndexFieldNames.clear();
}

void THBZClientDataSet::OpenSQL(const QString &sql) {
  ResetQuery();
  FSQL = sql;
  Open();
}

qint64 THBZClientDataSet::ExecSQL(const QString &sql) {
  ResetQuery();
  FSQL = sql;
  // Checked after the reset, so even when this raises, the dataset is closed and holds the new
  // text.
  if (!FConnection) throw EDatabaseError(QStringLiteral("Aucune connexion n'est associée à l'ensemble de données"));
  return FConnection->Execute(sql).RowsAffected;
}

QVariant THBZClientDataSet::ValueOf(const QString &sql) {
  OpenSQL(sql);
  if (IsEmpty() || FieldCount() == 0) return QVariant();
  return Fields(0).Value();
}

int THBZClientDataSet::IntValueOf(const QString &sql) {
  QVariant v = ValueOf(sql);
  if (v.isNull()) return 0;
  qint64 n = 0;
  double d = 0;
  // A number held as text may carry decimals, as a variant conversion accepts.
  if (KindOf(v) == TValueKind::Text && !ParseInteger(v.toString(), n) && ParseFloat(v.toString(), d))
    v = QVariant(d);
  n = ToInt64(v);
  // Without this check 3000000000 would wrap to -1294967296 in the cast.
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) RaiseNotInteger(QString::number(n));
  return static_cast<int>(n);
}

QString THBZClientDataSet::StringValueOf(const QString &sql) {
  QVariant v = ValueOf(sql);
  if (v.isNull()) return QString();
  // ValueOf left the dataset open on its first row, so the field can still be read for its text.
  return Fields(0).AsString();
}

THBZClientDataSet &THBZClientDataSet::OpenSQLDataSet(const QString &sql) {
  OpenSQL(sql);
  return *this;
}

void THBZClientDataSet::RefreshKeepingPosition() {
  if (!Active()) return;
  bool disabled = false;
  try {
    if (IsEmpty()) {
      Close();
      Open();
      return;
    }
    int id = 0;
    // Read before Close, which destroys fields made from the result columns.
    if (TField *field = FindField(QStringLiteral("ID"))) id = field->AsInteger();
    Close();
    DisableControls();
    disabled = true;
    try {
      Open();
    } catch (...) {
      // Lowered before EnableControls, so that the outer handler does not enable the controls a
      // second time.
      disabled = false;
      EnableControls();
      throw;
    }
    disabled = false;
    EnableControls();
    // An id of 0, also the case without an ID field, leaves the cursor where Open put it.
    if (id > 0) Locate(QStringLiteral("ID"), QVariant(id));
  } catch (const std::exception &) {
    // A failure above, the first reopening included, leads to one more try without the position;
    // an error from this Open reaches the caller.
    Close();
    if (disabled) EnableControls();
    Open();
  }
}
