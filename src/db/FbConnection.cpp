#include "db/FbConnection.h"

#include "db/FbValues.h"
#include "system/CodePage.h"

#include <QFile>
#include <QHash>
#include <firebird/Interface.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Firebird;

namespace {

IMaster *Master() {
  static IMaster *master = fb_get_master_interface();
  return master;
}

IUtil *Util() { return Master()->getUtilInterface(); }

// A status object of the client library with the throwing wrapper around it, disposed on
// every path.
class TStatus {
public:
  TStatus() : FStatus(Master()->getStatus()), FWrapper(FStatus) {}
  ~TStatus() { FStatus->dispose(); }
  TStatus(const TStatus &) = delete;
  TStatus &operator=(const TStatus &) = delete;
  ThrowStatusWrapper *operator&() { return &FWrapper; }
  ThrowStatusWrapper &Wrapper() { return FWrapper; }

private:
  IStatus *FStatus;
  ThrowStatusWrapper FWrapper;
};

// Cleanup calls must never throw: they run from destructors, often while an error is
// already travelling up.
class TQuietStatus {
public:
  TQuietStatus() : FStatus(Master()->getStatus()), FWrapper(FStatus) {}
  ~TQuietStatus() { FStatus->dispose(); }
  TQuietStatus(const TQuietStatus &) = delete;
  TQuietStatus &operator=(const TQuietStatus &) = delete;
  CheckStatusWrapper *operator&() { return &FWrapper; }
  bool Failed() const { return FWrapper.getState() & IStatus::STATE_ERRORS; }

private:
  IStatus *FStatus;
  CheckStatusWrapper FWrapper;
};

// Owns one reference of a reference-counted interface (metadata, builders).
template <typename T> class TRef {
public:
  explicit TRef(T *p = nullptr) : FPtr(p) {}
  ~TRef() { Reset(); }
  TRef(const TRef &) = delete;
  TRef &operator=(const TRef &) = delete;
  void Reset(T *p = nullptr) {
    if (FPtr) FPtr->release();
    FPtr = p;
  }
  T *Get() const { return FPtr; }
  T *operator->() const { return FPtr; }

private:
  T *FPtr;
};

// XPB builders are disposed, not released.
class TXpb {
public:
  explicit TXpb(unsigned kind) {
    TStatus st;
    FBuilder = Util()->getXpbBuilder(&st, kind, nullptr, 0);
  }
  ~TXpb() { FBuilder->dispose(); }
  TXpb(const TXpb &) = delete;
  TXpb &operator=(const TXpb &) = delete;
  IXpbBuilder *operator->() const { return FBuilder; }
  unsigned Length() {
    TStatus st;
    return FBuilder->getBufferLength(&st);
  }
  const unsigned char *Buffer() {
    TStatus st;
    return FBuilder->getBuffer(&st);
  }

private:
  IXpbBuilder *FBuilder = nullptr;
};

// Owns an interface that must be ended by a call: Finish ends it normally (commit, close)
// and raises on failure; otherwise the destructor abandons it (rollback, cancel, free)
// quietly, releasing the interface when even that fails (a lost connection).
template <typename T, typename Ops> class THandle {
public:
  explicit THandle(T *p) : FPtr(p) {}
  ~THandle() {
    if (!FPtr) return;
    TQuietStatus st;
    Ops::Abandon(FPtr, &st);
    if (st.Failed()) FPtr->release();
  }
  THandle(const THandle &) = delete;
  THandle &operator=(const THandle &) = delete;
  T *Get() const { return FPtr; }
  T *operator->() const { return FPtr; }
  void Finish() {
    TStatus st;
    Ops::Finish(FPtr, &st);  // a successful end releases the interface
    FPtr = nullptr;
  }

private:
  T *FPtr;
};

struct TTransactionOps {
  template <typename S> static void Abandon(ITransaction *t, S *st) { t->rollback(st); }
  template <typename S> static void Finish(ITransaction *t, S *st) { t->commit(st); }
};
struct TStatementOps {
  template <typename S> static void Abandon(IStatement *s, S *st) { s->free(st); }
  template <typename S> static void Finish(IStatement *s, S *st) { s->free(st); }
};
struct TResultSetOps {
  template <typename S> static void Abandon(IResultSet *r, S *st) { r->close(st); }
  template <typename S> static void Finish(IResultSet *r, S *st) { r->close(st); }
};
struct TBlobOps {
  template <typename S> static void Abandon(IBlob *b, S *st) { b->cancel(st); }
  template <typename S> static void Finish(IBlob *b, S *st) { b->close(st); }
};

using TTransaction = THandle<ITransaction, TTransactionOps>;
using TStatementRef = THandle<IStatement, TStatementOps>;
using TResultSetRef = THandle<IResultSet, TResultSetOps>;
using TBlobRef = THandle<IBlob, TBlobOps>;

// A message buffer aligned for every SQL type it may hold.
class TMessage {
public:
  explicit TMessage(unsigned length) : FData((length + sizeof(double) - 1) / sizeof(double) + 1) {}
  unsigned char *Data() { return reinterpret_cast<unsigned char *>(FData.data()); }
  template <typename T> T &At(unsigned offset) { return *reinterpret_cast<T *>(Data() + offset); }

private:
  std::vector<double> FData;
};

QString EngineText(IStatus *status) {
  char buffer[8192];
  unsigned length = Util()->formatStatus(buffer, sizeof(buffer), status);
  if (length >= sizeof(buffer)) length = sizeof(buffer) - 1;
  QString text = FromCp1252(QByteArrayView(buffer, length));
  while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
  return text;
}

QString SqlStateOf(IStatus *status) {
  char state[6] = {0};
  fb_sqlstate(state, status->getErrors());
  return QString::fromLatin1(state);
}

int FirstGdsCode(IStatus *status) {
  const intptr_t *v = status->getErrors();
  return (v[0] == isc_arg_gds) ? static_cast<int>(v[1]) : 0;
}

bool HasCode(IStatus *status, intptr_t code);

// True when the status says the link to the server is gone (server restarted or
// stopped, network failure), as opposed to an error of the statement itself.
bool IsConnectionLost(IStatus *status) {
  static const intptr_t lostCodes[] = {isc_network_error, isc_net_read_err, isc_net_write_err,
                                       isc_lost_db_connection, isc_conn_lost, isc_att_shutdown,
                                       isc_shutdown};
  for (intptr_t code : lostCodes)
    if (HasCode(status, code)) return true;
  return SqlStateOf(status).startsWith("08");
}

// True when the status vector holds the error code anywhere.
bool HasCode(IStatus *status, intptr_t code) {
  const intptr_t *v = status->getErrors();
  while (*v != isc_arg_end) {
    intptr_t kind = v[0];
    if (kind == isc_arg_gds && v[1] == code) return true;
    v += (kind == isc_arg_cstring) ? 3 : 2;
  }
  return false;
}

// waitSeconds: the lock wait of the statement's transaction (0 = no wait). A conflict on a
// row (locked by another transaction, or changed by it while this one waited) is reported
// once that wait is over; the message says so before the engine's own text.
EDatabaseError ToDatabaseError(IStatus *status, int waitSeconds = 0) {
  QString text = EngineText(status);
  if (waitSeconds > 0 && (HasCode(status, isc_lock_timeout) || HasCode(status, isc_update_conflict) ||
                          HasCode(status, isc_deadlock) || HasCode(status, isc_lock_conflict)))
    text = QString("Attente de verrou terminée (au plus %1 s) : un enregistrement est verrouillé ou a été "
                   "modifié par une autre connexion.\n")
               .arg(waitSeconds) +
           text;
  return EDatabaseError(text, SqlStateOf(status), FirstGdsCode(status));
}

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

int DialectOf(const QString &text) { return Trimmed(text) == "1" ? 1 : 3; }

// The connection settings default the role to the placeholder text "RoleName": only a
// real role name is passed to the engine.
bool IsRealRole(const QString &role) {
  QString r = Trimmed(role);
  return !r.isEmpty() && r.compare("RoleName", Qt::CaseInsensitive) != 0;
}

void FillDpb(TXpb &dpb, const QString &user, const QString &password, const QString &role,
             int dialect) {
  TStatus st;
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

// The dialect the database was created with (1 for old bases); the engine accepts a
// client dialect above it without a word, so it is asked for.
int DatabaseDialectOf(IAttachment *att) {
  TStatus st;
  const unsigned char items[] = {isc_info_db_sql_dialect, isc_info_end};
  unsigned char buffer[64] = {0};
  att->getInfo(&st, sizeof(items), items, sizeof(buffer), buffer);
  if (buffer[0] != isc_info_db_sql_dialect) return 3;
  int length = int(isc_portable_integer(buffer + 1, 2));
  return int(isc_portable_integer(buffer + 3, short(length)));
}

// ---- reading values ------------------------------------------------------------------

QByteArray ReadBlob(IAttachment *att, ITransaction *tra, ISC_QUAD id) {
  TStatus st;
  TBlobRef blob(att->openBlob(&st, tra, &id, 0, nullptr));
  QByteArray bytes;
  char chunk[32768];
  for (;;) {
    unsigned got = 0;
    int rc = blob->getSegment(&st, sizeof(chunk), chunk, &got);
    if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
      bytes.append(chunk, got);
    else
      break;
  }
  blob.Finish();
  return bytes;
}

// A scaled integer as a double: raw / 10^-scale, the powers of ten exact (the engine's
// scales go down to -18), without a call to pow per value.
double Scaled(qint64 raw, int scale) {
  static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  const int digits = -scale;
  const double divisor = digits < int(std::size(powers)) ? powers[digits] : std::pow(10.0, digits);
  return static_cast<double>(raw) / divisor;
}

TFbColumn DescribeColumn(IMessageMetadata *meta, unsigned i) {
  TStatus st;
  TFbColumn c;
  c.Name = FromCp1252(meta->getAlias(&st, i));
  c.Relation = FromCp1252(meta->getRelation(&st, i));
  c.Field = FromCp1252(meta->getField(&st, i));
  c.Nullable = meta->isNullable(&st, i);
  int scale = meta->getScale(&st, i);
  switch (meta->getType(&st, i)) {
  case SQL_SHORT:
  case SQL_LONG:
  case SQL_INT64: {
    unsigned type = meta->getType(&st, i);
    if (scale < 0) {
      c.Type = TFieldType::Numeric;
      c.Scale = -scale;
    } else {
      c.Type = type == SQL_SHORT ? TFieldType::Smallint
             : type == SQL_LONG  ? TFieldType::Integer
                                 : TFieldType::Largeint;
    }
    break;
  }
  case SQL_FLOAT:
  case SQL_DOUBLE:
  case SQL_D_FLOAT:
    // Dialect 1 stores NUMERIC(15,2) as a double that still carries its scale.
    if (scale < 0) {
      c.Type = TFieldType::Numeric;
      c.Scale = -scale;
    } else {
      c.Type = TFieldType::Float;
    }
    break;
  case SQL_TEXT:
  case SQL_VARYING:
    c.Type = TFieldType::String;
    c.Size = int(meta->getLength(&st, i));
    break;
  case SQL_TYPE_DATE: c.Type = TFieldType::Date; break;
  case SQL_TYPE_TIME: c.Type = TFieldType::Time; break;
  case SQL_TIMESTAMP: c.Type = TFieldType::TimeStamp; break;
  case SQL_BLOB:
    c.Type = meta->getSubType(&st, i) == 1 ? TFieldType::Memo : TFieldType::Blob;
    break;
  case SQL_BOOLEAN: c.Type = TFieldType::Boolean; break;
  default: c.Type = TFieldType::Unknown; break;
  }
  return c;
}

// Where each column of an output message lies, read once per statement: asking the
// metadata for every value costs more than the fetch itself on large results.
struct TColumnLayout {
  unsigned Type = 0;
  int SubType = 0;
  int Scale = 0;
  unsigned Length = 0;
  unsigned Offset = 0;
  unsigned NullOffset = 0;
};

std::vector<TColumnLayout> LayoutOf(IMessageMetadata *meta) {
  TStatus st;
  std::vector<TColumnLayout> layout(meta->getCount(&st));
  for (unsigned i = 0; i < layout.size(); ++i) {
    TColumnLayout &c = layout[i];
    c.Type = meta->getType(&st, i);
    c.SubType = meta->getSubType(&st, i);
    c.Scale = meta->getScale(&st, i);
    c.Length = meta->getLength(&st, i);
    c.Offset = meta->getOffset(&st, i);
    c.NullOffset = meta->getNullOffset(&st, i);
  }
  return layout;
}

QVariant ReadValue(const TColumnLayout &c, TMessage &msg, IAttachment *att, ITransaction *tra) {
  if (msg.At<ISC_SHORT>(c.NullOffset) != 0) return QVariant();
  const unsigned offset = c.Offset;
  switch (c.Type) {
  case SQL_SHORT: {
    qint64 v = msg.At<ISC_SHORT>(offset);
    return c.Scale < 0 ? QVariant(Scaled(v, c.Scale)) : QVariant(qint32(v));
  }
  case SQL_LONG: {
    qint64 v = msg.At<ISC_LONG>(offset);
    return c.Scale < 0 ? QVariant(Scaled(v, c.Scale)) : QVariant(qint32(v));
  }
  case SQL_INT64: {
    qint64 v = msg.At<ISC_INT64>(offset);
    return c.Scale < 0 ? QVariant(Scaled(v, c.Scale)) : QVariant(v);
  }
  case SQL_FLOAT: return QVariant(double(msg.At<float>(offset)));
  case SQL_DOUBLE:
  case SQL_D_FLOAT: return QVariant(msg.At<double>(offset));
  case SQL_TEXT: {
    // CHAR keeps its trailing blanks.
    const char *p = reinterpret_cast<const char *>(msg.Data() + offset);
    return QVariant(FromCp1252(QByteArrayView(p, c.Length)));
  }
  case SQL_VARYING: {
    unsigned short length = msg.At<unsigned short>(offset);
    const char *p = reinterpret_cast<const char *>(msg.Data() + offset + sizeof(unsigned short));
    return QVariant(FromCp1252(QByteArrayView(p, length)));
  }
  case SQL_TYPE_DATE: return FbDateValue(msg.At<ISC_DATE>(offset));
  case SQL_TYPE_TIME: return FbTimeValue(msg.At<ISC_TIME>(offset));
  case SQL_TIMESTAMP: {
    const ISC_TIMESTAMP &ts = msg.At<ISC_TIMESTAMP>(offset);
    return FbTimeStampValue(ts.timestamp_date, ts.timestamp_time);
  }
  case SQL_BLOB: {
    QByteArray bytes = ReadBlob(att, tra, msg.At<ISC_QUAD>(offset));
    if (c.SubType == 1) return QVariant(FromCp1252(bytes));
    return QVariant(bytes);
  }
  case SQL_BOOLEAN: return QVariant(msg.At<FB_BOOLEAN>(offset) != 0);
  default: return QVariant();
  }
}

TFbRow ReadRow(const std::vector<TColumnLayout> &layout, TMessage &msg, IAttachment *att,
               ITransaction *tra) {
  TFbRow row(qsizetype(layout.size()));
  QVariant *value = row.data();
  for (const TColumnLayout &c : layout) *value++ = ReadValue(c, msg, att, tra);
  return row;
}

// ---- binding parameters ----------------------------------------------------------------

ISC_QUAD WriteBlob(IAttachment *att, ITransaction *tra, const QByteArray &bytes) {
  TStatus st;
  ISC_QUAD id;
  std::memset(&id, 0, sizeof(id));
  TBlobRef blob(att->createBlob(&st, tra, &id, 0, nullptr));
  const int chunk = 32768;
  for (qsizetype pos = 0; pos < bytes.size(); pos += chunk) {
    qsizetype n = std::min<qsizetype>(chunk, bytes.size() - pos);
    blob->putSegment(&st, unsigned(n), bytes.constData() + pos);
  }
  blob.Finish();
  return id;
}

// How one parameter travels: the SQL type we send it as and its bytes.
struct TParamSlot {
  unsigned Type = SQL_VARYING;
  unsigned SubType = 0;
  unsigned Length = 1;
  QByteArray Bytes;  // text, or raw blob content
  bool Null = false;
  qint64 Int = 0;
  double Double = 0;
  qint32 Days = 0;    // engine days of a date or time stamp
  quint32 Ticks = 0;  // ten-thousandths of a second of a time or time stamp
  bool Bool = false;
};

TParamSlot SlotFor(const QVariant &value, unsigned declaredType, unsigned declaredSubType) {
  TParamSlot s;
  if (!value.isValid() || value.isNull()) {
    s.Null = true;
    s.Type = declaredType == SQL_NULL ? SQL_VARYING : declaredType;
    s.SubType = declaredSubType;
    s.Length = 0;
    return s;
  }
  switch (KindOf(value)) {
  case TValueKind::Bool:
    if (declaredType == SQL_BOOLEAN) {
      s.Type = SQL_BOOLEAN;
      s.Length = sizeof(FB_BOOLEAN);
      s.Bool = value.toBool();
    } else {
      // Flags of the catering base are small integers (domain t_bool).
      s.Type = SQL_INT64;
      s.Length = sizeof(ISC_INT64);
      s.Int = value.toBool() ? 1 : 0;
    }
    return s;
  case TValueKind::UInt:
    if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) break;
    [[fallthrough]];
  case TValueKind::Int:
    s.Type = SQL_INT64;
    s.Length = sizeof(ISC_INT64);
    s.Int = value.toLongLong();
    return s;
  case TValueKind::Float:
    s.Type = SQL_DOUBLE;
    s.Length = sizeof(double);
    s.Double = value.toDouble();
    return s;
  case TValueKind::Date:
    s.Type = SQL_TYPE_DATE;
    s.Length = sizeof(ISC_DATE);
    FbParts(value, s.Days, s.Ticks);
    return s;
  case TValueKind::Time:
    s.Type = SQL_TYPE_TIME;
    s.Length = sizeof(ISC_TIME);
    FbParts(value, s.Days, s.Ticks);
    return s;
  case TValueKind::DateTime:
    s.Type = SQL_TIMESTAMP;
    s.Length = sizeof(ISC_TIMESTAMP);
    FbParts(value, s.Days, s.Ticks);
    return s;
  default:
    break;
  }
  // Raw bytes as they are; text, and anything else through its text form.
  s.Bytes = value.typeId() == QMetaType::QByteArray ? value.toByteArray() : ToCp1252(value.toString());
  if (declaredType == SQL_BLOB) {
    s.Type = SQL_BLOB;
    s.SubType = declaredSubType;
    s.Length = sizeof(ISC_QUAD);
  } else {
    s.Type = SQL_VARYING;
    s.Length = unsigned(std::max<qsizetype>(1, s.Bytes.size()));
  }
  return s;
}

// The input message of a statement, typed after the values given rather than after the
// parameters' declared types: the engine converts between them as it does for literals.
struct TInput {
  TRef<IMessageMetadata> Meta;
  std::unique_ptr<TMessage> Msg;
};

void BindParams(TInput &in, IStatement *stmt, IAttachment *att, ITransaction *tra,
                const QVector<QVariant> &params) {
  TStatus st;
  TRef<IMessageMetadata> declared(stmt->getInputMetadata(&st));
  unsigned count = declared->getCount(&st);
  if (count != unsigned(params.size()))
    throw EDatabaseError(QString("Nombre de paramètres incorrect : %1 attendus, %2 donnés")
                             .arg(count)
                             .arg(params.size()));
  if (count == 0) return;

  std::vector<TParamSlot> paramSlots;
  paramSlots.reserve(count);
  TRef<IMetadataBuilder> builder(declared->getBuilder(&st));
  for (unsigned i = 0; i < count; ++i) {
    TParamSlot s = SlotFor(params[int(i)], declared->getType(&st, i), declared->getSubType(&st, i));
    if (s.Null) {
      // Keep the declared description, only make room for the null flag.
      builder->setType(&st, i, declared->getType(&st, i) | 1);
    } else {
      builder->setType(&st, i, s.Type | 1);
      builder->setSubType(&st, i, int(s.SubType));
      builder->setLength(&st, i, s.Length);
      builder->setScale(&st, i, 0);
      if (s.Type == SQL_VARYING || s.Type == SQL_TEXT) builder->setCharSet(&st, i, 0 /* NONE */);
    }
    paramSlots.push_back(std::move(s));
  }
  in.Meta.Reset(builder->getMetadata(&st));
  in.Msg = std::make_unique<TMessage>(in.Meta->getMessageLength(&st));
  TMessage &msg = *in.Msg;
  for (unsigned i = 0; i < count; ++i) {
    const TParamSlot &s = paramSlots[i];
    unsigned offset = in.Meta->getOffset(&st, i);
    msg.At<ISC_SHORT>(in.Meta->getNullOffset(&st, i)) = s.Null ? -1 : 0;
    if (s.Null) continue;
    switch (s.Type) {
    case SQL_BOOLEAN: msg.At<FB_BOOLEAN>(offset) = s.Bool ? FB_TRUE : FB_FALSE; break;
    case SQL_INT64: msg.At<ISC_INT64>(offset) = s.Int; break;
    case SQL_DOUBLE: msg.At<double>(offset) = s.Double; break;
    case SQL_TYPE_DATE: msg.At<ISC_DATE>(offset) = s.Days; break;
    case SQL_TYPE_TIME: msg.At<ISC_TIME>(offset) = s.Ticks; break;
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP &ts = msg.At<ISC_TIMESTAMP>(offset);
      ts.timestamp_date = s.Days;
      ts.timestamp_time = s.Ticks;
      break;
    }
    case SQL_BLOB: msg.At<ISC_QUAD>(offset) = WriteBlob(att, tra, s.Bytes); break;
    default: {
      msg.At<unsigned short>(offset) = static_cast<unsigned short>(s.Bytes.size());
      std::memcpy(msg.Data() + offset + sizeof(unsigned short), s.Bytes.constData(),
                  size_t(s.Bytes.size()));
      break;
    }
    }
  }
}

