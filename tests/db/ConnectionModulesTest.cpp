// The two connection modules built from a real settings file, against embedded databases
// and the loopback Firebird server.
#include "support/RecordedMessages.h"
#include "db/UDBExpressConnection.h"
#include "db/UInterbaseConnection.h"
#include "settings/CalvoroCSv2Ini.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/IniFile.h"
#include "system/Registry.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Firebird's own text for a rejected login, compared in full with the exception message when both
// passwords are refused.
const char *const LoginRefused =
    "Your user name and password are not defined. Ask your database administrator to set up a "
    "Firebird login.";
// SetUp puts this in the deployment file and the fallback test also gives it to a server account,
// so there the password from the settings is refused and this one is accepted.
const QString AlternatePw = "alt-Pw_51";

// A port of 127.0.0.1 on which nothing listens.
int ClosedPort() {
  // The zeroed sockaddr leaves the port at 0, so bind lets the kernel pick a free one and
  // getsockname reads back which. The socket never listens and is closed before returning, so a
  // connection to that port is refused at once instead of timing out.
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// The product's installation as the modules find it: the registry names a folder holding
// CalvoroCSv2.ini; the deployment file gives the alternate password.
class ConnectionModules : public ::testing::Test {
protected:
  // All of this must be in place before a test builds a module, because the constructors read the
  // settings and connect. The fallback state is static and outlives the fixture, so it is cleared
  // here and again in TearDown; otherwise a test that fell back to the alternate password would
  // influence the next one.
  void SetUp() override {
    TRegistry reg(TRootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("\\software\\CalvoroCSv2", true));
    reg.WriteString("InstallPath", Dir.Path());
    FOldDeployment = qgetenv("TELV_DEPLOYMENT_FILE");
    qputenv("TELV_DEPLOYMENT_FILE",
            Dir.Write("deploy.conf", "[Deploiement]\r\nAlternateDbPassword=" + AlternatePw.toUtf8() + "\r\n")
                .toLocal8Bit());
    TCalvoroCSv2Ini::ResetPasswordFallbackForTests();
    PrepareEmbeddedFirebird();
  }
  void TearDown() override {
    qputenv("TELV_DEPLOYMENT_FILE", FOldDeployment);
    TCalvoroCSv2Ini::ResetPasswordFallbackForTests();
  }
  void WriteSettings(const QString &general) {
    Dir.Write("CalvoroCSv2.ini", "[General]\r\n" + general.toUtf8());
  }
  // No test writes newpass itself, so a value of "0" or "1" was put there by a module; "(absent)"
  // would show that nothing was stored.
  QString Setting(const QString &key) {
    return TIniFile(Dir.File("CalvoroCSv2.ini")).ReadString("General", key, "(absent)");
  }

  // Members are built in this order and destroyed in reverse, so the registry isolation is there
  // before SetUp writes InstallPath and goes away last. The modules are locals of the test bodies
  // and are gone before TearDown runs.
  TIsolatedRegistry Registry;
  TTempDir Dir;
  TRecordedMessages Messages;

private:
  QByteArray FOldDeployment;
};

TEST_F(ConnectionModules, BothConnectWithTheSettingsAndTheDriverDefaults) {
  const QString db = FreshDatabase(Dir.Path());
  WriteSettings("BaseName=" + db + "\r\nUserName=client\r\nPassword=secret\r\n");
  TDBExpressConnection dbx;
  TInterbaseConnection ibx;
  for (TFbConnection *con : {&dbx.Database, &ibx.Database}) {
    EXPECT_TRUE(con->Connected());
    EXPECT_EQ(con->Param("Database"), db);
    EXPECT_EQ(con->Param("User_Name"), "client");
    EXPECT_EQ(con->Param("Password"), "secret");
  }
  // Neither value is in the settings written above, so both come from the driver defaults. They
  // are compared literally, spelling included.
  EXPECT_EQ(dbx.Database.Param("RoleName"), "RoleName");
  EXPECT_EQ(dbx.Database.Param("Interbase TransIsolation"), "ReadCommited");
  EXPECT_EQ(dbx.ConnectionString(), db);
  EXPECT_EQ(dbx.UserName(), "client");
  EXPECT_EQ(dbx.Password(), "secret");
  // Two attachments of their own.
  EXPECT_EQ(dbx.Database.Execute("select count(*) from mon$attachments where mon$user = 'CLIENT'")
                .Rows[0][0].toInt(), 2);
  // Each module's dataset runs on its own connection.
  EXPECT_EQ(dbx.CDS.IntValueOf("select anneecourante from parametres_generaux"), 2024);
  EXPECT_EQ(ibx.CDS.IntValueOf("select count(*) from TELV_STATUT"), 4);
  // One attachment for each module: the statements above ran on the connections opened by the
  // constructors and opened no others.
  EXPECT_EQ(dbx.Database.AttachCount() + ibx.Database.AttachCount(), 2);
  EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join('|').toStdString();
}

TEST_F(ConnectionModules, DialectOfTheSettingsReachesTheProgramWideConnection) {
  const QString db = FreshDatabase(Dir.Path());
  // Only the value 1, with or without surrounding blanks, selects dialect 1; 2 and a missing line
  // both give 3. Half proves that the dialect reached the server and not just the parameter list:
  // 1/2 is 0.5 in dialect 1, but an integer division giving 0 in dialect 3.
  struct TCase {
    const char *Line;      // the settings' SQLDialect line
    const char *Dialect;   // the connection's parameter
    double Half;           // select 1/2
  };
  const TCase cases[] = {{"SQLDialect=1\r\n", "1", 0.5},
                         {"SQLDialect= 1 \r\n", "1", 0.5},
                         {"SQLDialect=2\r\n", "3", 0.0},
                         {"", "3", 0.0}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Line);
    WriteSettings("BaseName=" + db + "\r\nUserName=SYSDBA\r\n" + c.Line);
    // Built inside the loop because the settings are read on construction; a module made before it
    // would keep the first case's dialect.
    TDBExpressConnection dbx;
    EXPECT_EQ(dbx.Database.Param("SQLDialect"), c.Dialect);
    EXPECT_DOUBLE_EQ(dbx.Database.Execute("select 1/2 from rdb$database").Rows[0][0].toDouble(), c.Half);
  }
}

