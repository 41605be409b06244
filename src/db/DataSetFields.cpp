// The client dataset's fields: their value conversions, text forms and the field list.
#include "db/FieldValues.h"
#include "db/HBZClientDataSet.h"
#include "system/CodePage.h"
#include "system/TextForms.h"

#include <cmath>
#include <limits>

namespace FieldValues {

QString Quoted(const QString &text) { return "'" + text + "'"; }

// Marked noreturn so that the conversions below can end a switch branch with this call and need no
// return value after it.
[[noreturn]] void RaiseNotInteger(const QString &text) {
  throw EConvertError(Quoted(text) + " n'est pas une valeur entière correcte");
}
[[noreturn]] void RaiseNotFloat(const QString &text) {
  throw EConvertError(Quoted(text) + " n'est pas une valeur en virgule flottante correcte");
}

// Reads surrounding blanks and a sign, in base 10 only: " 42 " gives 42, while "12.5", "0x10" and
// an empty text fail. On failure out is left at 0, so callers must test the result rather than the
// number.
bool ParseInteger(const QString &text, qint64 &out) {
  bool ok = false;
  out = text.trimmed().toLongLong(&ok, 10);
  return ok;
}

// A comma counts as a decimal point, so "12,5" and "12.5" both give 12.5. Thousands separators are
// not understood: "1.234,5" turns into "1.234.5" and is refused.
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
  // In the default rounding mode a half goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  double r = std::nearbyint(value);
  // The bounds are not symmetrical: -2^63 is a valid qint64 but 2^63 is one too many, hence < on
  // one side and >= on the other. The test must precede the cast, which is undefined for a double
  // out of range.
  if (r < -9.2233720368547758e18 || r >= 9.2233720368547758e18) return false;
  out = static_cast<qint64>(r);
  return true;
}

// The day-first forms are tried before ISO, so 05/03/2024 is the 5th of March. An unreadable text
// gives an invalid date and no error; raising is left to the callers.
QDate ParseDate(const QString &text) {
  QString t = text.trimmed();
  QDate d = QDate::fromString(t, QStringLiteral("dd/MM/yyyy"));
  if (!d.isValid()) d = QDate::fromString(t, QStringLiteral("d/M/yyyy"));
  if (!d.isValid()) d = QDate::fromString(t, Qt::ISODate);
  return d;
}

// The first format that fits wins; when none does, the invalid time tells ToTime to try nothing
// more and raise.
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

// Chooses the form from what the variant holds, not from a field's type. It therefore serves
// values that do not match their field, as in the error messages and when a number or a date is
// assigned to a text field.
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

// Sorts the field types into the few ways of comparing that CompareValues knows; a type not listed
// here is compared as text.
TOrderKind OrderKindOf(TFieldType type) {
  switch (type) {
  case TFieldType::Float:
  case TFieldType::Numeric:
    return TOrderKind::Real;
  case TFieldType::Blob:
    return TOrderKind::Bytes;
  case TFieldType::Smallint:
  case TFieldType::Integer:
  case TFieldType::Largeint:
  case TFieldType::Boolean:
  case TFieldType::Date:
  case TFieldType::Time:
  case TFieldType::TimeStamp:
    return TOrderKind::Number;
  default:
    return TOrderKind::Text;
  }
}

// Dates, times and time stamps are reduced to one integer key, which lets them share the integer
// comparison with the whole numbers and booleans.
qint64 OrderNumber(const QVariant &v, TFieldType type) {
  switch (type) {
  case TFieldType::Date:
  case TFieldType::Time:
  case TFieldType::TimeStamp:
    return TemporalKey(v);
  default:
    return v.toLongLong();
  }
}

