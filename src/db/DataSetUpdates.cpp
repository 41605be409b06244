// The client dataset's change log written back to its table as INSERT, UPDATE and DELETE
// statements in one transaction, with the policy for changes the database refuses.
#include "db/HBZClientDataSet.h"
#include "system/UserMessages.h"

#include <algorithm>

namespace {

// Shared by every dataset of the process and empty until SetReconcileErrorDialog is called, so
// Reconcile tests it before calling it.
std::function<TReconcileAction(THBZClientDataSet &, const QString &, TUpdateKind, TReconcileAction)> GReconcileDialog;

} // namespace

void THBZClientDataSet::SetReconcileErrorDialog(
    std::function<TReconcileAction(THBZClientDataSet &, const QString &, TUpdateKind, TReconcileAction)> dialog) {
  GReconcileDialog = std::move(dialog);
}

// Accepts the logged changes in memory without running any SQL: a deleted row becomes RowGone, any
// other logged row RowUnchanged. Once the originals are cleared, CancelChange has nothing left to
// restore these rows from.
void THBZClientDataSet::MergeChangeLog() {
  for (int rowIndex : FChangeLog)
    FRowFlags[rowIndex] = FRowFlags[rowIndex] == RowDeleted ? RowGone : RowUnchanged;
  FChangeLog.clear();
  FOriginals.clear();
}

// ---------------------------------------------------------------- applying the change log

QString THBZClientDataSet::SqlName(const QString &identifier) const {
  // Dialect 1 knows no quoted names; in dialect 3 quoting keeps names such as USER usable.
  if (FConnection && (FConnection->Param(QStringLiteral("SQLDialect")).trimmed() == QLatin1String("1") ||
                      FConnection->DialectDowngraded()))
    return identifier;
  // Works on a copy because replace changes the string in place. A quote inside the name is
  // doubled: A"B becomes "A""B".
  QString name = identifier;
  return "\"" + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + "\"";
}

// Builds and runs the one statement that the row's flag calls for. The parameters are positional,
// so values are appended in the order of their question marks: the SET values first, then the
// WHERE values.
void THBZClientDataSet::ApplyChange(int rowIndex, const QString &table, const QVector<int> &fields,
                                    const QVector<int> &keyFields) {
  auto column = [&](int f) {
    const TField &field = *FFields[f];
    return SqlName(field.FOriginField.isEmpty() ? field.FName.toUpper() : field.FOriginField);
  };
  const quint8 flag = FRowFlags[rowIndex];
  QString sql;
  QVector<QVariant> params;
  if (flag == RowInserted) {
    const TFbRow row = FRows.at(rowIndex);
    QStringList names, marks;
    for (int f : fields) {
      // A null column is left out of the INSERT, which lets a default declared in the table apply;
      // an explicit null would override it.
      if (row[f].isNull()) continue;
      names << column(f);
      marks << QStringLiteral("?");
      params << row[f];
    }
    sql = names.isEmpty() ? "insert into " + table + " default values"
                          : "insert into " + table + " (" + names.join(", ") + ") values (" + marks.join(", ") + ")";
  } else {
    const TFbRow &original = FOriginals[rowIndex];
    if (flag == RowModified) {
      const TFbRow row = FRows.at(rowIndex);
      QStringList sets;
      for (int f : fields) {
        // Nullness is compared as well as the value, so that a change between null and an empty or
        // zero value is still written.
        if (row[f] == original[f] && row[f].isNull() == original[f].isNull()) continue;
        sets << column(f) + " = ?";
        params << row[f];
      }
      // No column differs from the original, so no SQL runs. ApplyUpdates still counts the row as
      // written, and it leaves the log after the commit.
      if (sets.isEmpty()) return;
      sql = "update " + table + " set " + sets.join(", ");
    } else {
      sql = "delete from " + table;
    }
    QStringList where;
    for (int f : keyFields) {
      // In SQL "= null" is never true, so a null original needs "is null" or the row would not be
      // found.
      if (original[f].isNull()) {
        where << column(f) + " is null";
      } else {
        where << column(f) + " = ?";
        // The row is looked up by its values before the edit. If ID went from 5 to 7, the
        // statement sets ID to 7 where ID = 5.
        params << original[f];
      }
    }
    if (!where.isEmpty()) sql += " where " + where.join(" and ");
    // Without a key, two identical rows are one row for the WHERE clause: touch one only.
    if (!FKeyOnlyRule) sql += QStringLiteral(" rows 1");
  }
  TFbResult result = FConnection->Execute(sql, params);
  // No row matched: it was deleted or one of the compared columns changed meanwhile. Without
  // FKeyOnlyRule all the comparable columns are in the WHERE clause, so another user's change to
  // any of them ends here.
  if (flag != RowInserted && result.RowsAffected == 0)
    throw EDatabaseError(QStringLiteral("Enregistrement non trouvé ou modifié par un autre utilisateur"));
}

