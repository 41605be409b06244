#include "db/HBZClientDataSet.h"

#include "db/FbValues.h"
#include "system/CodePage.h"
#include "system/SystemHelpers.h"
#include "system/UserMessages.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

std::function<TReconcileAction(THBZClientDataSet &, const QString &, TUpdateKind, TReconcileAction)> GReconcileDialog;

QString Quoted(const QString &text) { return "'" + text + "'"; }

[[noreturn]] void RaiseNotInteger(const QString &text) {
  throw EConvertError(Quoted(text) + " n'est pas une valeur entière correcte");
}
[[noreturn]] void RaiseNotFloat(const QString &text) {
  throw EConvertError(Quoted(text) + " n'est pas une valeur en virgule flottante correcte");
}


bool ParseInteger(const QString &text, qint64 &out) {
  bool ok = false;
  out = text.trimmed().toLongLong(&ok, 10);
  return ok;
}

// Accepts the comma of the files and the point of SQL.
bool ParseFloat(const QString &text, double &out) {
  QString t = text.trimmed();
  t.replace(QLatin1Char(','), QLatin1Char('.'));
  if (t.isEmpty()) return false;
  bool ok = false;
  out = t.toDouble(&ok);
  return ok && std::isfinite(out);
}

bool RoundToInt64(double value, qint64 &out) {
  if (!std::isfinite(value)) return false;
  double r = std::nearbyint(value);
  if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18) return false;
  out = static_cast<qint64>(r);
  return true;
}

QDate ParseDate(const QString &text) {
  QString t = text.trimmed();
  QDate d = QDate::fromString(t, QStringLiteral("dd/MM/yyyy"));
  if (!d.isValid()) d = QDate::fromString(t, QStringLiteral("d/M/yyyy"));
  if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
  return d;
}

QTime ParseTime(const QString &text) {
  QString t = text.trimmed();
  for (const char *format : {"hh:mm:ss", "h:mm:ss", "hh:mm", "h:mm", "hh:mm:ss.zzz"}) {
    QTime time = QTime::fromString(t, QString::fromLatin1(format));
    if (time.isValid()) return time;
  }
  return QTime();
}

// Day and time of day are read apart and joined without a zone: a moment that local time
// skips (a daylight-saving gap) is still a moment of the database.
QDateTime ParseDateTime(const QString &text) {
  QString t = text.trimmed();
  const qsizetype blank = t.indexOf(QLatin1Char(' '));
  if (blank > 0) {
    const QDate day = QDate::fromString(t.left(blank), QStringLiteral("dd/MM/yyyy"));
    const QString clock = t.mid(blank + 1);
    for (const char *format : {"hh:mm:ss", "hh:mm", "hh:mm:ss.zzz"}) {
      const QTime time = QTime::fromString(clock, QString::fromLatin1(format));
      if (day.isValid() && time.isValid()) return WallClock(day, time);
    }
  }
  QDate d = ParseDate(t);
  if (d.isValid()) return WallClock(d, QTime(0, 0));
  return WallClock(QDateTime::fromString(t, Qt::ISODate));
}

// Text of a value by its own type, for a text field receiving a non-text value.
QString PlainText(const QVariant &v) {
  switch (KindOf(v)) {
  case TValueKind::Null: return QString();
  case TValueKind::Int: return QString::number(v.toLongLong());
  case TValueKind::UInt: return QString::number(v.toULongLong());
  case TValueKind::Float: return FloatToText(v.toDouble());
  case TValueKind::Bool: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
  case TValueKind::Date: return DateToText(v.toDate());
  case TValueKind::DateTime: return DateTimeToText(v.toDateTime());
  case TValueKind::Time: return TimeToText(v.toTime());
  case TValueKind::Bytes: return FromCp1252(v.toByteArray());
  default: return v.toString();
  }
}

