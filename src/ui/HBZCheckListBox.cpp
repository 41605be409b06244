/*
 * Keeps tickable items with an id in each item's data, and turns the ticks into an SQL condition,
 * a description and a tree summary. The dataset loads all end in Fill, which clears the list, adds
 * the rows and calls AfterLoad. FLoading is shared by loads and bulk ticks: while it is set, item
 * changes do not reach ClickCheck, so a bulk change notifies once and a load not at all. Ticking
 * everything or nothing counts as no restriction and gives no condition, no description and no
 * tree node.
 */
#include "ui/HBZCheckListBox.h"

#include "db/HBZClientDataSet.h"

#include <QTreeWidget>

namespace {
constexpr int IdRole = Qt::UserRole;
}

// ---------------------------------------------------------------------------------------
THBZCheckListBox::THBZCheckListBox(QWidget *parent) : QListWidget(parent) {
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSortingEnabled(false);
  connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem *) {
    if (!FLoading) ClickCheck();
  });
}

void THBZCheckListBox::AddItemWithID(const QString &text, const QString &id, bool checked) {
  // The previous value is put back, not false, so that adding an item in the middle of Fill does
  // not end its loading state.
  const bool wasLoading = FLoading;
  FLoading = true;
  auto *item = new QListWidgetItem(text);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setData(IdRole, id);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  addItem(item);
  FLoading = wasLoading;
}

void THBZCheckListBox::ClearItems() { clear(); }

QStringList THBZCheckListBox::IDs() const {
  QStringList ids;
  for (int i = 0; i < count(); ++i) ids << item(i)->data(IdRole).toString();
  return ids;
}

bool THBZCheckListBox::IsChecked(int index) const {
  // item() gives null for an index out of range, which then reads as unticked.
  const QListWidgetItem *it = item(index);
  return it && it->checkState() == Qt::Checked;
}

