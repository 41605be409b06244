/*
 * Presents a client dataset to Qt's views as a table and turns view requests back into dataset
 * moves and edits. Signals of the dataset come in through three private slots, which refresh the
 * cached shape or the changed cells and pass on the current row. In the other direction setData
 * and SetCurrentRow drive Edit, Post and bookmarks, and report exceptions by EditFailed instead of
 * letting them out. Grid rows and stored records differ by one below a pending insert, so a row
 * number is converted by RecordOfRow before stored records are read. Two free functions at the end
 * size columns and place a grid's current cell.
 */
#include "ui/DataSetTableModel.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>
#include <algorithm>

#include "db/HBZClientDataSet.h"
#include "system/Errors.h"

TDataSetTableModel::TDataSetTableModel(THBZClientDataSet *dataSet, QObject *parent)
    : QAbstractTableModel(parent), FDataSet(dataSet) {
  // Read before the null test: both helpers answer 0 for a missing dataset, so the model is then
  // simply empty.
  FRows = DataSetRows();
  FColumns = DataSetColumns();
  if (!dataSet) return;
  connect(dataSet, &THBZClientDataSet::DataSetReset, this, &TDataSetTableModel::ResetFromDataSet);
  connect(dataSet, &THBZClientDataSet::RecordChanged, this, &TDataSetTableModel::RecordChanged);
  connect(dataSet, &THBZClientDataSet::CurrentRowChanged, this, &TDataSetTableModel::CurrentRecordChanged);
  // Qt clears a QPointer before it emits destroyed, so the reset finds FDataSet null and announces
  // 0 rows and 0 columns.
  connect(dataSet, &QObject::destroyed, this, &TDataSetTableModel::ResetFromDataSet);
}

int TDataSetTableModel::DataSetRows() const {
  if (!FDataSet || !FDataSet->Active()) return 0;
  // The record being inserted is added to the count: 5 records and a pending insert give 6 rows.
  return FDataSet->RecordCount() + (FDataSet->PendingInsertRow() >= 0 ? 1 : 0);
}

int TDataSetTableModel::DataSetColumns() const { return FDataSet ? FDataSet->FieldCount() : 0; }

// With an insert pending at row 2, rows 0 and 1 are records 0 and 1, row 2 gives -1 and row 3 is
// record 2. FDataSet must not be null here.
int TDataSetTableModel::RecordOfRow(int row) const {
  int pending = FDataSet->PendingInsertRow();
  if (pending < 0 || row < pending) return row;
  return row == pending ? -1 : row - 1;
}

// Tells whether a row's values are taken from the dataset's fields, as for the record being edited
// or inserted, instead of from a stored record.
bool TDataSetTableModel::IsBufferRow(int row) const {
  switch (FDataSet->State()) {
  case TDataSetState::Insert:
    return row == FDataSet->PendingInsertRow();
  case TDataSetState::Edit:
    // RecNo counts from 1, records from 0.
    return RecordOfRow(row) == FDataSet->RecNo() - 1;
  default:
    return false;
  }
}

void TDataSetTableModel::ResetFromDataSet() {
  // The cached shape may change only between beginResetModel and endResetModel. Views drop their
  // current cell on a reset, so the current row is announced again afterwards.
  beginResetModel();
  FRows = DataSetRows();
  FColumns = DataSetColumns();
  endResetModel();
  emit CurrentRowChanged(CurrentRow());
}

void TDataSetTableModel::RecordChanged(int record) {
  // Added or removed rows are not announced singly: a different shape leads to a full reset, and
  // only an unchanged one to dataChanged.
  if (DataSetRows() != FRows || DataSetColumns() != FColumns) {
    ResetFromDataSet();
    return;
  }
  // While a record is inserted the dataset reports the grid row of that record itself.
  if (record < 0 || record >= FRows || FColumns == 0) return;
  emit dataChanged(index(record, 0), index(record, FColumns - 1));
}

void TDataSetTableModel::CurrentRecordChanged() { emit CurrentRowChanged(CurrentRow()); }

int TDataSetTableModel::CurrentRow() const {
  if (!FDataSet || !FDataSet->Active()) return -1;
  int pending = FDataSet->PendingInsertRow();
  // A pending insert comes before RecNo, as the inserted record has no record number of its own in
  // RecordOfRow's numbering.
  if (pending >= 0) return pending;
  return FDataSet->RecNo() - 1;
}

bool TDataSetTableModel::SetCurrentRow(int row) {
  if (!FDataSet || !FDataSet->Active() || row < 0 || row >= FRows) return false;
  int record = RecordOfRow(row);
  // Staying on the inserted or current record succeeds without Post, so an edit in progress goes
  // on. During an insert RecNo is not compared, and a move to any stored record goes through Post.
  if (record < 0 || (FDataSet->State() != TDataSetState::Insert && record == FDataSet->RecNo() - 1)) return true;
  try {
    // Taken before Post, while the number still fits the target: once an insert at row 2 is
    // posted, the old record 2 may have become record 3.
    int bookmark = FDataSet->BookmarkAt(record);
    FDataSet->Post();
    return FDataSet->GotoBookmark(bookmark);
  } catch (const std::exception &e) {
    emit EditFailed(ErrorMessage(e));
    return false;
  }
}

int TDataSetTableModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : FRows; }

int TDataSetTableModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : FColumns; }

QVariant TDataSetTableModel::data(const QModelIndex &index, int role) const {
  // The live field count is tested as well as the cached row count, since a view may ask before a
  // changed shape has been announced.
  if (!FDataSet || !index.isValid() || index.row() >= FRows || index.column() >= FDataSet->FieldCount())
    return QVariant();
  const TField &field = FDataSet->Fields(index.column());
  switch (role) {
  case Qt::DisplayRole:
  case Qt::EditRole: {
    bool display = role == Qt::DisplayRole;
    // Values typed but not posted exist only in the fields, so this row is read from them.
    if (IsBufferRow(index.row())) return display ? field.DisplayText() : field.AsString();
    int record = RecordOfRow(index.row());
    return display ? FDataSet->DisplayTextAt(record, index.column()) : FDataSet->TextAt(record, index.column());
  }
  case Qt::TextAlignmentRole:
    switch (field.DataType()) {
    case TFieldType::Smallint:
    case TFieldType::Integer:
    case TFieldType::Largeint:
    case TFieldType::Float:
    case TFieldType::Numeric:
      return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    default:
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
  default:
    return QVariant();
  }
}

QVariant TDataSetTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
    if (!FDataSet || section < 0 || section >= FColumns || section >= FDataSet->FieldCount()) return QVariant();
    return FDataSet->Fields(section).FieldName();
  }
  return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags TDataSetTableModel::flags(const QModelIndex &index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  if (!FEditable || !FDataSet || !index.isValid() || index.column() >= FDataSet->FieldCount()) return f;
  const TField &field = FDataSet->Fields(index.column());
  if (field.FieldKind() == TFieldKind::Data && !field.ReadOnly()) f |= Qt::ItemIsEditable;
  return f;
}

bool TDataSetTableModel::setData(const QModelIndex &index, const QVariant &value, int role) {
  // flags() leaves out the editable bit for a null dataset or an invalid index, so this test must
  // come before FDataSet is dereferenced.
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable) || index.row() >= FRows) return false;
  THBZClientDataSet &ds = *FDataSet;
  TField &field = ds.Fields(index.column());
  if (IsBufferRow(index.row())) {
    try {
      // The value stays in the open record and is not posted; a refusal leaves the dataset in its
      // Edit or Insert state.
      field.SetValue(value);
      return true;
    } catch (const std::exception &e) {
      emit EditFailed(ErrorMessage(e));
      return false;
    }
  }
  // Posts a pending edit of another row first. If that edit is refused, SetCurrentRow has already
  // emitted EditFailed and this row is not touched.
  if (!SetCurrentRow(index.row())) return false;
  try {
    ds.Edit();
    field.SetValue(value);
    ds.Post();
    return true;
  } catch (const std::exception &e) {
    // Ends the edit started above, so a refused value does not leave the row in editing.
    ds.Cancel();
    emit EditFailed(ErrorMessage(e));
    return false;
  }
}

int ReadableColumnWidth(const QTableView &view, int logical, int designWidth) {
  const QAbstractItemModel *model = view.model();
  if (!model) return designWidth;
  const QFontMetrics header(view.horizontalHeader()->font());
  // Room for the header's frame and sort indicator around the title.
  int width = std::max(designWidth, header.horizontalAdvance(model->headerData(logical, Qt::Horizontal).toString()) + 16);
  const auto *dataModel = qobject_cast<const TDataSetTableModel *>(model);
  if (!dataModel || !dataModel->DataSet() || logical >= dataModel->DataSet()->FieldCount()) return width;
  switch (dataModel->DataSet()->Fields(logical).DataType()) {
  case TFieldType::String:
  case TFieldType::Memo:
  case TFieldType::Blob:
  case TFieldType::Unknown:
    return width;
  case TFieldType::Date:
  case TFieldType::Time:
  case TFieldType::TimeStamp:
    // Dates and times are measured with a full sample text, so the column has room for a value
    // even while the grid is empty.
    width = std::max(width, view.fontMetrics().horizontalAdvance(QStringLiteral("00/00/0000 00:00:00")) + 12);
    break;
  default:
    break;
  }
  // The call goes through the base class because QTableView declares sizeHintForColumn protected.
  return std::max(width, static_cast<const QAbstractItemView &>(view).sizeHintForColumn(logical));
}

void MoveGridToRow(QTableView &view, const TDataSetTableModel &model, int row, bool selectRows) {
  const QModelIndex current = view.currentIndex();
  if (row < 0) {
    view.selectionModel()->clearCurrentIndex();
    return;
  }
  // Already on the row: returning here keeps the user's cell and selection.
  if (current.isValid() && current.row() == row) return;
  int column = current.isValid() ? current.column() : -1;
  // Without a usable column, the one in the first visual position is taken, wherever the user has
  // dragged it.
  if (column < 0 || view.isColumnHidden(column)) column = view.horizontalHeader()->logicalIndex(0);
  if (column < 0) return;
  QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
  if (selectRows) flags |= QItemSelectionModel::Rows;
  view.selectionModel()->setCurrentIndex(model.index(row, column), flags);
}
