#pragma once
// The grid of the "Historiques" tab: the transfer history, read-only, in the columns and
// widths users know, ordered by a click on a column title. The row chosen in the grid is the
// dataset's current row (and the reverse). Failed transfers stand out; a failure made good
// afterwards, or told again by a newer row, does not.
#include "transfer/TransfertHistory.h"

#include <QLabel>
#include <QPointer>
#include <QTableView>
#include <QVector>

class THBZClientDataSet;
class TDataSetTableModel;

class TTransfertHistoryGrid : public QTableView {
  Q_OBJECT
public:
  struct TColumn {
    QString FieldName;
    int Width;
  };
  // The columns in the order shown, with their widths in pixels; titles are the field names
  // as the database returns them.
  static const QVector<TColumn> &Columns();

  // What a row says of its file (JudgeHistory): a failure still the last word on its
  // destination, made good since, or followed by a newer failed attempt.
  using TRowState = THistoryState;

  explicit TTransfertHistoryGrid(QWidget *parent = nullptr);

  // The dataset shown (nullptr: an empty grid). The grid follows its changes: rows added,
  // new orders, reopening.
  void SetDataSet(THBZClientDataSet *dataSet);
  THBZClientDataSet *DataSet() const;

  // A click on the title of a column (model column): orders the rows by its field,
  // ascending first, then each further click on it reverses the order.
  void TitleClick(int column);

  // The state of a grid row, and of the dataset's current row (Sent when there is none).
  TRowState RowState(int row) const;
  TRowState CurrentRowState() const;
  // What a state says of its file ("Fichier non envoyé", …); empty for Sent.
  static QString StateText(TRowState state);
  // The same for a grid row, with when and where a failure was made good ("Fichier renvoyé
  // avec succès le 03/01/2027 à 08:15 vers …") or the newer row that tells it.
  QString RowStateTitle(int row) const;
  // The current row in one line: date, file and, for a failure, the whole error text; for
  // a history read and empty, that it is empty.
  QString CurrentRowDetail() const;

signals:
  // The current row moved or was read again.
  void CurrentRowShown();

protected:
  void resizeEvent(QResizeEvent *event) override;

private:
  // Column order and widths, again after every reset of the model.
  void ArrangeColumns();
  // The error text takes the room the grid has beyond the other columns.
  void FitErrorColumn();
  void FollowDataSet(int row);
  void FollowView(const QModelIndex &current);

  TDataSetTableModel *FModel = nullptr;
  bool FSyncing = false;
  int FErrorWidth = 0;  // the error column's width before any fitting
};

// The line under the history grid: the chosen row's date, file and whole error text,
// word-wrapped, however narrow the error column is.
class TTransfertHistoryDetail : public QLabel {
  Q_OBJECT
public:
  TTransfertHistoryDetail(TTransfertHistoryGrid *grid, QWidget *parent = nullptr);

private:
  void Follow();
  QPointer<TTransfertHistoryGrid> FGrid;
};
