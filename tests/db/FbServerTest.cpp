// The Firebird wrapper against a real server on a loopback port.
#include "app/SilentServer.h"
#include "db/FbConnection.h"
#include "settings/ScopedEnv.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"

#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs the connection wrapper against Firebird over the network: logins, the connection limit,
// creating databases, server restarts and temporary accounts. Most tests take the server from
// RequireFbServer and put a catering database in its data folder; those that stop and start a
// server use the one their fixture owns. NewConnection only prepares a connection, and Open or the
// first Execute attaches it, which is what the attach counts of the restart tests build on.
// Failures are judged by the message and, in places, the SQL state of EDatabaseError.
const char *const LoginRefused =
    "Your user name and password are not defined. Ask your database administrator to set up a "
    "Firebird login.";

// A catering database in a folder of the given server, reached through it.
struct TServerDatabase {
  // The file is made through its plain path, then addressed through the server by the string in
  // Database. Each initializer uses the member before it, so the declaration order of Dir, Path
  // and Database must stay. Declare this object before the connections that use it, so that they
  // are closed before the folder is removed.
  explicit TServerDatabase(const TFbServer &server)
      : Dir(server.DataDir + "/t-XXXXXX"), Path(FreshDatabase(Dir.path())),
        Database(server.DatabaseString(Path)) {}
  QTemporaryDir Dir;
  QString Path;
  QString Database;
};

TEST(FbServer, AttachesThroughEitherHostFormAndKeepsTheBytes) {
  const TFbServer &server = RequireFbServer();
  TServerDatabase db(server);
  // The part after the first slash: an address "host/3051" gives "3051". The second form below
  // joins it to the name localhost.
  const QString port = server.Address.section('/', 1);
  for (const QString &database :
       {db.Database, QString("localhost/%1:%2").arg(port, db.Path)}) {
    SCOPED_TRACE(database.toStdString());
    auto con = NewConnection(database, server.OtherUser, server.OtherPassword);
    con->Open();
    // trimmed drops any padding around the name the server returns.
    EXPECT_EQ(con->Execute("select current_user from rdb$database").Rows[0][0].toString().trimmed(),
              server.OtherUser);
  }
  // Windows-1252 bytes cross the network unchanged.
  auto con = NewConnection(db.Database, server.User, server.Password);
  // Six bytes that each stand for one character in Windows-1252. They must come back as the same
  // text and count as 6 bytes in the database; in UTF-8 the euro sign alone would take three.
  const QString text = FromCp1252(QByteArray("\x80\x8a\x9c\xe9\xc9\x92", 6));
  con->Execute("insert into REGIME (ID, DESIGNATION) values (1, ?)", {text});
  TFbRow row = con->Execute("select DESIGNATION, octet_length(DESIGNATION) from REGIME").Rows.value(0);
  EXPECT_EQ(row.value(0).toString(), text);
  EXPECT_EQ(row.value(1).toInt(), 6);
}

TEST(FbServer, RefusedLoginsCarryTheServerText) {
  const TFbServer &server = RequireFbServer();
  TServerDatabase db(server);
  struct TCase {
    const char *Name;
    QString User, Password;
  };
  // All three cases expect the same text and state, so an unknown user cannot be told from a wrong
  // password by the error.
  const TCase cases[] = {{"wrong password", server.OtherUser, "not-" + server.OtherPassword},
                         {"unknown user", "NOBODY_HERE", server.OtherPassword},
                         {"empty password", server.OtherUser, ""}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    auto con = NewConnection(db.Database, c.User, c.Password);
    try {
      con->Open();
      ADD_FAILURE() << "login accepted";
    } catch (const EDatabaseError &e) {
      EXPECT_EQ(e.Message().toStdString(), LoginRefused);
      EXPECT_EQ(e.SqlState(), "28000");
    }
    EXPECT_FALSE(con->Connected());
  }
}

// A deployment file of the test's own with these [Deploiement] lines.
struct TDeployment {
  // Env is built from the path that Dir.Write returns, so Dir has to stay declared first. Callers
  // end their lines with CR LF themselves, and create this object before the connections meant to
  // see the setting.
  explicit TDeployment(const QByteArray &lines)
      : Env("TELV_DEPLOYMENT_FILE", Dir.Write("TELVExport.conf", "[Deploiement]\r\n" + lines).toLocal8Bit()) {}
  TTempDir Dir;
  TScopedEnv Env;
};

