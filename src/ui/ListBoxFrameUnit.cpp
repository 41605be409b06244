/*
 * Builds a frame from one check list and a row of two buttons, and hands the filter and loading
 * calls on to the list. The ticks live in the list alone, so the frame has no state to keep in
 * step with it.
 */
#include "ui/ListBoxFrameUnit.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TListBoxFrame::TListBoxFrame(QWidget *parent) : QFrame(parent) {
  setObjectName(QStringLiteral("ListBoxFrame"));
  ListBox = new THBZCheckListBoxTreeView(this);
  ListBox->setObjectName(QStringLiteral("ListBox"));
  // Marks the ids as numbers; the division dialog likewise passes false to HBZSqlId when it writes
  // them.
  ListBox->StringIdentifiers = false;

  // Qt's parent links own these widgets: the panel goes with the frame and the buttons go with the
  // panel, so nothing here is deleted by hand.
  PanelButtons = new QWidget(this);
  PanelButtons->setObjectName(QStringLiteral("Panel1"));
  ButtonSelectAll = new QPushButton(QStringLiteral("Tout sélectionner"), PanelButtons);
  ButtonSelectAll->setObjectName(QStringLiteral("ButtonSelectAll"));
  ButtonUnselectAll = new QPushButton(QStringLiteral("Ne rien sélectionner"), PanelButtons);
  ButtonUnselectAll->setObjectName(QStringLiteral("ButtonUnselectAll"));
  auto *buttons = new QHBoxLayout(PanelButtons);
  buttons->setContentsMargins(4, 4, 4, 4);
  buttons->addWidget(ButtonSelectAll);
  buttons->addWidget(ButtonUnselectAll);
  buttons->addStretch();

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The stretch of 1 gives extra height to the list, while the button panel keeps its own.
  layout->addWidget(ListBox, 1);
  layout->addWidget(PanelButtons);

  connect(ButtonSelectAll, &QPushButton::clicked, this, &TListBoxFrame::ButtonSelectAllClick);
  connect(ButtonUnselectAll, &QPushButton::clicked, this, &TListBoxFrame::ButtonUnselectAllClick);
}

QString TListBoxFrame::GetSQLCondition(bool withAnd) const { return ListBox->GetSQLCondition(withAnd); }

void TListBoxFrame::AddSQLCondition(QString &where) const { ListBox->AddSQLCondition(where); }

void TListBoxFrame::LoadFromDataSet(THBZClientDataSet *dataSet, bool withNone) {
  ListBox->LoadFromDataSet(dataSet, withNone);
}

QString TListBoxFrame::GetDescription(const QString &suffix) const { return ListBox->GetDescription(suffix); }

void TListBoxFrame::ButtonSelectAllClick() { ListBox->CheckAll(); }

void TListBoxFrame::ButtonUnselectAllClick() { ListBox->UnCheckAll(); }
