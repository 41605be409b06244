// The connection: attachment, transactions and savepoints, statements prepared once in a
// transaction, and the attach made again when the link to a server was lost.
#include "db/FbConnection.h"

#include "db/FbMessage.h"
#include "log/Log.h"
#include "settings/Deployment.h"
#include "system/CodePage.h"
#include "system/StopRequest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QMutex>

using namespace FbClient;

namespace {

// A failure of the link itself; Execute decides whether it may attach again.
class EConnectionLost : public EDatabaseError {
public:
  EConnectionLost(EDatabaseError error, bool retryable)
      : EDatabaseError(std::move(error)), FRetryable(retryable) {}
  bool Retryable() const { return FRetryable; }

private:
  bool FRetryable;
};

QString Trimmed(const QString &text) { return text.trimmed(); }

// "1", with or without blanks around it, gives dialect 1; an empty setting, "3" or any other text
// gives 3.
int DialectOf(const QString &text) { return Trimmed(text) == "1" ? 1 : 3; }

// The connection settings default the role to the placeholder text "RoleName": only a
// real role name is passed to the engine.
bool IsRealRole(const QString &role) {
  QString r = Trimmed(role);
  return !r.isEmpty() && r.compare("RoleName", Qt::CaseInsensitive) != 0;
}

// Seconds a database server may take to take the connection and answer it
// ("DatabaseConnectTimeout" in the deployment file). Without it the client library waits on
// a server that accepts the connection and never answers for as long as the server keeps it
// open. The limit covers the connection only, never a statement that takes long.
const int DefaultConnectTimeout = 30;
const int MaxConnectTimeout = 600;

int ConnectTimeout() {
  QString warning;
  const int seconds =
      DeploymentSeconds(QStringLiteral("DatabaseConnectTimeout"), DefaultConnectTimeout, MaxConnectTimeout, &warning);
  if (!warning.isEmpty()) LogMessage(warning, false, 1);
  return seconds;
}

void FillDpb(TXpb &dpb, const QString &user, const QString &password, const QString &role,
             int dialect, int connectTimeout) {
  TStatus st;
  dpb->insertInt(&st, isc_dpb_connect_timeout, connectTimeout);
  if (!user.isEmpty()) dpb->insertString(&st, isc_dpb_user_name, ToCp1252(user).constData());
  if (!password.isEmpty())
    dpb->insertString(&st, isc_dpb_password, ToCp1252(password).constData());
  if (IsRealRole(role))
    dpb->insertString(&st, isc_dpb_sql_role_name, ToCp1252(Trimmed(role)).constData());
  dpb->insertInt(&st, isc_dpb_sql_dialect, dialect);
  // No character set: text travels as the stored bytes (Windows-1252 in the catering base).
  dpb->insertString(&st, isc_dpb_lc_ctype, "NONE");
}

QByteArray DatabaseBytes(const QString &database) { return QFile::encodeName(database); }

// The server part of a connection string ("host/port:path"); empty for a local file.
QString ServerOf(const QString &database) {
  const int colon = database.indexOf(QLatin1Char(':'));
  // "C:\..." is a drive letter, not a server.
  if (colon <= 1) return QString();
  return database.left(colon);
}

// The last attach of the process that a server left unanswered until the limit. Once a stop
// is requested, the program does not wait on that server again: the stop takes effect
// within one limit, not one limit for every connection the closing steps would make.
QMutex GUnansweredMutex;
QString GUnansweredDatabase;
QString GUnansweredText;

// The client library ends a connection the server never answered with the same code as one
// the server turned down: only one that lasted the whole limit is told as the limit.
EDatabaseError AttachError(IStatus *status, const QString &database, int connectTimeout, qint64 waitedMs) {
  EDatabaseError error = ToDatabaseError(status);
  const QString server = ServerOf(database);
  if (server.isEmpty() || !error.HasCode(isc_connect_reject) || waitedMs < qint64(connectTimeout) * 1000 - 500)
    return error;
  EDatabaseError limit(QStringLiteral("Délai dépassé : le serveur de base de données ") + server +
                           QStringLiteral(" n'a pas répondu en ") + QString::number(connectTimeout) +
                           QStringLiteral(" s"),
                       error.SqlState(), error.GdsCode(), TLockFault::None, error.Codes());
  const QMutexLocker lock(&GUnansweredMutex);
  GUnansweredDatabase = database;
  GUnansweredText = limit.Message();
  return limit;
}

// Raises the error of the server that left the last attach unanswered, when a stop is
// requested and this attach would wait on it again.
void RaiseWhenStoppingOnAnUnansweredServer(const QString &database) {
  if (!StopRequested()) return;
  const QMutexLocker lock(&GUnansweredMutex);
  if (!GUnansweredDatabase.isEmpty() && GUnansweredDatabase == database)
    throw EDatabaseError(GUnansweredText, QStringLiteral("08004"), isc_connect_reject);
}

// The dialect the database was created with (1 for old bases); the engine accepts a
// client dialect above it without a word, so it is asked for.
int DatabaseDialectOf(IAttachment *att) {
  TStatus st;
  const unsigned char items[] = {isc_info_db_sql_dialect, isc_info_end};
  unsigned char buffer[64] = {0};
  att->getInfo(&st, sizeof(items), items, sizeof(buffer), buffer);
  // Anything but the item asked for counts as dialect 3. Otherwise the answer is the item byte, a
  // two-byte length, low byte first, and the value: bytes 1 and 0, then 1, give dialect 1.
  if (buffer[0] != isc_info_db_sql_dialect) return 3;
  int length = int(isc_portable_integer(buffer + 1, 2));
  return int(isc_portable_integer(buffer + 3, short(length)));
}

// Registered from outside and not owned; the destructor of the registered connection clears it, so
// that CurrentConnection does not return a dangling pointer.
TFbConnection *GCurrentConnection = nullptr;

const int DefaultLockTimeout = 30;

const QString LostTransactionText = QStringLiteral(
    "La connexion à la base de données a été perdue pendant une transaction : ses modifications sont "
    "annulées et aucune instruction n'est rejouée.");

bool IsTrue(const QString &text) {
  const QString t = text.trimmed();
  return t.compare("True", Qt::CaseInsensitive) == 0 || t == "1";
}

} // namespace

