#pragma once
// The client dataset through which every statement of the program runs: an in-memory table
// of typed fields and rows, filled by a SELECT on a connection (or created empty from its
// declared fields), with calculated fields, sum aggregates, index orders, a filter, and a
// change log that is applied back to the source table as INSERT/UPDATE/DELETE statements.
// Its code lies in four files: the fields and their value conversions (DataSetFields.cpp),
// the in-memory table of rows, order, filter, navigation and editing (DataSetTable.cpp), the
// writer of the change log to SQL (DataSetUpdates.cpp), and this facade with its SQL helpers
// (HBZClientDataSet.cpp).
#include "db/DataSetField.h"
#include "db/DataSetUtils.h"
#include "db/FbConnection.h"

#include <QFlags>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>
#include <vector>

enum class TIndexOption { Descending = 0x1, CaseInsensitive = 0x2 };
Q_DECLARE_FLAGS(TIndexOptions, TIndexOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TIndexOptions)

// An index order: fields separated by ";" (blanks around names are ignored).
struct TIndexDef {
  QString Name;
  QString Fields;
  TIndexOptions Options;  // Descending / CaseInsensitive apply to every field
  QString DescFields;     // fields sorted descending while the others ascend
  QString CaseInsFields;  // text fields compared without regard to letter case
};

enum class TUpdateKind { Insert, Modify, Delete };
// What happens to a change the database refused: Skip leaves it in the change log and goes
// on (within maxErrors), Abort stops the apply there, Cancel undoes the change in memory.
enum class TReconcileAction { Skip, Abort, Cancel };
using TReconcileHandler =
    std::function<TReconcileAction(THBZClientDataSet &, const EDatabaseError &, TUpdateKind, TReconcileAction proposed)>;

class THBZClientDataSet : public QObject {
  Q_OBJECT
public:
  explicit THBZClientDataSet(QObject *owner = nullptr);
  THBZClientDataSet(QObject *owner, TFbConnection *connection);
  ~THBZClientDataSet() override;

  // ---- Connection and SQL helpers ----
  // Binds the dataset to a connection (not owned); nullptr unbinds it.
  void SetConnection(TFbConnection *connection);
  TFbConnection *Connection() const { return FConnection; }
  // The SQL text; setting it closes the dataset.
  QString Text() const { return FSQL; }
  void SetText(const QString &sql);
  QString SQLText() const { return Text(); }
  void SetSQLText(const QString &sql) { SetText(sql); }

  // Runs a SELECT and holds its rows (the declared fields, or one field per column).
  // Database errors pass through; after a failure the dataset is closed and keeps the text.
  void OpenSQL(const QString &sql);
  // Runs a statement without rows; the dataset stays closed. Returns the rows affected.
  qint64 ExecSQL(const QString &sql);
  // First column of the first row (an invalid QVariant when there is no row); the dataset
  // stays open on it.
  QVariant ValueOf(const QString &sql);
  // ValueOf as an integer: null gives 0; a value that is not a number raises EConvertError.
  int IntValueOf(const QString &sql);
  // ValueOf as text: null gives the empty text, other values their text form.
  QString StringValueOf(const QString &sql);
  THBZClientDataSet &OpenSQLDataSet(const QString &sql);
  THBZClientDataSet &AsDataSet() { return *this; }
  // Closes, drops the filter text and switch, the index definitions and the index order.
  void ResetQuery();
  // Reopens and goes back to the row with the same "ID" (the first row when it is gone).
  void RefreshKeepingPosition();
  // CopyRecordFields with Source as source and this dataset as destination.
  void CopyFieldsFrom(THBZClientDataSet &source, int firstField, TCopyMode mode, int lastField);

