#pragma once
// The grid of the "Historiques" tab: the transfer history, read-only, in the columns and
// widths users know, ordered by a click on a column title.
#include <QTableView>
#include <QVector>

class THBZClientDataSet;
class TDataSetTableModel;

class TTransfertHistoryGrid : public QTableView {
public:
  struct TColumn {
    QString FieldName;
    int Width;
  };
  // The columns in the order shown, with their widths in pixels; titles are the field names
  // as the database returns them.
  static const QVector<TColumn> &Columns();

  explicit TTransfertHistoryGrid(QWidget *parent = nullptr);

  // The dataset shown (nullptr: an empty grid). The grid follows its changes: rows added,
  // new orders, reopening.
  void SetDataSet(THBZClientDataSet *dataSet);
  THBZClientDataSet *DataSet() const;

  // A click on the title of a column (model column): orders the rows by its field,
  // ascending first, then each further click on it reverses the order.
  void TitleClick(int column);

private:
  // Column order and widths, again after every reset of the model.
  void ArrangeColumns();

  TDataSetTableModel *FModel = nullptr;
};
