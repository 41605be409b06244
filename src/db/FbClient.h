#pragma once
// Thin owners of the Firebird client library's interfaces, for the connection and its value
// conversion: status objects that raise, references released on every path, handles that
// are committed or abandoned, message buffers, and the engine's errors as EDatabaseError.
#include "db/FbConnection.h"

#include <firebird/Interface.h>

#include <QString>
#include <vector>

namespace FbClient {

using namespace Firebird;

IMaster *Master();
IUtil *Util();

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

// The engine's message text, its SQLSTATE and first error code.
QString EngineText(IStatus *status);
QString SqlStateOf(IStatus *status);
int FirstGdsCode(IStatus *status);
// True when the status vector holds the error code anywhere.
bool HasCode(IStatus *status, intptr_t code);
// True when the status says the link to the server is gone (server restarted or
// stopped, network failure), as opposed to an error of the statement itself.
bool IsConnectionLost(IStatus *status);
// waitSeconds: the lock wait of the statement's transaction (0 = no wait); waitedMs: how
// long the statement ran before it failed. A row another transaction held is reported as
// a wait that ran out when the statement waited (almost) the whole lock wait, otherwise as a
// conflict (the other transaction changed the row and committed meanwhile) or a deadlock;
// the message says which before the engine's own text, and the error's LockFault tells it.
EDatabaseError ToDatabaseError(IStatus *status, int waitSeconds = 0, qint64 waitedMs = 0);

} // namespace FbClient