// Orders two stored values of one field; null first.
int CompareValues(const QVariant &a, const QVariant &b, TFieldType type, bool caseInsensitive) {
  bool an = a.isNull(), bn = b.isNull();
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  auto cmp = [](const auto &x, const auto &y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (type) {
  case TFieldType::Smallint:
  case TFieldType::Integer:
  case TFieldType::Largeint:
    return cmp(a.toLongLong(), b.toLongLong());
  case TFieldType::Float:
  case TFieldType::Numeric:
    return cmp(a.toDouble(), b.toDouble());
  case TFieldType::Date:
  case TFieldType::Time:
  case TFieldType::TimeStamp:
    return cmp(TemporalKey(a), TemporalKey(b));
  case TFieldType::Boolean:
    return cmp(a.toBool(), b.toBool());
  case TFieldType::Blob:
    return cmp(a.toByteArray(), b.toByteArray());
  default: {
    int c = QString::compare(a.toString(), b.toString(),
                             caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  }
}

QStringList SplitNames(const QString &names) {
  QStringList out;
  for (const QString &part : names.split(QLatin1Char(';'))) {
    QString name = part.trimmed();
    if (!name.isEmpty()) out << name;
  }
  return out;
}

bool ContainsName(const QStringList &names, const QString &name) {
  return names.contains(name, Qt::CaseInsensitive);
}

const QVariant GNull;

// Conversions of a non-null value to one type, raising EConvertError with the platform's
// wording when the value has no such form.
qint64 ToInt64(const QVariant &v) {
  qint64 n = 0;
  switch (KindOf(v)) {
  case TValueKind::Int: return v.toLongLong();
  case TValueKind::UInt:
    if (v.toULongLong() > static_cast<quint64>(std::numeric_limits<qint64>::max()))
      RaiseNotInteger(QString::number(v.toULongLong()));
    return static_cast<qint64>(v.toULongLong());
  case TValueKind::Bool: return v.toBool() ? 1 : 0;
  case TValueKind::Float:
    if (!RoundToInt64(v.toDouble(), n)) RaiseNotInteger(FloatToText(v.toDouble()));
    return n;
  case TValueKind::Text:
    if (!ParseInteger(v.toString(), n)) RaiseNotInteger(v.toString());
    return n;
  default:
    RaiseNotInteger(PlainText(v));
  }
}

double ToDouble(const QVariant &v) {
  double d = 0;
  switch (KindOf(v)) {
  case TValueKind::Int:
  case TValueKind::UInt:
  case TValueKind::Float:
    return v.toDouble();
  case TValueKind::Bool: return v.toBool() ? 1.0 : 0.0;
  case TValueKind::Text:
    if (!ParseFloat(v.toString(), d)) RaiseNotFloat(v.toString());
    return d;
  default:
    RaiseNotFloat(PlainText(v));
  }
}

QDate ToDate(const QVariant &v) {
  switch (KindOf(v)) {
  case TValueKind::Date: return v.toDate();
  case TValueKind::DateTime: return v.toDateTime().date();
  case TValueKind::Text: {
    QDate d = ParseDate(v.toString());
    if (!d.isValid()) d = ParseDateTime(v.toString()).date();
    if (d.isValid()) return d;
    break;
  }
  default:
    break;
  }
  throw EConvertError(Quoted(PlainText(v)) + " n'est pas une date correcte");
}

QDateTime ToDateTime(const QVariant &v) {
  switch (KindOf(v)) {
  case TValueKind::DateTime: return WallClock(v.toDateTime());
  case TValueKind::Date: return WallClock(v.toDate(), QTime(0, 0));
  case TValueKind::Text: {
    QDateTime d = ParseDateTime(v.toString());
    if (d.isValid()) return d;
    break;
  }
  default:
    break;
  }
  throw EConvertError(Quoted(PlainText(v)) + " n'est pas une date et heure correcte");
}

QTime ToTime(const QVariant &v) {
  switch (KindOf(v)) {
  case TValueKind::Time: return v.toTime();
  case TValueKind::DateTime: return v.toDateTime().time();
  case TValueKind::Text: {
    QTime t = ParseTime(v.toString());
    if (t.isValid()) return t;
    break;
  }
  default:
    break;
  }
  throw EConvertError(Quoted(PlainText(v)) + " n'est pas une heure correcte");
}

// A time stamp or a time of day kept to the engine's precision, when the value has one.
QVariant ToTimeStampValue(const QVariant &v) {
  qint32 days = 0;
  quint32 ticks = 0;
  const TValueKind kind = KindOf(v);
  if ((kind == TValueKind::DateTime || kind == TValueKind::Date) && FbParts(v, days, ticks))
    return FbTimeStampValue(days, ticks);
  return QVariant(ToDateTime(v));
}

QVariant ToTimeValue(const QVariant &v) {
  qint32 days = 0;
  quint32 ticks = 0;
  const TValueKind kind = KindOf(v);
  if ((kind == TValueKind::Time || kind == TValueKind::DateTime) && FbParts(v, days, ticks)) return FbTimeValue(ticks);
  return QVariant(ToTime(v));
}

bool ToBoolean(const QVariant &v) {
  switch (KindOf(v)) {
  case TValueKind::Bool: return v.toBool();
  case TValueKind::Int:
  case TValueKind::UInt:
    return v.toLongLong() != 0;
  case TValueKind::Float: return v.toDouble() != 0.0;
  case TValueKind::Text: {
    QString t = v.toString().trimmed();
    for (const char *yes : {"true", "vrai", "1", "oui"})
      if (t.compare(QLatin1String(yes), Qt::CaseInsensitive) == 0) return true;
    for (const char *no : {"false", "faux", "0", "non"})
      if (t.compare(QLatin1String(no), Qt::CaseInsensitive) == 0) return false;
    break;
  }
  default:
    break;
  }
  throw EConvertError(Quoted(PlainText(v)) + " n'est pas une valeur booléenne correcte");
}

} // namespace

// ============================================================================ TField

TField::TField(THBZClientDataSet *dataSet, QString name, TFieldType type, int size, TFieldKind kind)
    : FDataSet(dataSet), FName(std::move(name)), FType(type), FSize(size), FKind(kind) {}

void TField::SetFieldKind(TFieldKind kind) {
  FDataSet->RequireClosed();
  FKind = kind;
}

QVariant TField::Value() const { return (*FDataSet->ActiveBuffer())[FIndex]; }

bool TField::IsNull() const { return (*FDataSet->ActiveBuffer())[FIndex].isNull(); }

QString TField::AsString() const { return TextOf((*FDataSet->ActiveBuffer())[FIndex]); }

QString TField::DisplayText() const { return DisplayTextOf((*FDataSet->ActiveBuffer())[FIndex]); }

QString TField::DisplayTextOf(const QVariant &value) const {
  return FOnGetText ? FOnGetText(*this, value) : TextOf(value);
}

QString TField::TextOf(const QVariant &v) const {
  // A text is its own text form: shared, not copied.
  if ((FType == TFieldType::String || FType == TFieldType::Memo) && !v.isNull()) return v.toString();
  QString text;
  AppendTextOf(text, v);
  return text;
}

void TField::AppendTextOf(QString &out, const QVariant &v) const {
  if (v.isNull()) return;
  switch (FType) {
  case TFieldType::Smallint:
  case TFieldType::Integer:
  case TFieldType::Largeint:
    return AppendIntegerText(out, v.toLongLong());
  case TFieldType::Float:
  case TFieldType::Numeric:
    return AppendFloatText(out, v.toDouble());
  case TFieldType::Date:
    return AppendDateText(out, v.toDate());
  case TFieldType::TimeStamp:
    return AppendDateTimeText(out, v.toDateTime());
  case TFieldType::Time:
    return AppendTimeText(out, v.toTime());
  case TFieldType::Boolean:
    out += v.toBool() ? QLatin1String("True") : QLatin1String("False");
    return;
  case TFieldType::Blob:
    out += FromCp1252(v.toByteArray());
    return;
  case TFieldType::String:
  case TFieldType::Memo:
    if (v.typeId() == QMetaType::QString) out += *static_cast<const QString *>(v.constData());
    else out += v.toString();
    return;
  default:
    out += PlainText(v);
    return;
  }
}

qint64 TField::AsLargeInt() const {
  const QVariant &v = (*FDataSet->ActiveBuffer())[FIndex];
  return v.isNull() ? 0 : ToInt64(v);
}

int TField::AsInteger() const {
  qint64 v = AsLargeInt();
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    RaiseNotInteger(QString::number(v));
  return static_cast<int>(v);
}

double TField::AsFloat() const {
  const QVariant &v = (*FDataSet->ActiveBuffer())[FIndex];
  return v.isNull() ? 0.0 : ToDouble(v);
}

bool TField::AsBoolean() const {
  const QVariant &v = (*FDataSet->ActiveBuffer())[FIndex];
  return v.isNull() ? false : ToBoolean(v);
}

QDate TField::AsDate() const {
  const QVariant &v = (*FDataSet->ActiveBuffer())[FIndex];
  return v.isNull() ? QDate() : ToDate(v);
}

QDateTime TField::AsDateTime() const {
  const QVariant &v = (*FDataSet->ActiveBuffer())[FIndex];
  return v.isNull() ? QDateTime() : ToDateTime(v);
}

QTime TField::AsTime() const {
  const QVariant &v = (*FDataSet->ActiveBuffer())[FIndex];
  return v.isNull() ? QTime() : ToTime(v);
}

QVariant TField::Convert(const QVariant &v) const {
  TValueKind kind = KindOf(v);
  if (kind == TValueKind::Null) return QVariant();
  if (FType == TFieldType::String || FType == TFieldType::Memo) {
    QString text = kind == TValueKind::Text ? v.toString() : PlainText(v);
    if (FType == TFieldType::String && FSize > 0 && text.size() > FSize) text.truncate(FSize);
    return text;
  }
  if (FType == TFieldType::Blob) return kind == TValueKind::Bytes ? v : QVariant(ToCp1252(PlainText(v)));
  if (FType == TFieldType::Unknown) return v;
  // An empty text clears any other field.
  if (kind == TValueKind::Text && v.toString().trimmed().isEmpty()) return QVariant();
  switch (FType) {
  case TFieldType::Smallint:
  case TFieldType::Integer: {
    qint64 n = ToInt64(v);
    qint64 lo = FType == TFieldType::Smallint ? -32768 : std::numeric_limits<qint32>::min();
    qint64 hi = FType == TFieldType::Smallint ? 32767 : std::numeric_limits<qint32>::max();
    if (n < lo || n > hi)
      throw EConvertError("La valeur " + QString::number(n) + " est hors des limites du champ " + FName);
    return QVariant(static_cast<qint32>(n));
  }
  case TFieldType::Largeint: return QVariant(ToInt64(v));
  case TFieldType::Float:
  case TFieldType::Numeric: return QVariant(ToDouble(v));
  case TFieldType::Date: return QVariant(ToDate(v));
  case TFieldType::TimeStamp: return ToTimeStampValue(v);
  case TFieldType::Time: return ToTimeValue(v);
  case TFieldType::Boolean: return QVariant(ToBoolean(v));
  default: return v;
  }
}

void TField::SetValue(const QVariant &value) {
  QVariant converted = Convert(value);
  TFbRow *buffer = FDataSet->WritableBuffer(*this);
  (*buffer)[FIndex] = std::move(converted);
  FDataSet->FieldChanged();
}

void TField::SetAsString(const QString &text) { SetValue(QVariant(text)); }

// ============================================================================ dataset

THBZClientDataSet::THBZClientDataSet(QObject *owner) : QObject(owner) {}

THBZClientDataSet::THBZClientDataSet(QObject *owner, TFbConnection *connection) : THBZClientDataSet(owner) {
  SetConnection(connection);
}

THBZClientDataSet::~THBZClientDataSet() = default;

void THBZClientDataSet::SetConnection(TFbConnection *connection) { FConnection = connection; }

void THBZClientDataSet::SetReconcileErrorDialog(
    std::function<TReconcileAction(THBZClientDataSet &, const QString &, TUpdateKind, TReconcileAction)> dialog) {
  GReconcileDialog = std::move(dialog);
}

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
  if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max()) RaiseNotInteger(QString::number(n));
  return static_cast<int>(n);
}