struct TFbConnection::Impl {
  IAttachment *Attachment = nullptr;
  int Dialect = 3;
  int AttachCount = 0;
  int PrepareCount = 0;
  int DatabaseDialect = 3;

  // The open transaction, its savepoint depth and its prepared statements.
  ITransaction *Transaction = nullptr;
  int Level = 0;
  // The transaction died with its attachment (or the connection was closed under it):
  // statements raise until its owner ends it.
  bool TransactionLost = false;
  int TransactionWait = 0;  // its lock wait in seconds, 0 = none
  // Keyed by the Windows-1252 bytes of the text, so two texts that differ by one blank are two
  // statements. The handles belong to this table until DropTransaction frees them.
  QHash<QByteArray, IStatement *> Prepared;

  // Statements and transaction go before the attachment they belong to. Errors stay in the quiet
  // statuses, which lets the destructor and the error paths call this, and a second call finds
  // nothing to do.
  void Detach() {
    DropTransaction();
    if (!Attachment) return;
    TQuietStatus st;
    Attachment->detach(&st);
    // In the Firebird API a successful detach, free or rollback also releases the interface; after
    // a failure the reference is still held and has to be released by hand.
    if (st.Failed()) Attachment->release();
    Attachment = nullptr;
  }

  // Frees the prepared statements and abandons the transaction, quietly; the level stays so
  // that its owner still ends it.
  void DropTransaction() {
    for (IStatement *stmt : std::as_const(Prepared)) {
      TQuietStatus st;
      stmt->free(&st);
      if (st.Failed()) stmt->release();
    }
    Prepared.clear();
    if (Transaction) {
      TQuietStatus st;
      Transaction->rollback(&st);
      if (st.Failed()) Transaction->release();
      Transaction = nullptr;
      // Set only when a transaction was really dropped: closing an idle connection leaves the flag
      // alone. Commit empties Transaction beforehand, so its call does not come here.
      TransactionLost = true;
    }
  }

  // The attachment went away under the open transaction.
  void LoseTransaction() {
    Detach();
    TransactionLost = true;
  }

  // The full reset for the transaction's owner: Detach keeps Level and raises the flag, whereas
  // this goes back to level 0, so the next Execute runs in a transaction of its own.
  void EndTransaction() {
    DropTransaction();
    Level = 0;
    TransactionLost = false;
  }

