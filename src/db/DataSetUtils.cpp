/*
 * Copies field values between two datasets, toggles a dataset's sort order and turns its rows into
 * separated text. Both text outputs share ForEachLine, which builds each line in one buffer and
 * passes it to a callback: one collects the lines in a list, the other writes them to a file.
 * MendValue can clean each value just after it is appended to that buffer. The list form reports
 * failure as an empty result, the file form by raising.
 */
#include "db/DataSetUtils.h"

#include "db/HBZClientDataSet.h"
#include "system/Errors.h"

#include <algorithm>

void CopyRecordFields(THBZClientDataSet &source, THBZClientDataSet &dest, int firstField, TCopyMode mode,
                      int lastField) {
  // The last position both datasets have: with 5 and 8 fields it is 4.
  if (lastField == 0) lastField = std::min(source.FieldCount(), dest.FieldCount()) - 1;
  bool started = false;
  // A destination already in edit or insert is used as it is and not posted, so the caller's edit
  // stays open.
  if (dest.State() != TDataSetState::Edit && dest.State() != TDataSetState::Insert && mode != TCopyMode::AsIs) {
    if (mode == TCopyMode::NewRow) dest.Append();
    else dest.Edit();
    started = true;
  }
  for (int i = firstField; i <= lastField; ++i) {
    try {
      QVariant value = source.Fields(i).Value();
      TField &target = dest.Fields(i);
      QVariant current = target.Value();
      if (current.isNull() != value.isNull() || current != value) target.SetValue(value);
    } catch (const std::exception &) {
      // A value this field refuses leaves the field as it was; the others are still copied.
    }
  }
  // Outside the try blocks, so a refused post reaches the caller.
  if (started) dest.Post();
}

void THBZClientDataSet::CopyFieldsFrom(THBZClientDataSet &source, int firstField, TCopyMode mode, int lastField) {
  CopyRecordFields(source, *this, firstField, mode, lastField);
}

// The index bears the field's name, so finding that name as the current index means the dataset is
// already sorted on this column and the direction flips.
bool SortByColumn(THBZClientDataSet &dataSet, const QString &fieldName) {
  TField *field = dataSet.FindField(fieldName);
  if (!field) return false;
  switch (field->DataType()) {
  case TFieldType::Blob:
  case TFieldType::Memo:
  case TFieldType::Unknown:
    return false;
  default:
    break;
  }
  QString current = dataSet.IndexName();
  TIndexOptions options;
  if (const TIndexDef *def = dataSet.FindIndexDef(current)) options = def->Options;
  if (current == fieldName) {
    options = options.testFlag(TIndexOption::Descending) ? TIndexOptions() : TIndexOptions(TIndexOption::Descending);
  } else {
    current = fieldName;
    options = TIndexOptions();
  }
  // An index left from an earlier sort on this field is reused with new options, so repeated
  // clicks don't add duplicates.
  if (TIndexDef *def = dataSet.FindIndexDef(current)) def->Options = options;
  else dataSet.AddIndex(current, fieldName, options);
  dataSet.SetIndexName(current);
  return true;
}

namespace {
// Mends the value that ends `line` from `from` on (see TValueMending). Most values hold
// none of the three characters: they are only read.
void MendValue(QString &line, qsizetype from, QChar separator, TValueMending &mending) {
  bool hasSeparator = false;
  bool hasBreak = false;
  for (qsizetype i = from; i < line.size(); ++i) {
    const QChar c = line.at(i);
    if (c == separator) hasSeparator = true;
    else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) hasBreak = true;
  }
  if (!hasSeparator && !hasBreak) return;
  QString value = line.mid(from);
  line.truncate(from);
  if (hasSeparator) {
    value.replace(separator, QLatin1Char(' '));
    ++mending.SeparatorValues;
  }
  if (hasBreak) {
    // The pair goes first; otherwise CR LF would leave two blanks instead of one.
    value.replace(QLatin1String("\r\n"), QLatin1String(" "));
    value.replace(QLatin1Char('\r'), QLatin1Char(' '));
    value.replace(QLatin1Char('\n'), QLatin1Char(' '));
    ++mending.LineBreakValues;
  }
  line += value;
}
} // namespace

namespace {
// Hands every line of the dataset (see DataSetToLines) to `take`, in order; the line it is
// given is only valid during the call. Raises what the dataset or `take` raises.
template <typename Take>
void ForEachLine(THBZClientDataSet &dataSet, QChar separator, int firstField, int lastField, bool withHeader,
                 TValueMending *mending, Take &&take) {
  if (!dataSet.Active()) dataSet.Open();
  const int last = dataSet.FieldCount() - 1;
  if (firstField > last || firstField < 0) firstField = 0;
  // 0 stands for the last field, even when firstField is 0 too. With 10 fields, 3 and 0 give
  // positions 3 to 9, and 12 and 0 give 0 to 9.
  if (lastField == 0 || lastField > last || lastField < 0) lastField = last;
  if (withHeader) {
    QString header;
    for (int f = firstField; f <= lastField; ++f) {
      if (f > firstField) header += separator;
      header += dataSet.Fields(f).FieldName();
    }
    take(header);
  }
  dataSet.First();
  const int rows = dataSet.RecordCount();
  // Each line is written into one buffer kept from row to row.
  QString line;
  for (int r = 0; r < rows; ++r) {
    // truncate(0) keeps the allocated memory, which clear() would give up.
    line.truncate(0);
    for (int f = firstField; f <= lastField; ++f) {
      if (f > firstField) line += separator;
      const qsizetype from = line.size();
      dataSet.AppendTextAt(line, r, f);
      if (mending) MendValue(line, from, separator, *mending);
    }
    take(line);
  }
  dataSet.Last();
  dataSet.Next();
}
} // namespace

std::optional<QStringList> DataSetToLines(THBZClientDataSet &dataSet, QChar separator, int firstField, int lastField,
                                          bool withHeader, TValueMending *mending) {
  try {
    QStringList lines;
    lines.reserve(dataSet.Active() ? dataSet.RecordCount() + 1 : 0);
    // Copied at its size: the buffer is kept for the next line.
    ForEachLine(dataSet, separator, firstField, lastField, withHeader, mending,
                [&](const QString &line) { lines << QString(line.constData(), line.size()); });
    return lines;
  } catch (const std::exception &) {
    // Lines already made are lost, but counts already added to *mending remain.
    return std::nullopt;
  }
}

void DataSetToFile(THBZClientDataSet &dataSet, QChar separator, int firstField, int lastField, bool withHeader,
                   const QString &fileName, TValueMending *mending) {
  TLineFileWriter file(fileName);
  // Still true when AddLine throws, which tells a file error, passed on unchanged, from a dataset
  // error, which gets its own message.
  bool writing = false;
  try {
    ForEachLine(dataSet, separator, firstField, lastField, withHeader, mending, [&](const QString &line) {
      writing = true;
      file.AddLine(line);
      writing = false;
    });
  } catch (const std::exception &) {
    if (writing) throw;
    throw ETelvError("Impossible de lire les données à enregistrer dans " + fileName);
  }
  // Reached only when every line was accepted. Its own error is not reworded, being outside the
  // try.
  file.Commit();
}

std::optional<QStringList> DataSetToCsvLines(THBZClientDataSet &dataSet) {
  return DataSetToLines(dataSet, QLatin1Char(';'), 0, 0, true);
}

void SaveDataSetToCsv(THBZClientDataSet &dataSet, const QString &fileName) {
  DataSetToFile(dataSet, QLatin1Char(';'), 0, 0, true, fileName);
}
