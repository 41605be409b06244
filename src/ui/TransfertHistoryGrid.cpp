/*
 * Shows the transfer history in a table, marks its rows by a verdict drawn from the whole history,
 * and explains the current row in a label. The model judges the entries when first asked after a
 * change. The grid keeps its current row and the dataset's in step both ways, with FSyncing
 * breaking the loop, and emits CurrentRowShown; the label answers by asking the grid for its text
 * and state. Without a dataset the grid has no model, and its queries return empty texts or the
 * Sent state.
 */
#include "ui/TransfertHistoryGrid.h"

#include "db/DataSetUtils.h"
#include "db/HBZClientDataSet.h"
#include "system/TextForms.h"
#include "ui/DataSetTableModel.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>

namespace {

// The history's rows with their state as colours and fonts: a failed transfer in bold dark
// red; a failure made good later, or told again by a newer attempt, in grey with a tip
// saying when.
class THistoryModel : public TDataSetTableModel {
public:
  // One row's verdict can depend on other rows, so a change anywhere makes the whole list stale.
  // The slots just set a flag, and several signals in a row cost one reading. Being connected
  // here, they run before those the grid connects to the same signals later, which therefore get
  // fresh verdicts.
  explicit THistoryModel(THBZClientDataSet *dataSet, QObject *parent) : TDataSetTableModel(dataSet, parent) {
    connect(this, &QAbstractItemModel::modelReset, this, [this] { FStale = true; });
    connect(this, &QAbstractItemModel::dataChanged, this, [this] { FStale = true; });
    connect(this, &QAbstractItemModel::rowsInserted, this, [this] { FStale = true; });
    connect(this, &QAbstractItemModel::rowsRemoved, this, [this] { FStale = true; });
  }

  // A row out of range, such as -1 for no current row, counts as Sent and so gets neither colour
  // nor title.
  THistoryState State(int row) const {
    Refresh();
    return row >= 0 && row < FVerdicts.size() ? FVerdicts[row].State : THistoryState::Sent;
  }

  QVariant data(const QModelIndex &index, int role) const override {
    using S = THistoryState;
    switch (role) {
    case Qt::ForegroundRole:
      switch (State(index.row())) {
      case S::Failed: return QBrush(QColor(170, 0, 0));
      case S::Resolved:
      case S::Retried: return QBrush(QColor(110, 110, 110));
      case S::Sent: break;
      }
      // An invalid value leaves the view its usual text colour.
      return QVariant();
    case Qt::FontRole:
      if (State(index.row()) == S::Failed) {
        QFont bold;
        bold.setBold(true);
        return bold;
      }
      return QVariant();
    case Qt::ToolTipRole: {
      // The whole error, however narrow its column: rich text, so that the tip wraps.
      const QString title = StateTitle(index.row());
      if (title.isEmpty()) return QVariant();
      // File errors may hold "<" or "&", which rich text would take for markup unless escaped.
      return QStringLiteral("<qt><b>") + title.toHtmlEscaped() + QStringLiteral("</b><br>") +
             ErrorText(index.row()).toHtmlEscaped() + QStringLiteral("</qt>");
    }
    default:
      return TDataSetTableModel::data(index, role);
    }
  }

  QString ErrorText(int row) const {
    Refresh();
    return row >= 0 && row < FEntries.size() ? FEntries[row].Erreur : QString();
  }

  // What the row says of its file: when and where a failure was made good, or which newer
  // row tells it now; empty for a row without error.
  QString StateTitle(int row) const {
    using S = THistoryState;
    // State refreshes both lists first, and answers Sent for a row out of range. Past the return
    // below, the row is therefore a valid index.
    const S state = State(row);
    const QString title = TTransfertHistoryGrid::StateText(state);
    if (state == S::Sent || state == S::Failed) return title;
    // By is a position in FEntries, whereas by.Id is the number the user sees in the "id" column.
    // It is read for Resolved and Retried rows alone, the two states that refer to another entry.
    const THistoryEntry &by = FEntries[FVerdicts[row].By];
    const QString when = by.When.isValid() ? QStringLiteral(" le ") + by.When.toString(QStringLiteral("dd/MM/yyyy")) +
                                                 QStringLiteral(" à ") + by.When.toString(QStringLiteral("HH:mm"))
                                           : QString();
    if (state == S::Resolved)
      return title + when + (by.Destination.isEmpty() ? QString() : QStringLiteral(" vers ") + by.Destination);
    // With by.Id 57 and no valid moment this reads "Nouvel envoi sans succès : voir la ligne 57".
    return title + when + QStringLiteral(" : voir la ligne ") + QString::number(by.Id);
  }

private:
  // The verdicts of every row; read again after any change.
  void Refresh() const {
    if (!FStale) return;
    // Cleared before the reading, so that a change signalled meanwhile sets it again instead of
    // being lost.
    FStale = false;
    THBZClientDataSet *ds = DataSet();
    // Model rows index both lists directly, so the entries have to come in the dataset's current
    // row order.
    FEntries = ds ? TTransfertHistory::Entries(*ds) : QVector<THistoryEntry>();
    FVerdicts = JudgeHistory(FEntries);
  }

