// Trying a destination without sending anything: curl run as an upload runs it (credentials
// through its input, the module's time limits), and each way it can fail told in French.
#include "transfer/DestinationCheck.h"

#include "app/SilentServer.h"
#include "transfer/DataModuleFTPU.h"
#include "transfer/TransferTestSupport.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Each test gets its own temporary folder, database and log through Env, then sets the module's
// curl program and time limits before it calls CheckDestination.
class DestinationCheckTest : public ::testing::Test {
protected:
  void SetUp() override { Module = std::make_unique<TDataModuleFTP>(); }

  // The default password holds a double quote, which must be escaped in what curl reads: s3cret"pw
  // becomes s3cret\"pw there. Of the four folders, the empty one and the second REPAS must drop
  // out, which leaves two listings.
  TDestination Destination(int port, const QString &password = "s3cret\"pw") const {
    TDestination d;
    d.Label = "A";
    d.Host = "127.0.0.1";
    d.Port = port;
    d.User = "compte";
    d.Password = password;
    d.Folders = {"REPAS", "", "ELEVES", "REPAS"};
    return d;
  }
  // A curl that records how it was run and answers with a listing.
  QString RecordingCurl(const QString &answer, int status) {
    // The script appends one argument per line and closes the run with a line "--", so several
    // runs can share the file. It then copies its whole input, and the caller must close that
    // input or cat would keep waiting.
    const QString script = Env.Dir.Write(
        "curl-note", ("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + Env.Dir.File("arguments") + "'\necho -- >> '" +
                      Env.Dir.File("arguments") + "'\ncat >> '" + Env.Dir.File("input") + "'\n" + answer +
                      "\nexit " + QString::number(status) + "\n")
                         .toUtf8());
    // Without the execute bit the script could not be started, and the tests would see a launch
    // failure instead of the chosen answer.
    QFile::setPermissions(script, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
  }

  TProgramEnvironment Env;
  // Declared after Env, so the module is destroyed while the connection and the log still exist.
  std::unique_ptr<TDataModuleFTP> Module;
};

TEST_F(DestinationCheckTest, CurlListsEachFolderOnceWithTheUploadsLimitsAndThePasswordOnItsInputOnly) {
  Module->CurlProgram = RecordingCurl("echo a.csv; echo b.csv", 0);
  // Two different values, so that a connect limit swapped with the stall limit shows in the
  // recorded arguments.
  Module->ConnectTimeoutSeconds = 17;
  Module->StallSeconds = 23;
  const TDestinationCheck check = CheckDestination(*Module, Destination(2121));
  EXPECT_TRUE(check.Reached);
  EXPECT_EQ(check.Message.toStdString(), "Connexion réussie à 127.0.0.1:2121 (FTP)\n"
                                         "Dossier « REPAS » : 2 éléments (a.csv, b.csv)\n"
                                         "Dossier « ELEVES » : 2 éléments (a.csv, b.csv)");
  // No argument ends in two dashes, "--list-only" included, so the split falls between runs.
  const QStringList runs = QString::fromUtf8(TTempDir::Read(Env.Dir.File("arguments"))).split("--\n", Qt::SkipEmptyParts);
  ASSERT_EQ(runs.size(), 2) << "one run per folder, the empty and the repeated ones left out";
  const QString first = runs[0];
  // curl honours -q, which skips its own settings file, as the first argument. "-K -" makes it
  // read options from its input. The speed pair gives up after 23 s below 1 byte per second.
  EXPECT_EQ(first.toStdString(), "-q\n-K\n-\n-s\n-S\n--list-only\n--connect-timeout\n17\n--speed-limit\n1\n"
                                 "--speed-time\n23\nftp://127.0.0.1:2121/REPAS/\n");
  EXPECT_TRUE(runs[1].endsWith("ftp://127.0.0.1:2121/ELEVES/\n"));
  for (const QString &run : runs) {
    EXPECT_FALSE(run.contains("s3cret")) << "the password on the command line";
    EXPECT_FALSE(run.contains("-T\n")) << "nothing is sent";
  }
  // Comparing the whole input shows that each run receives the user line and nothing more.
  EXPECT_EQ(TTempDir::Read(Env.Dir.File("input")), "user = \"compte:s3cret\\\"pw\"\nuser = \"compte:s3cret\\\"pw\"\n");
}

// Each failure with its reason; the password never shows, even where curl's own words would
// hold it.
TEST_F(DestinationCheckTest, EachFailureSaysWhyInFrench) {
  // Declared outside the table, so that it lives through the loop that connects to its port.
  TSilentServer silent;
  const struct {
    const char *Case;
    QString Program;  // empty: the real curl
    int Port;
    // Seconds. The silent case waits this limit out, and the same number comes back in its message
    // ("en 1 s").
    int Timeout;
    QString Message;
    // curl's own exit codes, except 255, which is reported when the program could not be started
    // and so gave no code.
    quint32 Code;
  } cases[] = {
      {"silent server", "", silent.Port(), 1,
       "Échec de la connexion à 127.0.0.1:" + QString::number(silent.Port()) + " : le serveur n'a pas répondu en 1 s",
       28},
      {"nothing listening", "", ClosedLoopbackPort(), 5, "le serveur refuse la connexion ou ne peut pas être joint", 7},
      {"no curl", Env.Dir.File("absent/curl"), 21, 5, "n'a pas pu être lancé", 255},
      {"unknown answer", RecordingCurl("echo 'curl: (56) Failure with s3cret\"pw inside' >&2", 56), 21, 5,
       "échec de curl (code 56) : (56) Failure with ******** inside", 56},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    Module->CurlProgram = c.Program.isEmpty() ? QStringLiteral("curl") : c.Program;
    Module->ConnectTimeoutSeconds = c.Timeout;
    const TDestinationCheck check = CheckDestination(*Module, Destination(c.Port));
    EXPECT_FALSE(check.Reached);
    EXPECT_FALSE(check.HostKeyRefused);
    EXPECT_EQ(check.CurlExitCode, c.Code);
    EXPECT_TRUE(check.Message.startsWith("Échec de la connexion à 127.0.0.1:")) << check.Message.toStdString();
    EXPECT_TRUE(check.Message.contains(c.Message)) << check.Message.toStdString();
    // In the last case the script prints the password itself, and eight asterisks must stand in
    // its place, quote included.
    EXPECT_FALSE(check.Message.contains("s3cret")) << check.Message.toStdString();
  }
  TDestination noHost = Destination(21);
  // A host of blanks counts as missing. CurlProgram still names the last case's script, so a run
  // would have reported code 56 instead.
  noHost.Host = "  ";
  EXPECT_EQ(CheckDestination(*Module, noHost).Message.toStdString(), "Échec de la connexion : indiquez le serveur (Host)");
}

// An SFTP server is never tried without the known-hosts file, which curl would otherwise
// take as "accept every key".
TEST_F(DestinationCheckTest, AnSftpTryCreatesTheKnownHostsFileFirst) {
  REQUIRE_SFTP(sftp);
  const TSftpKnownHosts knownHosts(Module->CurlHome);
  // Naming the file must not create it, otherwise the check after the try would prove nothing.
  ASSERT_FALSE(QFile::exists(knownHosts.FileName()));
  TDestination d = Destination(sftp.Port, sftp.Password);
  d.User = sftp.User;
  d.Sftp = true;
  d.Folders = {sftp.Root};
  const TDestinationCheck check = CheckDestination(*Module, d);
  EXPECT_TRUE(QFile::exists(knownHosts.FileName()));
  EXPECT_FALSE(check.Reached);
  EXPECT_TRUE(check.HostKeyRefused);
  // curl ends with 60 when it cannot verify the server's key, as here, where the file has just
  // been made and does not list it.
  EXPECT_EQ(check.CurlExitCode, 60u);
}

} // namespace