// A port that takes the connection and never answers, as a hung server does: both ways of
// attaching give up after DatabaseConnectTimeout and say so, instead of waiting as long as
// the server keeps the connection.
TEST(FbServer, AServerThatNeverAnswersEndsTheAttachAtTheConnectionLimit) {
  TSilentServer silent;
  // Without a real port the attaches below would fail for another reason than the limit, so the
  // test stops here.
  ASSERT_GT(silent.Port(), 0);
  TDeployment deployment("DatabaseConnectTimeout=2\r\n");
  const QString server = "127.0.0.1/" + QString::number(silent.Port());
  // The 2 s in this text is the DatabaseConnectTimeout set above; change both together.
  const QString expected = "Délai dépassé : le serveur de base de données " + server + " n'a pas répondu en 2 s";
  // The lambdas hold the address by reference and run within this test. Opening an existing
  // database and creating a new one are both covered, as each has to attach.
  const std::function<void()> attaches[] = {
      [&] { NewConnection(server + ":/base/absente.fdb", "SYSDBA", "x")->Open(); },
      [&] { CreateFbDatabase(server + ":/base/nouvelle.fdb", "SYSDBA", "x"); },
  };
  for (const auto &attach : attaches) {
    try {
      attach();
      ADD_FAILURE() << "attached to a server that never answers";
    } catch (const EDatabaseError &e) {
      EXPECT_EQ(e.Message().toStdString(), expected.toStdString());
    }
  }
}

// The limit is the connection's: a statement that waits longer on a live server (here for a
// row another attachment holds) is not cut by it, and a refusal keeps the server's text.
TEST(FbServer, TheConnectionLimitCutsNeitherALongStatementNorARefusal) {
  const TFbServer &server = RequireFbServer();
  TServerDatabase db(server);
  // One second, against the lock wait of 3 s set further down. If the limit also applied to
  // statements, the update would be cut before the lock wait ends.
  TDeployment deployment("DatabaseConnectTimeout=1\r\n");
  auto holder = NewConnection(db.Database, server.User, server.Password);
  holder->Execute("create table T (ID integer not null primary key, V varchar(10))");
  holder->Execute("insert into T values (1, 'a')");
  auto waiting = NewConnection(db.Database, server.User, server.Password);
  // Set before Open, so that the attachment is made with it.
  waiting->SetParam("LockTimeout", "3");
  waiting->Open();
  {
    // Keeps the update below uncommitted, and with it the lock on the row, until the block ends.
    // Without the transaction there would be nothing for the other connection to wait for.
    TFbTransaction held(*holder);
    holder->Execute("update T set V = 'held' where ID = 1");
    try {
      waiting->Execute("update T set V = 'other' where ID = 1");
      ADD_FAILURE() << "the locked row was written";
    } catch (const EDatabaseError &e) {
      // The text gives 3 s, the lock wait, and not the 1 s of the connection limit: this shows
      // which of the two ended the statement.
      EXPECT_TRUE(e.Message().startsWith("Attente de verrou terminée (au plus 3 s)")) << e.Message().toStdString();
    }
  }
  auto refused = NewConnection(db.Database, server.OtherUser, "not-" + server.OtherPassword);
  try {
    refused->Open();
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message().toStdString(), LoginRefused);
  }
}

TEST(FbServer, CreatesDatabasesOnTheServer) {
  const TFbServer &server = RequireFbServer();
  QTemporaryDir dir(server.DataDir + "/c-XXXXXX");
  const QString database = server.DatabaseString(dir.path() + "/new.fdb");
  // The page size is passed explicitly and read back from the new database, so a size lost on the
  // way would show. Dialect 3 is expected without being asked for.
  CreateFbDatabase(database, server.User, server.Password, 4096);
  auto con = NewConnection(database, server.User, server.Password);
  TFbRow row = con->Execute("select mon$page_size, mon$sql_dialect from mon$database").Rows.value(0);
  EXPECT_EQ(row.value(0).toInt(), 4096);
  EXPECT_EQ(row.value(1).toInt(), 3);
  EXPECT_THROW(CreateFbDatabase(database, server.User, server.Password), EDatabaseError)
      << "an existing file is never overwritten";
}

class FbPrivateServer : public ::testing::Test {
protected:
  void SetUp() override {
    Db = std::make_unique<TServerDatabase>(Server.Server());
    Con = NewConnection(Db->Database, Server.Server().User, Server.Server().Password);
    // This first statement attaches, so AttachCount is 1 when a test begins.
    Con->Execute("create table T (ID integer)");
  }
  // A statement like any other: after a restart it may attach again and raise AttachCount, so
  // where it stands relative to a check of that count matters.
  int Rows() { return Con->Execute("select count(*) from T").Rows[0][0].toInt(); }
  // Declared first and so destroyed last: the connection and the database folder go while the
  // server object still exists.
  TPrivateFbServer Server;
  std::unique_ptr<TServerDatabase> Db;
  std::unique_ptr<TFbConnection> Con;
};

