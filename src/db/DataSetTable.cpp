// The client dataset as an in-memory table: loading rows, aggregates, the order and filter of
// the visible rows, navigation and editing.
#include "db/FieldValues.h"
#include "db/HBZClientDataSet.h"
#include "system/CodePage.h"
#include "system/TextForms.h"

#include <QSet>

#include <algorithm>

using namespace FieldValues;

// ---------------------------------------------------------------- aggregates

void THBZClientDataSet::AddSumAggregate(const QString &name, const QString &expression) {
  // The expression is split at each plus sign and the trimmed pieces become field names, so "A +
  // B" gives the terms A and B. The names are not looked up here but in AggregateValue, so an
  // aggregate can be declared before the fields exist.
  TAggregate aggregate;
  aggregate.Name = name;
  for (const QString &term : expression.split(QLatin1Char('+'))) {
    // An empty expression also ends here, since splitting it yields one empty piece. The throw
    // comes before FAggregates is touched, so an aggregate already stored under this name survives
    // a bad expression.
    if (term.trimmed().isEmpty())
      throw EDatabaseError("Expression d'agrégat incorrecte : " + expression);
    aggregate.Terms << term.trimmed();
  }
  // A name is held once whatever its case: a new definition replaces the old one and goes to the
  // end of the list.
  FAggregates.removeIf([&](const TAggregate &a) { return a.Name.compare(name, Qt::CaseInsensitive) == 0; });
  FAggregates << aggregate;
}

// With this form Terms stays empty and the function supplies one value per visible row. It reads
// the fields of the dataset it is given as if the cursor stood on that row.
void THBZClientDataSet::AddSumAggregate(const QString &name, std::function<QVariant(const THBZClientDataSet &)> term) {
  TAggregate aggregate;
  aggregate.Name = name;
  aggregate.Function = std::move(term);
  FAggregates.removeIf([&](const TAggregate &a) { return a.Name.compare(name, Qt::CaseInsensitive) == 0; });
  FAggregates << aggregate;
}

QStringList THBZClientDataSet::AggregateNames() const {
  QStringList names;
  for (const TAggregate &a : FAggregates) names << a.Name;
  return names;
}

// The sum is worked out afresh over FView at each call, so it follows the filter and the posted
// edits without any cache to invalidate. Values still in the edit buffer are not counted.
QVariant THBZClientDataSet::AggregateValue(const QString &name) const {
  const TAggregate *aggregate = nullptr;
  for (const TAggregate &a : FAggregates)
    if (a.Name.compare(name, Qt::CaseInsensitive) == 0) aggregate = &a;
  if (!aggregate) throw EDatabaseError("Agrégat '" + name + "' introuvable");
  if (!Active()) return QVariant();

  // Names are resolved once before the loop, so an unknown field raises even when no row is
  // visible.
  QVector<int> terms;
  for (const QString &term : aggregate->Terms) terms << FieldIndexOrRaise(term);

  // Both sums run side by side because the kind of result is known only at the end. Values 2 and 3
  // give the integer 5; values 2 and 0.5 give the double 2.5. As long as only integers are met,
  // the result does not pass through a double.
  qint64 intSum = 0;
  double floatSum = 0;
  bool any = false, isFloat = false;
  auto add = [&](const QVariant &v) {
    TValueKind kind = KindOf(v);
    if (kind == TValueKind::Int || kind == TValueKind::UInt || kind == TValueKind::Bool) {
      intSum += v.toLongLong();
      floatSum += v.toDouble();
    } else {
      isFloat = true;
      floatSum += v.toDouble();
    }
  };
  // The method is const for its callers, but FScratchRow has to move along the rows so that
  // CurrentValue reads the one being summed.
  auto *self = const_cast<THBZClientDataSet *>(this);
  for (int rowIndex : FView) {
    if (aggregate->Function) {
      self->FScratchRow = rowIndex;
      QVariant v;
      try {
        v = aggregate->Function(*this);
      } catch (...) {
        // Left set, FScratchRow would make later field reads return this row instead of the
        // current one, so it is reset before the exception goes on.
        self->FScratchRow = -1;
        throw;
      }
      self->FScratchRow = -1;
      if (v.isNull()) continue;
      add(v);
      any = true;
      continue;
    }
    // One null term leaves the whole row out, as a sum with a null is null in SQL: A = 10 with B
    // null adds nothing, not 10.
    bool hasNull = false;
    for (int f : terms) hasNull = hasNull || FRows.IsNull(rowIndex, f);
    if (hasNull) continue;
    for (int f : terms) add(FRows.Value(rowIndex, f));
    any = true;
  }
  // No contributing row gives null rather than 0, which AggregateText then shows as an empty text.
  if (!any) return QVariant();
  return isFloat ? QVariant(floatSum) : QVariant(intSum);
}

QString THBZClientDataSet::AggregateText(const QString &name) const {
  QVariant v = AggregateValue(name);
  if (v.isNull()) return QString();
  if (v.typeId() == QMetaType::Double) return FloatToText(v.toDouble());
  return QString::number(v.toLongLong());
}

// ---------------------------------------------------------------- buffers and state

QVariant THBZClientDataSet::CurrentValue(int field) const {
  // The sources are tried in a fixed order: the row being calculated, then the row being filtered
  // or summed, then whatever the state designates. The first two must win, because a filter or an
  // aggregate can run while FState still designates another row.
  if (FScratch) return (*FScratch)[field];
  if (FScratchRow >= 0) return FRows.Value(FScratchRow, field);
  switch (FState) {
  case TDataSetState::Edit:
  case TDataSetState::Insert:
    return FEditBuffer[field];
  case TDataSetState::Browse:
    // FCur is -1 on an empty view, so the bounds are tested before FView is indexed.
    if (FCur >= 0 && FCur < RecordCount()) return FRows.Value(FView[FCur], field);
    return QVariant();
  default:
    return QVariant();
  }
}

