#pragma once
// The value rules of the client dataset's fields, shared by its files: text to numbers, any
// value to a field's type (EConvertError with the platform's wording when it has no such
// form), text forms by a value's own kind, and how two values of a field order.
#include "db/FbConnection.h"
#include "db/FbValues.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace FieldValues {

[[noreturn]] void RaiseNotInteger(const QString &text);
bool ParseInteger(const QString &text, qint64 &out);
// Accepts the comma of the files and the point of SQL.
bool ParseFloat(const QString &text, double &out);

// Conversions of a non-null value to one type.
qint64 ToInt64(const QVariant &v);
double ToDouble(const QVariant &v);
QDate ToDate(const QVariant &v);
QDateTime ToDateTime(const QVariant &v);
QTime ToTime(const QVariant &v);
bool ToBoolean(const QVariant &v);
// A time stamp or a time of day kept to the engine's precision, when the value has one.
QVariant ToTimeStampValue(const QVariant &v);
QVariant ToTimeValue(const QVariant &v);

// Text of a value by its own kind, for a text field receiving a non-text value.
QString PlainText(const QVariant &v);

// How the values of a field type order: integers, flags, dates and times by a number,
// floating-point numbers, texts (optionally without regard to case), bytes.
enum class TOrderKind { Number, Real, Text, Bytes };
TOrderKind OrderKindOf(TFieldType type);
// The ordering number of a value of a Number field.
qint64 OrderNumber(const QVariant &v, TFieldType type);
// Orders two stored values of one field; null first.
int CompareValues(const QVariant &a, const QVariant &b, TFieldType type, bool caseInsensitive);

// Field names separated by ";", blanks around them ignored.
QStringList SplitNames(const QString &names);
bool ContainsName(const QStringList &names, const QString &name);

} // namespace FieldValues
