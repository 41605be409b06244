// Transactions of the Firebird wrapper on real embedded databases, with a second attachment
// of the same process standing for another user of the database: commit and rollback,
// savepoints, isolation, the bounded wait for a locked row, and statements prepared once.
#include "db/FbConnection.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace {

class FbTransactionTest : public ::testing::Test {
protected:
  void SetUp() override {
    Path = Dir.File("t.fdb");
    CreateFbDatabase(Path);
    Db = OpenTestConnection(Path);
    Db->Execute("create table T (ID integer not null primary key, V varchar(10))");
    Db->Execute("insert into T values (1, 'a')");
    Db->Execute("insert into T values (2, 'b')");
    Other = OpenTestConnection(Path);
  }
  // The ids in T as another attachment sees them (committed rows only).
  QList<int> CommittedIds() {
    QList<int> ids;
    for (const TFbRow &row : Other->Execute("select ID from T order by ID").Rows) ids << row[0].toInt();
    return ids;
  }
  TTempDir Dir;
  QString Path;
  std::unique_ptr<TFbConnection> Db;
  std::unique_ptr<TFbConnection> Other;
};

TEST_F(FbTransactionTest, ChangesAreSeenByOthersOnlyOnceCommitted) {
  enum class TEnd { Commit, Rollback, Destructor };
  struct TCase {
    const char *Name;
    TEnd End;
    QList<int> After;
  };
  const TCase cases[] = {
      {"commit", TEnd::Commit, {1, 2, 10, 11}},
      {"rollback", TEnd::Rollback, {1, 2}},
      {"left without commit", TEnd::Destructor, {1, 2}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    {
      TFbTransaction tx(*Db);
      EXPECT_TRUE(Db->InTransaction());
      Db->Execute("insert into T values (10, 'x')");
      Db->Execute("insert into T values (?, ?)", {11, QString("y")});
      EXPECT_EQ(Db->Execute("select count(*) from T").Rows[0][0].toInt(), 4) << "its own changes are seen";
      EXPECT_EQ(CommittedIds(), QList<int>({1, 2})) << "not yet by another attachment";
      if (c.End == TEnd::Commit) tx.Commit();
      if (c.End == TEnd::Rollback) tx.Rollback();
    }
    EXPECT_FALSE(Db->InTransaction());
    EXPECT_EQ(CommittedIds(), c.After);
    Db->Execute("delete from T where ID >= 10");
  }
  // Ending a transaction that is not open.
  EXPECT_THROW(Db->Commit(), EDatabaseError);
  EXPECT_NO_THROW(Db->Rollback());
}

TEST_F(FbTransactionTest, ARefusedStatementOrAnInnerUnitIsUndoneAloneInsideTheTransaction) {
  TFbTransaction tx(*Db);
  Db->Execute("insert into T values (10, 'x')");
  EXPECT_THROW(Db->Execute("insert into T values (1, 'dup')"), EDatabaseError);
  {
    TFbTransaction inner(*Db);
    EXPECT_EQ(Db->TransactionLevel(), 2);
    Db->Execute("insert into T values (11, 'undone')");
    Db->Execute("update T set V = 'undone' where ID = 10");
  }  // rolled back to its savepoint
  {
    TFbTransaction inner(*Db);
    Db->Execute("insert into T values (12, 'kept')");
    inner.Commit();
  }
  EXPECT_EQ(Db->TransactionLevel(), 1);
  Db->Execute("insert into T values (13, 'z')");
  tx.Commit();
  EXPECT_EQ(CommittedIds(), QList<int>({1, 2, 10, 12, 13}));
  EXPECT_EQ(Other->Execute("select V from T where ID = 10").Rows[0][0].toString(), "x");

  // An inner unit committed into an outer transaction that is rolled back is gone too.
  {
    TFbTransaction outer(*Db);
    TFbTransaction inner(*Db);
    Db->Execute("insert into T values (20, 'gone')");
    inner.Commit();
  }
  EXPECT_EQ(CommittedIds(), QList<int>({1, 2, 10, 12, 13}));
}

TEST_F(FbTransactionTest, IsolationFollowsTheConnectionParameter) {
  struct TCase {
    const char *Isolation;
    int SeenAfterOthersCommit;  // rows read once the other attachment committed a row
  };
  const TCase cases[] = {{"ReadCommited", 3}, {"RepeatableRead", 2}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Isolation);
    Db->SetParam("Interbase TransIsolation", c.Isolation);
    TFbTransaction tx(*Db);
    EXPECT_EQ(Db->Execute("select count(*) from T").Rows[0][0].toInt(), 2);
    Other->Execute("insert into T values (3, 'c')");
    EXPECT_EQ(Db->Execute("select count(*) from T").Rows[0][0].toInt(), c.SeenAfterOthersCommit);
    tx.Rollback();
    Other->Execute("delete from T where ID = 3");
  }
  Db->SetParam("Interbase TransIsolation", "Chaos");
  try {
    Db->Execute("select count(*) from T");
    ADD_FAILURE() << "an unknown isolation must not silently become another";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().contains("Chaos")) << e.Message().toStdString();
  }
}