// Undoes one change in memory only. The row stays in FChangeLog and the view stays stale until the
// caller cleans them up, which settle does in ApplyUpdates.
void THBZClientDataSet::CancelChange(int rowIndex) {
  switch (FRowFlags[rowIndex]) {
  case RowInserted:
    FRowFlags[rowIndex] = RowGone;
    FRows.ClearRow(rowIndex);
    FNatural.erase(std::find(FNatural.begin(), FNatural.end(), rowIndex));
    break;
  case RowModified:
    // take both returns the saved row and drops it from FOriginals, as an unchanged row keeps no
    // original.
    FRows.SetRow(rowIndex, FOriginals.take(rowIndex));
    FRowFlags[rowIndex] = RowUnchanged;
    break;
  case RowDeleted:
    FRows.SetRow(rowIndex, FOriginals.take(rowIndex));
    FRowFlags[rowIndex] = RowUnchanged;
    // The restored row goes to the end of the natural order, not to its former place.
    FNatural.push_back(rowIndex);
    break;
  default:
    break;
  }
}

// Chooses what happens to a refused change. An assigned FOnReconcileError decides alone; otherwise
// the built-in handling shows a message or the dialog if its flags allow it. All other paths
// answer Skip, which leaves the change in the log for a later apply.
TReconcileAction THBZClientDataSet::Reconcile(const EDatabaseError &error, TUpdateKind kind) {
  const TReconcileAction proposed = TReconcileAction::Skip;
  if (FOnReconcileError) return FOnReconcileError(*this, error, kind, proposed);
  if (!FOwnReconcileHandler) return proposed;
  FLastReconcileError = error.Message();
  if (FShowMessageErrorOnReconcileError) {
    ShowInfo(error.Message());
    return proposed;
  }
  if (FDefaultReconcileError && GReconcileDialog) return GReconcileDialog(*this, error.Message(), kind, proposed);
  return proposed;
}