  TFbResult Run(const QString &sql, const QVector<QVariant> &params, const QByteArray &tpb, int lockTimeout);
  TFbResult RunInTransaction(const QString &sql, const QVector<QVariant> &params, int lockTimeout);
  TFbResult RunStatement(IStatement *stmt, ITransaction *tra, const QVector<QVariant> &params);
  IStatement *Prepare(ITransaction *tra, const QByteArray &text);
  void ExecSavepoint(const QString &sql, int lockTimeout);
  // The error of a statement run inside the open transaction; a lost attachment loses the
  // transaction with it, and every later statement of it is refused.
  [[noreturn]] void RaiseInTransaction(IStatus *status, int lockTimeout, qint64 waitedMs = 0);
};

IStatement *TFbConnection::Impl::Prepare(ITransaction *tra, const QByteArray &text) {
  TStatus st;
  // A length of 0 tells the engine that the text is nul-terminated. Prefetching brings the input
  // and output descriptions, which RunStatement reads next, along with the prepare.
  IStatement *stmt = Attachment->prepare(&st, tra, 0, text.constData(), unsigned(Dialect),
                                         IStatement::PREPARE_PREFETCH_METADATA);
  ++PrepareCount;
  return stmt;
}

TFbResult TFbConnection::Impl::RunStatement(IStatement *stmt, ITransaction *tra, const QVector<QVariant> &params) {
  TStatus st;
  TInput in;
  BindParams(in, stmt, Attachment, tra, params);

  TFbResult result;
  TRef<IMessageMetadata> outMeta(stmt->getOutputMetadata(&st));
  unsigned outCount = outMeta->getCount(&st);
  QVector<TFieldType> types;
  for (unsigned i = 0; i < outCount; ++i) {
    result.Columns.append(DescribeColumn(outMeta.Get(), i));
    types.append(result.Columns.back().Type);
  }
  result.Rows = TFbRows(types);

  unsigned type = stmt->getType(&st);
  if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
    TResultSetRef rs(stmt->openCursor(&st, tra, in.Meta.Get(), in.Msg ? in.Msg->Data() : nullptr, outMeta.Get(), 0));
    TMessage msg(outMeta->getMessageLength(&st));
    const std::vector<TColumnLayout> layout = LayoutOf(outMeta.Get());
    while (rs->fetchNext(&st, msg.Data()) == IStatus::RESULT_OK) AppendRow(result.Rows, layout, msg, Attachment, tra);
    rs.Finish();
  } else if (outCount > 0) {
    // EXECUTE PROCEDURE with outputs, INSERT ... RETURNING: one row.
    TMessage msg(outMeta->getMessageLength(&st));
    stmt->execute(&st, tra, in.Meta.Get(), in.Msg ? in.Msg->Data() : nullptr, outMeta.Get(), msg.Data());
    AppendRow(result.Rows, LayoutOf(outMeta.Get()), msg, Attachment, tra);
    result.RowsAffected = qint64(stmt->getAffectedRecords(&st));
  } else {
    stmt->execute(&st, tra, in.Meta.Get(), in.Msg ? in.Msg->Data() : nullptr, nullptr, nullptr);
    result.RowsAffected = qint64(stmt->getAffectedRecords(&st));
  }
  return result;
}

TFbResult TFbConnection::Impl::Run(const QString &sql, const QVector<QVariant> &params, const QByteArray &tpb,
                                   int lockTimeout) {
  enum class TPhase { Before, Commit } phase = TPhase::Before;
  QElapsedTimer waited;
  waited.start();
  try {
    TStatus st;
    TTransaction tra(Attachment->startTransaction(&st, unsigned(tpb.size()),
                                                  reinterpret_cast<const unsigned char *>(tpb.constData())));
    TStatementRef stmt(Prepare(tra.Get(), ToCp1252(sql)));
    TFbResult result = RunStatement(stmt.Get(), tra.Get(), params);
    phase = TPhase::Commit;
    tra.Finish();
    return result;
  } catch (const FbException &e) {
    IStatus *status = e.getStatus();
    if (IsConnectionLost(status))
      // A statement whose commit was cut off may or may not have been applied: running
      // it again could apply it twice.
      throw EConnectionLost(ToDatabaseError(status), phase != TPhase::Commit);
    throw ToDatabaseError(status, lockTimeout, waited.elapsed());
  }
}

TFbResult TFbConnection::Impl::RunInTransaction(const QString &sql, const QVector<QVariant> &params, int lockTimeout) {
  if (TransactionLost || !Transaction) throw EDatabaseError(LostTransactionText, QStringLiteral("08003"));
  QElapsedTimer waited;
  waited.start();
  try {
    const QByteArray text = ToCp1252(sql);
    IStatement *stmt = Prepared.value(text);
    if (!stmt) {
      stmt = Prepare(Transaction, text);
      Prepared.insert(text, stmt);
    }
    return RunStatement(stmt, Transaction, params);
  } catch (const FbException &e) {
    RaiseInTransaction(e.getStatus(), lockTimeout, waited.elapsed());
  }
}