void THBZCheckListBox::SetChecked(int index, bool checked) {
  if (QListWidgetItem *it = item(index)) it->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Silences the notification of each item, then sends a single one, even when no tick has changed.
void THBZCheckListBox::SetAll(bool checked) {
  FLoading = true;
  for (int i = 0; i < count(); ++i) item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  FLoading = false;
  ClickCheck();
}

void THBZCheckListBox::CheckAll() { SetAll(true); }

void THBZCheckListBox::UnCheckAll() { SetAll(false); }

void THBZCheckListBox::ClickCheck() { emit CheckChanged(); }

QStringList THBZCheckListBox::Collect(bool checked, bool ids) const {
  QStringList result;
  for (int i = 0; i < count(); ++i) {
    if (IsChecked(i) != checked) continue;
    result << (ids ? item(i)->data(IdRole).toString() : item(i)->text());
  }
  return result;
}

QStringList THBZCheckListBox::GetCheckedIDs() const { return Collect(true, true); }
QStringList THBZCheckListBox::GetUncheckedIDs() const { return Collect(false, true); }
QStringList THBZCheckListBox::GetCheckedTexts() const { return Collect(true, false); }
QStringList THBZCheckListBox::GetUncheckedTexts() const { return Collect(false, false); }

int THBZCheckListBox::CheckedCount() const {
  int n = 0;
  for (int i = 0; i < count(); ++i) n += IsChecked(i) ? 1 : 0;
  return n;
}

// An empty list counts as all checked, since 0 equals 0.
bool THBZCheckListBox::AllChecked() const { return CheckedCount() == count(); }

bool THBZCheckListBox::AllOrNoneChecked() const {
  const int n = CheckedCount();
  return n == 0 || n == count();
}

// ---------------------------------------------------------------------------------------
THBZDatasetCheckListBox::THBZDatasetCheckListBox(QWidget *parent) : THBZCheckListBox(parent) {}

void THBZDatasetCheckListBox::LoadFromDataSet(THBZClientDataSet *dataSet, bool withNone) {
  if (dataSet) {
    dataSet->Close();
    dataSet->Open();
  }
  Fill(dataSet, withNone);
}

void THBZDatasetCheckListBox::LoadFromOpenDataSet(THBZClientDataSet *dataSet, bool withNone) {
  Fill(dataSet, withNone);
}

void THBZDatasetCheckListBox::LoadFromDataSetWithCheck(THBZClientDataSet *dataSet,
                                                       const QString &checkFieldName, bool withNone) {
  // The field name stays set, so later loads through the other two methods take their ticks from
  // it too.
  CheckFieldName = checkFieldName;
  Fill(dataSet, withNone);
}

namespace {

// Gives a row's tick. In a numeric or text field only the value 1 ticks: 2, or the text "true",
// leaves the item unticked.
bool TickOf(const THBZClientDataSet &dataSet, const QString &checkFieldName) {
  if (checkFieldName.isEmpty()) return true;
  const TField &field = dataSet.FieldByName(checkFieldName);
  switch (field.DataType()) {
  case TFieldType::Boolean:
    return field.AsBoolean();
  case TFieldType::Smallint:
  case TFieldType::Integer:
  case TFieldType::Largeint:
    return !field.IsNull() && field.AsLargeInt() == 1;
  default:
    return field.AsString() == QStringLiteral("1");
  }
}

} // namespace

void THBZDatasetCheckListBox::Fill(THBZClientDataSet *dataSet, bool withNone) {
  FDataSet = dataSet;
  FWithNone = withNone;
  FLoading = true;
  ClearItems();
  setSortingEnabled(false);
  if (withNone) {
    // GetSQLCondition reads the tick of this entry at index 0, so it must be added before the rows
    // and the list must stay unsorted.
    AddItemWithID(FNoneSelectionDesignation.isEmpty() ? QStringLiteral("Aucun") : FNoneSelectionDesignation,
                  QStringLiteral("-1"), true);
  }
  if (dataSet) {
    try {
      for (dataSet->First(); !dataSet->Eof(); dataSet->Next()) {
        AddItemWithID(dataSet->FieldByName(QStringLiteral("designation")).AsString(),
                      dataSet->FieldByName(QStringLiteral("ID")).AsString(), TickOf(*dataSet, CheckFieldName));
      }
    } catch (...) {
      // The rows read before the failure stay in the list; notifications and the tree are put
      // right before the error goes on to the caller.
      FLoading = false;
      AfterLoad();
      throw;
    }
  }
  FLoading = false;
  AfterLoad();
}

QString THBZDatasetCheckListBox::IdList(const QStringList &ids) const {
  QStringList written;
  written.reserve(ids.size());
  for (const QString &id : ids) written << HBZSqlId(id, StringIdentifiers);
  return written.join(QLatin1Char(','));
}

QString THBZDatasetCheckListBox::GetSQLCondition(bool withAnd) const {
  if (AllOrNoneChecked()) return QString();
  const QString &f = Fieldname;
  const bool noneTicked = FWithNone && count() > 0 && IsChecked(0);
  const QStringList checkedIds = GetCheckedIDs();
  const QStringList uncheckedIds = GetUncheckedIDs();

  QString result;
  // Writes the shorter list once more than 20 items are ticked. With "none" and ids 1 to 30, all
  // ticked but 28 and 29, 29 ticks against 2 give "not in" over 28 and 29, plus "or is null".
  // Neither list can be empty here, because all-or-none has already returned.
  if (checkedIds.size() > 20 && checkedIds.size() > uncheckedIds.size()) {
    result = f + " not in (" + IdList(uncheckedIds) + ")";
    // SQL comparisons with null are never true, so null rows need their own test: "or" brings them
    // in when "none" is ticked.
    if (FWithNone) result += noneTicked ? " or " + f + " is null " : " and " + f + " is not null ";
  } else {
    result = f + " in (" + IdList(checkedIds) + ")";
    if (noneTicked) result += " or " + f + " is null";
  }
  // The parentheses keep the "or" inside this condition when it is joined to others with "and".
  result = " (" + result + ") ";
  return withAnd ? " and " + result : result;
}

QString THBZDatasetCheckListBox::GetDescription(const QString &suffix) const {
  if (AllOrNoneChecked()) return QString();
  return FieldLabel + " : " + GetCheckedTexts().join(QLatin1Char(',')) + suffix;
}

// ---------------------------------------------------------------------------------------
THBZCheckListBoxTreeView::THBZCheckListBoxTreeView(QWidget *parent) : THBZDatasetCheckListBox(parent) {}

void THBZCheckListBoxTreeView::SetTreeView(QTreeWidget *treeView) { FTreeView = treeView; }

void THBZCheckListBoxTreeView::ClickCheck() {
  // The tree is refreshed before the signal goes out, so receivers of CheckChanged find it up to
  // date.
  RefreshTreeView();
  THBZDatasetCheckListBox::ClickCheck();
}

void THBZCheckListBoxTreeView::AfterLoad() { RefreshTreeView(); }

void THBZCheckListBoxTreeView::RefreshTreeView() {
  if (!FTreeView) return;
  QTreeWidgetItem *node = nullptr;
  for (int i = 0; i < FTreeView->topLevelItemCount(); ++i) {
    // The node is found by its text alone, so FieldLabel must be set before the first load and be
    // unique among the lists sharing the tree.
    if (FTreeView->topLevelItem(i)->text(0) == FieldLabel) {
      node = FTreeView->topLevelItem(i);
      break;
    }
  }
  if (AllOrNoneChecked()) {
    // Deleting the item also takes it out of the tree; with no node found this does nothing.
    delete node;
    return;
  }
  if (!node) node = new QTreeWidgetItem(FTreeView, QStringList(FieldLabel));
  // takeChildren only detaches the old entries, so they are deleted here before the new ones are
  // added.
  qDeleteAll(node->takeChildren());
  QStringList texts = GetCheckedTexts();
  texts.sort(Qt::CaseInsensitive);
  for (const QString &text : texts) new QTreeWidgetItem(node, QStringList(text));
  FTreeView->collapseAll();
  node->setExpanded(true);
}