// Returns the number of refused changes, which may be above zero although the others were
// committed. It throws when the apply was stopped or the commit failed, and then none of the
// changes counts as written.
int THBZClientDataSet::ApplyUpdates(int maxErrors) {
  RequireActive("ApplyUpdates");
  CheckBrowseMode();
  if (FChangeLog.empty()) return 0;
  if (!FConnection) throw EDatabaseError(QStringLiteral("Aucune connexion n'est associée à l'ensemble de données"));

  // The table: the one named, else the one the first data field was read from.
  QString table = FTableName.trimmed();
  QString originTable = table;
  if (originTable.isEmpty()) {
    for (const auto &field : FFields)
      if (field->FKind == TFieldKind::Data && !field->FOriginTable.isEmpty()) {
        originTable = field->FOriginTable;
        break;
      }
    if (originTable.isEmpty())
      throw EDatabaseError(QStringLiteral("Impossible de déterminer la table à mettre à jour"));
    // Only a name found through a field is quoted here; one set in FTableName goes into the SQL as
    // it was given.
    table = SqlName(originTable);
  }
  // When no data field knows its table, all of them are taken as columns of the target. Otherwise
  // fields read from other tables, as in a join, are left out of the statements.
  const bool anyOrigin = std::any_of(FFields.begin(), FFields.end(), [](const auto &f) {
    return f->FKind == TFieldKind::Data && !f->FOriginTable.isEmpty();
  });
  QString bareTable = originTable;
  bareTable.remove(QLatin1Char('"'));
  QVector<int> fields, keys;
  for (const auto &field : FFields) {
    if (field->FKind != TFieldKind::Data) continue;
    bool ofTable = anyOrigin ? field->FOriginTable.compare(bareTable, Qt::CaseInsensitive) == 0 : true;
    if (ofTable) fields << field->FIndex;
  }
  // Picks the columns that identify a row: ID alone under FKeyOnlyRule, otherwise every field of
  // the table except blobs and memos.
  for (int f : fields) {
    const TField &field = *FFields[f];
    QString name = field.FOriginField.isEmpty() ? field.FName : field.FOriginField;
    if (FKeyOnlyRule) {
      if (name.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0) keys << f;
    } else if (field.FType != TFieldType::Blob && field.FType != TFieldType::Memo) {
      keys << f;
    }
  }
  if (FKeyOnlyRule && keys.isEmpty())
    throw EDatabaseError(QStringLiteral("Impossible d'identifier l'enregistrement : aucun champ ID"));
  if (keys.isEmpty()) throw EDatabaseError(QStringLiteral("Impossible d'identifier l'enregistrement : aucun champ comparable"));

  // Every change goes in one transaction (a savepoint when the caller has one open): the
  // log only learns what was written once the commit went through.
  int errors = 0;
  bool stopped = false, changed = false;
  EDatabaseError stopError(QString{});
  // The loop walks a copy, since a reconcile handler receives the dataset and may alter
  // FChangeLog.
  const std::vector<int> pending = FChangeLog;
  std::vector<std::pair<int, quint8>> written;
  // Cancelled changes leave the log and the view, whatever way the apply ends.
  auto settle = [&] {
    FChangeLog.erase(std::remove_if(FChangeLog.begin(), FChangeLog.end(),
                                    [this](int r) { return FRowFlags[r] == RowUnchanged || FRowFlags[r] == RowGone; }),
                     FChangeLog.end());
    if (changed) {
      RebuildView(FCur >= 0 && FCur < RecordCount() ? FView[FCur] : -1);
      NotifyReset();
    }
  };
  try {
    // If the connection is lost midway, each later statement fails as well and Commit throws, so
    // no row is marked as written.
    TFbTransaction transaction(*FConnection);
    for (int rowIndex : pending) {
      const quint8 flag = FRowFlags[rowIndex];
      TUpdateKind kind = flag == RowInserted ? TUpdateKind::Insert
                         : flag == RowModified ? TUpdateKind::Modify
                                               : TUpdateKind::Delete;
      try {
        try {
          ApplyChange(rowIndex, table, fields, keys);
        } catch (const EDatabaseError &) {
          throw;
        } catch (const std::exception &e) {
          throw EDatabaseError(ErrorMessage(e));
        }
        written.emplace_back(rowIndex, flag);
      } catch (const EDatabaseError &e) {
        ++errors;
        TReconcileAction action = Reconcile(e, kind);
        if (action == TReconcileAction::Cancel) {
          CancelChange(rowIndex);
          changed = true;
        }
        // A cancelled or skipped change counts as an error too. With maxErrors 0 the first refusal
        // stops the apply, with 2 the third does, and a negative value sets no limit.
        if (action == TReconcileAction::Abort || (maxErrors >= 0 && errors > maxErrors)) {
          stopError = e;
          stopped = true;
          break;
        }
      }
    }
    // Stopped: the destructor rolls back, and every change not cancelled stays in the log.
    if (!stopped) transaction.Commit();
  } catch (...) {
    settle();
    throw;
  }
  // Rolled back when stopped: nothing was written.
  if (stopped) written.clear();
  // Reached with entries only after a successful commit. Until then flags and originals are kept,
  // so a rolled back change can be sent again.
  for (const auto &[rowIndex, flag] : written) {
    FOriginals.remove(rowIndex);
    FRowFlags[rowIndex] = flag == RowDeleted ? RowGone : RowUnchanged;
    if (flag == RowDeleted) FRows.ClearRow(rowIndex);
  }
  settle();
  if (stopped) throw stopError;
  return errors;
}