  // Mutable because the const data() fills these lists on demand.
  mutable bool FStale = true;
  mutable QVector<THistoryEntry> FEntries;
  mutable QVector<THistoryVerdict> FVerdicts;
};

} // namespace

// The order here is the order on screen, and the widths are starting values that ArrangeColumns
// may enlarge. A dataset field missing from this list is hidden; a name the dataset lacks is
// passed over.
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

// The view gets its new model before the old one is deleted, so it never points to a destroyed
// model. A null dataset leaves the grid without a model.
void TTransfertHistoryGrid::SetDataSet(THBZClientDataSet *dataSet) {
  TDataSetTableModel *old = FModel;
  FModel = dataSet ? new THistoryModel(dataSet, this) : nullptr;
  setModel(FModel);
  delete old;
  if (FModel) {
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] { ArrangeColumns(); });
    connect(FModel, &TDataSetTableModel::CurrentRowChanged, this, [this](int row) { FollowDataSet(row); });
    // setModel makes a new selection model, so this connection must come after it and be made
    // again for each dataset.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current, const QModelIndex &) { FollowView(current); });
    ArrangeColumns();
  }
}

void TTransfertHistoryGrid::ArrangeColumns() {
  if (!FModel) return;
  QHeaderView *header = horizontalHeader();
  QVector<bool> shown(FModel->columnCount(), false);
  // Advances for fields found, so a missing one leaves no gap: without "repas", "filename" takes
  // position 2 instead of 3.
  int visual = 0;
  for (const TColumn &column : Columns()) {
    for (int logical = 0; logical < FModel->columnCount(); ++logical) {
      const QString name = FModel->headerData(logical, Qt::Horizontal).toString();
      if (name.compare(column.FieldName, Qt::CaseInsensitive) != 0) continue;
      // moveSection works on visual positions, which earlier moves have shifted; the current one
      // is asked for each time.
      header->moveSection(header->visualIndex(logical), visual++);
      int width = ReadableColumnWidth(*this, logical, column.Width);
      // A file name reads whole: two establishments' files differ only near their end.
      if (column.FieldName == QLatin1String("filename"))
        width = std::max(width, sizeHintForColumn(logical));
      header->resizeSection(logical, width);
      // Remembered as the floor for FitErrorColumn. Taking the stretched width instead would keep
      // the column from shrinking again with the window.
      if (column.FieldName == QLatin1String("erreur")) FErrorWidth = width;
      shown[logical] = true;
      break;
    }
  }
  // Must precede FitErrorColumn, which shares out the width among the columns left visible.
  for (int logical = 0; logical < shown.size(); ++logical) setColumnHidden(logical, !shown[logical]);
  FitErrorColumn();
  // A model reset clears the view's current index, so the dataset's row is shown again.
  FollowDataSet(FModel->CurrentRow());
}

void TTransfertHistoryGrid::resizeEvent(QResizeEvent *event) {
  QTableView::resizeEvent(event);
  FitErrorColumn();
}

// Gives the error column what the others leave. With a viewport of 800, others totalling 420 and a
// floor of 222 it gets 380; with a viewport of 500 only 80 would remain, so it keeps 222 and the
// table scrolls sideways.
void TTransfertHistoryGrid::FitErrorColumn() {
  if (!FModel || FErrorWidth <= 0) return;
  QHeaderView *header = horizontalHeader();
  int error = -1, others = 0;
  for (int logical = 0; logical < FModel->columnCount(); ++logical) {
    if (isColumnHidden(logical)) continue;
    if (FModel->headerData(logical, Qt::Horizontal).toString().compare(QLatin1String("erreur"), Qt::CaseInsensitive) == 0)
      error = logical;
    else
      others += header->sectionSize(logical);
  }
  if (error >= 0) header->resizeSection(error, std::max(FErrorWidth, viewport()->width() - others));
}

void TTransfertHistoryGrid::FollowDataSet(int row) {
  if (FSyncing || !FModel) return;
  // Moving the grid changes the view's current index, which calls FollowView; the flag keeps that
  // call from sending the row back to the dataset.
  FSyncing = true;
  MoveGridToRow(*this, *FModel, row, true);
  FSyncing = false;
  emit CurrentRowShown();
}

