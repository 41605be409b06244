#include "ui/TransfertHistoryGrid.h"

#include "db/DataSetUtils.h"
#include "db/HBZClientDataSet.h"
#include "ui/DataSetTableModel.h"

#include <QHeaderView>

const QVector<TTransfertHistoryGrid::TColumn> &TTransfertHistoryGrid::Columns() {
  static const QVector<TColumn> columns = {
      {QStringLiteral("id"), 37},       {QStringLiteral("date_heure"), 71}, {QStringLiteral("repas"), 30},
      {QStringLiteral("filename"), 147}, {QStringLiteral("erreur"), 222},   {QStringLiteral("n_repas"), 48},
      {QStringLiteral("etabid"), 29},
  };
  return columns;
}

TTransfertHistoryGrid::TTransfertHistoryGrid(QWidget *parent) : QTableView(parent) {
  setObjectName(QStringLiteral("DBGrid_CDS_TELV_TRANSFERT_FTP"));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setShowGrid(true);
  verticalHeader()->setVisible(true);
  // The title click orders through the dataset, not through the view.
  setSortingEnabled(false);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSectionsMovable(false);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) { TitleClick(column); });
}

THBZClientDataSet *TTransfertHistoryGrid::DataSet() const { return FModel ? FModel->DataSet() : nullptr; }

void TTransfertHistoryGrid::SetDataSet(THBZClientDataSet *dataSet) {
  TDataSetTableModel *old = FModel;
  FModel = dataSet ? new TDataSetTableModel(dataSet, this) : nullptr;
  setModel(FModel);
  delete old;
  if (FModel) {
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] { ArrangeColumns(); });
    ArrangeColumns();
  }
}

void TTransfertHistoryGrid::ArrangeColumns() {
  if (!FModel) return;
  QHeaderView *header = horizontalHeader();
  QVector<bool> shown(FModel->columnCount(), false);
  int visual = 0;
  for (const TColumn &column : Columns()) {
    for (int logical = 0; logical < FModel->columnCount(); ++logical) {
      const QString name = FModel->headerData(logical, Qt::Horizontal).toString();
      if (name.compare(column.FieldName, Qt::CaseInsensitive) != 0) continue;
      header->moveSection(header->visualIndex(logical), visual++);
      header->resizeSection(logical, ReadableColumnWidth(*this, logical, column.Width));
      shown[logical] = true;
      break;
    }
  }
  for (int logical = 0; logical < shown.size(); ++logical) setColumnHidden(logical, !shown[logical]);
}

void TTransfertHistoryGrid::TitleClick(int column) {
  THBZClientDataSet *dataSet = DataSet();
  if (!dataSet || !dataSet->Active() || column < 0 || column >= FModel->columnCount()) return;
  SortByColumn(*dataSet, FModel->headerData(column, Qt::Horizontal).toString());
}
