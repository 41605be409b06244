#pragma once
// One run of a kind at a time numbers files for a database, whatever the workstation: two
// runs at once would read the same order number and write, and send, files of the same
// names. The lock is the kind's row of the program's own table TELV_VERROU, updated in a
// transaction of its own, on an attachment of its own, held for the length of the kind's
// run: the product's tables are locked no longer than without it.
#include "data/TelvFileType.h"

#include <QString>
#include <memory>

class TFbConnection;
struct TOwnObject;
class TRunOutcome;

class TRunLock {
public:
  // Attaches to the database of connection with its parameters when Take is called.
  TRunLock(TFbConnection *connection, TTELVFileType kind);
  // Releases the lock.
  ~TRunLock();
  TRunLock(const TRunLock &) = delete;
  TRunLock &operator=(const TRunLock &) = delete;

  // Takes the kind's lock, waiting at most WaitSeconds for a run that holds it. When
  // another run holds it, or the database cannot be reached, the log says so, the kind is
  // recorded as stopped in outcome and the result is false: the run of the kind must not
  // begin. When the lock's table cannot be used (a right the account lacks, a table it may
  // not make), the reason is said once (log and standard error, with its mend), the log
  // says the run is not protected, and the result is true with Held() false: the files are
  // still made.
  bool Take(TRunOutcome &outcome);
  // Ends the lock's transaction (undone, so that a run waiting for the row goes on at
  // once) and its attachment. Never raises.
  void Release();
  bool Held() const { return FHeld; }

  // Seconds a run waits for another run's lock before giving up.
  static constexpr int WaitSeconds = 3;
  static const QString CreateTableSQL;
  // The lock's table, granted to every account of the product.
  static const TOwnObject &LockTable();
  // The log's line of a kind's run that goes on without the lock.
  static QString UnprotectedMessage(TTELVFileType kind);
  // The log's line when another run holds the lock.
  static const QString BusyMessage;

private:
  TFbConnection *FConnection;
  TTELVFileType FKind;
  std::unique_ptr<TFbConnection> FLock;
  bool FHeld = false;
};
