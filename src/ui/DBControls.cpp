#include "ui/DBControls.h"

#include "db/HBZClientDataSet.h"
#include "system/Errors.h"
#include "system/UserMessages.h"

#include <QHeaderView>
#include <QKeyEvent>

namespace {

// The grid's view of the dataset: the declared titles, masked columns never showing their
// value (nor letting the editor read it), read-only columns.
class TDBGridModel : public TDataSetTableModel {
public:
  TDBGridModel(THBZClientDataSet *dataSet, const QVector<TDBGrid::TColumn> &columns, QObject *parent)
      : TDataSetTableModel(dataSet, parent), FColumns(columns) {}

  QVariant data(const QModelIndex &index, int role) const override {
    // The mask is returned whatever the field holds, so an empty field looks the same as a filled
    // one.
    if (const TDBGrid::TColumn *column = ColumnAt(index.column());
        column && !column->Mask.isEmpty() && (role == Qt::DisplayRole || role == Qt::EditRole))
      return column->Mask;
    return TDataSetTableModel::data(index, role);
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
      if (const TDBGrid::TColumn *column = ColumnAt(section); column && !column->Title.isEmpty())
        return column->Title;
    return TDataSetTableModel::headerData(section, orientation, role);
  }

  Qt::ItemFlags flags(const QModelIndex &index) const override {
    Qt::ItemFlags f = TDataSetTableModel::flags(index);
    // A masked column must refuse editing even when not declared read-only: the editor would start
    // from the mask text and could store it as the value.
    if (const TDBGrid::TColumn *column = ColumnAt(index.column()); column && (column->ReadOnly || !column->Mask.isEmpty()))
      f &= ~Qt::ItemIsEditable;
    return f;
  }

private:
  // Matches a dataset field to its declared column by name, since the declaration may have another
  // order or leave fields out. Null means undeclared, and the callers then fall back on the base
  // model. The pointer leads into FColumns, which is not changed after construction.
  const TDBGrid::TColumn *ColumnAt(int section) const {
    if (!DataSet() || section < 0 || section >= DataSet()->FieldCount()) return nullptr;
    const QString &name = DataSet()->Fields(section).FieldName();
    for (const TDBGrid::TColumn &column : FColumns)
      if (column.FieldName.compare(name, Qt::CaseInsensitive) == 0) return &column;
    return nullptr;
  }

  QVector<TDBGrid::TColumn> FColumns;
};

// A record being inserted counts as being edited, so the callers do not ask for Edit() on top of
// an insert.
bool Editing(const THBZClientDataSet &ds) {
  return ds.State() == TDataSetState::Edit || ds.State() == TDataSetState::Insert;
}

} // namespace

// ---------------------------------------------------------------------------------------
TDBGrid::TDBGrid(QWidget *parent) : QTableView(parent) {
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  horizontalHeader()->setSectionsMovable(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
    // The press already moved the dataset; a refused move leaves it where it was.
    if (FModel && index.isValid() && FModel->CurrentRow() == index.row()) emit CellClick(index);
  });
}

THBZClientDataSet *TDBGrid::DataSet() const { return FModel ? FModel->DataSet() : nullptr; }

void TDBGrid::SetDataSet(THBZClientDataSet *dataSet, const QVector<TColumn> &columns) {
  // The old model is deleted only once the view has been given the new one, as the view would
  // otherwise still refer to it. setModel also creates a new selection model, which is why
  // currentChanged is connected after it, on every call.
  TDataSetTableModel *old = FModel;
  FColumns = columns;
  FModel = dataSet ? new TDBGridModel(dataSet, columns, this) : nullptr;
  if (FModel) FModel->SetEditable(FEditable);
  setModel(FModel);
  delete old;
  if (!FModel) return;
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] { ArrangeColumns(); });
  connect(FModel, &TDataSetTableModel::CurrentRowChanged, this, &TDBGrid::FollowDataSet);
  connect(FModel, &TDataSetTableModel::EditFailed, this, [](const QString &message) { ShowErrorMessage(message); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex &current, const QModelIndex &) { FollowView(current); });
  ArrangeColumns();
}

