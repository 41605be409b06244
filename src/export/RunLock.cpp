#include "export/RunLock.h"

#include "db/FbConnection.h"
#include "db/OwnObjects.h"
#include "export/RunOutcome.h"
#include "log/ErrorLines.h"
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
  OwnObjects::Ensure(db, TRunLock::LockTable());
  try {
    db.Execute(QStringLiteral("insert into TELV_VERROU (GENRE) select ? from RDB$DATABASE where not exists "
                              "(select 1 from TELV_VERROU where GENRE = ?)"),
               {kind, kind});
  } catch (const EDatabaseError &e) {
    if (OwnObjects::IsMissingRight(e)) throw;
    // Made meanwhile by another workstation; any other fault is met again by the update.
  }
}
} // namespace

const TOwnObject &TRunLock::LockTable() {
  static const TOwnObject table = TOwnObject::ForTable(QStringLiteral("TELV_VERROU"), CreateTableSQL,
                                                       QStringLiteral("select, insert, update"));
  return table;
}

TRunLock::TRunLock(TFbConnection *connection, TTELVFileType kind) : FConnection(connection), FKind(kind) {}

TRunLock::~TRunLock() { Release(); }

bool TRunLock::Take(TRunOutcome &outcome) {
  Release();
  try {
    if (!FConnection) throw ETelvError(QStringLiteral("Pas de connexion à la base de données"));
    FLock = std::make_unique<TFbConnection>();
    for (auto it = FConnection->Params().cbegin(); it != FConnection->Params().cend(); ++it)
      FLock->SetParam(it.key(), it.value());
    FLock->SetParam(QStringLiteral("WaitOnLocks"), QStringLiteral("True"));
    FLock->SetParam(QStringLiteral("LockTimeout"), QString::number(WaitSeconds));
    FLock->Open();
  } catch (const std::exception &e) {
    // Without the database no file can be made either.
    Release();
    const QString message = QStringLiteral("ERREUR : numérotation des fichiers non réservée : ") + ErrorMessage(e);
    LogMessage(message, false, 1);
    outcome.KindFailed(FKind, message);
    return false;
  }
  QString why;
  try {
    EnsureLockRow(*FLock, int(FKind));
    FLock->StartTransaction();
    const TFbResult updated =
        FLock->Execute(QStringLiteral("update TELV_VERROU set GENRE = GENRE where GENRE = ?"), {int(FKind)});
    if (updated.RowsAffected != 1)
      throw ETelvError(QStringLiteral("ligne ") + QString::number(int(FKind)) + QStringLiteral(" absente de TELV_VERROU"));
    FHeld = true;
    return true;
  } catch (const EDatabaseError &e) {
    if (e.SqlState() == KLockConflict) {
      Release();
      LogMessage(BusyMessage, false, 1);
      outcome.KindFailed(FKind, BusyMessage);
      return false;
    }
    why = OwnObjects::RightsMessage(*FLock, LockTable(), e);
    if (why.isEmpty()) why = QStringLiteral("ERREUR : numérotation des fichiers non réservée : ") + e.Message();
  } catch (const std::exception &e) {
    why = QStringLiteral("ERREUR : numérotation des fichiers non réservée : ") + ErrorMessage(e);
  }
  // The lock only keeps a second run from numbering at the same moment: without it the
  // files are still made, and the run says what it lacks.
  Release();
  LogErrorOnce(why);
  LogMessage(UnprotectedMessage(FKind), false, 1);
  return true;
}

QString TRunLock::UnprotectedMessage(TTELVFileType kind) {
  return "ATTENTION : exportation " + TelvFileTypeName(kind) +
         " non protégée contre une seconde exportation au même moment (table TELV_VERROU inutilisable)";
}

// May be called repeatedly: without FLock there is nothing left to undo.
void TRunLock::Release() {
  FHeld = false;
  if (!FLock) return;
  if (FLock->InTransaction()) FLock->Rollback();
  FLock->Close();
  FLock.reset();
}