void TFbConnection::Impl::RaiseInTransaction(IStatus *status, int lockTimeout, qint64 waitedMs) {
  if (IsConnectionLost(status)) {
    EDatabaseError error = ToDatabaseError(status);
    LoseTransaction();
    throw EDatabaseError(LostTransactionText + "\n" + error.Message(), error.SqlState(), error.GdsCode());
  }
  throw ToDatabaseError(status, lockTimeout, waitedMs);
}

void TFbConnection::Impl::ExecSavepoint(const QString &sql, int lockTimeout) {
  if (TransactionLost || !Transaction) throw EDatabaseError(LostTransactionText, QStringLiteral("08003"));
  QElapsedTimer waited;
  waited.start();
  try {
    TStatus st;
    Attachment->execute(&st, Transaction, 0, sql.toLatin1().constData(), unsigned(Dialect), nullptr, nullptr,
                        nullptr, nullptr);
  } catch (const FbException &e) {
    RaiseInTransaction(e.getStatus(), lockTimeout, waited.elapsed());
  }
}

TFbConnection::TFbConnection() : d(std::make_unique<Impl>()) {}

TFbConnection::~TFbConnection() {
  if (GCurrentConnection == this) GCurrentConnection = nullptr;
  Close();
}

// Names match without regard to case, and the first spelling stays as the key: setting "database"
// after "Database" changes one entry instead of adding a second.
void TFbConnection::SetParam(const QString &name, const QString &value) {
  for (auto it = FParams.begin(); it != FParams.end(); ++it)
    if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
      it.value() = value;
      return;
    }
  FParams.insert(name, value);
}

QString TFbConnection::Param(const QString &name) const {
  for (auto it = FParams.cbegin(); it != FParams.cend(); ++it)
    if (it.key().compare(name, Qt::CaseInsensitive) == 0) return it.value();
  return QString();
}

void TFbConnection::Open() {
  if (d->Attachment) return;
  int dialect = DialectOf(Param("SQLDialect"));
  RaiseWhenStoppingOnAnUnansweredServer(Param("Database"));
  const int connectTimeout = ConnectTimeout();
  QElapsedTimer waited;
  waited.start();
  try {
    TStatus st;
    TXpb dpb(IXpbBuilder::DPB);
    FillDpb(dpb, Param("User_Name"), Param("Password"), Param("RoleName"), dialect, connectTimeout);
    IProvider *provider = Master()->getDispatcher();
    TRef<IProvider> providerRef(provider);
    QByteArray db = DatabaseBytes(Param("Database"));
    IAttachment *att = provider->attachDatabase(&st, db.constData(), dpb.Length(), dpb.Buffer());
    d->Attachment = att;
    d->DatabaseDialect = DatabaseDialectOf(att);
    d->Dialect = dialect;
    ++d->AttachCount;
  } catch (const FbException &e) {
    throw AttachError(e.getStatus(), Param("Database"), connectTimeout, waited.elapsed());
  }
}

void TFbConnection::Close() { d->Detach(); }

bool TFbConnection::Connected() const { return d->Attachment != nullptr; }

int TFbConnection::LockTimeout() const {
  bool ok = false;
  const int seconds = Param("LockTimeout").trimmed().toInt(&ok);
  // Text that is no number, zero and negative values all fall back to 30 seconds, so waiting
  // cannot be switched off here; WaitSeconds does that.
  return ok && seconds > 0 ? seconds : DefaultLockTimeout;
}