TEST_F(ConnectionModules, ADialect1BaseIsReportedOnceBySecondConnectionOnly) {
  const QString db = Dir.File("old.fdb");
  CreateFbDatabase(db, "SYSDBA", "masterkey", 4096, 1);
  WriteSettings("BaseName=" + db + "\r\nUserName=SYSDBA\r\nSQLDialect=1\r\n");
  TDBExpressConnection dbx;
  EXPECT_TRUE(dbx.Database.Connected());
  // Checked before the second module exists, so that the warning found below can only come from
  // TInterbaseConnection. The later comparison takes the whole list, so a repeated warning would
  // fail too.
  EXPECT_TRUE(Messages.Texts.isEmpty());
  TInterbaseConnection ibx;
  EXPECT_TRUE(ibx.Database.Connected()) << "the connection stays open";
  EXPECT_EQ(Messages.Texts, QStringList{"DatabaseDialectDowngradeWarning"});
}

TEST_F(ConnectionModules, MissingSettingsFileIsShownAndTheModulesStillExist) {
  // WriteSettings is deliberately not called, so the folder in the registry exists but holds no
  // settings file. Each constructor reports this once and returns normally, hence the same message
  // twice.
  TDBExpressConnection dbx;
  TInterbaseConnection ibx;
  const QString message = "le fichier " + Dir.File("CalvoroCSv2.ini") + " n'existe pas";
  // The extra parentheses are needed because the preprocessor would otherwise split the macro
  // argument at the comma inside the braces.
  EXPECT_EQ(Messages.Texts, (QStringList{message, message}));
  EXPECT_FALSE(dbx.Database.Connected());
  EXPECT_FALSE(ibx.Database.Connected());
  // The driver defaults are applied even without settings; only the values that come from the
  // file, such as Database, stay empty.
  EXPECT_EQ(dbx.Database.Param("WaitOnLocks"), "True");
  EXPECT_TRUE(dbx.Database.Param("Database").isEmpty());
}

TEST_F(ConnectionModules, RefusedCurrentPasswordFallsBackAndTheSecondModuleUsesItAtOnce) {
  const TFbServer &server = RequireFbServer();
  TFbServerUser user(server, AlternatePw);
  // Created under the server's data directory because the server process, not the test, opens the
  // database file. Being declared before the modules, it is destroyed after them, so the directory
  // is removed once they are gone.
  QTemporaryDir dataDir(server.DataDir + "/m-XXXXXX");
  const QString db = server.DatabaseString(FreshDatabase(dataDir.path()));
  WriteSettings("DBConnect=" + db + "\r\nUserName=" + user.Name() + "\r\nPassword=stale\r\n");

  TDBExpressConnection dbx;
  EXPECT_TRUE(dbx.Database.Connected());
  // "stale" is refused first, then the alternate password succeeds, replaces the Password
  // parameter and is recorded as newpass=1.
  EXPECT_EQ(dbx.Database.Param("Password"), AlternatePw);
  EXPECT_EQ(Setting("newpass"), "1");

  TInterbaseConnection ibx;
  EXPECT_TRUE(ibx.Database.Connected());
  EXPECT_EQ(ibx.Database.Param("Password"), AlternatePw);
  // The count includes refused attempts, so 1 means that this module began with the alternate
  // password the first one had settled on.
  EXPECT_EQ(ibx.Database.AttachCount(), 1) << "no refused attempt first";
  EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join('|').toStdString();
}

