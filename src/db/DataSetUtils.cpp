#include "db/DataSetUtils.h"

#include "db/HBZClientDataSet.h"
#include "system/Errors.h"

#include <algorithm>

void CopyRecordFields(THBZClientDataSet &source, THBZClientDataSet &dest, int firstField, TCopyMode mode,
                      int lastField) {
  if (lastField == 0) lastField = std::min(source.FieldCount(), dest.FieldCount()) - 1;
  bool started = false;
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
  if (started) dest.Post();
}

void THBZClientDataSet::CopyFieldsFrom(THBZClientDataSet &source, int firstField, TCopyMode mode, int lastField) {
  CopyRecordFields(source, *this, firstField, mode, lastField);
}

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
  if (TIndexDef *def = dataSet.FindIndexDef(current)) def->Options = options;
  else dataSet.AddIndex(current, fieldName, options);
  dataSet.SetIndexName(current);
  return true;
}

std::optional<QStringList> DataSetToLines(THBZClientDataSet &dataSet, QChar separator, int firstField, int lastField,
                                          bool withHeader) {
  try {
    if (!dataSet.Active()) dataSet.Open();
    const int last = dataSet.FieldCount() - 1;
    if (firstField > last || firstField < 0) firstField = 0;
    if (lastField == 0 || lastField > last || lastField < 0) lastField = last;
    QStringList lines;
    lines.reserve(dataSet.RecordCount() + 1);
    if (withHeader) {
      QString header;
      for (int f = firstField; f <= lastField; ++f) {
        if (f > firstField) header += separator;
        header += dataSet.Fields(f).FieldName();
      }
      lines << header;
    }
    dataSet.First();
    const int rows = dataSet.RecordCount();
    // Each line is written into one buffer kept from row to row, then copied at its size.
    QString line;
    for (int r = 0; r < rows; ++r) {
      line.truncate(0);
      for (int f = firstField; f <= lastField; ++f) {
        if (f > firstField) line += separator;
        dataSet.AppendTextAt(line, r, f);
      }
      lines << QString(line.constData(), line.size());
    }
    dataSet.Last();
    dataSet.Next();
    return lines;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::optional<QStringList> DataSetToCsvLines(THBZClientDataSet &dataSet) {
  return DataSetToLines(dataSet, QLatin1Char(';'), 0, 0, true);
}

void SaveDataSetToCsv(THBZClientDataSet &dataSet, const QString &fileName) {
  std::optional<QStringList> lines = DataSetToCsvLines(dataSet);
  if (!lines) throw ETelvError("Impossible de lire les données à enregistrer dans " + fileName);
  SaveLinesToFile(*lines, fileName);
}