// Moving to another cell of the dataset's current row changes nothing and stops here.
void TTransfertHistoryGrid::FollowView(const QModelIndex &current) {
  if (FSyncing || !FModel || !current.isValid() || current.row() == FModel->CurrentRow()) return;
  // When the dataset does not take the move, the grid goes back to the row the dataset is on. The
  // signal may then come twice, which is harmless to a listener that just reads the row again.
  if (!FModel->SetCurrentRow(current.row())) FollowDataSet(FModel->CurrentRow());
  emit CurrentRowShown();
}

TTransfertHistoryGrid::TRowState TTransfertHistoryGrid::RowState(int row) const {
  // The cast holds because SetDataSet gives FModel either a THistoryModel or null; RowStateTitle
  // relies on this too.
  const auto *model = static_cast<const THistoryModel *>(FModel);
  return model ? model->State(row) : TRowState::Sent;
}

// The empty text for Sent is also what tells the model to show no tip.
QString TTransfertHistoryGrid::StateText(TRowState state) {
  switch (state) {
  case TRowState::Failed: return QStringLiteral("Fichier non envoyé");
  case TRowState::Resolved: return QStringLiteral("Fichier renvoyé avec succès");
  case TRowState::Retried: return QStringLiteral("Nouvel envoi sans succès");
  case TRowState::Sent: break;
  }
  return QString();
}

QString TTransfertHistoryGrid::RowStateTitle(int row) const {
  const auto *model = static_cast<const THistoryModel *>(FModel);
  return model ? model->StateTitle(row) : QString();
}

// Returns an empty text when the dataset is closed, has no current row or lacks one of the three
// fields. Otherwise it gives moment, file, verdict and error on one line. The fields come from the
// dataset's current record and the verdict from the model's current row, so both must designate
// the same row.
QString TTransfertHistoryGrid::CurrentRowDetail() const {
  THBZClientDataSet *ds = DataSet();
  if (!ds || !ds->Active()) return QString();
  // An empty grid alone does not tell whether the history was read: say it is empty.
  if (ds->IsEmpty()) return QStringLiteral("Historique vide : aucun fichier non envoyé, aucun fichier élèves enregistré");
  if (FModel->CurrentRow() < 0) return QString();
  const TField *moment = ds->FindField(QStringLiteral("date_heure"));
  const TField *file = ds->FindField(QStringLiteral("filename"));
  const TField *error = ds->FindField(QStringLiteral("erreur"));
  if (!moment || !file || !error) return QString();
  QString text = DateTimeToText(moment->AsDateTime()) + QStringLiteral(" — ") + file->AsString().trimmed();
  const TRowState state = CurrentRowState();
  if (state == TRowState::Sent) return text + QStringLiteral(" : aucune erreur");
  return text + QStringLiteral(" — ") + RowStateTitle(FModel->CurrentRow()) + QStringLiteral(" : ") +
         error->AsString().trimmed();
}

TTransfertHistoryGrid::TRowState TTransfertHistoryGrid::CurrentRowState() const {
  return FModel ? RowState(FModel->CurrentRow()) : TRowState::Sent;
}

void TTransfertHistoryGrid::TitleClick(int column) {
  THBZClientDataSet *dataSet = DataSet();
  if (!dataSet || !dataSet->Active() || column < 0 || column >= FModel->columnCount()) return;
  // The header reports a logical column, so the name found is right even though ArrangeColumns has
  // moved the sections.
  SortByColumn(*dataSet, FModel->headerData(column, Qt::Horizontal).toString());
}

TTransfertHistoryDetail::TTransfertHistoryDetail(TTransfertHistoryGrid *grid, QWidget *parent)
    : QLabel(parent), FGrid(grid) {
  setObjectName(QStringLiteral("LabelHistoryDetail"));
  setWordWrap(true);
  setTextFormat(Qt::PlainText);
  setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Two lines are kept for it, so that the grid does not jump from one row to the next.
  setMinimumHeight(2 * fontMetrics().lineSpacing() + 4);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  connect(grid, &TTransfertHistoryGrid::CurrentRowShown, this, &TTransfertHistoryDetail::Follow);
  // The grid may have announced its row before this label was connected, so the first text is
  // fetched directly.
  Follow();
}

void TTransfertHistoryDetail::Follow() {
  const QString text = FGrid ? FGrid->CurrentRowDetail() : QString();
  setText(text);
  const bool failed = FGrid && FGrid->CurrentRowState() == TTransfertHistoryGrid::TRowState::Failed;
  // The same red as the model's failed rows, QColor(170, 0, 0); change both together. An empty
  // sheet restores the normal colour when the next row is no failure.
  setStyleSheet(failed ? QStringLiteral("color: #aa0000;") : QString());
}