TEST_F(ConnectionModules, BothPasswordsRefusedIsSilentUntilTheFirstStatement) {
  const TFbServer &server = RequireFbServer();
  // A third password, so that both "stale" and the alternate one are refused.
  TFbServerUser user(server, "neither-of-them");
  QTemporaryDir dataDir(server.DataDir + "/m-XXXXXX");
  const QString db = server.DatabaseString(FreshDatabase(dataDir.path()));
  WriteSettings("DBConnect=" + db + "\r\nUserName=" + user.Name() + "\r\nPassword=stale\r\n");

  TDBExpressConnection dbx;
  TInterbaseConnection ibx;
  EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join('|').toStdString();
  EXPECT_FALSE(dbx.Database.Connected());
  EXPECT_FALSE(ibx.Database.Connected());
  // A failed fallback leaves no trace: the parameter holds the password of the settings and
  // newpass is "0".
  EXPECT_EQ(dbx.Database.Param("Password"), "stale");
  EXPECT_EQ(Setting("newpass"), "0");
  try {
    dbx.Database.Execute("select anneecourante from parametres_generaux");
    // FAIL returns from the test and does not throw, so the handler below sees only the error
    // raised by Execute.
    FAIL() << "statement ran without an account";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message().toStdString(), LoginRefused);
  }
}

TEST_F(ConnectionModules, ConnectionStringOfTheSettingsIsUsedVerbatim) {
  const TFbServer &server = RequireFbServer();
  QTemporaryDir dataDir(server.DataDir + "/m-XXXXXX");
  const QString path = FreshDatabase(dataDir.path());
  // The host form the product writes, with a name rather than an address.
  const QString dbConnect = "localhost/" + server.Address.section('/', 1) + ":" + path;
  // BaseName names a different file on purpose. DBConnect has to win and reach the connection
  // unchanged, neither rebuilt nor with its host name resolved.
  WriteSettings("DBConnect=" + dbConnect + "\r\nBaseName=/elsewhere/data.gdb\r\nUserName=" +
                server.OtherUser + "\r\nPassword=" + server.OtherPassword + "\r\n");
  TDBExpressConnection dbx;
  TInterbaseConnection ibx;
  for (TFbConnection *con : {&dbx.Database, &ibx.Database}) {
    EXPECT_EQ(con->Param("Database"), dbConnect);
    EXPECT_TRUE(con->Connected());
  }
  EXPECT_EQ(dbx.Database.Execute("select anneecourante from parametres_generaux").Rows[0][0].toInt(), 2024);
}

TEST_F(ConnectionModules, ServerDownIsSilentUntilTheFirstStatement) {
  const QString db = QString("127.0.0.1/%1:/nowhere/data.gdb").arg(ClosedPort());
  WriteSettings("DBConnect=" + db + "\r\nUserName=client\r\nPassword=secret\r\n");
  TDBExpressConnection dbx;
  TInterbaseConnection ibx;
  EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join('|').toStdString();
  EXPECT_FALSE(dbx.Database.Connected());
  EXPECT_FALSE(ibx.Database.Connected());
  // An unreachable server must not be taken for a refused password that the alternate one cured,
  // so the fallback is not recorded.
  EXPECT_EQ(Setting("newpass"), "0");
  try {
    dbx.Database.Execute("select 1 from rdb$database");
    FAIL() << "statement ran without a server";
  } catch (const EDatabaseError &e) {
    // Only the start is compared, since further detail can follow the line that names the host.
    EXPECT_TRUE(e.Message().startsWith("Unable to complete network request to host \"127.0.0.1\"."))
        << e.Message().toStdString();
  }
}

TEST_F(ConnectionModules, ProgramWideConnectionOutlivesAServerRestart) {
  // The test stops and restarts its server, so it uses a private one and leaves the server shared
  // by the other tests running.
  TPrivateFbServer server;
  QTemporaryDir dataDir(server.Server().DataDir + "/m-XXXXXX");
  const QString db = server.Server().DatabaseString(FreshDatabase(dataDir.path()));
  WriteSettings("DBConnect=" + db + "\r\nUserName=" + server.Server().OtherUser +
                "\r\nPassword=" + server.Server().OtherPassword + "\r\n");
  TDBExpressConnection dbx;
  ASSERT_TRUE(dbx.Database.Connected());
  // A fresh database holds 2024, so reading 2025 after the restart shows both that the update was
  // committed before the stop and that the same connection object attached again by itself.
  dbx.Database.Execute("update parametres_generaux set anneecourante = 2025");
  server.Stop();
  server.Start();
  EXPECT_EQ(dbx.Database.Execute("select anneecourante from parametres_generaux").Rows[0][0].toInt(), 2025);
  EXPECT_TRUE(Messages.Texts.isEmpty());
}

} // namespace