// Follows the same order of sources as CurrentValue; the two must change together, or a field
// could read as null while having a value.
bool THBZClientDataSet::CurrentIsNull(int field) const {
  if (FScratch) return (*FScratch)[field].isNull();
  if (FScratchRow >= 0) return FRows.IsNull(FScratchRow, field);
  switch (FState) {
  case TDataSetState::Edit:
  case TDataSetState::Insert:
    return FEditBuffer[field].isNull();
  case TDataSetState::Browse:
    return FCur < 0 || FCur >= RecordCount() || FRows.IsNull(FView[FCur], field);
  default:
    return true;
  }
}

// Gives the row that a field assignment goes to, or raises if none may be written. During
// OnCalcFields that is the scratch row and only calculated fields are accepted, so the handler
// cannot alter loaded data. ReadOnly is not tested in that case, which lets the handler fill a
// read-only calculated field.
TFbRow *THBZClientDataSet::WritableBuffer(const TField &field) {
  if (FState == TDataSetState::CalcFields) {
    if (field.FieldKind() != TFieldKind::Calculated)
      throw EDatabaseError("Le champ " + field.FieldName() + " ne peut pas être modifié");
    return FScratch;
  }
  if (FState != TDataSetState::Edit && FState != TDataSetState::Insert)
    throw EDatabaseError(QStringLiteral("L'ensemble de données n'est pas en mode édition ou insertion"));
  if (field.ReadOnly()) throw EDatabaseError("Le champ " + field.FieldName() + " ne peut pas être modifié");
  return &FEditBuffer;
}

void THBZClientDataSet::FieldChanged() {
  // Writes made by OnCalcFields come in the CalcFields state and stop here: they neither mark the
  // record as modified nor emit a signal.
  if (FState != TDataSetState::Edit && FState != TDataSetState::Insert) return;
  FModified = true;
  NotifyRecord(FState == TDataSetState::Insert ? FInsertPos : FCur);
}

void THBZClientDataSet::RequireActive(const char *operation) const {
  if (!Active())
    throw EDatabaseError(QStringLiteral("Opération impossible sur un ensemble de données fermé : ") +
                         QString::fromLatin1(operation));
}

void THBZClientDataSet::RequireClosed() const {
  if (Active()) throw EDatabaseError(QStringLiteral("Opération impossible sur un ensemble de données ouvert"));
}

// Ends a pending edit before the cursor, the order or the filter changes. FModified decides how: a
// touched record is posted, an untouched one is dropped, so Insert followed directly by Next
// stores no row. Post may raise, and the caller's operation then does not take place.
void THBZClientDataSet::CheckBrowseMode() {
  if (FState == TDataSetState::Edit || FState == TDataSetState::Insert) {
    if (FModified) Post();
    else Cancel();
  }
}

// While controls are disabled the signals are dropped, not queued; EnableControls makes up for
// them with a single reset.
void THBZClientDataSet::NotifyReset() {
  if (FDisableCount > 0) return;
  emit DataSetReset();
  emit CurrentRowChanged(FCur);
}

void THBZClientDataSet::NotifyRecord(int pos) {
  if (FDisableCount > 0 || pos < 0) return;
  emit RecordChanged(pos);
}

void THBZClientDataSet::DisableControls() { ++FDisableCount; }

// Calls nest: after two calls to DisableControls only the second EnableControls notifies. A
// surplus call is ignored, so the count cannot become negative.
void THBZClientDataSet::EnableControls() {
  if (FDisableCount == 0) return;
  if (--FDisableCount == 0) NotifyReset();
}

int THBZClientDataSet::PendingInsertRow() const { return FState == TDataSetState::Insert ? FInsertPos : -1; }

// ---------------------------------------------------------------- open / close

void THBZClientDataSet::Open() {
  if (Active()) return;
  if (!FConnection) throw EDatabaseError(QStringLiteral("Aucune connexion n'est associée à l'ensemble de données"));
  // The query runs outside the try block: if it fails, nothing has been loaded and there is
  // nothing to undo.
  TFbResult result = FConnection->Execute(FSQL);
  try {
    LoadResult(std::move(result));
    SetOpenState();
  } catch (...) {
    // A failure can come halfway, with fields already made from the columns or with a filter that
    // raised. ClearData removes the rows and those fields, so that a later Open starts afresh.
    FState = TDataSetState::Inactive;
    ClearData();
    NotifyReset();
    throw;
  }
  // The handler runs once the dataset is fully open; an exception from it reaches the caller but
  // does not close the dataset.
  if (AfterOpen) AfterOpen(*this);
}

void THBZClientDataSet::CreateDataSet() {
  // Closing first removes the fields made from an earlier query, so the test that follows sees the
  // declared fields alone.
  if (Active()) Close();
  if (FFields.empty()) throw EDatabaseError(QStringLiteral("Aucune définition de champ pour créer l'ensemble de données"));
  FRows = TFbRows(FieldTypes());
  FRowFlags.clear();
  FNatural.clear();
  SetOpenState();
  if (AfterOpen) AfterOpen(*this);
}

void THBZClientDataSet::SetOpenState() {
  FState = TDataSetState::Browse;
  FModified = false;
  try {
    // The order and the filter are applied for the first time here, so an unknown index name set
    // while closed raises at this point.
    RebuildView(-1);
  } catch (...) {
    FState = TDataSetState::Inactive;
    throw;
  }
  // The cursor stands on the first row, hence FBof. RebuildView has left FEof true only for an
  // empty view.
  FBof = true;
  NotifyReset();
}