TEST(FbLockTimeout, EveryWaitIsBounded) {
  struct TCase {
    const char *Param;
    int Seconds;
  };
  // Nothing the parameter holds makes the wait endless.
  const TCase cases[] = {{nullptr, 30}, {"", 30}, {"5", 5}, {" 2 ", 2}, {"0", 30}, {"-1", 30}, {"soon", 30}};
  for (const TCase &c : cases) {
    TFbConnection db;
    if (c.Param) db.SetParam("LockTimeout", c.Param);
    EXPECT_EQ(db.LockTimeout(), c.Seconds) << (c.Param ? c.Param : "(unset)");
  }
}

// Another attachment holds row 1 locked (updated, not committed) while this one updates it.
TEST_F(FbTransactionTest, ARowLockedByAnotherAttachmentEndsTheStatementAfterTheLockTimeout) {
  struct TCase {
    const char *Name;
    const char *WaitOnLocks;
    bool InTransaction;
    qint64 MinMs, MaxMs;
    const char *MessagePart;
  };
  const TCase cases[] = {
      // The engine counts whole seconds: a wait of 2 s ends during the second one.
      {"own transaction", "True", false, 900, 15000, "Attente de verrou terminée (au plus 2 s)"},
      {"open transaction", "True", true, 900, 15000, "Attente de verrou terminée (au plus 2 s)"},
      {"no wait", "False", false, 0, 900, "deadlock"},
  };
  Other->SetParam("LockTimeout", "2");
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Other->SetParam("WaitOnLocks", c.WaitOnLocks);
    TFbTransaction holder(*Db);
    Db->Execute("update T set V = 'held' where ID = 1");

    std::unique_ptr<TFbTransaction> tx;
    if (c.InTransaction) tx = std::make_unique<TFbTransaction>(*Other);
    QElapsedTimer timer;
    timer.start();
    auto blocked = std::async(std::launch::async, [&]() -> QString {
      try {
        Other->Execute("update T set V = 'other' where ID = 1");
        return QStringLiteral("<ran>");
      } catch (const EDatabaseError &e) {
        return e.Message();
      }
    });
    if (blocked.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the statement still waits for the lock";
      holder.Rollback();  // frees it, so that the test ends
    }
    const QString message = blocked.get();
    const qint64 elapsed = timer.elapsed();
    EXPECT_GE(elapsed, c.MinMs);
    EXPECT_LE(elapsed, c.MaxMs);
    EXPECT_TRUE(message.contains(c.MessagePart)) << message.toStdString();
    EXPECT_FALSE(message.contains("Conflit de mise à jour")) << message.toStdString();
    EXPECT_TRUE(message.contains("update conflicts with concurrent update")) << "the engine's text follows";
    EXPECT_EQ(message.contains("Attente de verrou"), c.WaitOnLocks == QString("True"));
    if (tx) {
      // The transaction survives the refused statement; the row is free once the holder ends.
      holder.Rollback();
      Other->Execute("update T set V = 'other' where ID = 1");
      tx->Commit();
      EXPECT_EQ(Db->Execute("select V from T where ID = 1").Rows[0][0].toString(), "other");
      Db->Execute("update T set V = 'a' where ID = 1");
    }
  }
}