QString THBZClientDataSet::StringValueOf(const QString &sql) {
  QVariant v = ValueOf(sql);
  if (v.isNull()) return QString();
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
    if (TField *field = FindField(QStringLiteral("ID"))) id = field->AsInteger();
    Close();
    DisableControls();
    disabled = true;
    try {
      Open();
    } catch (...) {
      disabled = false;
      EnableControls();
      throw;
    }
    disabled = false;
    EnableControls();
    if (id > 0) Locate(QStringLiteral("ID"), QVariant(id));
  } catch (const std::exception &) {
    Close();
    if (disabled) EnableControls();
    Open();
  }
}

// ---------------------------------------------------------------- fields

TField &THBZClientDataSet::AddField(const QString &name, TFieldType type, int size, TFieldKind kind) {
  RequireClosed();
  if (FFieldIndex.contains(name.toUpper()))
    throw EDatabaseError("Le champ '" + name + "' existe déjà");
  auto field = std::unique_ptr<TField>(new TField(this, name, type, size, kind));
  field->FPersistent = true;
  FFields.push_back(std::move(field));
  Renumber();
  return *FFields.back();
}

void THBZClientDataSet::ClearFields() {
  RequireClosed();
  FFields.clear();
  Renumber();
}

void THBZClientDataSet::Renumber() {
  FFieldIndex.clear();
  for (int i = 0; i < FieldCount(); ++i) {
    FFields[i]->FIndex = i;
    FFieldIndex.insert(FFields[i]->FName.toUpper(), i);
  }
  FNullRow = TFbRow(FieldCount());
}

TField &THBZClientDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount())
    throw EDatabaseError("Indice de champ " + QString::number(index) + " hors limites");
  return *FFields[index];
}

TField *THBZClientDataSet::FindField(const QString &name) const {
  auto it = FFieldIndex.constFind(name.trimmed().toUpper());
  return it == FFieldIndex.constEnd() ? nullptr : FFields[*it].get();
}

TField &THBZClientDataSet::FieldByName(const QString &name) const {
  if (TField *field = FindField(name)) return *field;
  throw EDatabaseError("Champ '" + name + "' introuvable");
}

int THBZClientDataSet::FieldIndexOrRaise(const QString &name) const { return FieldByName(name).Index(); }

QStringList THBZClientDataSet::FieldNames() const {
  QStringList names;
  for (const auto &field : FFields) names << field->FName;
  return names;
}

QVector<int> THBZClientDataSet::FieldIndexes(const QString &names) const {
  QVector<int> out;
  for (const QString &name : SplitNames(names)) out << FieldIndexOrRaise(name);
  return out;
}

// ---------------------------------------------------------------- aggregates

void THBZClientDataSet::AddSumAggregate(const QString &name, const QString &expression) {
  TAggregate aggregate;
  aggregate.Name = name;
  for (const QString &term : expression.split(QLatin1Char('+'))) {
    if (term.trimmed().isEmpty())
      throw EDatabaseError("Expression d'agrégat incorrecte : " + expression);
    aggregate.Terms << term.trimmed();
  }
  FAggregates.removeIf([&](const TAggregate &a) { return a.Name.compare(name, Qt::CaseInsensitive) == 0; });
  FAggregates << aggregate;
}

void THBZClientDataSet::AddSumAggregate(const QString &name, std::function<QVariant(const THBZClientDataSet &)> term) {
  TAggregate aggregate;
  aggregate.Name = name;
  aggregate.Function = std::move(term);
  FAggregates.removeIf([&](const TAggregate &a) { return a.Name.compare(name, Qt::CaseInsensitive) == 0; });
  FAggregates << aggregate;
}

QStringList THBZClientDataSet::AggregateNames() const {
  QStringList names;
  for (const TAggregate &a : FAggregates) names << a.Name;
  return names;
}

QVariant THBZClientDataSet::AggregateValue(const QString &name) const {
  const TAggregate *aggregate = nullptr;
  for (const TAggregate &a : FAggregates)
    if (a.Name.compare(name, Qt::CaseInsensitive) == 0) aggregate = &a;
  if (!aggregate) throw EDatabaseError("Agrégat '" + name + "' introuvable");
  if (!Active()) return QVariant();

  QVector<int> terms;
  for (const QString &term : aggregate->Terms) terms << FieldIndexOrRaise(term);

  qint64 intSum = 0;
  double floatSum = 0;
  bool any = false, isFloat = false;
  auto add = [&](const QVariant &v) {
    TValueKind kind = KindOf(v);
    if (kind == TValueKind::Int || kind == TValueKind::UInt || kind == TValueKind::Bool) {
      intSum += v.toLongLong();
      floatSum += v.toDouble();
    } else {
      isFloat = true;
      floatSum += v.toDouble();
    }
  };
  auto *self = const_cast<THBZClientDataSet *>(this);
  for (int rowIndex : FView) {
    const TFbRow &row = FRows[rowIndex];
    if (aggregate->Function) {
      self->FScratch = const_cast<TFbRow *>(&row);
      QVariant v;
      try {
        v = aggregate->Function(*this);
      } catch (...) {
        self->FScratch = nullptr;
        throw;
      }
      self->FScratch = nullptr;
      if (v.isNull()) continue;
      add(v);
      any = true;
      continue;
    }
    bool hasNull = false;
    for (int f : terms) hasNull = hasNull || row[f].isNull();
    if (hasNull) continue;
    for (int f : terms) add(row[f]);
    any = true;
  }
  if (!any) return QVariant();
  return isFloat ? QVariant(floatSum) : QVariant(intSum);
}

