#pragma once
// A grid's view of a client dataset: one row per visible record (and the record being
// inserted, at its place), one column per field titled with the field's name, cells showing
// the fields' display text. Optionally editable: a cell edit goes through Edit/Post.
#include <QAbstractTableModel>
#include <QPointer>

class THBZClientDataSet;

class TDataSetTableModel : public QAbstractTableModel {
  Q_OBJECT
public:
  explicit TDataSetTableModel(THBZClientDataSet *dataSet, QObject *parent = nullptr);
  THBZClientDataSet *DataSet() const { return FDataSet; }

  // Cells of data fields that are not read-only can be edited (off at creation).
  bool Editable() const { return FEditable; }
  void SetEditable(bool editable) { FEditable = editable; }

  // The grid row of the dataset's current record (the record being inserted while it is);
  // -1 when there is none.
  int CurrentRow() const;
  // Moves the dataset to a grid row, posting a pending edit as a grid leaving its row does.
  // False (and EditFailed) when the pending edit cannot be posted.
  bool SetCurrentRow(int row);

  int rowCount(const QModelIndex &parent = QModelIndex()) const override;
  int columnCount(const QModelIndex &parent = QModelIndex()) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex &index) const override;
  // Edits the record of the row: the row being edited or inserted keeps its state; any other
  // row is put in edit state, given the value and posted at once. A refused value leaves the
  // record as it was and is reported by EditFailed.
  bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

signals:
  void CurrentRowChanged(int row);
  void EditFailed(const QString &message);

private:
  int DataSetRows() const;
  int DataSetColumns() const;
  // The dataset's visible row shown on a grid row; -1 for the record being inserted.
  int RecordOfRow(int row) const;
  bool IsBufferRow(int row) const;
  void ResetFromDataSet();
  void RecordChanged(int record);
  void CurrentRecordChanged();

  QPointer<THBZClientDataSet> FDataSet;
  bool FEditable = false;
  // The shape last announced to views; views are told of every change before it counts.
  int FRows = 0;
  int FColumns = 0;
};

class QTableView;
// The width a grid column gets: its design width, widened until its title and, for numbers,
// dates and times, its values read whole at the view's font (texts keep the design width).
int ReadableColumnWidth(const QTableView &view, int logical, int designWidth);
// Puts a grid's current cell on the dataset's row (keeping the column while it is shown), or
// clears it for no row; selectRows selects the whole row instead of the cell.
void MoveGridToRow(QTableView &view, const TDataSetTableModel &model, int row, bool selectRows);