TEST_F(FbPrivateServer, StatementAfterARestartAttachesAgainAndRunsOnce) {
  Con->Execute("insert into T values (1)");
  Server.Stop();
  Server.Start();
  EXPECT_TRUE(Con->Connected()) << "the loss is only seen by the next statement";
  Con->Execute("insert into T values (2)");
  // One attach from SetUp and one made by the insert after the restart.
  EXPECT_EQ(Con->AttachCount(), 2);
  // One row from before the restart and one from after it. A statement sent twice would give 3.
  EXPECT_EQ(Rows(), 2) << "the statement ran exactly once";
  // A read after another restart is re-run the same way.
  Server.Stop();
  Server.Start();
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Con->AttachCount(), 3);
}

TEST_F(FbPrivateServer, AStatementOfATransactionLostInARestartRaisesAndIsNotRunAgain) {
  {
    TFbTransaction tx(*Con);
    Con->Execute("insert into T values (1)");
    Server.Stop();
    Server.Start();
    // A read must raise as well as a write: on a new attachment it would give an answer that lacks
    // the transaction's own insert.
    for (const char *sql : {"insert into T values (2)", "select count(*) from T"}) {
      SCOPED_TRACE(sql);
      try {
        Con->Execute(sql);
        ADD_FAILURE() << "ran on a new attachment, outside its transaction";
      } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.Message().startsWith("La connexion à la base de données a été perdue pendant une transaction"))
            << e.Message().toStdString();
      }
    }
    // Still the attach from SetUp: neither statement opened a new one while the transaction was
    // pending.
    EXPECT_EQ(Con->AttachCount(), 1);
    // Commit must not pass silently, or the caller would take the lost insert for written.
    EXPECT_THROW(tx.Commit(), EDatabaseError);
  }
  EXPECT_FALSE(Con->InTransaction());
  // The insert was uncommitted when the server stopped. This count is also the statement that
  // attaches again, which makes the 2 checked next.
  EXPECT_EQ(Rows(), 0) << "nothing of the transaction was written";
  EXPECT_EQ(Con->AttachCount(), 2);

  // A transaction started on an attachment lost since the last statement starts on a new one.
  Server.Stop();
  Server.Start();
  {
    // Nothing has run in this transaction yet, so nothing can be lost and attaching again is
    // allowed here, unlike in the block above.
    TFbTransaction tx(*Con);
    Con->Execute("insert into T values (3)");
    tx.Commit();
  }
  // Just the row with 3; the inserts of the lost transaction left none.
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(Con->AttachCount(), 3);
}

TEST_F(FbPrivateServer, ServerDownFailsWithTheNetworkTextUntilItIsBack) {
  Server.Stop();
  // The first attempt starts from a connection that believes it is attached, the second from one
  // known to be closed. Both must give the same text and state.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      Con->Execute("insert into T values (1)");
      ADD_FAILURE() << "statement ran with the server down";
    } catch (const EDatabaseError &e) {
      EXPECT_TRUE(e.Message().startsWith("Unable to complete network request to host \"127.0.0.1\".\n"
                                         "-Failed to establish a connection."))
          << e.Message().toStdString();
      EXPECT_EQ(e.SqlState(), "08006");
    }
    EXPECT_FALSE(Con->Connected());
  }
  Server.Start();
  // Attaches by itself, with no call to Open, now that the server is back.
  EXPECT_EQ(Rows(), 0) << "nothing of the failed statements was applied";
  EXPECT_TRUE(Con->Connected());
}

TEST(FbServerUser, AccountsOfATestComeAndGo) {
  const TFbServer &server = RequireFbServer();
  TServerDatabase db(server);
  QString name;
  {
    // The account lasts as long as this object, which is why its name is copied to a variable
    // outside the block for the last check.
    TFbServerUser user(server, "first");
    name = user.Name();
    // The connection is a temporary that closes at the end of the statement, so none is left open
    // when the account is dropped.
    NewConnection(db.Database, name, "first")->Open();
    user.SetPassword("second");
    EXPECT_THROW(NewConnection(db.Database, name, "first")->Open(), EDatabaseError);
    NewConnection(db.Database, name, "second")->Open();
  }
  EXPECT_THROW(NewConnection(db.Database, name, "second")->Open(), EDatabaseError) << "dropped";
}

} // namespace