void TDBGrid::SetEditable(bool editable) {
  // Remembered so that SetDataSet can pass the setting on to a model created later.
  FEditable = editable;
  if (FModel) FModel->SetEditable(editable);
  setEditTriggers(editable ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                 QAbstractItemView::AnyKeyPressed
                           : QAbstractItemView::NoEditTriggers);
}

int TDBGrid::ColumnOfField(const QString &fieldName) const {
  THBZClientDataSet *ds = DataSet();
  if (!ds) return -1;
  for (int c = 0; c < ds->FieldCount(); ++c)
    if (ds->Fields(c).FieldName().compare(fieldName, Qt::CaseInsensitive) == 0) return c;
  return -1;
}

void TDBGrid::ArrangeColumns() {
  if (!FModel) return;
  QHeaderView *header = horizontalHeader();
  QVector<bool> shown(FModel->columnCount(), false);
  int visual = 0;
  for (const TColumn &column : FColumns) {
    const int logical = ColumnOfField(column.FieldName);
    if (logical < 0 || logical >= shown.size()) continue;
    header->moveSection(header->visualIndex(logical), visual++);
    header->resizeSection(logical, ReadableColumnWidth(*this, logical, column.Width));
    shown[logical] = true;
  }
  for (int logical = 0; logical < shown.size(); ++logical) setColumnHidden(logical, !shown[logical]);
  FNaturalWidths.clear();
  for (int logical = 0; logical < shown.size(); ++logical) FNaturalWidths << header->sectionSize(logical);
  FitColumns();
  FollowDataSet(FModel->CurrentRow());
}

void TDBGrid::SetFitToWidth(bool fit) {
  FFitToWidth = fit;
  FitColumns();
}

int TDBGrid::NaturalColumnsWidth() const {
  int total = 0;
  for (int logical = 0; logical < FNaturalWidths.size(); ++logical)
    if (!isColumnHidden(logical)) total += FNaturalWidths[logical];
  return total;
}

void TDBGrid::resizeEvent(QResizeEvent *event) {
  QTableView::resizeEvent(event);
  FitColumns();
}

void TDBGrid::FitColumns() {
  if (!FFitToWidth || !FModel || FNaturalWidths.size() != FModel->columnCount()) return;
  QHeaderView *header = horizontalHeader();
  const QFontMetrics metrics(header->font());
  // What each shown column can give up: its room beyond its title.
  QVector<int> floors(FNaturalWidths.size(), 0);
  int total = 0, slack = 0;
  for (int logical = 0; logical < FNaturalWidths.size(); ++logical) {
    if (isColumnHidden(logical)) continue;
    const QString title = FModel->headerData(logical, Qt::Horizontal).toString();
    floors[logical] = std::min(FNaturalWidths[logical], metrics.horizontalAdvance(title) + 16);
    total += FNaturalWidths[logical];
    slack += FNaturalWidths[logical] - floors[logical];
  }
  const int excess = std::min(slack, std::max(0, total - viewport()->width()));
  for (int logical = 0; logical < FNaturalWidths.size(); ++logical) {
    if (isColumnHidden(logical)) continue;
    const int own = FNaturalWidths[logical] - floors[logical];
    // Shared in proportion to what each can give; rounded up so that the sum is reached.
    const int cut = slack > 0 ? int((qint64(excess) * own + slack - 1) / slack) : 0;
    header->resizeSection(logical, FNaturalWidths[logical] - std::min(own, cut));
  }
}

void TDBGrid::FollowDataSet(int row) {
  if (FSyncing || !FModel) return;
  // Moving the grid's current cell fires currentChanged; the flag keeps FollowView from sending
  // that move back to the dataset.
  FSyncing = true;
  MoveGridToRow(*this, *FModel, row, false);
  FSyncing = false;
}