  // Updates and deletes identify a row by its "ID" field alone. Setting it back to false
  // keeps the key-only rule of the dataset (the flag reads false all the same).
  bool IdKeyOnly() const { return FIdKeyOnly; }
  void SetIdKeyOnly(bool value);
  // Kept for the declared datasets: a statement runs in the connection's open transaction
  // when there is one, otherwise commits on its own.
  bool CommitEachAction() const { return FCommitEachAction; }
  void SetCommitEachAction(bool value) { FCommitEachAction = value; }
  bool DefaultReconcileError() const { return FDefaultReconcileError; }
  void SetDefaultReconcileError(bool value) { FDefaultReconcileError = value; }
  bool ShowMessageErrorOnReconcileError() const { return FShowMessageErrorOnReconcileError; }
  void SetShowMessageErrorOnReconcileError(bool value) { FShowMessageErrorOnReconcileError = value; }
  const QString &LastReconcileError() const { return FLastReconcileError; }
  // Replaces the dataset's own update-error policy; ClearReconcileHandler removes any
  // handler (a refused change is then skipped as proposed).
  void SetOnReconcileError(TReconcileHandler handler) {
    FOnReconcileError = std::move(handler);
    FOwnReconcileHandler = false;
  }
  void ClearReconcileHandler() {
    FOnReconcileError = nullptr;
    FOwnReconcileHandler = false;
  }
  // The standard update-error dialog used when DefaultReconcileError is on; installed by
  // the user interface. Without one, the proposed action is taken.
  static void SetReconcileErrorDialog(
      std::function<TReconcileAction(THBZClientDataSet &, const QString &message, TUpdateKind, TReconcileAction)> dialog);
  // Table that changes are applied to; empty = the table the data fields were read from.
  QString TableName() const { return FTableName; }
  void SetTableName(const QString &table) { FTableName = table; }

  // ---- Fields ----
  // Fields made from the result columns belong to the rows: closing the dataset (and so
  // every OpenSQL) destroys them. Declared fields live as long as the dataset.
  // Declares a field (only while closed). Declared fields survive Close; when any is
  // declared, opening fills the data fields by name from the result columns.
  TField &AddField(const QString &name, TFieldType type, int size = 0, TFieldKind kind = TFieldKind::Data);
  // Removes every field (only while closed).
  void ClearFields();
  int FieldCount() const { return static_cast<int>(FFields.size()); }
  TField &Fields(int index) const;
  TField &FieldByName(const QString &name) const;  // raises EDatabaseError when absent
  TField *FindField(const QString &name) const;     // case-insensitive; nullptr when absent
  QStringList FieldNames() const;
  std::function<void(THBZClientDataSet &)> OnCalcFields;

  // ---- Aggregates (not fields) ----
  // Sum over the visible rows of a field, or of fields joined by "+" ("A+B+C"); a row with
  // a null term adds nothing. Null when no row adds anything.
  void AddSumAggregate(const QString &name, const QString &expression);
  // Sum of the function's value over the visible rows, the dataset positioned on each row.
  void AddSumAggregate(const QString &name, std::function<QVariant(const THBZClientDataSet &)> term);
  QVariant AggregateValue(const QString &name) const;  // raises EDatabaseError when unknown
  QString AggregateText(const QString &name) const;    // null gives the empty text
  QStringList AggregateNames() const;

  // ---- Opening and navigation ----
  void Open();
  void Close();
  bool Active() const { return FState != TDataSetState::Inactive; }
  void SetActive(bool active) { active ? Open() : Close(); }
  TDataSetState State() const { return FState; }
  // An unbound table made from the declared fields.
  void CreateDataSet();
  // Removes every row and the change log; the dataset stays open.
  void EmptyDataSet();
  void First();
  void Next();
  void Prior();
  void Last();
  int MoveBy(int distance);
  bool Eof() const { return FEof; }
  bool Bof() const { return FBof; }
  // 1-based position of the current row in the visible order; 0 when there is none.
  int RecNo() const;
  void SetRecNo(int recNo);
  int RecordCount() const { return static_cast<int>(FView.size()); }
  bool IsEmpty() const { return FView.empty(); }
  // Moves to the first visible row whose field equals the value exactly.
  bool Locate(const QString &fieldName, const QVariant &value);
  // Several fields separated by ";", with one value each.
  bool Locate(const QString &fieldNames, const QVariantList &values);
  // A row's identity, kept across reordering, filtering and inserts (-1 when none).
  int Bookmark() const;
  int BookmarkAt(int row) const;
  // Moves to the row of a bookmark; false when it is not visible (deleted, filtered out).
  bool GotoBookmark(int bookmark);
  // The value or text of a visible row without moving the cursor (0-based row).
  QVariant ValueAt(int row, int fieldIndex) const;
  QString TextAt(int row, int fieldIndex) const;
  // TextAt appended to out (the line writer's form: no text made per value).
  void AppendTextAt(QString &out, int row, int fieldIndex) const;
  QString DisplayTextAt(int row, int fieldIndex) const;