// The other attachment changes the row and commits while this one waits for it: the error
// says a conflict, not a wait that ran out, and it comes at once.
TEST_F(FbTransactionTest, ARowChangedAndCommittedDuringTheWaitIsSaidAsAConflict) {
  Other->SetParam("LockTimeout", "30");
  auto monitor = OpenTestConnection(Path);
  for (const bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction ? "open transaction" : "own transaction");
    Db->StartTransaction();
    Db->Execute("update T set V = 'held' where ID = 1");
    std::unique_ptr<TFbTransaction> tx;
    if (inTransaction) tx = std::make_unique<TFbTransaction>(*Other);
    auto blocked = std::async(std::launch::async, [&]() -> std::optional<EDatabaseError> {
      try {
        Other->Execute("update T set V = 'other' where ID = 1");
        return std::nullopt;
      } catch (const EDatabaseError &e) {
        return e;
      }
    });
    const bool waiting = WaitForWaitingStatement(*monitor, "set V = 'other'");
    Db->Commit();
    ASSERT_TRUE(waiting) << "the statement never waited for the row";
    ASSERT_EQ(blocked.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const std::optional<EDatabaseError> error = blocked.get();
    ASSERT_TRUE(error.has_value()) << "the statement ran over the change";
    EXPECT_EQ(error->LockFault(), TLockFault::Conflict);
    EXPECT_TRUE(error->Message().startsWith("Conflit de mise à jour : une autre connexion a modifié et validé cet "
                                            "enregistrement pendant que le programme attendait pour l'écrire.\n"))
        << error->Message().toStdString();
    EXPECT_FALSE(error->Message().contains("Attente de verrou")) << error->Message().toStdString();
    EXPECT_TRUE(error->Message().contains("update conflicts with concurrent update")) << "the engine's text follows";
    if (tx) tx->Rollback();
    EXPECT_EQ(Db->Execute("select V from T where ID = 1").Rows[0][0].toString(), "held");
    Db->Execute("update T set V = 'a' where ID = 1");
  }
}

TEST_F(FbTransactionTest, AStatementRepeatedInATransactionIsPreparedOnce) {
  const QString insert = "insert into T (ID, V) values (?, ?)";
  {
    TFbTransaction tx(*Db);
    const int before = Db->PrepareCount();
    for (int id = 100; id < 600; ++id) Db->Execute(insert, {id, QString("v%1").arg(id)});
    EXPECT_EQ(Db->PrepareCount() - before, 1);
    // A refused execution does not spoil the prepared statement.
    EXPECT_THROW(Db->Execute(insert, {100, QString("dup")}), EDatabaseError);
    Db->Execute(insert, {600, QString("v600")});
    EXPECT_EQ(Db->Execute("select count(*) from T").Rows[0][0].toInt(), 503);
    EXPECT_EQ(Db->PrepareCount() - before, 2);
    tx.Commit();
  }
  EXPECT_EQ(Other->Execute("select count(*), min(V), max(ID) from T where ID >= 100").Rows[0],
            TFbRow({qint64(501), QString("v100"), 600}));
  // The statements of an ended transaction are gone: the next one prepares its own, and a
  // statement on its own is prepared each time.
  const int before = Db->PrepareCount();
  {
    TFbTransaction tx(*Db);
    Db->Execute("delete from T where ID = ?", {600});
    tx.Commit();
  }
  Db->Execute("delete from T where ID = ?", {599});
  Db->Execute("delete from T where ID = ?", {598});
  EXPECT_EQ(Db->PrepareCount() - before, 3);
  EXPECT_EQ(CommittedIds().size(), 2 + 498);
}

TEST_F(FbTransactionTest, AClosedConnectionDoesNotRunTheRestOfItsTransactionOnANewAttachment) {
  TFbTransaction tx(*Db);
  Db->Execute("insert into T values (10, 'x')");
  Db->Close();
  try {
    Db->Execute("insert into T values (11, 'y')");
    ADD_FAILURE() << "a statement of a lost transaction ran on its own";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().contains("perdue pendant une transaction")) << e.Message().toStdString();
  }
  EXPECT_FALSE(Db->Connected());
  EXPECT_THROW(tx.Commit(), EDatabaseError);
  EXPECT_FALSE(Db->InTransaction());
  EXPECT_EQ(CommittedIds(), QList<int>({1, 2}));
  // Once the transaction is ended, statements attach again.
  Db->Execute("insert into T values (12, 'z')");
  EXPECT_EQ(CommittedIds(), QList<int>({1, 2, 12}));
}

} // namespace
