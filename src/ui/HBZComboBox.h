#pragma once
// The maker's combo boxes: items shown by designation with their ids kept beside them,
// optional "no choice" and "Aucun" entries, and a filter on one column.
#include "ui/HBZFilterControl.h"

#include <QComboBox>
#include <QStringList>

class THBZClientDataSet;

class THBZComboBox : public QComboBox, public IHBZFilterControl {
  Q_OBJECT
public:
  explicit THBZComboBox(QWidget *parent = nullptr);

  QString Fieldname;
  QString FieldLabel;
  // The first entry, standing for "no choice", when NoChoiceAllowed.
  QString NoChoiceDesignation = QStringLiteral(" ");
  bool NoChoiceAllowed = false;
  // Adds the "Aucun" entry (the column is null).
  bool WithNoneSelection = false;
  // Ids are texts: written as string literals.
  bool StringIdentifiers = false;

  // Empties the items and their ids, then adds the no-choice and "Aucun" entries as
  // configured (both with an empty id).
  void Clear();
  void AddItemWithID(const QString &text, const QString &id);
  // The ids, parallel to the items.
  QStringList ItemsIDs() const;
  // The id of the selected item; empty when nothing is selected.
  QString GetSelectedID() const;
  // The shown text; a single blank (the default no-choice entry) reads as empty.
  QString text() const;

  // Refills the list from the dataset's designation and ID fields (opening it when it is
  // closed) and selects the first item.
  void LoadFromDataSet(THBZClientDataSet *dataSet);

  QString GetSQLCondition(bool withAnd) const override;
  QString GetDescription(const QString &suffix) const override;

private:
  // Where the entries of the last Clear stand (-1 when absent).
  int FNoChoiceIndex = -1;
  int FNoneIndex = -1;
};

// The kind placed on the dialogs; it adds nothing.
class THBZDatasetComboBox : public THBZComboBox {
  Q_OBJECT
public:
  using THBZComboBox::THBZComboBox;
};