QString THBZClientDataSet::AggregateText(const QString &name) const {
  QVariant v = AggregateValue(name);
  if (v.isNull()) return QString();
  if (v.typeId() == QMetaType::Double) return FloatToText(v.toDouble());
  return QString::number(v.toLongLong());
}

// ---------------------------------------------------------------- buffers and state

const TFbRow *THBZClientDataSet::ActiveBuffer() const {
  if (FScratch) return FScratch;
  switch (FState) {
  case TDataSetState::Edit:
  case TDataSetState::Insert:
    return &FEditBuffer;
  case TDataSetState::Browse:
    if (FCur >= 0 && FCur < RecordCount()) return &FRows[FView[FCur]];
    return &FNullRow;
  default:
    return &FNullRow;
  }
}

TFbRow *THBZClientDataSet::WritableBuffer(const TField &field) {
  if (FState == TDataSetState::CalcFields) {
    if (field.FieldKind() != TFieldKind::Calculated)
      throw EDatabaseError("Le champ " + field.FieldName() + " ne peut pas être modifié");
    return FScratch;
  }
  if (FState != TDataSetState::Edit && FState != TDataSetState::Insert)
    throw EDatabaseError(QStringLiteral("L'ensemble de données n'est pas en mode édition ou insertion"));
  if (field.ReadOnly()) throw EDatabaseError("Le champ " + field.FieldName() + " ne peut pas être modifié");
  return &FEditBuffer;
}

void THBZClientDataSet::FieldChanged() {
  if (FState != TDataSetState::Edit && FState != TDataSetState::Insert) return;
  FModified = true;
  NotifyRecord(FState == TDataSetState::Insert ? FInsertPos : FCur);
}

void THBZClientDataSet::RequireActive(const char *operation) const {
  if (!Active())
    throw EDatabaseError(QStringLiteral("Opération impossible sur un ensemble de données fermé : ") +
                         QString::fromLatin1(operation));
}

void THBZClientDataSet::RequireClosed() const {
  if (Active()) throw EDatabaseError(QStringLiteral("Opération impossible sur un ensemble de données ouvert"));
}

void THBZClientDataSet::CheckBrowseMode() {
  if (FState == TDataSetState::Edit || FState == TDataSetState::Insert) {
    if (FModified) Post();
    else Cancel();
  }
}

void THBZClientDataSet::NotifyReset() {
  if (FDisableCount > 0) return;
  emit DataSetReset();
  emit CurrentRowChanged(FCur);
}

void THBZClientDataSet::NotifyRecord(int pos) {
  if (FDisableCount > 0 || pos < 0) return;
  emit RecordChanged(pos);
}

void THBZClientDataSet::DisableControls() { ++FDisableCount; }

void THBZClientDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) NotifyReset();
}

int THBZClientDataSet::PendingInsertRow() const { return FState == TDataSetState::Insert ? FInsertPos : -1; }

// ---------------------------------------------------------------- open / close

void THBZClientDataSet::Open() {
  if (Active()) return;
  if (!FConnection) throw EDatabaseError(QStringLiteral("Aucune connexion n'est associée à l'ensemble de données"));
  TFbResult result = FConnection->Execute(FSQL);
  try {
    LoadResult(std::move(result));
    SetOpenState();
  } catch (...) {
    FState = TDataSetState::Inactive;
    ClearData();
    NotifyReset();
    throw;
  }
  if (AfterOpen) AfterOpen(*this);
}

void THBZClientDataSet::CreateDataSet() {
  if (Active()) Close();
  if (FFields.empty()) throw EDatabaseError(QStringLiteral("Aucune définition de champ pour créer l'ensemble de données"));
  FRows.clear();
  FRowFlags.clear();
  FNatural.clear();
  SetOpenState();
  if (AfterOpen) AfterOpen(*this);
}

void THBZClientDataSet::SetOpenState() {
  FState = TDataSetState::Browse;
  FModified = false;
  try {
    RebuildView(-1);
  } catch (...) {
    FState = TDataSetState::Inactive;
    throw;
  }
  FBof = true;
  NotifyReset();
}

void THBZClientDataSet::LoadResult(TFbResult &&result) {
  const int columns = result.Columns.size();
  bool declared = !FFields.empty();
  if (!declared) {
    QSet<QString> used;
    for (const TFbColumn &column : result.Columns) {
      QString name = column.Name;
      for (int n = 1; used.contains(name.toUpper()); ++n) name = column.Name + "_" + QString::number(n);
      used.insert(name.toUpper());
      auto field = std::unique_ptr<TField>(new TField(this, name, column.Type, column.Size, TFieldKind::Data));
      field->FOriginTable = column.Relation;
      field->FOriginField = column.Field;
      FFields.push_back(std::move(field));
    }
    Renumber();
    FRows.clear();
    FRows.reserve(result.Rows.size());
    for (TFbRow &row : result.Rows) FRows.push_back(std::move(row));
  } else {
    // Declared fields take their column by name and convert to their own type and width.
    QVector<int> source(FieldCount(), -1);
    QVector<bool> direct(FieldCount(), false);
    for (int f = 0; f < FieldCount(); ++f) {
      TField &field = *FFields[f];
      if (field.FKind != TFieldKind::Data) continue;
      for (int c = 0; c < columns && source[f] < 0; ++c)
        if (result.Columns[c].Name.compare(field.FName, Qt::CaseInsensitive) == 0) source[f] = c;
      if (source[f] < 0)
        throw EDatabaseError("Champ '" + field.FName + "' introuvable dans le résultat de la requête");
      const TFbColumn &column = result.Columns[source[f]];
      field.FOriginTable = column.Relation;
      field.FOriginField = column.Field;
      direct[f] = column.Type == field.FType &&
                  !(field.FType == TFieldType::String && field.FSize > 0 && (column.Size <= 0 || column.Size > field.FSize));
    }
    FRows.clear();
    FRows.reserve(result.Rows.size());
    for (TFbRow &row : result.Rows) {
      TFbRow out(FieldCount());
      for (int f = 0; f < FieldCount(); ++f) {
        int c = source[f];
        if (c < 0) continue;
        out[f] = direct[f] ? std::move(row[c]) : FFields[f]->Convert(row[c]);
      }
      FRows.push_back(std::move(out));
    }
  }
  result.Rows.clear();
  FRowFlags.assign(FRows.size(), RowUnchanged);
  FNatural.resize(FRows.size());
  for (size_t i = 0; i < FNatural.size(); ++i) FNatural[i] = static_cast<int>(i);
  bool hasCalc = std::any_of(FFields.begin(), FFields.end(),
                             [](const auto &f) { return f->FKind == TFieldKind::Calculated; });
  if (hasCalc && OnCalcFields)
    for (TFbRow &row : FRows) CalculateRow(row);
}

void THBZClientDataSet::CalculateRow(TFbRow &row) {
  TDataSetState saved = FState;
  FScratch = &row;
  FState = TDataSetState::CalcFields;
  try {
    OnCalcFields(*this);
  } catch (...) {
    FScratch = nullptr;
    FState = saved;
    throw;
  }
  FScratch = nullptr;
  FState = saved;
}

void THBZClientDataSet::Close() {
  if (!Active()) return;
  FState = TDataSetState::Inactive;
  ClearData();
  NotifyReset();
  if (AfterClose) AfterClose(*this);
}

