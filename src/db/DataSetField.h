#pragma once
// A field of the client dataset: one column with its type and width, reading and writing the
// value of the dataset's current record, and converting what it is given to its own type.
#include "db/FbConnection.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <QVariant>
#include <functional>

class THBZClientDataSet;

enum class TFieldKind {
  Data,       // filled from the result column of the same name
  Calculated  // filled by OnCalcFields; never read from nor written to the database
};

enum class TDataSetState { Inactive, Browse, Edit, Insert, CalcFields };

// One column of a client dataset. It reads and writes the value of the dataset's current
// record (the edit buffer while editing or inserting).
class TField {
public:
  TField(const TField &) = delete;
  TField &operator=(const TField &) = delete;

  const QString &FieldName() const { return FName; }
  TFieldType DataType() const { return FType; }
  // Text width in characters (0 = unlimited); a longer text is cut when assigned.
  int Size() const { return FSize; }
  TFieldKind FieldKind() const { return FKind; }
  // Position in the dataset's field list.
  int Index() const { return FIndex; }
  THBZClientDataSet &DataSet() const { return *FDataSet; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool readOnly) { FReadOnly = readOnly; }
  // Table and column the value was read from, as the engine reports them (empty for
  // calculated fields, expressions and unbound datasets).
  const QString &OriginTable() const { return FOriginTable; }
  const QString &OriginField() const { return FOriginField; }
  // Changes the kind of a declared field; only while the dataset is closed.
  void SetFieldKind(TFieldKind kind);

  QVariant Value() const;
  bool IsNull() const;
  // Text form: integers in decimal, numbers with FloatToText, dates dd/MM/yyyy, time stamps
  // with DateTimeToText, times hh:mm:ss, booleans True/False, texts as stored, null empty.
  QString AsString() const;
  // The text shown by grids: AsString, or what the OnGetText handler makes of the field.
  QString DisplayText() const;
  // Null reads as 0 / 0.0 / false / invalid date. A text that is not a number raises
  // EConvertError; a date or time read as a number raises EConvertError.
  int AsInteger() const;
  qint64 AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  QDate AsDate() const;
  QDateTime AsDateTime() const;
  QTime AsTime() const;

  // Setters convert to the field's type (EConvertError when they cannot) and need the
  // dataset in edit or insert state (calculated fields also inside OnCalcFields). An empty
  // text clears a non-text field; an invalid QVariant clears any field.
  void SetValue(const QVariant &value);
  void SetAsString(const QString &text);
  void SetAsInteger(int value) { SetValue(QVariant(value)); }
  void SetAsLargeInt(qint64 value) { SetValue(QVariant(value)); }
  void SetAsFloat(double value) { SetValue(QVariant(value)); }
  void SetAsBoolean(bool value) { SetValue(QVariant(value)); }
  void SetAsDate(const QDate &value) { SetValue(QVariant(value)); }
  void SetAsDateTime(const QDateTime &value) { SetValue(QVariant(value)); }
  void SetAsTime(const QTime &value) { SetValue(QVariant(value)); }
  void Clear() { SetValue(QVariant()); }

  // Grids show what this handler makes of a value instead of its text form (a password
  // mask, a label).
  void SetOnGetText(std::function<QString(const TField &, const QVariant &value)> handler) {
    FOnGetText = std::move(handler);
  }
  QString DisplayTextOf(const QVariant &value) const;

  // Converts any value to this field's storage form (text cut to Size); raises
  // EConvertError. An invalid QVariant stays invalid (null).
  QVariant Convert(const QVariant &value) const;
  // The text form of a stored value of this field (AsString without a current record).
  QString TextOf(const QVariant &value) const;
  // TextOf appended to out.
  void AppendTextOf(QString &out, const QVariant &value) const;

private:
  friend class THBZClientDataSet;
  TField(THBZClientDataSet *dataSet, QString name, TFieldType type, int size, TFieldKind kind);

  THBZClientDataSet *FDataSet;
  QString FName;
  TFieldType FType;
  int FSize;
  TFieldKind FKind;
  int FIndex = 0;
  bool FReadOnly = false;
  bool FPersistent = false;  // declared with AddField; survives Close
  QString FOriginTable;
  QString FOriginField;
  std::function<QString(const TField &, const QVariant &)> FOnGetText;
};
