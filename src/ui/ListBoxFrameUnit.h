#pragma once
// A check list of dataset rows with buttons to tick or untick every item; the division
// status dialog picks its divisions in it.
#include "ui/HBZCheckListBox.h"

#include <QFrame>

class QPushButton;
class THBZClientDataSet;

class TListBoxFrame : public QFrame {
  Q_OBJECT
public:
  explicit TListBoxFrame(QWidget *parent = nullptr);

  // Each passes straight to ListBox.
  virtual QString GetSQLCondition(bool withAnd) const;
  virtual void AddSQLCondition(QString &where) const;
  virtual void LoadFromDataSet(THBZClientDataSet *dataSet, bool withNone);
  virtual QString GetDescription(const QString &suffix) const;

  void ButtonSelectAllClick();
  void ButtonUnselectAllClick();

  THBZCheckListBoxTreeView *ListBox = nullptr;
  QWidget *PanelButtons = nullptr;
  QPushButton *ButtonSelectAll = nullptr;
  QPushButton *ButtonUnselectAll = nullptr;
};