void THBZClientDataSet::ClearData() {
  FModified = false;
  FEditBuffer.clear();
  FEditRow = FInsertPos = -1;
  FRows.clear();
  FRows.shrink_to_fit();
  FRowFlags.clear();
  FOriginals.clear();
  FChangeLog.clear();
  FNatural.clear();
  FView.clear();
  FCur = -1;
  FBof = FEof = true;
  // Fields made from the result columns go with the rows; declared ones stay.
  bool removed = false;
  for (auto it = FFields.begin(); it != FFields.end();) {
    if (!(*it)->FPersistent) {
      it = FFields.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) Renumber();
}

void THBZClientDataSet::EmptyDataSet() {
  RequireActive("EmptyDataSet");
  if (FState != TDataSetState::Browse) Cancel();
  FRows.clear();
  FRowFlags.clear();
  FOriginals.clear();
  FChangeLog.clear();
  FNatural.clear();
  FView.clear();
  FCur = -1;
  FBof = FEof = true;
  NotifyReset();
}

// ---------------------------------------------------------------- order, filter, view

std::vector<THBZClientDataSet::TSortKey> THBZClientDataSet::SortKeys() const {
  std::vector<TSortKey> keys;
  if (!FIndexName.isEmpty()) {
    const TIndexDef *def = nullptr;
    for (const TIndexDef &d : FIndexDefs)
      if (d.Name.compare(FIndexName, Qt::CaseInsensitive) == 0) def = &d;
    if (!def) throw EDatabaseError("Index '" + FIndexName + "' introuvable");
    QStringList desc = SplitNames(def->DescFields), caseIns = SplitNames(def->CaseInsFields);
    for (const QString &name : SplitNames(def->Fields)) {
      TSortKey key{FieldIndexOrRaise(name), def->Options.testFlag(TIndexOption::Descending) || ContainsName(desc, name),
                   def->Options.testFlag(TIndexOption::CaseInsensitive) || ContainsName(caseIns, name)};
      keys.push_back(key);
    }
  } else {
    for (const QString &name : SplitNames(FIndexFieldNames)) keys.push_back(TSortKey{FieldIndexOrRaise(name), false, false});
  }
  return keys;
}

bool THBZClientDataSet::PassesFilter(const TFbRow &row) const {
  auto *self = const_cast<THBZClientDataSet *>(this);
  self->FScratch = const_cast<TFbRow *>(&row);
  bool pass = false;
  try {
    pass = FOnFilterRecord(*this);
  } catch (...) {
    self->FScratch = nullptr;
    throw;
  }
  self->FScratch = nullptr;
  return pass;
}

namespace {

// One sort key's values laid out by position, so that the comparisons of a large sort read
// contiguous memory instead of every row's own block.
struct TSortColumn {
  enum TKind { Number, Real, Text, Bytes } Kind = Number;
  bool Descending = false;
  Qt::CaseSensitivity Case = Qt::CaseSensitive;
  std::vector<char> Null;
  std::vector<qint64> Numbers;
  std::vector<double> Reals;
  std::vector<QString> Texts;
  std::vector<QByteArray> Blobs;

  void Reserve(TFieldType type, size_t count) {
    switch (type) {
    case TFieldType::Float:
    case TFieldType::Numeric: Kind = Real; Reals.reserve(count); break;
    case TFieldType::Blob: Kind = Bytes; Blobs.reserve(count); break;
    case TFieldType::Smallint:
    case TFieldType::Integer:
    case TFieldType::Largeint:
    case TFieldType::Boolean:
    case TFieldType::Date:
    case TFieldType::Time:
    case TFieldType::TimeStamp: Kind = Number; Numbers.reserve(count); break;
    default: Kind = Text; Texts.reserve(count); break;
    }
    Null.reserve(count);
  }
  void Add(TFieldType type, const QVariant &v) {
    Null.push_back(v.isNull() ? 1 : 0);
    switch (Kind) {
    case Real: Reals.push_back(v.toDouble()); break;
    case Bytes: Blobs.push_back(v.toByteArray()); break;
    case Text: Texts.push_back(v.toString()); break;
    case Number:
      switch (type) {
      case TFieldType::Date:
      case TFieldType::Time:
      case TFieldType::TimeStamp: Numbers.push_back(TemporalKey(v)); break;
      default: Numbers.push_back(v.toLongLong()); break;
      }
      break;
    }
  }
  int Compare(int a, int b) const {
    if (Null[a] || Null[b]) return Null[a] == Null[b] ? 0 : (Null[a] ? -1 : 1);
    auto cmp = [](const auto &x, const auto &y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (Kind) {
    case Real: return cmp(Reals[a], Reals[b]);
    case Bytes: return cmp(Blobs[a], Blobs[b]);
    case Text: {
      int c = QString::compare(Texts[a], Texts[b], Case);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: return cmp(Numbers[a], Numbers[b]);
    }
  }
};

} // namespace

void THBZClientDataSet::SortView() {
  std::vector<TSortKey> keys = SortKeys();
  if (keys.empty() || FView.size() < 2) return;
  const size_t count = FView.size();
  std::vector<TSortColumn> columns(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    const TFieldType type = FFields[keys[k].Field]->FType;
    TSortColumn &column = columns[k];
    column.Descending = keys[k].Descending;
    column.Case = keys[k].CaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    column.Reserve(type, count);
    for (int row : FView) column.Add(type, FRows[row][keys[k].Field]);
  }
  std::vector<int> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    for (const TSortColumn &column : columns) {
      int c = column.Compare(a, b);
      if (c != 0) return column.Descending ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<int> view(count);
  for (size_t i = 0; i < count; ++i) view[i] = FView[order[i]];
  FView = std::move(view);
}

void THBZClientDataSet::RebuildView(int keepRow) {
  if (FFiltered && FOnFilterRecord) {
    std::vector<int> view;
    view.reserve(FNatural.size());
    for (int row : FNatural)
      if (PassesFilter(FRows[row])) view.push_back(row);
    FView = std::move(view);
  } else {
    FView = FNatural;
  }
  SortView();
  int pos = keepRow >= 0 ? ViewPosOfRow(keepRow) : -1;
  if (pos < 0) pos = FView.empty() ? -1 : 0;
  FCur = pos;
  FBof = FView.empty();
  FEof = FView.empty();
}

int THBZClientDataSet::CompareByKeys(const TFbRow &a, const TFbRow &b, const std::vector<TSortKey> &keys) const {
  for (const TSortKey &key : keys) {
    const int c = CompareValues(a[key.Field], b[key.Field], FFields[key.Field]->FType, key.CaseInsensitive);
    if (c != 0) return key.Descending ? -c : c;
  }
  return 0;
}

void THBZClientDataSet::PlaceInView(int rowIndex) {
  int pos = -1;
  if (!(FFiltered && FOnFilterRecord) || PassesFilter(FRows[rowIndex])) {
    const std::vector<TSortKey> keys = SortKeys();
    const TFbRow &row = FRows[rowIndex];
    auto lo = std::lower_bound(FView.begin(), FView.end(), rowIndex,
                               [&](int v, int) { return CompareByKeys(FRows[v], row, keys) < 0; });
    auto hi = std::upper_bound(lo, FView.end(), rowIndex,
                               [&](int, int v) { return CompareByKeys(row, FRows[v], keys) < 0; });
    auto at = hi;
    // Rows of equal keys keep the loaded order (the sort is stable); a row added at the end
    // of it follows them all.
    if (lo != hi && FNatural.back() != rowIndex) {
      std::vector<int> rank(FRows.size());
      for (size_t i = 0; i < FNatural.size(); ++i) rank[FNatural[i]] = static_cast<int>(i);
      at = std::partition_point(lo, hi, [&](int v) { return rank[v] < rank[rowIndex]; });
    }
    pos = static_cast<int>(at - FView.begin());
    FView.insert(at, rowIndex);
  }
  FCur = pos >= 0 ? pos : (FView.empty() ? -1 : 0);
  FBof = FView.empty();
  FEof = FView.empty();
}

int THBZClientDataSet::ViewPosOfRow(int rowIndex) const {
  auto it = std::find(FView.begin(), FView.end(), rowIndex);
  return it == FView.end() ? -1 : static_cast<int>(it - FView.begin());
}

void THBZClientDataSet::AddIndex(const QString &name, const QString &fields, TIndexOptions options,
                                 const QString &descFields, const QString &caseInsFields) {
  if (FindIndexDef(name)) throw EDatabaseError("L'index '" + name + "' existe déjà");
  FIndexDefs << TIndexDef{name, fields, options, descFields, caseInsFields};
}

TIndexDef *THBZClientDataSet::FindIndexDef(const QString &name) {
  for (TIndexDef &d : FIndexDefs)
    if (d.Name.compare(name, Qt::CaseInsensitive) == 0) return &d;
  return nullptr;
}

void THBZClientDataSet::ClearIndexDefs() {
  FIndexDefs.clear();
  if (!FIndexName.isEmpty()) SetIndexName(QString());
}

void THBZClientDataSet::SetIndexName(const QString &name) { SetOrder(name, QString()); }

void THBZClientDataSet::SetIndexFieldNames(const QString &fields) { SetOrder(QString(), fields); }

void THBZClientDataSet::SetOrder(const QString &indexName, const QString &fieldNames) {
  CheckBrowseMode();
  QString oldName = FIndexName, oldFields = FIndexFieldNames;
  FIndexName = indexName;
  FIndexFieldNames = fieldNames;
  if (!Active()) return;
  try {
    SortKeys();
  } catch (...) {
    FIndexName = oldName;
    FIndexFieldNames = oldFields;
    throw;
  }
  RebuildView(FCur >= 0 ? FView[FCur] : -1);
  NotifyReset();
}

void THBZClientDataSet::SetFiltered(bool filtered) {
  CheckBrowseMode();
  FFiltered = filtered;
  if (!Active()) return;
  RebuildView(-1);
  NotifyReset();
}

void THBZClientDataSet::SetOnFilterRecord(std::function<bool(const THBZClientDataSet &)> predicate) {
  CheckBrowseMode();
  FOnFilterRecord = std::move(predicate);
  if (!Active() || !FFiltered) return;
  RebuildView(-1);
  NotifyReset();
}

// ---------------------------------------------------------------- navigation

void THBZClientDataSet::SetCursor(int pos, bool notify) {
  int old = FCur;
  FCur = pos;
  if (notify && old != pos) {
    if (FDisableCount == 0) emit CurrentRowChanged(pos);
    if (AfterScroll) AfterScroll(*this);
  }
}

void THBZClientDataSet::First() {
  RequireActive("First");
  CheckBrowseMode();
  SetCursor(IsEmpty() ? -1 : 0);
  FBof = true;
  FEof = IsEmpty();
}

void THBZClientDataSet::Last() {
  RequireActive("Last");
  CheckBrowseMode();
  SetCursor(RecordCount() - 1);
  FEof = true;
  FBof = IsEmpty();
}

void THBZClientDataSet::Next() {
  RequireActive("Next");
  CheckBrowseMode();
  if (FCur + 1 < RecordCount()) {
    SetCursor(FCur + 1);
    FBof = FEof = false;
  } else {
    FEof = true;
  }
}

void THBZClientDataSet::Prior() {
  RequireActive("Prior");
  CheckBrowseMode();
  if (FCur > 0) {
    SetCursor(FCur - 1);
    FBof = FEof = false;
  } else {
    FBof = true;
  }
}

int THBZClientDataSet::MoveBy(int distance) {
  RequireActive("MoveBy");
  CheckBrowseMode();
  if (IsEmpty()) return 0;
  int target = std::clamp(FCur + distance, 0, RecordCount() - 1);
  int moved = target - FCur;
  SetCursor(target);
  FBof = distance < 0 && moved != distance;
  FEof = distance > 0 && moved != distance;
  return moved;
}

int THBZClientDataSet::RecNo() const { return Active() && FCur >= 0 ? FCur + 1 : 0; }

void THBZClientDataSet::SetRecNo(int recNo) {
  RequireActive("RecNo");
  CheckBrowseMode();
  if (recNo < 1 || recNo > RecordCount()) throw EDatabaseError("Numéro d'enregistrement " + QString::number(recNo) + " hors limites");
  SetCursor(recNo - 1);
  FBof = FEof = false;
}

bool THBZClientDataSet::RowMatches(const TFbRow &row, const QVector<int> &fields, const QVariantList &values) const {
  for (int i = 0; i < fields.size(); ++i)
    if (CompareValues(row[fields[i]], values[i], FFields[fields[i]]->FType, false) != 0) return false;
  return true;
}

bool THBZClientDataSet::Locate(const QString &fieldNames, const QVariantList &values) {
  RequireActive("Locate");
  CheckBrowseMode();
  QVector<int> fields = FieldIndexes(fieldNames);
  if (fields.size() != values.size())
    throw EDatabaseError("Locate : " + QString::number(fields.size()) + " champs pour " + QString::number(values.size()) + " valeurs");
  QVariantList targets;
  for (int i = 0; i < fields.size(); ++i) targets << FFields[fields[i]]->Convert(values[i]);
  for (int pos = 0; pos < RecordCount(); ++pos) {
    if (RowMatches(FRows[FView[pos]], fields, targets)) {
      SetCursor(pos);
      FBof = FEof = false;
      return true;
    }
  }
  return false;
}

bool THBZClientDataSet::Locate(const QString &fieldName, const QVariant &value) {
  return Locate(fieldName, QVariantList{value});
}

int THBZClientDataSet::Bookmark() const { return BookmarkAt(FCur); }

int THBZClientDataSet::BookmarkAt(int row) const {
  return Active() && row >= 0 && row < RecordCount() ? FView[row] : -1;
}

bool THBZClientDataSet::GotoBookmark(int bookmark) {
  RequireActive("GotoBookmark");
  CheckBrowseMode();
  int pos = bookmark >= 0 ? ViewPosOfRow(bookmark) : -1;
  if (pos < 0) return false;
  SetCursor(pos);
  FBof = FEof = false;
  return true;
}

const QVariant &THBZClientDataSet::ValueAt(int row, int fieldIndex) const {
  if (row < 0 || row >= RecordCount() || fieldIndex < 0 || fieldIndex >= FieldCount()) return GNull;
  return FRows[FView[row]][fieldIndex];
}

QString THBZClientDataSet::TextAt(int row, int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= FieldCount()) return QString();
  return FFields[fieldIndex]->TextOf(ValueAt(row, fieldIndex));
}

void THBZClientDataSet::AppendTextAt(QString &out, int row, int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= FieldCount()) return;
  FFields[fieldIndex]->AppendTextOf(out, ValueAt(row, fieldIndex));
}

QString THBZClientDataSet::DisplayTextAt(int row, int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= FieldCount()) return QString();
  return FFields[fieldIndex]->DisplayTextOf(ValueAt(row, fieldIndex));
}

// ---------------------------------------------------------------- editing

void THBZClientDataSet::Edit() {
  RequireActive("Edit");
  if (FState == TDataSetState::Edit || FState == TDataSetState::Insert) return;
  if (IsEmpty()) {
    Insert();
    return;
  }
  FEditRow = FView[FCur];
  FEditBuffer = FRows[FEditRow];
  FState = TDataSetState::Edit;
  FModified = false;
  NotifyRecord(FCur);
}

void THBZClientDataSet::Insert() {
  RequireActive("Insert");
  CheckBrowseMode();
  FEditBuffer = TFbRow(FieldCount());
  FInsertPos = FCur < 0 ? 0 : FCur;
  FInsertAppend = false;
  FState = TDataSetState::Insert;
  FModified = false;
  NotifyReset();
}

void THBZClientDataSet::Append() {
  RequireActive("Append");
  CheckBrowseMode();
  FEditBuffer = TFbRow(FieldCount());
  FInsertPos = RecordCount();
  FInsertAppend = true;
  FState = TDataSetState::Insert;
  FModified = false;
  NotifyReset();
}

void THBZClientDataSet::Post() {
  if (FState != TDataSetState::Edit && FState != TDataSetState::Insert) return;
  bool hasCalc = std::any_of(FFields.begin(), FFields.end(),
                             [](const auto &f) { return f->FKind == TFieldKind::Calculated; });
  if (hasCalc && OnCalcFields) {
    TFbRow buffer = FEditBuffer;
    CalculateRow(buffer);
    FEditBuffer = std::move(buffer);
  }
  const bool ordered = !FIndexName.isEmpty() || !FIndexFieldNames.isEmpty() || (FFiltered && FOnFilterRecord);
  if (FState == TDataSetState::Insert) {
    int rowIndex = static_cast<int>(FRows.size());
    FRows.push_back(std::move(FEditBuffer));
    FRowFlags.push_back(RowInserted);
    FChangeLog.push_back(rowIndex);
    if (FInsertAppend || FInsertPos >= RecordCount()) {
      FNatural.push_back(rowIndex);
    } else {
      auto at = std::find(FNatural.begin(), FNatural.end(), FView[FInsertPos]);
      FNatural.insert(at, rowIndex);
    }
    FState = TDataSetState::Browse;
    FModified = false;
    int pos = FInsertPos;
    FInsertPos = -1;
    FEditBuffer.clear();
    if (ordered) {
      PlaceInView(rowIndex);
    } else {
      FView.insert(FView.begin() + pos, rowIndex);
      FCur = pos;
    }
    FBof = FEof = false;
    NotifyReset();
  } else {
    int rowIndex = FEditRow;
    if (FEditBuffer != FRows[rowIndex]) {
      if (FRowFlags[rowIndex] == RowUnchanged) {
        FOriginals.insert(rowIndex, FRows[rowIndex]);
        FRowFlags[rowIndex] = RowModified;
        FChangeLog.push_back(rowIndex);
      }
      FRows[rowIndex] = std::move(FEditBuffer);
    }
    FEditBuffer.clear();
    FEditRow = -1;
    FState = TDataSetState::Browse;
    FModified = false;
    if (ordered) {
      const int pos = ViewPosOfRow(rowIndex);
      if (pos >= 0) FView.erase(FView.begin() + pos);
      PlaceInView(rowIndex);
      NotifyReset();
    } else {
      NotifyRecord(FCur);
    }
  }
  if (AfterPost) AfterPost(*this);
}

void THBZClientDataSet::Cancel() {
  if (FState == TDataSetState::Insert) {
    FState = TDataSetState::Browse;
    FInsertPos = -1;
    FEditBuffer.clear();
    FModified = false;
    NotifyReset();
  } else if (FState == TDataSetState::Edit) {
    FState = TDataSetState::Browse;
    FEditRow = -1;
    FEditBuffer.clear();
    FModified = false;
    NotifyRecord(FCur);
  }
}

void THBZClientDataSet::Delete() {
  RequireActive("Delete");
  if (FState == TDataSetState::Insert) {
    Cancel();
    return;
  }
  if (FState == TDataSetState::Edit) Cancel();
  if (IsEmpty()) throw EDatabaseError(QStringLiteral("Impossible de supprimer : l'ensemble de données est vide"));
  int rowIndex = FView[FCur];
  switch (FRowFlags[rowIndex]) {
  case RowInserted:
    FChangeLog.erase(std::find(FChangeLog.begin(), FChangeLog.end(), rowIndex));
    FRowFlags[rowIndex] = RowGone;
    break;
  case RowModified:
    FRowFlags[rowIndex] = RowDeleted;
    break;
  default:
    FOriginals.insert(rowIndex, FRows[rowIndex]);
    FRowFlags[rowIndex] = RowDeleted;
    FChangeLog.push_back(rowIndex);
    break;
  }
  FRows[rowIndex] = TFbRow();
  FNatural.erase(std::find(FNatural.begin(), FNatural.end(), rowIndex));
  FView.erase(FView.begin() + FCur);
  FCur = std::min(FCur, RecordCount() - 1);
  FBof = FEof = IsEmpty();
  NotifyReset();
}

void THBZClientDataSet::MergeChangeLog() {
  for (int rowIndex : FChangeLog)
    FRowFlags[rowIndex] = FRowFlags[rowIndex] == RowDeleted ? RowGone : RowUnchanged;
  FChangeLog.clear();
  FOriginals.clear();
}

// ---------------------------------------------------------------- applying the change log

QString THBZClientDataSet::SqlName(const QString &identifier) const {
  // Dialect 1 knows no quoted names; in dialect 3 quoting keeps names such as USER usable.
  if (FConnection && (FConnection->Param(QStringLiteral("SQLDialect")).trimmed() == QLatin1String("1") ||
                      FConnection->DialectDowngraded()))
    return identifier;
  QString name = identifier;
  return "\"" + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + "\"";
}

void THBZClientDataSet::ApplyChange(int rowIndex, const QString &table, const QVector<int> &fields,
                                    const QVector<int> &keyFields) {
  auto column = [&](int f) {
    const TField &field = *FFields[f];
    return SqlName(field.FOriginField.isEmpty() ? field.FName.toUpper() : field.FOriginField);
  };
  const quint8 flag = FRowFlags[rowIndex];
  QString sql;
  QVector<QVariant> params;
  if (flag == RowInserted) {
    const TFbRow &row = FRows[rowIndex];
    QStringList names, marks;
    for (int f : fields) {
      if (row[f].isNull()) continue;
      names << column(f);
      marks << QStringLiteral("?");
      params << row[f];
    }
    sql = names.isEmpty() ? "insert into " + table + " default values"
                          : "insert into " + table + " (" + names.join(", ") + ") values (" + marks.join(", ") + ")";
  } else {
    const TFbRow &original = FOriginals[rowIndex];
    if (flag == RowModified) {
      const TFbRow &row = FRows[rowIndex];
      QStringList sets;
      for (int f : fields) {
        if (row[f] == original[f] && row[f].isNull() == original[f].isNull()) continue;
        sets << column(f) + " = ?";
        params << row[f];
      }
      if (sets.isEmpty()) return;
      sql = "update " + table + " set " + sets.join(", ");
    } else {
      sql = "delete from " + table;
    }
    QStringList where;
    for (int f : keyFields) {
      if (original[f].isNull()) {
        where << column(f) + " is null";
      } else {
        where << column(f) + " = ?";
        params << original[f];
      }
    }
    if (!where.isEmpty()) sql += " where " + where.join(" and ");
    // Without a key, two identical rows are one row for the WHERE clause: touch one only.
    if (!FKeyOnlyRule) sql += QStringLiteral(" rows 1");
  }
  TFbResult result = FConnection->Execute(sql, params);
  if (flag != RowInserted && result.RowsAffected == 0)
    throw EDatabaseError(QStringLiteral("Enregistrement non trouvé ou modifié par un autre utilisateur"));
}

void THBZClientDataSet::CancelChange(int rowIndex) {
  switch (FRowFlags[rowIndex]) {
  case RowInserted:
    FRowFlags[rowIndex] = RowGone;
    FRows[rowIndex] = TFbRow();
    FNatural.erase(std::find(FNatural.begin(), FNatural.end(), rowIndex));
    break;
  case RowModified:
    FRows[rowIndex] = FOriginals.take(rowIndex);
    FRowFlags[rowIndex] = RowUnchanged;
    break;
  case RowDeleted:
    FRows[rowIndex] = FOriginals.take(rowIndex);
    FRowFlags[rowIndex] = RowUnchanged;
    FNatural.push_back(rowIndex);
    break;
  default:
    break;
  }
}

TReconcileAction THBZClientDataSet::Reconcile(const EDatabaseError &error, TUpdateKind kind) {
  const TReconcileAction proposed = TReconcileAction::Skip;
  if (FOnReconcileError) return FOnReconcileError(*this, error, kind, proposed);
  if (!FOwnReconcileHandler) return proposed;
  FLastReconcileError = error.Message();
  if (FShowMessageErrorOnReconcileError) {
    ShowInfo(error.Message());
    return proposed;
  }
  if (FDefaultReconcileError && GReconcileDialog) return GReconcileDialog(*this, error.Message(), kind, proposed);
  return proposed;
}

int THBZClientDataSet::ApplyUpdates(int maxErrors) {
  RequireActive("ApplyUpdates");
  CheckBrowseMode();
  if (FChangeLog.empty()) return 0;
  if (!FConnection) throw EDatabaseError(QStringLiteral("Aucune connexion n'est associée à l'ensemble de données"));

  // The table: the one named, else the one the first data field was read from.
  QString table = FTableName.trimmed();
  QString originTable = table;
  if (originTable.isEmpty()) {
    for (const auto &field : FFields)
      if (field->FKind == TFieldKind::Data && !field->FOriginTable.isEmpty()) {
        originTable = field->FOriginTable;
        break;
      }
    if (originTable.isEmpty())
      throw EDatabaseError(QStringLiteral("Impossible de déterminer la table à mettre à jour"));
    table = SqlName(originTable);
  }
  const bool anyOrigin = std::any_of(FFields.begin(), FFields.end(), [](const auto &f) {
    return f->FKind == TFieldKind::Data && !f->FOriginTable.isEmpty();
  });
  QString bareTable = originTable;
  bareTable.remove(QLatin1Char('"'));
  QVector<int> fields, keys;
  for (const auto &field : FFields) {
    if (field->FKind != TFieldKind::Data) continue;
    bool ofTable = anyOrigin ? field->FOriginTable.compare(bareTable, Qt::CaseInsensitive) == 0 : true;
    if (ofTable) fields << field->FIndex;
  }
  for (int f : fields) {
    const TField &field = *FFields[f];
    QString name = field.FOriginField.isEmpty() ? field.FName : field.FOriginField;
    if (FKeyOnlyRule) {
      if (name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) keys << f;
    } else if (field.FType != TFieldType::Blob && field.FType != TFieldType::Memo) {
      keys << f;
    }
  }
  if (FKeyOnlyRule && keys.isEmpty())
    throw EDatabaseError(QStringLiteral("Impossible d'identifier l'enregistrement : aucun champ ID"));
  if (keys.isEmpty()) throw EDatabaseError(QStringLiteral("Impossible d'identifier l'enregistrement : aucun champ comparable"));

  // Every change goes in one transaction (a savepoint when the caller has one open): the
  // log only learns what was written once the commit went through.
  int errors = 0;
  bool stopped = false, changed = false;
  EDatabaseError stopError(QString{});
  const std::vector<int> pending = FChangeLog;
  std::vector<std::pair<int, quint8>> written;
  // Cancelled changes leave the log and the view, whatever way the apply ends.
  auto settle = [&] {
    FChangeLog.erase(std::remove_if(FChangeLog.begin(), FChangeLog.end(),
                                    [this](int r) { return FRowFlags[r] == RowUnchanged || FRowFlags[r] == RowGone; }),
                     FChangeLog.end());
    if (changed) {
      RebuildView(FCur >= 0 && FCur < RecordCount() ? FView[FCur] : -1);
      NotifyReset();
    }
  };
  try {
    TFbTransaction transaction(*FConnection);
    for (int rowIndex : pending) {
      const quint8 flag = FRowFlags[rowIndex];
      TUpdateKind kind = flag == RowInserted ? TUpdateKind::Insert
                         : flag == RowModified ? TUpdateKind::Modify
                                               : TUpdateKind::Delete;
      try {
        try {
          ApplyChange(rowIndex, table, fields, keys);
        } catch (const EDatabaseError &) {
          throw;
        } catch (const std::exception &e) {
          throw EDatabaseError(ErrorMessage(e));
        }
        written.emplace_back(rowIndex, flag);
      } catch (const EDatabaseError &e) {
        ++errors;
        TReconcileAction action = Reconcile(e, kind);
        if (action == TReconcileAction::Cancel) {
          CancelChange(rowIndex);
          changed = true;
        }
        if (action == TReconcileAction::Abort || (maxErrors >= 0 && errors > maxErrors)) {
          stopError = e;
          stopped = true;
          break;
        }
      }
    }
    // Stopped: the destructor rolls back, and every change not cancelled stays in the log.
    if (!stopped) transaction.Commit();
  } catch (...) {
    settle();
    throw;
  }
  // Rolled back when stopped: nothing was written.
  if (stopped) written.clear();
  for (const auto &[rowIndex, flag] : written) {
    FOriginals.remove(rowIndex);
    FRowFlags[rowIndex] = flag == RowDeleted ? RowGone : RowUnchanged;
    if (flag == RowDeleted) FRows[rowIndex] = TFbRow();
  }
  settle();
  if (stopped) throw stopError;
  return errors;
}