TFbConnection *GCurrentConnection = nullptr;

} // namespace

// ---- the connection -----------------------------------------------------------------------

namespace {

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
  QHash<QByteArray, IStatement *> Prepared;

  void Detach() {
    DropTransaction();
    if (!Attachment) return;
    TQuietStatus st;
    Attachment->detach(&st);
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
      TransactionLost = true;
    }
  }

  // The attachment went away under the open transaction.
  void LoseTransaction() {
    Detach();
    TransactionLost = true;
  }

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
  [[noreturn]] void RaiseInTransaction(IStatus *status, int lockTimeout);
};

IStatement *TFbConnection::Impl::Prepare(ITransaction *tra, const QByteArray &text) {
  TStatus st;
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
  for (unsigned i = 0; i < outCount; ++i) result.Columns.append(DescribeColumn(outMeta.Get(), i));

  unsigned type = stmt->getType(&st);
  if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
    TResultSetRef rs(stmt->openCursor(&st, tra, in.Meta.Get(), in.Msg ? in.Msg->Data() : nullptr, outMeta.Get(), 0));
    TMessage msg(outMeta->getMessageLength(&st));
    const std::vector<TColumnLayout> layout = LayoutOf(outMeta.Get());
    while (rs->fetchNext(&st, msg.Data()) == IStatus::RESULT_OK) result.Rows.append(ReadRow(layout, msg, Attachment, tra));
    rs.Finish();
  } else if (outCount > 0) {
    // EXECUTE PROCEDURE with outputs, INSERT ... RETURNING: one row.
    TMessage msg(outMeta->getMessageLength(&st));
    stmt->execute(&st, tra, in.Meta.Get(), in.Msg ? in.Msg->Data() : nullptr, outMeta.Get(), msg.Data());
    result.Rows.append(ReadRow(LayoutOf(outMeta.Get()), msg, Attachment, tra));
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
    throw ToDatabaseError(status, lockTimeout);
  }
}