void TDBGrid::FollowView(const QModelIndex &current) {
  // Moving between cells of the same row stops here, so it neither moves the dataset nor ends the
  // edit of the row.
  if (FSyncing || !FModel || !current.isValid() || current.row() == FModel->CurrentRow()) return;
  // Leaving a row posts its pending edit; when the field refuses it the grid stays there.
  if (!FModel->SetCurrentRow(current.row())) FollowDataSet(FModel->CurrentRow());
}

// Runs a dataset action started by a key and shows its error, because Qt does not support
// exceptions leaving an event handler.
void TDBGrid::Act(const std::function<void()> &action) {
  try {
    action();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TDBGrid::keyPressEvent(QKeyEvent *event) {
  THBZClientDataSet *ds = DataSet();
  // While a cell editor is open these keys keep their usual meaning for the text in it.
  if (ds && ds->Active() && FEditable && state() != QAbstractItemView::EditingState) {
    if (event->key() == Qt::Key_Insert && event->modifiers() == Qt::NoModifier) {
      Act([ds] { ds->Insert(); });
      return;
    }
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::ControlModifier) {
      // An empty dataset still has something to delete while its first record is being inserted.
      // The key is consumed even when the user answers no.
      if ((!ds->IsEmpty() || ds->State() == TDataSetState::Insert) &&
          AskYesNo(QStringLiteral("Supprimer l'enregistrement ?"), false))
        Act([ds] { ds->Delete(); });
      return;
    }
    if (event->key() == Qt::Key_Escape && Editing(*ds)) {
      ds->Cancel();
      return;
    }
  }
  QTableView::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------
TDBEdit::TDBEdit(QWidget *parent) : QLineEdit(parent) {
  // textEdited is emitted for the user's typing but not for setText, so Refresh does not come back
  // through Typed.
  connect(this, &QLineEdit::textEdited, this, &TDBEdit::Typed);
  connect(this, &QLineEdit::editingFinished, this, [this] {
    try {
      UpdateRecord();
    } catch (const std::exception &e) {
      ShowErrorMessage(ErrorMessage(e));
    }
  });
}

void TDBEdit::SetDataField(THBZClientDataSet *dataSet, const QString &fieldName) {
  if (FDataSet) disconnect(FDataSet, nullptr, this, nullptr);
  FDataSet = dataSet;
  FFieldName = fieldName;
  if (dataSet) {
    connect(dataSet, &THBZClientDataSet::DataSetReset, this, &TDBEdit::Refresh);
    connect(dataSet, &THBZClientDataSet::CurrentRowChanged, this, &TDBEdit::Refresh);
    // A changed record goes through Follow, which spares a text still pending; a reset or a move
    // to another row goes straight to Refresh, which discards it.
    connect(dataSet, &THBZClientDataSet::RecordChanged, this, &TDBEdit::Follow);
  }
  Refresh();
}

void TDBEdit::Refresh() {
  // Starting the edit of the record resets it (an empty table inserts one): the text being
  // typed is what goes in.
  if (FTyping) return;
  FPending = false;
  QString text;
  bool enabled = false;
  if (FDataSet && FDataSet->Active()) {
    if (TField *field = FDataSet->FindField(FFieldName)) {
      enabled = true;
      // The edit cannot hold more than the field keeps.
      setMaxLength(field->Size() > 0 ? field->Size() : 32767);
      if (!FDataSet->IsEmpty() || FDataSet->State() == TDataSetState::Insert) text = field->AsString();
    }
  }
  setEnabled(enabled);
  // Setting an equal text would still send the cursor to the end, disturbing someone typing in the
  // middle.
  if (text != this->text()) setText(text);
}

void TDBEdit::Follow() {
  // The record changed elsewhere (the grid); a text being typed here stays.
  if (!FPending) Refresh();
}

// Puts each keystroke into the record, starting an edit if needed. FTyping covers just the call to
// Edit(), whose signals would otherwise bring back the old text; FPending stays set during the
// assignment, so Follow ignores the change it causes. If a field takes "-5" but not "-", the first
// key leaves the text pending and the second stores it and clears the flag.
void TDBEdit::Typed(const QString &text) {
  if (!FDataSet || !FDataSet->Active()) return;
  FPending = true;
  FTyping = true;
  try {
    if (!Editing(*FDataSet)) FDataSet->Edit();
    FTyping = false;
    FDataSet->FieldByName(FFieldName).SetAsString(text);
    FPending = false;
  } catch (const EConvertError &) {
    FTyping = false;
    // Kept until the record is written: refusing while typing would stop every keystroke.
  } catch (const std::exception &e) {
    // Both flags are cleared first: with FTyping set, Refresh would return at once and leave the
    // refused text, and with FPending set, losing focus to the message could make UpdateRecord try
    // it again.
    FTyping = false;
    FPending = false;
    ShowErrorMessage(ErrorMessage(e));
    Refresh();
  }
}

// Writes a text that Typed could not convert, and does nothing when none is pending. A failure
// leaves FPending set, so the next call tries again and the text is not lost.
void TDBEdit::UpdateRecord() {
  if (!FPending || !FDataSet || !FDataSet->Active()) return;
  if (!Editing(*FDataSet)) FDataSet->Edit();
  try {
    FDataSet->FieldByName(FFieldName).SetAsString(text());
  } catch (const std::exception &e) {
    // Without a caption the exception passes on with its own type; with one it becomes an
    // ETelvError naming the field.
    if (Caption.isEmpty()) throw;
    throw ETelvError(QStringLiteral("Champ ") + Caption + QStringLiteral(" : ") + ErrorMessage(e));
  }
  FPending = false;
}

// ---------------------------------------------------------------------------------------
TDBCheckBox::TDBCheckBox(const QString &caption, QWidget *parent) : QCheckBox(caption, parent) {
  // clicked is emitted for the user's action and not for setChecked, so showing a record never
  // writes to it.
  connect(this, &QCheckBox::clicked, this, &TDBCheckBox::Clicked);
}

void TDBCheckBox::SetDataField(THBZClientDataSet *dataSet, const QString &fieldName) {
  if (FDataSet) disconnect(FDataSet, nullptr, this, nullptr);
  FDataSet = dataSet;
  FFieldName = fieldName;
  if (dataSet) {
    connect(dataSet, &THBZClientDataSet::DataSetReset, this, &TDBCheckBox::Refresh);
    connect(dataSet, &THBZClientDataSet::CurrentRowChanged, this, &TDBCheckBox::Refresh);
    connect(dataSet, &THBZClientDataSet::RecordChanged, this, &TDBCheckBox::Refresh);
  }
  Refresh();
}

void TDBCheckBox::Refresh() {
  bool checked = false, enabled = false;
  if (FDataSet && FDataSet->Active()) {
    if (TField *field = FDataSet->FindField(FFieldName)) {
      enabled = true;
      if (!FDataSet->IsEmpty() || FDataSet->State() == TDataSetState::Insert)
        checked = !field->IsNull() && field->AsInteger() == ValueChecked;
    }
  }
  setEnabled(enabled);
  // setChecked would emit toggled, and a listener could take a move to another record for a user's
  // choice.
  const QSignalBlocker block(this);
  setChecked(checked);
}

void TDBCheckBox::Clicked(bool checked) {
  if (!FDataSet || !FDataSet->Active()) return;
  try {
    // Starting the edit may refresh the box to the stored value; the parameter still holds what
    // the user chose.
    if (!Editing(*FDataSet)) FDataSet->Edit();
    FDataSet->FieldByName(FFieldName).SetAsInteger(checked ? ValueChecked : ValueUnchecked);
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
    // Brings the box back to what the record holds, since the click had already changed it.
    Refresh();
  }
}