namespace {

// The transaction options the parameters ask for.
QByteArray TransactionOptions(const TFbConnection &db) {
  const QString isolation = db.Param("Interbase TransIsolation").trimmed();
  QByteArray tpb;
  tpb.append(char(isc_tpb_version3));
  tpb.append(char(isc_tpb_write));
  if (isolation.isEmpty() || isolation.compare("ReadCommited", Qt::CaseInsensitive) == 0 ||
      isolation.compare("ReadCommitted", Qt::CaseInsensitive) == 0 ||
      isolation.compare("DirtyRead", Qt::CaseInsensitive) == 0) {
    tpb.append(char(isc_tpb_read_committed));
    tpb.append(char(isc_tpb_rec_version));
  } else if (isolation.compare("RepeatableRead", Qt::CaseInsensitive) == 0) {
    tpb.append(char(isc_tpb_concurrency));
  } else {
    // Both callers build the options before they call Open, so a wrong setting raises without
    // attaching.
    throw EDatabaseError("Niveau d'isolation des transactions inconnu : « " + isolation +
                         " » (ReadCommited ou RepeatableRead)");
  }
  const qint32 seconds = db.WaitSeconds();
  if (seconds > 0) {
    tpb.append(char(isc_tpb_wait));
    tpb.append(char(isc_tpb_lock_timeout));
    // The value follows its own length, low byte first: 30 seconds become 4, 30, 0, 0, 0 and 300
    // seconds become 4, 44, 1, 0, 0.
    tpb.append(char(sizeof(seconds)));
    for (unsigned i = 0; i < sizeof(seconds); ++i) tpb.append(char((seconds >> (8 * i)) & 0xFF));
  } else {
    tpb.append(char(isc_tpb_nowait));
  }
  return tpb;
}

} // namespace

int TFbConnection::PrepareCount() const { return d->PrepareCount; }

int TFbConnection::WaitSeconds() const {
  const QString wait = Param("WaitOnLocks");
  return wait.trimmed().isEmpty() || IsTrue(wait) ? LockTimeout() : 0;
}

TFbResult TFbConnection::Execute(const QString &sql) { return Execute(sql, {}); }

TFbResult TFbConnection::Execute(const QString &sql, const QVector<QVariant> &params) {
  // The wait remembered by StartTransaction, not the current setting: the engine got its timeout
  // when the transaction began.
  if (d->Level > 0) return d->RunInTransaction(sql, params, d->TransactionWait);
  const QByteArray tpb = TransactionOptions(*this);
  // Must be read before Open. A link lost right after a fresh attach is not an old one gone stale,
  // so the loss is reported and not retried.
  bool freshAttachment = !Connected();
  Open();
  try {
    return d->Run(sql, params, tpb, WaitSeconds());
  } catch (const EConnectionLost &lost) {
    d->Detach();
    // Copying into EDatabaseError drops the private wrapper type: callers get the public class
    // with its SQLSTATE and engine code.
    if (freshAttachment || !lost.Retryable()) throw EDatabaseError(lost);
  }
  // The server went away since the last statement (restart, network): attach once more.
  Open();
  try {
    return d->Run(sql, params, tpb, WaitSeconds());
  } catch (const EConnectionLost &lost) {
    d->Detach();
    throw EDatabaseError(lost);
  }
}

void TFbConnection::StartTransaction() {
  if (d->Level > 0) {
    // The name carries the level before it rises: at level 1 this sets TELV_SP_1 and moves to
    // level 2. If the savepoint raises, Level stays as it was and there is nothing more to end.
    d->ExecSavepoint(QString("SAVEPOINT TELV_SP_%1").arg(d->Level), d->TransactionWait);
    ++d->Level;
    return;
  }
  const QByteArray tpb = TransactionOptions(*this);
  auto start = [&] {
    TStatus st;
    d->Transaction = d->Attachment->startTransaction(&st, unsigned(tpb.size()),
                                                     reinterpret_cast<const unsigned char *>(tpb.constData()));
  };
  bool freshAttachment = !Connected();
  Open();
  try {
    start();
  } catch (const FbException &e) {
    // Nothing has run yet: a link lost since the last statement is made again once.
    if (freshAttachment || !IsConnectionLost(e.getStatus())) throw ToDatabaseError(e.getStatus());
    d->Detach();
    Open();
    try {
      start();
    } catch (const FbException &again) {
      throw ToDatabaseError(again.getStatus());
    }
  }
  d->Level = 1;
  d->TransactionLost = false;
  d->TransactionWait = WaitSeconds();
}