// Returns -1, 0 or 1. Nulls come before every value and equal each other, and they are settled
// first because the conversions below would turn a null into 0 or an empty text. The type is the
// column's, so both values are expected in its storage form; caseInsensitive matters only for
// texts.
int CompareValues(const QVariant &a, const QVariant &b, TFieldType type, bool caseInsensitive) {
  bool an = a.isNull(), bn = b.isNull();
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  auto cmp = [](const auto &x, const auto &y) { return x < y ? -1 : (y < x ? 1 : 0); };
  switch (OrderKindOf(type)) {
  case TOrderKind::Number:
    return cmp(OrderNumber(a, type), OrderNumber(b, type));
  case TOrderKind::Real:
    return cmp(a.toDouble(), b.toDouble());
  case TOrderKind::Bytes:
    return cmp(a.toByteArray(), b.toByteArray());
  case TOrderKind::Text:
    break;
  }
  int c = QString::compare(a.toString(), b.toString(), caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Blanks around names and empty parts are dropped: "NOM; PRENOM;" gives NOM and PRENOM, and an
// empty text gives an empty list.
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

// Conversions of a non-null value to one type, raising EConvertError with the platform's
// wording when the value has no such form.
qint64 ToInt64(const QVariant &v) {
  qint64 n = 0;
  switch (KindOf(v)) {
  case TValueKind::Int: return v.toLongLong();
  case TValueKind::UInt:
    // The upper half of the unsigned range has no signed equivalent and would come out negative if
    // cast.
    if (v.toULongLong() > static_cast<quint64>(std::numeric_limits<qint64>::max()))
      RaiseNotInteger(QString::number(v.toULongLong()));
    return static_cast<qint64>(v.toULongLong());
  case TValueKind::Bool: return v.toBool() ? 1 : 0;
  case TValueKind::Float:
    // A number with decimals is rounded, whereas a text with decimals is refused just below: the
    // double 12.6 gives 13, the text "12.6" raises.
    if (!RoundToInt64(v.toDouble(), n)) RaiseNotInteger(FloatToText(v.toDouble()));
    return n;
  case TValueKind::Text:
    if (!ParseInteger(v.toString(), n)) RaiseNotInteger(v.toString());
    return n;
  default:
    // Dates, times and bytes end here: they have no integer reading, and the message quotes their
    // text form.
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
    // A text holding a day and a clock time, such as "05/03/2024 14:30", is not a plain date; it
    // is read as a moment and only its day is kept.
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
  // A date alone stands for its midnight. A time alone has no day to go with it and falls to the
  // error below.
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

QVariant ToTimeStampValue(const QVariant &v) {
  qint32 days = 0;
  quint32 ticks = 0;
  // Dates and time stamps that FbParts can split are rebuilt directly from their days and ticks.
  // Anything else, texts included, goes through ToDateTime, which raises when there is no such
  // form.
  const TValueKind kind = KindOf(v);
  if ((kind == TValueKind::DateTime || kind == TValueKind::Date) && FbParts(v, days, ticks))
    return FbTimeStampValue(days, ticks);
  return QVariant(ToDateTime(v));
}

QVariant ToTimeValue(const QVariant &v) {
  qint32 days = 0;
  quint32 ticks = 0;
  const TValueKind kind = KindOf(v);
  // Works like ToTimeStampValue, but the days are ignored: a time stamp gives its time of day. A
  // plain date is left out of the test and raises in ToTime.
  if ((kind == TValueKind::Time || kind == TValueKind::DateTime) && FbParts(v, days, ticks)) return FbTimeValue(ticks);
  return QVariant(ToTime(v));
}

// Any number other than zero is true, but a text must be one of the listed words in either
// language, whatever its case: the integer 2 is true, the text "2" raises.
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

} // namespace FieldValues

using namespace FieldValues;

// ---------------------------------------------------------------- TField

TField::TField(THBZClientDataSet *dataSet, QString name, TFieldType type, int size, TFieldKind kind)
    : FDataSet(dataSet), FName(std::move(name)), FType(type), FSize(size), FKind(kind) {}

void TField::SetFieldKind(TFieldKind kind) {
  // The kind decides whether a field is filled from the result or by OnCalcFields, so it may not
  // change under loaded rows.
  FDataSet->RequireClosed();
  FKind = kind;
}

QVariant TField::Value() const { return FDataSet->CurrentValue(FIndex); }

bool TField::IsNull() const { return FDataSet->CurrentIsNull(FIndex); }

QString TField::AsString() const { return TextOf(FDataSet->CurrentValue(FIndex)); }

QString TField::DisplayText() const { return DisplayTextOf(FDataSet->CurrentValue(FIndex)); }

QString TField::DisplayTextOf(const QVariant &value) const {
  // The handler receives the raw value, null included, and its answer is shown as it stands.
  return FOnGetText ? FOnGetText(*this, value) : TextOf(value);
}

QString TField::TextOf(const QVariant &v) const {
  // A text is its own text form: shared, not copied.
  if ((FType == TFieldType::String || FType == TFieldType::Memo) && !v.isNull()) return v.toString();
  QString text;
  AppendTextOf(text, v);
  return text;
}

// Follows the field's type, so the value must already be in the form Convert gives. A null appends
// nothing, which leaves out exactly as it was.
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
    // A stored QString is appended straight from inside the variant, without a temporary. The type
    // test is what makes the cast valid; another content goes through toString.
    if (v.typeId() == QMetaType::QString) out += *static_cast<const QString *>(v.constData());
    else out += v.toString();
    return;
  default:
    out += PlainText(v);
    return;
  }
}

qint64 TField::AsLargeInt() const {
  const QVariant v = FDataSet->CurrentValue(FIndex);
  // Null is answered before the conversion, since ToInt64 has no integer for it and would raise.
  // The other readers below keep the same order.
  return v.isNull() ? 0 : ToInt64(v);
}

int TField::AsInteger() const {
  qint64 v = AsLargeInt();
  // The 64-bit value is checked before it is narrowed: 3000000000 in a Largeint field raises here
  // instead of wrapping to a negative number.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    RaiseNotInteger(QString::number(v));
  return static_cast<int>(v);
}

double TField::AsFloat() const {
  const QVariant v = FDataSet->CurrentValue(FIndex);
  return v.isNull() ? 0.0 : ToDouble(v);
}

bool TField::AsBoolean() const {
  const QVariant v = FDataSet->CurrentValue(FIndex);
  return v.isNull() ? false : ToBoolean(v);
}

QDate TField::AsDate() const {
  const QVariant v = FDataSet->CurrentValue(FIndex);
  return v.isNull() ? QDate() : ToDate(v);
}

QDateTime TField::AsDateTime() const {
  const QVariant v = FDataSet->CurrentValue(FIndex);
  return v.isNull() ? QDateTime() : ToDateTime(v);
}

QTime TField::AsTime() const {
  const QVariant v = FDataSet->CurrentValue(FIndex);
  return v.isNull() ? QTime() : ToTime(v);
}

// The order of the tests matters: null first, then the types that accept any content, then the
// rule on empty texts, and last the strict conversions that may raise.
QVariant TField::Convert(const QVariant &v) const {
  TValueKind kind = KindOf(v);
  if (kind == TValueKind::Null) return QVariant();
  if (FType == TFieldType::String || FType == TFieldType::Memo) {
    QString text = kind == TValueKind::Text ? v.toString() : PlainText(v);
    // Only String is cut, and only with a width above 0: "Martin" in a field of size 4 is stored
    // as "Mart". A Memo keeps its full length.
    if (FType == TFieldType::String && FSize > 0 && text.size() > FSize) text.truncate(FSize);
    return text;
  }
  // Bytes are stored untouched; any other value is stored as its text form in code page 1252, the
  // same one AppendTextOf reads back.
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
    // The limits are tested after rounding and on 64 bits: 40000 raises for a Smallint and passes
    // for an Integer. Both types are then stored as a 32-bit integer.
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
  // Converted before the buffer is asked for, so that a value that cannot be converted raises
  // while the record is still untouched.
  QVariant converted = Convert(value);
  TFbRow *buffer = FDataSet->WritableBuffer(*this);
  (*buffer)[FIndex] = std::move(converted);
  // Told last, once the new value is in the buffer.
  FDataSet->FieldChanged();
}

void TField::SetAsString(const QString &text) { SetValue(QVariant(text)); }

// ---------------------------------------------------------------- fields

TField &THBZClientDataSet::AddField(const QString &name, TFieldType type, int size, TFieldKind kind) {
  RequireClosed();
  // Names are compared in upper case, as FindField does: with a field "Nom" declared, adding "NOM"
  // raises.
  if (FFieldIndex.contains(name.toUpper()))
    throw EDatabaseError("Le champ '" + name + "' existe déjà");
  auto field = std::unique_ptr<TField>(new TField(this, name, type, size, kind));
  // Marks the field as declared by the program, so that closing the dataset does not remove it.
  field->FPersistent = true;
  FFields.push_back(std::move(field));
  Renumber();
  // The reference stays good when more fields are added, because the list holds pointers and the
  // field itself does not move. It ends with ClearFields.
  return *FFields.back();
}

void THBZClientDataSet::ClearFields() {
  RequireClosed();
  // Destroys the declared fields as well; every TField reference obtained earlier is dangling from
  // here on.
  FFields.clear();
  Renumber();
}

// To be called after every change of the field list. A field's index is also its column in the
// row, as SetValue uses it, and the name map points to the same positions; a stale number would
// read or write another column.
void THBZClientDataSet::Renumber() {
  FFieldIndex.clear();
  for (int i = 0; i < FieldCount(); ++i) {
    FFields[i]->FIndex = i;
    FFieldIndex.insert(FFields[i]->FName.toUpper(), i);
  }
}

TField &THBZClientDataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount())
    throw EDatabaseError("Indice de champ " + QString::number(index) + " hors limites");
  return *FFields[index];
}

// Ignores case and surrounding blanks and gives nullptr for an unknown name, for callers that can
// do without the field; FieldByName is the form that raises.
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

// Keeps the order of the names given and any repetition. One unknown name raises for the whole
// list, and an empty text gives no index at all.
QVector<int> THBZClientDataSet::FieldIndexes(const QString &names) const {
  QVector<int> out;
  for (const QString &name : SplitNames(names)) out << FieldIndexOrRaise(name);
  return out;
}