  // ---- Order and filter ----
  void AddIndex(const QString &name, const QString &fields, TIndexOptions options = {},
                const QString &descFields = QString(), const QString &caseInsFields = QString());
  const QVector<TIndexDef> &IndexDefs() const { return FIndexDefs; }
  TIndexDef *FindIndexDef(const QString &name);  // case-insensitive; nullptr when absent
  void ClearIndexDefs();
  QString IndexName() const { return FIndexName; }
  // Orders the rows by the named definition at once (stable); empty = the loaded order.
  void SetIndexName(const QString &name);
  QString IndexFieldNames() const { return FIndexFieldNames; }
  // Orders by fields "A;B;C" ascending at once (stable); empty = the loaded order.
  void SetIndexFieldNames(const QString &fields);
  QString Filter() const { return FFilter; }
  void SetFilter(const QString &text) { FFilter = text; }
  bool Filtered() const { return FFiltered; }
  void SetFiltered(bool filtered);
  // Row test applied while Filtered is on; the dataset is positioned on the row tested.
  void SetOnFilterRecord(std::function<bool(const THBZClientDataSet &)> predicate);

  // ---- Editing ----
  void Edit();    // on an empty dataset: Insert
  void Insert();  // a new row before the current one
  void Append();  // a new row at the end
  void Post();
  void Cancel();
  void Delete();
  bool Modified() const { return FModified; }
  // Number of rows with changes not yet applied.
  int ChangeCount() const { return static_cast<int>(FChangeLog.size()); }
  // Forgets the change log: the changes become the rows as read.
  void MergeChangeLog();
  // Writes the changes to the database in the order they were made, all in one
  // transaction; returns the number of refused changes. Each refusal goes through the
  // update-error policy (which may cancel that change in memory). More than maxErrors
  // refusals (maxErrors -1 = no limit) stop it: the transaction is rolled back, nothing is
  // written, every change not cancelled stays in the log, and EDatabaseError with the
  // engine's message is raised. Within the limit the accepted changes are committed together
  // and leave the log; the refused ones stay in it. Inside a transaction the caller opened,
  // the changes are a savepoint of it: they are written when the caller commits.
  int ApplyUpdates(int maxErrors);

  // ---- Controls and events ----
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return FDisableCount > 0; }
  std::function<void(THBZClientDataSet &)> AfterOpen;
  std::function<void(THBZClientDataSet &)> AfterClose;
  std::function<void(THBZClientDataSet &)> AfterPost;
  std::function<void(THBZClientDataSet &)> AfterScroll;

  // For the grid model: the visible row that the pending insert occupies (-1 when none).
  int PendingInsertRow() const;

signals:
  // Rows, order or fields changed: everything must be read again.
  void DataSetReset();
  // The values of one visible row changed (0-based).
  void RecordChanged(int row);
  // The current row moved (0-based, -1 when none).
  void CurrentRowChanged(int row);

