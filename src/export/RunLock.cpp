/*
 * Keeps a second run of the same kind out by holding a row lock in the database. Take opens a
 * connection of its own with the caller's parameters, makes the table and row if needed, then
 * updates the row in a transaction that it leaves open: that open transaction is the lock. Release
 * rolls it back and closes the connection; the destructor, a failed Take and the start of a new
 * Take all go through it.
 */
#include "export/RunLock.h"

#include "db/FbConnection.h"
#include "export/RunOutcome.h"
#include "log/Log.h"
#include "system/Errors.h"

const QString TRunLock::CreateTableSQL =
    QStringLiteral("create table TELV_VERROU (GENRE integer not null, constraint PK_TELV_VERROU primary key (GENRE))");
const QString TRunLock::BusyMessage = QStringLiteral("Une exportation est déjà en cours sur un autre poste");

namespace {
// SQLSTATE of a lock conflict (another transaction holds the row).
const QString KLockConflict = QStringLiteral("40001");

// The kind's row, made with the table when missing. Two workstations may both make
// them: whatever one of them fails at, the other has done.
void EnsureLockRow(TFbConnection &db, int kind) {
  if (db.Execute(QStringLiteral("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'TELV_VERROU'"))
          .Rows.value(0)
          .value(0)
          .toInt() == 0) {
    try {
      db.Execute(TRunLock::CreateTableSQL);
    } catch (const EDatabaseError &) {
    }
  }
  try {
    db.Execute(QStringLiteral("insert into TELV_VERROU (GENRE) select ? from RDB$DATABASE where not exists "
                              "(select 1 from TELV_VERROU where GENRE = ?)"),
               {kind, kind});
  } catch (const EDatabaseError &) {
    // Made meanwhile by another workstation; any other fault is met again by the update.
  }
}
} // namespace

TRunLock::TRunLock(TFbConnection *connection, TTELVFileType kind) : FConnection(connection), FKind(kind) {}

TRunLock::~TRunLock() { Release(); }

bool TRunLock::Take(TRunOutcome &outcome) {
  Release();
  try {
    if (!FConnection) throw ETelvError(QStringLiteral("Pas de connexion à la base de données"));
    FLock = std::make_unique<TFbConnection>();
    for (auto it = FConnection->Params().cbegin(); it != FConnection->Params().cend(); ++it)
      FLock->SetParam(it.key(), it.value());
    // Both parameters are set after the copied ones, so they replace whatever the caller's
    // connection uses for lock waits.
    FLock->SetParam(QStringLiteral("WaitOnLocks"), QStringLiteral("True"));
    FLock->SetParam(QStringLiteral("LockTimeout"), QString::number(WaitSeconds));
    EnsureLockRow(*FLock, int(FKind));
    FLock->StartTransaction();
    // GENRE keeps its value, but the update still locks the row until the transaction ends.
    const TFbResult updated =
        FLock->Execute(QStringLiteral("update TELV_VERROU set GENRE = GENRE where GENRE = ?"), {int(FKind)});
    // An update that finds no row raises nothing and locks nothing, so the count is what proves
    // the lock was taken.
    if (updated.RowsAffected != 1)
      throw ETelvError(QStringLiteral("ligne ") + QString::number(int(FKind)) + QStringLiteral(" absente de TELV_VERROU"));
    FHeld = true;
    return true;
  } catch (const std::exception &e) {
    Release();
    const auto *database = dynamic_cast<const EDatabaseError *>(&e);
    const QString message = database && database->SqlState() == KLockConflict
                                ? BusyMessage
                                : QStringLiteral("ERREUR : numérotation des fichiers non réservée : ") + ErrorMessage(e);
    LogMessage(message, false, 1);
    outcome.KindFailed(FKind, message);
    return false;
  }
}

// May be called repeatedly: without FLock there is nothing left to undo.
void TRunLock::Release() {
  FHeld = false;
  if (!FLock) return;
  if (FLock->InTransaction()) FLock->Rollback();
  FLock->Close();
  FLock.reset();
}
