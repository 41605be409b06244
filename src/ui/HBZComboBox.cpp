/*
 * Shows items by designation, keeps each id as the item's data, and turns the selected one into a
 * condition on Fieldname. Clear adds the optional entries and records their positions, which
 * GetSQLCondition later compares with the selection. The options must therefore be set before
 * Clear or LoadFromDataSet runs.
 */
#include "ui/HBZComboBox.h"

#include "db/HBZClientDataSet.h"

THBZComboBox::THBZComboBox(QWidget *parent) : QComboBox(parent) {}

void THBZComboBox::Clear() {
  clear();
  FNoChoiceIndex = -1;
  FNoneIndex = -1;
  if (NoChoiceAllowed) {
    FNoChoiceIndex = count();
    AddItemWithID(NoChoiceDesignation, QString());
  }
  if (WithNoneSelection) {
    FNoneIndex = count();
    AddItemWithID(QStringLiteral("Aucun"), QString());
  }
}

void THBZComboBox::AddItemWithID(const QString &text, const QString &id) { addItem(text, id); }

QStringList THBZComboBox::ItemsIDs() const {
  QStringList ids;
  for (int i = 0; i < count(); ++i) ids << itemData(i).toString();
  return ids;
}

QString THBZComboBox::GetSelectedID() const {
  const int index = currentIndex();
  return index < 0 ? QString() : itemData(index).toString();
}

QString THBZComboBox::text() const {
  const QString shown = currentText();
  return shown == QStringLiteral(" ") ? QString() : shown;
}

QString THBZComboBox::GetSQLCondition(bool withAnd) const {
  const int index = currentIndex();
  if (!isEnabled() || index < 0 || (index == FNoChoiceIndex && index < count())) return QString();
  QString condition;
  // Both special entries have an empty id, so the position, not the id, tells "Aucun" from the
  // rest. With Fieldname X, "Aucun" gives "X is null", and another item compares X with its id.
  if (index == FNoneIndex) condition = Fieldname + " is null";
  else condition = Fieldname + "=" + HBZSqlId(GetSelectedID(), StringIdentifiers);
  return withAnd ? " and " + condition : condition;
}

QString THBZComboBox::GetDescription(const QString &suffix) const {
  const QString shown = text();
  if (!isEnabled() || shown.trimmed().isEmpty()) return QString();
  return (FieldLabel.isEmpty() ? shown : FieldLabel + " : " + shown) + suffix;
}

void THBZComboBox::LoadFromDataSet(THBZClientDataSet *dataSet) {
  Clear();
  if (dataSet) {
    if (!dataSet->Active()) dataSet->Open();
    for (dataSet->First(); !dataSet->Eof(); dataSet->Next())
      AddItemWithID(dataSet->FieldByName(QStringLiteral("designation")).AsString(),
                    dataSet->FieldByName(QStringLiteral("ID")).AsString());
  }
  // With NoChoiceAllowed the first item is the no-choice entry, so a fresh load filters nothing.
  if (count() > 0) setCurrentIndex(0);
}