private:
  friend class TField;
  struct TAggregate {
    QString Name;
    QStringList Terms;
    std::function<QVariant(const THBZClientDataSet &)> Function;
  };
  struct TSortKey {
    int Field;
    bool Descending;
    bool CaseInsensitive;
  };
  // A row's place in the change log. Deleted rows keep their values as read in FOriginals
  // until the delete is applied; gone rows are no longer anywhere.
  enum TRowFlag : quint8 { RowUnchanged = 0, RowInserted = 1, RowModified = 2, RowDeleted = 3, RowGone = 4 };

  // Fields (DataSetFields.cpp).
  void Renumber();
  int FieldIndexOrRaise(const QString &name) const;
  QVector<int> FieldIndexes(const QString &names) const;

  // The in-memory table (DataSetTable.cpp).
  // A field's value in the current record: the row being calculated, filtered or summed, the
  // edit buffer, or the current row, read from the rows as it is asked.
  QVariant CurrentValue(int field) const;
  bool CurrentIsNull(int field) const;
  QVector<TFieldType> FieldTypes() const;
  TFbRow *WritableBuffer(const TField &field);
  void FieldChanged();
  void RequireActive(const char *operation) const;
  void RequireClosed() const;
  void CheckBrowseMode();
  void SetOpenState();
  void LoadResult(TFbResult &&result);
  void CalculateRow(TFbRow &row);
  // Rows, change log and view emptied, the cursor nowhere.
  void DropRows();
  void ClearData();
  void RebuildView(int keepRow);
  bool PassesFilter(int rowIndex) const;
  std::vector<TSortKey> SortKeys() const;
  void SetOrder(const QString &indexName, const QString &fieldNames);
  void SortView();
  // Orders two rows by the keys as SortView does (0 when equal).
  int CompareByKeys(int a, int b, const std::vector<TSortKey> &keys) const;
  // Puts one row, not in the view, where rebuilding the view would put it (without
  // rebuilding it) and the cursor on it; filtered out, the cursor goes to the first row.
  void PlaceInView(int rowIndex);
  int ViewPosOfRow(int rowIndex) const;
  void SetCursor(int pos, bool notify = true);
  void NotifyReset();
  void NotifyRecord(int pos);
  bool RowMatches(int rowIndex, const QVector<int> &fields, const QVariantList &values) const;

  // The writer of the change log (DataSetUpdates.cpp).
  // One change applied; raises the engine's error or a "not found" error.
  void ApplyChange(int rowIndex, const QString &table, const QVector<int> &fields, const QVector<int> &keyFields);
  void CancelChange(int rowIndex);
  TReconcileAction Reconcile(const EDatabaseError &error, TUpdateKind kind);
  QString SqlName(const QString &identifier) const;

  TFbConnection *FConnection = nullptr;
  QString FSQL;
  QString FTableName;
  bool FIdKeyOnly = false;
  bool FKeyOnlyRule = false;
  bool FCommitEachAction = true;
  bool FDefaultReconcileError = false;
  bool FShowMessageErrorOnReconcileError = false;
  QString FLastReconcileError;
  TReconcileHandler FOnReconcileError;
  bool FOwnReconcileHandler = true;

  std::vector<std::unique_ptr<TField>> FFields;
  QHash<QString, int> FFieldIndex;  // upper-case name -> position
  QVector<TAggregate> FAggregates;

  TDataSetState FState = TDataSetState::Inactive;
  TFbRows FRows;                      // every row ever held while open (deleted ones too)
  std::vector<quint8> FRowFlags;      // TRowFlag per row
  QHash<int, TFbRow> FOriginals;      // values as read, for modified and deleted rows
  std::vector<int> FChangeLog;        // rows with a change, in the order of their first change
  std::vector<int> FNatural;          // live rows in the loaded/inserted order
  std::vector<int> FView;             // visible rows in the current order
  int FCur = -1;                      // position in FView
  bool FBof = true;
  bool FEof = true;

  TFbRow FEditBuffer;
  int FEditRow = -1;       // row being edited
  int FInsertPos = -1;     // visible position of the pending insert
  bool FInsertAppend = false;
  bool FModified = false;
  TFbRow *FScratch = nullptr;  // row being calculated
  int FScratchRow = -1;        // row being filtered or summed

  QVector<TIndexDef> FIndexDefs;
  QString FIndexName;
  QString FIndexFieldNames;
  QString FFilter;
  bool FFiltered = false;
  std::function<bool(const THBZClientDataSet &)> FOnFilterRecord;
  int FDisableCount = 0;
};