TFbResult TFbConnection::Impl::RunInTransaction(const QString &sql, const QVector<QVariant> &params, int lockTimeout) {
  if (TransactionLost || !Transaction) throw EDatabaseError(LostTransactionText, QStringLiteral("08003"));
  try {
    const QByteArray text = ToCp1252(sql);
    IStatement *stmt = Prepared.value(text);
    if (!stmt) {
      stmt = Prepare(Transaction, text);
      Prepared.insert(text, stmt);
    }
    return RunStatement(stmt, Transaction, params);
  } catch (const FbException &e) {
    RaiseInTransaction(e.getStatus(), lockTimeout);
  }
}

void TFbConnection::Impl::RaiseInTransaction(IStatus *status, int lockTimeout) {
  if (IsConnectionLost(status)) {
    EDatabaseError error = ToDatabaseError(status);
    LoseTransaction();
    throw EDatabaseError(LostTransactionText + "\n" + error.Message(), error.SqlState(), error.GdsCode());
  }
  throw ToDatabaseError(status, lockTimeout);
}

void TFbConnection::Impl::ExecSavepoint(const QString &sql, int lockTimeout) {
  if (TransactionLost || !Transaction) throw EDatabaseError(LostTransactionText, QStringLiteral("08003"));
  try {
    TStatus st;
    Attachment->execute(&st, Transaction, 0, sql.toLatin1().constData(), unsigned(Dialect), nullptr, nullptr,
                        nullptr, nullptr);
  } catch (const FbException &e) {
    RaiseInTransaction(e.getStatus(), lockTimeout);
  }
}