void TFbConnection::Commit() {
  if (d->Level == 0) throw EDatabaseError(QStringLiteral("Aucune transaction n'est ouverte"));
  if (d->Level > 1) {
    // Lowered before the release, so the level is ended even when ExecSavepoint raises, and the
    // number is again that of the savepoint set for it: from level 2, TELV_SP_1.
    --d->Level;
    d->ExecSavepoint(QString("RELEASE SAVEPOINT TELV_SP_%1").arg(d->Level), d->TransactionWait);
    return;
  }
  // Covers a lost attachment and a savepoint whose undo failed. In the second case EndTransaction
  // still rolls back the live transaction, so this commit saves nothing.
  if (d->TransactionLost || !d->Transaction) {
    d->EndTransaction();
    throw EDatabaseError(LostTransactionText, QStringLiteral("08003"));
  }
  // The statements first: a transaction ends after the statements prepared in it.
  ITransaction *tra = d->Transaction;
  // Taken out first, so that EndTransaction frees the statements without rolling back; Level is
  // then already 0 if the commit raises.
  d->Transaction = nullptr;
  d->EndTransaction();
  try {
    TStatus st;
    tra->commit(&st);
  } catch (const FbException &e) {
    EDatabaseError error = ToDatabaseError(e.getStatus());
    TQuietStatus quiet;
    // A failed commit leaves the transaction open, and this rollback ends it. The error raised
    // stays that of the commit.
    tra->rollback(&quiet);
    if (quiet.Failed()) tra->release();
    if (IsConnectionLost(e.getStatus())) d->Detach();
    throw error;
  }
}

void TFbConnection::Rollback() {
  if (d->Level == 0) return;
  if (d->Level > 1) {
    --d->Level;
    if (d->TransactionLost) return;
    try {
      // ROLLBACK TO undoes the changes but keeps the savepoint itself, so the release that follows
      // removes it.
      d->ExecSavepoint(QString("ROLLBACK TO SAVEPOINT TELV_SP_%1").arg(d->Level), d->TransactionWait);
      d->ExecSavepoint(QString("RELEASE SAVEPOINT TELV_SP_%1").arg(d->Level), d->TransactionWait);
    } catch (const std::exception &) {
      // The outer transaction still ends with its owner's commit or rollback; a savepoint
      // that could not be undone must not let that commit through.
      d->TransactionLost = true;
    }
    return;
  }
  d->EndTransaction();
}

bool TFbConnection::InTransaction() const { return d->Level > 0; }

int TFbConnection::TransactionLevel() const { return d->Level; }

int TFbConnection::AttachCount() const { return d->AttachCount; }

bool TFbConnection::DialectDowngraded() const {
  // A dialect 1 database attached with dialect 3 gives 1 < 3, true. Without an attachment both
  // numbers may be left from an earlier one, so the answer is false.
  return d->Attachment && d->DatabaseDialect < d->Dialect;
}

int TFbConnection::ClientDialect() {
  Open();
  return d->Dialect;
}

int TFbConnection::DatabaseDialect() {
  Open();
  return d->DatabaseDialect;
}

// If StartTransaction raises, the object is not constructed and its destructor does not run, so no
// surrounding level is rolled back by mistake.
TFbTransaction::TFbTransaction(TFbConnection &db) : FDb(db) { FDb.StartTransaction(); }

TFbTransaction::~TFbTransaction() {
  if (FActive) FDb.Rollback();
}

void TFbTransaction::Commit() {
  if (!FActive) throw EDatabaseError(QStringLiteral("La transaction est déjà terminée"));
  // Cleared before the call: the connection ends the level even when its commit raises, and a
  // rollback from the destructor would then hit the surrounding level.
  FActive = false;
  FDb.Commit();
}

void TFbTransaction::Rollback() {
  if (!FActive) return;
  FActive = false;
  FDb.Rollback();
}

TFbConnection *CurrentConnection() { return GCurrentConnection; }

void SetCurrentConnection(TFbConnection *connection) { GCurrentConnection = connection; }

void CreateFbDatabase(const QString &database, const QString &user, const QString &password,
                      int pageSize, int dialect) {
  const int connectTimeout = ConnectTimeout();
  QElapsedTimer waited;
  waited.start();
  try {
    TStatus st;
    TXpb dpb(IXpbBuilder::DPB);
    FillDpb(dpb, user, password, QString(), dialect == 1 ? 1 : 3, connectTimeout);
    dpb->insertInt(&st, isc_dpb_page_size, pageSize);
    IProvider *provider = Master()->getDispatcher();
    TRef<IProvider> providerRef(provider);
    QByteArray db = DatabaseBytes(database);
    IAttachment *att = provider->createDatabase(&st, db.constData(), dpb.Length(), dpb.Buffer());
    TQuietStatus quiet;
    att->detach(&quiet);
    if (quiet.Failed()) att->release();
  } catch (const FbException &e) {
    throw AttachError(e.getStatus(), database, connectTimeout, waited.elapsed());
  }
}