void THBZClientDataSet::LoadResult(TFbResult &&result) {
  const int columns = result.Columns.size();
  bool declared = !FFields.empty();
  if (!declared) {
    // Field names must be unique without regard to case, since they are looked up that way. Three
    // columns named ID become ID, ID_1 and ID_2.
    QSet<QString> used;
    for (const TFbColumn &column : result.Columns) {
      QString name = column.Name;
      for (int n = 1; used.contains(name.toUpper()); ++n) name = column.Name + "_" + QString::number(n);
      used.insert(name.toUpper());
      auto field = std::unique_ptr<TField>(new TField(this, name, column.Type, column.Size, TFieldKind::Data));
      field->FOriginTable = column.Relation;
      field->FOriginField = column.Field;
      FFields.push_back(std::move(field));
    }
    Renumber();
    // The fetched rows are taken as they are: a second array of a million rows beside them
    // would add to the read's peak.
    FRows = std::move(result.Rows);
  } else {
    // Declared fields take their column by name and convert to their own type and width.
    QVector<int> source(FieldCount(), -1);
    // Marks the fields whose values can be copied without Convert; source holds each field's
    // column, or -1.
    QVector<bool> direct(FieldCount(), false);
    for (int f = 0; f < FieldCount(); ++f) {
      TField &field = *FFields[f];
      // Fields of other kinds keep the source -1, and their cells stay null as AppendNullRow made
      // them until the calculation further down.
      if (field.FKind != TFieldKind::Data) continue;
      // The search stops at the first match, so with duplicate column names the leftmost one feeds
      // the field.
      for (int c = 0; c < columns && source[f] < 0; ++c)
        if (result.Columns[c].Name.compare(field.FName, Qt::CaseInsensitive) == 0) source[f] = c;
      if (source[f] < 0)
        throw EDatabaseError("Champ '" + field.FName + "' introuvable dans le résultat de la requête");
      const TFbColumn &column = result.Columns[source[f]];
      field.FOriginTable = column.Relation;
      field.FOriginField = column.Field;
      // A direct copy needs the same type and, for a text field with a width, a column known to be
      // no wider. For a declared width of 20, a column of 10 is copied as it is, while one of 30
      // or of unknown size goes through Convert.
      direct[f] = column.Type == field.FType &&
                  !(field.FType == TFieldType::String && field.FSize > 0 && (column.Size <= 0 || column.Size > field.FSize));
    }
    FRows = TFbRows(FieldTypes());
    for (qsizetype r = 0; r < result.Rows.size(); ++r) {
      const qsizetype row = FRows.AppendNullRow();
      for (int f = 0; f < FieldCount(); ++f) {
        const int c = source[f];
        if (c < 0) continue;
        QByteArrayView bytes;
        // Text available as bytes is copied without being decoded into a QVariant and encoded
        // again for each cell.
        if (direct[f] && result.Rows.TextBytes(r, c, bytes)) FRows.SetTextBytes(row, f, bytes);
        else if (direct[f]) FRows.SetValue(row, f, result.Rows.Value(r, c));
        else FRows.SetValue(row, f, FFields[f]->Convert(result.Rows.Value(r, c)));
      }
    }
  }
  result.Rows.clear();
  // Flags are indexed by row number in FRows, and FNatural lists these numbers in loaded order. A
  // row keeps its number until the rows are dropped: the view, the bookmarks, the originals and
  // the change log all rely on it.
  FRowFlags.assign(FRows.size(), RowUnchanged);
  FNatural.resize(FRows.size());
  for (size_t i = 0; i < FNatural.size(); ++i) FNatural[i] = static_cast<int>(i);
  bool hasCalc = std::any_of(FFields.begin(), FFields.end(),
                             [](const auto &f) { return f->FKind == TFieldKind::Calculated; });
  // Calculated values are stored in the rows at load time and again in Post, not worked out at
  // each read. The handler works on a copy, which is then written back.
  if (hasCalc && OnCalcFields)
    for (qsizetype r = 0; r < FRows.size(); ++r) {
      TFbRow row = FRows.at(r);
      CalculateRow(row);
      FRows.SetRow(r, row);
    }
}

QVector<TFieldType> THBZClientDataSet::FieldTypes() const {
  QVector<TFieldType> types;
  for (const auto &field : FFields) types << field->FType;
  return types;
}

// Runs OnCalcFields with FScratch pointing at the caller's row, so that field reads and writes
// both land there. The pointer must be cleared on both ways out, since the row is a local variable
// of the caller. The state is restored too, because Post calls this in the middle of an edit.
void THBZClientDataSet::CalculateRow(TFbRow &row) {
  TDataSetState saved = FState;
  FScratch = &row;
  FState = TDataSetState::CalcFields;
  try {
    OnCalcFields(*this);
  } catch (...) {
    FScratch = nullptr;
    FState = saved;
    throw;
  }
  FScratch = nullptr;
  FState = saved;
}

// A pending edit is discarded, not posted. The state becomes Inactive before the signals go out,
// so listeners already find the dataset closed.
void THBZClientDataSet::Close() {
  if (!Active()) return;
  FState = TDataSetState::Inactive;
  ClearData();
  NotifyReset();
  if (AfterClose) AfterClose(*this);
}

// Clears the rows along with everything that refers to them by number. The change log goes as
// well, so rows removed this way are not recorded as deletions.
void THBZClientDataSet::DropRows() {
  FRows.clear();
  FRowFlags.clear();
  FOriginals.clear();
  FChangeLog.clear();
  FNatural.clear();
  FView.clear();
  FCur = -1;
  FBof = FEof = true;
}

