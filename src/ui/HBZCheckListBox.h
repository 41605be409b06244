#pragma once
// The maker's check lists: ticked items with their ids kept beside them, a filter on one
// column written as an inclusion or an exclusion list, and a tree view summary.
#include "ui/HBZFilterControl.h"

#include <QListWidget>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>

class THBZClientDataSet;

class THBZCheckListBox : public QListWidget {
  Q_OBJECT
public:
  explicit THBZCheckListBox(QWidget *parent = nullptr);

  // Appends an item with its id.
  void AddItemWithID(const QString &text, const QString &id, bool checked);
  // Empties the items and their ids.
  void ClearItems();
  // The ids, parallel to the items.
  QStringList IDs() const;

  bool IsChecked(int index) const;
  void SetChecked(int index, bool checked);
  virtual void CheckAll();
  virtual void UnCheckAll();

  QStringList GetCheckedIDs() const;
  QStringList GetUncheckedIDs() const;
  QStringList GetCheckedTexts() const;
  QStringList GetUncheckedTexts() const;
  int CheckedCount() const;
  bool AllChecked() const;
  // True when every item, or no item, is ticked (the list then restricts nothing).
  bool AllOrNoneChecked() const;

signals:
  // A tick changed (by the user, or by CheckAll / UnCheckAll).
  void CheckChanged();

protected:
  // Called after a tick changed, once after CheckAll / UnCheckAll.
  virtual void ClickCheck();
  // Filling the list: no tick notification per item.
  bool FLoading = false;

private:
  void SetAll(bool checked);
  QStringList Collect(bool checked, bool ids) const;
};

class THBZDatasetCheckListBox : public THBZCheckListBox, public IHBZFilterControl {
  Q_OBJECT
public:
  explicit THBZDatasetCheckListBox(QWidget *parent = nullptr);

  QString Fieldname;
  QString FieldLabel;
  // A field of the dataset giving each item's tick; empty: every item is ticked.
  QString CheckFieldName;
  bool StringIdentifiers = false;
  // The text of the "none" entry; empty gives "Aucun".
  void SetNoneSelectionDesignation(const QString &text) { FNoneSelectionDesignation = text; }

  // The three ways to fill the list from the dataset's designation and ID fields; with
  // WithNone a ticked first entry with the id "-1" stands for a null column.
  // Reopens the dataset first.
  virtual void LoadFromDataSet(THBZClientDataSet *dataSet, bool withNone);
  // Reads the dataset as it is.
  virtual void LoadFromOpenDataSet(THBZClientDataSet *dataSet, bool withNone);
  // Reads the dataset as it is, ticks from the given field.
  virtual void LoadFromDataSetWithCheck(THBZClientDataSet *dataSet, const QString &checkFieldName,
                                        bool withNone);

  THBZClientDataSet *DataSet() const { return FDataSet; }
  bool WithNone() const { return FWithNone; }

  QString GetSQLCondition(bool withAnd) const override;
  QString GetDescription(const QString &suffix) const override;

protected:
  // Called at the end of every load.
  virtual void AfterLoad() {}

private:
  void Fill(THBZClientDataSet *dataSet, bool withNone);
  QString IdList(const QStringList &ids) const;

  QString FNoneSelectionDesignation;
  THBZClientDataSet *FDataSet = nullptr;
  bool FWithNone = false;
};

class THBZCheckListBoxTreeView : public THBZDatasetCheckListBox {
  Q_OBJECT
public:
  explicit THBZCheckListBoxTreeView(QWidget *parent = nullptr);

  // The tree that shows the ticked items under a node named FieldLabel (not owned).
  void SetTreeView(QTreeWidget *treeView);
  QTreeWidget *TreeView() const { return FTreeView; }
  void RefreshTreeView();

protected:
  void ClickCheck() override;
  void AfterLoad() override;

private:
  QPointer<QTreeWidget> FTreeView;
};
