#pragma once
#include "support/RecordedMessages.h"
// Small in-memory datasets and a recording message handler for the tests of the maker's
// controls and of the listing dialog.
#include "db/HBZClientDataSet.h"
#include "system/UserMessages.h"

#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

// One row of a list dataset: ID, designation and, when the dataset has one, a tick field.
struct TListRow {
  QVariant Id;
  QString Designation;
  QVariant Check = QVariant();
};

// An unbound dataset with the fields ID, designation and (unless checkType is Unknown) COCHE.
inline std::unique_ptr<THBZClientDataSet> MakeListDataSet(const std::vector<TListRow> &rows,
                                                          TFieldType idType = TFieldType::Integer,
                                                          TFieldType checkType = TFieldType::Unknown) {
  auto ds = std::make_unique<THBZClientDataSet>();
  ds->AddField(QStringLiteral("ID"), idType, idType == TFieldType::String ? 30 : 0);
  ds->AddField(QStringLiteral("designation"), TFieldType::String, 60);
  if (checkType != TFieldType::Unknown)
    ds->AddField(QStringLiteral("COCHE"), checkType, checkType == TFieldType::String ? 5 : 0);
  ds->CreateDataSet();
  for (const TListRow &row : rows) {
    ds->Append();
    ds->FieldByName(QStringLiteral("ID")).SetValue(row.Id);
    ds->FieldByName(QStringLiteral("designation")).SetAsString(row.Designation);
    if (checkType != TFieldType::Unknown) ds->FieldByName(QStringLiteral("COCHE")).SetValue(row.Check);
    ds->Post();
  }
  ds->First();
  return ds;
}

// Rows with the ids 1..count and the designations "Item 1".. "Item count".
inline std::vector<TListRow> NumberedRows(int count) {
  std::vector<TListRow> rows;
  for (int i = 1; i <= count; ++i) rows.push_back({i, QStringLiteral("Item %1").arg(i)});
  return rows;
}

// Collects the messages the program shows while it is installed.