void THBZClientDataSet::ClearData() {
  FModified = false;
  FEditBuffer.clear();
  FEditRow = FInsertPos = -1;
  DropRows();
  // Closing gives the row memory back, which EmptyDataSet does not do.
  FRows.shrink_to_fit();
  // Fields made from the result columns go with the rows; declared ones stay.
  bool removed = false;
  for (auto it = FFields.begin(); it != FFields.end();) {
    if (!(*it)->FPersistent) {
      it = FFields.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  if (removed) Renumber();
}

void THBZClientDataSet::EmptyDataSet() {
  RequireActive("EmptyDataSet");
  // Cancel rather than Post, as the record would be thrown away with the others.
  if (FState != TDataSetState::Browse) Cancel();
  DropRows();
  NotifyReset();
}

// ---------------------------------------------------------------- order, filter, view

std::vector<THBZClientDataSet::TSortKey> THBZClientDataSet::SortKeys() const {
  // A named index takes precedence over the list of field names. No key at all is valid and means
  // the loaded order.
  std::vector<TSortKey> keys;
  if (!FIndexName.isEmpty()) {
    const TIndexDef *def = nullptr;
    for (const TIndexDef &d : FIndexDefs)
      if (d.Name.compare(FIndexName, Qt::CaseInsensitive) == 0) def = &d;
    if (!def) throw EDatabaseError("Index '" + FIndexName + "' introuvable");
    // The index options apply to all its fields, the two lists to single ones. With fields A and B
    // and B listed in DescFields, A sorts ascending and B descending.
    QStringList desc = SplitNames(def->DescFields), caseIns = SplitNames(def->CaseInsFields);
    for (const QString &name : SplitNames(def->Fields)) {
      TSortKey key{FieldIndexOrRaise(name), def->Options.testFlag(TIndexOption::Descending) || ContainsName(desc, name),
                   def->Options.testFlag(TIndexOption::CaseInsensitive) || ContainsName(caseIns, name)};
      keys.push_back(key);
    }
  } else {
    for (const QString &name : SplitNames(FIndexFieldNames)) keys.push_back(TSortKey{FieldIndexOrRaise(name), false, false});
  }
  return keys;
}

// Evaluates the predicate with field reads redirected to the given row, so the cursor does not
// move. The callers check that a predicate is set.
bool THBZClientDataSet::PassesFilter(int rowIndex) const {
  auto *self = const_cast<THBZClientDataSet *>(this);
  self->FScratchRow = rowIndex;
  bool pass = false;
  try {
    pass = FOnFilterRecord(*this);
  } catch (...) {
    self->FScratchRow = -1;
    throw;
  }
  self->FScratchRow = -1;
  return pass;
}

namespace {

// One sort key's values laid out by position, so that the comparisons of a large sort read
// contiguous memory instead of every row's own block. A text is kept as the rank of its value
// among the column's distinct values (texts that compare equal share a rank): the columns
// sorted on hold few distinct texts, and the sort then compares numbers.
struct TSortColumn {
  TOrderKind Kind = TOrderKind::Number;
  // Not applied by Compare: SortView reverses the result.
  bool Descending = false;
  Qt::CaseSensitivity Case = Qt::CaseSensitive;
  // A null also puts a placeholder into the value vector, so that one position designates the same
  // row in both.
  std::vector<char> Null;
  std::vector<qint64> Numbers;  // numbers, or the texts' ids, then their ranks
  std::vector<double> Reals;
  std::vector<QByteArray> Blobs;
  QHash<QString, qint64> TextIds;
  QStringList DistinctTexts;

  // The calls come in a fixed order: Reserve sets Kind, on which the others depend, then Add runs
  // once per row in view order, then Rank, and only then Compare.
  void Reserve(TFieldType type, size_t count) {
    Kind = OrderKindOf(type);
    switch (Kind) {
    case TOrderKind::Real: Reals.reserve(count); break;
    case TOrderKind::Bytes: Blobs.reserve(count); break;
    case TOrderKind::Number:
    case TOrderKind::Text: Numbers.reserve(count); break;
    }
    Null.reserve(count);
  }
  void Add(TFieldType type, const QVariant &v) {
    Null.push_back(v.isNull() ? 1 : 0);
    switch (Kind) {
    case TOrderKind::Real: Reals.push_back(v.toDouble()); break;
    case TOrderKind::Bytes: Blobs.push_back(v.toByteArray()); break;
    case TOrderKind::Text: {
      // A null is entered as an empty text only to keep the positions aligned; Compare decides on
      // Null before looking at its rank.
      const QString text = v.isNull() ? QString() : v.toString();
      auto it = TextIds.constFind(text);
      if (it == TextIds.constEnd()) {
        it = TextIds.insert(text, DistinctTexts.size());
        DistinctTexts << text;
      }
      Numbers.push_back(*it);
      break;
    }
    case TOrderKind::Number: Numbers.push_back(OrderNumber(v, type)); break;
    }
  }
  // Every value added: each text's id becomes its rank.
  void Rank() {
    // Other kinds are already comparable as stored.
    if (Kind != TOrderKind::Text) return;
    std::vector<qint64> byText(size_t(DistinctTexts.size()));
    for (size_t i = 0; i < byText.size(); ++i) byText[i] = qint64(i);
    auto compare = [&](qint64 a, qint64 b) { return QString::compare(DistinctTexts[a], DistinctTexts[b], Case); };
    std::sort(byText.begin(), byText.end(), [&](qint64 a, qint64 b) { return compare(a, b) < 0; });
    // Texts that compare equal take the rank of the first of them. For "b", "A" and "a" without
    // case, the sorted order puts both forms of a first with rank 0, and "b" gets 2. The gap is
    // harmless, as only the order of ranks counts.
    std::vector<qint64> rank(byText.size());
    for (size_t i = 0; i < byText.size(); ++i)
      rank[size_t(byText[i])] = i > 0 && compare(byText[i - 1], byText[i]) == 0 ? rank[size_t(byText[i - 1])] : qint64(i);
    for (qint64 &n : Numbers) n = rank[size_t(n)];
    // The numbers now hold ranks, so the texts are no longer needed during the sort.
    TextIds.clear();
    DistinctTexts.clear();
  }
  int Compare(int a, int b) const {
    // Two nulls are equal and a null comes before any value. A descending key reverses this too,
    // which puts the nulls last.
    if (Null[a] || Null[b]) return Null[a] == Null[b] ? 0 : (Null[a] ? -1 : 1);
    auto cmp = [](const auto &x, const auto &y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (Kind) {
    case TOrderKind::Real: return cmp(Reals[a], Reals[b]);
    case TOrderKind::Bytes: return cmp(Blobs[a], Blobs[b]);
    case TOrderKind::Text:
    case TOrderKind::Number: break;
    }
    return cmp(Numbers[a], Numbers[b]);
  }
};

} // namespace

void THBZClientDataSet::SortView() {
  // Works on the rows already in FView, so the filter must have been applied first.
  std::vector<TSortKey> keys = SortKeys();
  if (keys.empty() || FView.size() < 2) return;
  const size_t count = FView.size();
  std::vector<TSortColumn> columns(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    const TFieldType type = FFields[keys[k].Field]->FType;
    TSortColumn &column = columns[k];
    column.Descending = keys[k].Descending;
    column.Case = keys[k].CaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive;
    column.Reserve(type, count);
    for (int row : FView) column.Add(type, FRows.Value(row, keys[k].Field));
    column.Rank();
  }
  std::vector<int> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = static_cast<int>(i);
  // Later keys are read only when the earlier ones tie. Where all tie, the stable sort keeps the
  // order FView had, which is the loaded order because RebuildView has just filled it from
  // FNatural.
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    for (const TSortColumn &column : columns) {
      int c = column.Compare(a, b);
      if (c != 0) return column.Descending ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<int> view(count);
  // The sort moved positions, not row numbers, and they are translated back here: order 2, 0, 1
  // over the view 7, 4, 9 gives 9, 7, 4.
  for (size_t i = 0; i < count; ++i) view[i] = FView[order[i]];
  FView = std::move(view);
}

// keepRow is a row number, not a view position; -1 puts the cursor on the first row. Nothing is
// notified here, so callers emit the reset once their own state is settled.
void THBZClientDataSet::RebuildView(int keepRow) {
  if (FFiltered && FOnFilterRecord) {
    // The result is built aside, so a predicate that raises leaves FView as it was.
    std::vector<int> view;
    view.reserve(FNatural.size());
    for (int row : FNatural)
      if (PassesFilter(row)) view.push_back(row);
    FView = std::move(view);
  } else {
    FView = FNatural;
  }
  SortView();
  // The kept row may have been filtered out, in which case the cursor falls back to the first row,
  // or to -1 on an empty view.
  int pos = keepRow >= 0 ? ViewPosOfRow(keepRow) : -1;
  if (pos < 0) pos = FView.empty() ? -1 : 0;
  FCur = pos;
  FBof = FView.empty();
  FEof = FView.empty();
}

// Must order rows exactly as TSortColumn does, since PlaceInView searches with it in a view that
// SortView sorted. A change to nulls, case or direction in one has to be made in the other.
int THBZClientDataSet::CompareByKeys(int a, int b, const std::vector<TSortKey> &keys) const {
  for (const TSortKey &key : keys) {
    const int c = CompareValues(FRows.Value(a, key.Field), FRows.Value(b, key.Field), FFields[key.Field]->FType,
                                key.CaseInsensitive);
    if (c != 0) return key.Descending ? -c : c;
  }
  return 0;
}

// Puts one row in its place without sorting the whole view again. The row must already be in
// FNatural and must not be in FView, which has to be sorted by the current keys.
void THBZClientDataSet::PlaceInView(int rowIndex) {
  int pos = -1;
  if (!(FFiltered && FOnFilterRecord) || PassesFilter(rowIndex)) {
    const std::vector<TSortKey> keys = SortKeys();
    // lo and hi bound the rows with equal keys: placing 20 among 10, 20, 20, 30 gives positions 1
    // and 3. With a filter but no sort keys all rows are equal, and the range is the whole view.
    auto lo = std::lower_bound(FView.begin(), FView.end(), rowIndex,
                               [&](int v, int) { return CompareByKeys(v, rowIndex, keys) < 0; });
    auto hi = std::upper_bound(lo, FView.end(), rowIndex,
                               [&](int, int v) { return CompareByKeys(rowIndex, v, keys) < 0; });
    auto at = hi;
    // Rows of equal keys keep the loaded order (the sort is stable); a row added at the end
    // of it follows them all.
    if (lo != hi && FNatural.back() != rowIndex) {
      // Sized by FRows because row numbers run up to its size, while FNatural no longer holds the
      // deleted rows.
      std::vector<int> rank(FRows.size());
      for (size_t i = 0; i < FNatural.size(); ++i) rank[FNatural[i]] = static_cast<int>(i);
      // Rows between lo and hi already follow the loaded order, so a binary search on rank finds
      // the place. If the loaded order is 5, 8, 3 and row 8 returns among its equals 5 and 3, it
      // goes between them.
      at = std::partition_point(lo, hi, [&](int v) { return rank[v] < rank[rowIndex]; });
    }
    pos = static_cast<int>(at - FView.begin());
    FView.insert(at, rowIndex);
  }
  // A row that the filter rejects is stored but not shown, and the cursor goes to the first
  // visible row.
  FCur = pos >= 0 ? pos : (FView.empty() ? -1 : 0);
  FBof = FView.empty();
  FEof = FView.empty();
}

int THBZClientDataSet::ViewPosOfRow(int rowIndex) const {
  auto it = std::find(FView.begin(), FView.end(), rowIndex);
  return it == FView.end() ? -1 : static_cast<int>(it - FView.begin());
}

void THBZClientDataSet::AddIndex(const QString &name, const QString &fields, TIndexOptions options,
                                 const QString &descFields, const QString &caseInsFields) {
  // Only the name is checked here; the field names are resolved when the index is used.
  if (FindIndexDef(name)) throw EDatabaseError("L'index '" + name + "' existe déjà");
  FIndexDefs << TIndexDef{name, fields, options, descFields, caseInsFields};
}

// The pointer leads into FIndexDefs, so it must not be kept across a call that adds or clears
// definitions.
TIndexDef *THBZClientDataSet::FindIndexDef(const QString &name) {
  for (TIndexDef &d : FIndexDefs)
    if (d.Name.compare(name, Qt::CaseInsensitive) == 0) return &d;
  return nullptr;
}

void THBZClientDataSet::ClearIndexDefs() {
  FIndexDefs.clear();
  if (!FIndexName.isEmpty()) SetIndexName(QString());
}

// The two ways of ordering exclude each other: SetOrder receives an empty value for the other one
// and so clears it.
void THBZClientDataSet::SetIndexName(const QString &name) { SetOrder(name, QString()); }

void THBZClientDataSet::SetIndexFieldNames(const QString &fields) { SetOrder(QString(), fields); }

void THBZClientDataSet::SetOrder(const QString &indexName, const QString &fieldNames) {
  // A pending edit is posted first, while the old order is still in force.
  CheckBrowseMode();
  QString oldName = FIndexName, oldFields = FIndexFieldNames;
  FIndexName = indexName;
  FIndexFieldNames = fieldNames;
  // On a closed dataset the names are stored unchecked and resolved at opening.
  if (!Active()) return;
  try {
    // A trial run whose result is discarded: an unknown index or field raises before the view is
    // touched, and the old order is put back.
    SortKeys();
  } catch (...) {
    FIndexName = oldName;
    FIndexFieldNames = oldFields;
    throw;
  }
  // The cursor stays on the same record, whose position may change, whereas a change of filter
  // goes back to the first row.
  RebuildView(FCur >= 0 ? FView[FCur] : -1);
  NotifyReset();
}

void THBZClientDataSet::SetFiltered(bool filtered) {
  CheckBrowseMode();
  FFiltered = filtered;
  if (!Active()) return;
  RebuildView(-1);
  NotifyReset();
}

void THBZClientDataSet::SetOnFilterRecord(std::function<bool(const THBZClientDataSet &)> predicate) {
  CheckBrowseMode();
  FOnFilterRecord = std::move(predicate);
  // With filtering off, the predicate is only kept until SetFiltered turns it on.
  if (!Active() || !FFiltered) return;
  RebuildView(-1);
  NotifyReset();
}

// ---------------------------------------------------------------- navigation

void THBZClientDataSet::SetCursor(int pos, bool notify) {
  // AfterScroll runs even while controls are disabled; only the signal is held back. Nothing
  // happens if the position is unchanged. FBof and FEof are left to the callers, which set them
  // after the move.
  int old = FCur;
  FCur = pos;
  if (notify && old != pos) {
    if (FDisableCount == 0) emit CurrentRowChanged(pos);
    if (AfterScroll) AfterScroll(*this);
  }
}

void THBZClientDataSet::First() {
  RequireActive("First");
  CheckBrowseMode();
  SetCursor(IsEmpty() ? -1 : 0);
  FBof = true;
  FEof = IsEmpty();
}

void THBZClientDataSet::Last() {
  RequireActive("Last");
  CheckBrowseMode();
  // On an empty view this gives -1, the position that stands for no row.
  SetCursor(RecordCount() - 1);
  FEof = true;
  FBof = IsEmpty();
}

void THBZClientDataSet::Next() {
  RequireActive("Next");
  CheckBrowseMode();
  // Arriving on the last row does not set FEof; only a further call from there does. With three
  // rows, two calls reach the third and the next one sets FEof, so a loop that runs until the end
  // also handles the last row.
  if (FCur + 1 < RecordCount()) {
    SetCursor(FCur + 1);
    FBof = FEof = false;
  } else {
    FEof = true;
  }
}

void THBZClientDataSet::Prior() {
  RequireActive("Prior");
  CheckBrowseMode();
  // Mirrors Next: FBof is set by a call made from the first row, not by reaching it.
  if (FCur > 0) {
    SetCursor(FCur - 1);
    FBof = FEof = false;
  } else {
    FBof = true;
  }
}

int THBZClientDataSet::MoveBy(int distance) {
  RequireActive("MoveBy");
  CheckBrowseMode();
  if (IsEmpty()) return 0;
  // The move is cut at the ends and the distance really covered is returned. From position 7 of 10
  // rows, a distance of 5 is cut to position 9, returns 2 and sets FEof because 2 differs from 5.
  int target = std::clamp(FCur + distance, 0, RecordCount() - 1);
  int moved = target - FCur;
  SetCursor(target);
  FBof = distance < 0 && moved != distance;
  FEof = distance > 0 && moved != distance;
  return moved;
}

// Record numbers start at 1; 0 means that there is no current record.
int THBZClientDataSet::RecNo() const { return Active() && FCur >= 0 ? FCur + 1 : 0; }

void THBZClientDataSet::SetRecNo(int recNo) {
  RequireActive("RecNo");
  CheckBrowseMode();
  if (recNo < 1 || recNo > RecordCount()) throw EDatabaseError("Numéro d'enregistrement " + QString::number(recNo) + " hors limites");
  SetCursor(recNo - 1);
  FBof = FEof = false;
}

// Expects as many values as fields, which Locate checks beforehand. Text is compared with case.
bool THBZClientDataSet::RowMatches(int rowIndex, const QVector<int> &fields, const QVariantList &values) const {
  for (int i = 0; i < fields.size(); ++i)
    if (CompareValues(FRows.Value(rowIndex, fields[i]), values[i], FFields[fields[i]]->FType, false) != 0) return false;
  return true;
}

bool THBZClientDataSet::Locate(const QString &fieldNames, const QVariantList &values) {
  RequireActive("Locate");
  CheckBrowseMode();
  QVector<int> fields = FieldIndexes(fieldNames);
  if (fields.size() != values.size())
    throw EDatabaseError("Locate : " + QString::number(fields.size()) + " champs pour " + QString::number(values.size()) + " valeurs");
  QVariantList targets;
  // Values are converted once to each field's type, so the scan compares like with like.
  for (int i = 0; i < fields.size(); ++i) targets << FFields[fields[i]]->Convert(values[i]);
  // Visible rows alone are searched, from the top and not from the cursor. Without a match the
  // cursor and both end flags stay as they were, though a pending edit has been ended.
  for (int pos = 0; pos < RecordCount(); ++pos) {
    if (RowMatches(FView[pos], fields, targets)) {
      SetCursor(pos);
      FBof = FEof = false;
      return true;
    }
  }
  return false;
}

bool THBZClientDataSet::Locate(const QString &fieldName, const QVariant &value) {
  return Locate(fieldName, QVariantList{value});
}

int THBZClientDataSet::Bookmark() const { return BookmarkAt(FCur); }

// A bookmark is the row number in FRows, so it survives sorting, filtering and the deletion of
// other rows. It means nothing once the dataset has been closed and loaded again, because numbers
// are then given anew.
int THBZClientDataSet::BookmarkAt(int row) const {
  return Active() && row >= 0 && row < RecordCount() ? FView[row] : -1;
}

bool THBZClientDataSet::GotoBookmark(int bookmark) {
  RequireActive("GotoBookmark");
  CheckBrowseMode();
  int pos = bookmark >= 0 ? ViewPosOfRow(bookmark) : -1;
  // The row may be deleted or hidden by the filter; the cursor then does not move.
  if (pos < 0) return false;
  SetCursor(pos);
  FBof = FEof = false;
  return true;
}

// Reads the stored rows by view position, so a record being edited still shows its old values
// here; CurrentValue is what reads the edit buffer.
QVariant THBZClientDataSet::ValueAt(int row, int fieldIndex) const {
  if (row < 0 || row >= RecordCount() || fieldIndex < 0 || fieldIndex >= FieldCount()) return QVariant();
  return FRows.Value(FView[row], fieldIndex);
}

QString THBZClientDataSet::TextAt(int row, int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= FieldCount()) return QString();
  return FFields[fieldIndex]->TextOf(ValueAt(row, fieldIndex));
}

void THBZClientDataSet::AppendTextAt(QString &out, int row, int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= FieldCount()) return;
  // A text kept as the database's bytes is its own text form: decoded straight into the line.
  QByteArrayView bytes;
  if (row >= 0 && row < RecordCount() && FRows.TextBytes(FView[row], fieldIndex, bytes)) {
    AppendFromCp1252(out, bytes);
    return;
  }
  FFields[fieldIndex]->AppendTextOf(out, ValueAt(row, fieldIndex));
}

QString THBZClientDataSet::DisplayTextAt(int row, int fieldIndex) const {
  if (fieldIndex < 0 || fieldIndex >= FieldCount()) return QString();
  return FFields[fieldIndex]->DisplayTextOf(ValueAt(row, fieldIndex));
}

// ---------------------------------------------------------------- editing

void THBZClientDataSet::Edit() {
  RequireActive("Edit");
  // A second call keeps the buffer and the changes already made in it.
  if (FState == TDataSetState::Edit || FState == TDataSetState::Insert) return;
  if (IsEmpty()) {
    Insert();
    return;
  }
  FEditRow = FView[FCur];
  // Editing works on a copy, and the stored row does not change before Post. That is why Cancel
  // only has to drop the buffer.
  FEditBuffer = FRows.at(FEditRow);
  FState = TDataSetState::Edit;
  FModified = false;
  NotifyRecord(FCur);
}

void THBZClientDataSet::Insert() {
  RequireActive("Insert");
  CheckBrowseMode();
  FEditBuffer = TFbRow(FieldCount());
  // The new row is meant to go before the current one. It enters neither FRows nor FView until
  // Post; in the meantime PendingInsertRow gives its position.
  FInsertPos = FCur < 0 ? 0 : FCur;
  FInsertAppend = false;
  FState = TDataSetState::Insert;
  FModified = false;
  NotifyReset();
}

void THBZClientDataSet::Append() {
  RequireActive("Append");
  CheckBrowseMode();
  FEditBuffer = TFbRow(FieldCount());
  FInsertPos = RecordCount();
  // Makes Post put the row at the end of the loaded order, even where a filter or a sort shows
  // another row last.
  FInsertAppend = true;
  FState = TDataSetState::Insert;
  FModified = false;
  NotifyReset();
}

void THBZClientDataSet::Post() {
  if (FState != TDataSetState::Edit && FState != TDataSetState::Insert) return;
  bool hasCalc = std::any_of(FFields.begin(), FFields.end(),
                             [](const auto &f) { return f->FKind == TFieldKind::Calculated; });
  if (hasCalc && OnCalcFields) {
    // The calculation runs on a copy: if the handler raises, FEditBuffer is untouched and the
    // record is still being edited.
    TFbRow buffer = FEditBuffer;
    CalculateRow(buffer);
    FEditBuffer = std::move(buffer);
  }
  // When an order or a filter is active, the content of the row decides its place and whether it
  // is visible; otherwise it stays where the user put it.
  const bool ordered = !FIndexName.isEmpty() || !FIndexFieldNames.isEmpty() || (FFiltered && FOnFilterRecord);
  if (FState == TDataSetState::Insert) {
    // The number is taken before the row is appended. FRows and FRowFlags must grow together,
    // since both are indexed by it.
    int rowIndex = static_cast<int>(FRows.size());
    FRows.Append(FEditBuffer);
    FRowFlags.push_back(RowInserted);
    FChangeLog.push_back(rowIndex);
    if (FInsertAppend || FInsertPos >= RecordCount()) {
      FNatural.push_back(rowIndex);
    } else {
      // The view position is translated through the row shown there, because with a sort or a
      // filter it does not match the position in FNatural.
      auto at = std::find(FNatural.begin(), FNatural.end(), FView[FInsertPos]);
      FNatural.insert(at, rowIndex);
    }
    FState = TDataSetState::Browse;
    FModified = false;
    int pos = FInsertPos;
    FInsertPos = -1;
    FEditBuffer.clear();
    if (ordered) {
      PlaceInView(rowIndex);
    } else {
      FView.insert(FView.begin() + pos, rowIndex);
      FCur = pos;
    }
    FBof = FEof = false;
    NotifyReset();
  } else {
    int rowIndex = FEditRow;
    TFbRow stored = FRows.at(rowIndex);
    // Posting unchanged values leaves the flags and the change log alone, but AfterPost still
    // runs.
    if (FEditBuffer != stored) {
      // The original is saved at the first change only: a value going from 1 to 2 and then to 3
      // keeps 1 as its original. A row inserted since loading keeps its RowInserted flag and has
      // no original.
      if (FRowFlags[rowIndex] == RowUnchanged) {
        FOriginals.insert(rowIndex, std::move(stored));
        FRowFlags[rowIndex] = RowModified;
        FChangeLog.push_back(rowIndex);
      }
      FRows.SetRow(rowIndex, FEditBuffer);
    }
    FEditBuffer.clear();
    FEditRow = -1;
    FState = TDataSetState::Browse;
    FModified = false;
    if (ordered) {
      const int pos = ViewPosOfRow(rowIndex);
      // The row has to leave the view first: its old position may no longer fit its keys, and
      // PlaceInView would otherwise list it twice.
      if (pos >= 0) FView.erase(FView.begin() + pos);
      PlaceInView(rowIndex);
      NotifyReset();
    } else {
      // Without order or filter the row keeps its position, so a single-record signal is enough.
      NotifyRecord(FCur);
    }
  }
  if (AfterPost) AfterPost(*this);
}

void THBZClientDataSet::Cancel() {
  if (FState == TDataSetState::Insert) {
    FState = TDataSetState::Browse;
    FInsertPos = -1;
    FEditBuffer.clear();
    FModified = false;
    // A pending insert may be shown as an extra row, so its removal needs a full reset; ending an
    // edit concerns one row only.
    NotifyReset();
  } else if (FState == TDataSetState::Edit) {
    FState = TDataSetState::Browse;
    FEditRow = -1;
    FEditBuffer.clear();
    FModified = false;
    NotifyRecord(FCur);
  }
}

void THBZClientDataSet::Delete() {
  RequireActive("Delete");
  // A row being inserted is not stored yet, so deleting it means cancelling it and the current row
  // stays.
  if (FState == TDataSetState::Insert) {
    Cancel();
    return;
  }
  if (FState == TDataSetState::Edit) Cancel();
  if (IsEmpty()) throw EDatabaseError(QStringLiteral("Impossible de supprimer : l'ensemble de données est vide"));
  int rowIndex = FView[FCur];
  switch (FRowFlags[rowIndex]) {
  case RowInserted:
    // A row added since loading leaves the change log altogether, because its insertion and its
    // deletion cancel out.
    FChangeLog.erase(std::find(FChangeLog.begin(), FChangeLog.end(), rowIndex));
    FRowFlags[rowIndex] = RowGone;
    break;
  case RowModified:
    // The original and the log entry already exist from the first change; saving again would
    // replace the loaded values with the edited ones.
    FRowFlags[rowIndex] = RowDeleted;
    break;
  default:
    // The values must be saved before ClearRow empties the row.
    FOriginals.insert(rowIndex, FRows.at(rowIndex));
    FRowFlags[rowIndex] = RowDeleted;
    FChangeLog.push_back(rowIndex);
    break;
  }
  // The row is emptied but keeps its slot, so the numbers of the other rows stay valid.
  FRows.ClearRow(rowIndex);
  FNatural.erase(std::find(FNatural.begin(), FNatural.end(), rowIndex));
  FView.erase(FView.begin() + FCur);
  // The cursor keeps its position and thus lands on the following row. Deleting the last of three
  // gives position 1, and deleting the only row gives -1.
  FCur = std::min(FCur, RecordCount() - 1);
  FBof = FEof = IsEmpty();
  NotifyReset();
}