TFbConnection::TFbConnection() : d(std::make_unique<Impl>()) {}

TFbConnection::~TFbConnection() {
  if (GCurrentConnection == this) GCurrentConnection = nullptr;
  Close();
}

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
  try {
    TStatus st;
    TXpb dpb(IXpbBuilder::DPB);
    FillDpb(dpb, Param("User_Name"), Param("Password"), Param("RoleName"), dialect);
    IProvider *provider = Master()->getDispatcher();
    TRef<IProvider> providerRef(provider);
    QByteArray db = DatabaseBytes(Param("Database"));
    IAttachment *att = provider->attachDatabase(&st, db.constData(), dpb.Length(), dpb.Buffer());
    d->Attachment = att;
    d->DatabaseDialect = DatabaseDialectOf(att);
    d->Dialect = dialect;
    ++d->AttachCount;
  } catch (const FbException &e) {
    throw ToDatabaseError(e.getStatus());
  }
}

void TFbConnection::Close() { d->Detach(); }

bool TFbConnection::Connected() const { return d->Attachment != nullptr; }

int TFbConnection::LockTimeout() const {
  bool ok = false;
  const int seconds = Param("LockTimeout").trimmed().toInt(&ok);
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
    throw EDatabaseError("Niveau d'isolation des transactions inconnu : « " + isolation +
                         " » (ReadCommited ou RepeatableRead)");
  }
  const qint32 seconds = db.WaitSeconds();
  if (seconds > 0) {
    tpb.append(char(isc_tpb_wait));
    tpb.append(char(isc_tpb_lock_timeout));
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
  if (d->Level > 0) return d->RunInTransaction(sql, params, d->TransactionWait);
  const QByteArray tpb = TransactionOptions(*this);
  bool freshAttachment = !Connected();
  Open();
  try {
    return d->Run(sql, params, tpb, WaitSeconds());
  } catch (const EConnectionLost &lost) {
    d->Detach();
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
    --d->Level;
    d->ExecSavepoint(QString("RELEASE SAVEPOINT TELV_SP_%1").arg(d->Level), d->TransactionWait);
    return;
  }
  if (d->TransactionLost || !d->Transaction) {
    d->EndTransaction();
    throw EDatabaseError(LostTransactionText, QStringLiteral("08003"));
  }
  // The statements first: a transaction ends after the statements prepared in it.
  ITransaction *tra = d->Transaction;
  d->Transaction = nullptr;
  d->EndTransaction();
  try {
    TStatus st;
    tra->commit(&st);
  } catch (const FbException &e) {
    EDatabaseError error = ToDatabaseError(e.getStatus());
    TQuietStatus quiet;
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

TFbTransaction::TFbTransaction(TFbConnection &db) : FDb(db) { FDb.StartTransaction(); }

TFbTransaction::~TFbTransaction() {
  if (FActive) FDb.Rollback();
}

void TFbTransaction::Commit() {
  if (!FActive) throw EDatabaseError(QStringLiteral("La transaction est déjà terminée"));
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
  try {
    TStatus st;
    TXpb dpb(IXpbBuilder::DPB);
    FillDpb(dpb, user, password, QString(), dialect == 1 ? 1 : 3);
    dpb->insertInt(&st, isc_dpb_page_size, pageSize);
    IProvider *provider = Master()->getDispatcher();
    TRef<IProvider> providerRef(provider);
    QByteArray db = DatabaseBytes(database);
    IAttachment *att = provider->createDatabase(&st, db.constData(), dpb.Length(), dpb.Buffer());
    TQuietStatus quiet;
    att->detach(&quiet);
    if (quiet.Failed()) att->release();
  } catch (const FbException &e) {
    throw ToDatabaseError(e.getStatus());
  }
}
