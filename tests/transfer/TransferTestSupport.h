#pragma once
// Shared pieces of the transfer tests: the FTP and SFTP servers started by the test
// scripts, a catering database registered as the program's connection, and the program log
// written to a temporary file.
#include "db/FbConnection.h"
#include "log/Log.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Readable failure messages for texts and lists of texts.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList &list, std::ostream *os) {
  *os << "{";
  for (qsizetype i = 0; i < list.size(); ++i) *os << (i ? ", \"" : "\"") << list[i].toStdString() << '"';
  *os << "}";
}

// One upload server of the test run, as scripts/test-services.sh describes it.
struct TUploadServer {
  int Port = 0;
  QString User;
  QString Password;
  QString Root;     // the folder the account's uploads land in (FTP: relative paths start here)
  QString HostKey;  // SFTP: the server's public key file
};

// The server's variables, or a failure of the running test telling how to start it.
inline std::optional<TUploadServer> RequireUploadServer(const char *prefix) {
  const QString p = QString::fromLatin1(prefix);
  const QStringList names = {p + "_PORT", p + "_USER", p + "_PASSWORD", p + "_ROOT"};
  for (const QString &name : names)
    if (qEnvironmentVariable(name.toLatin1().constData()).isEmpty()) {
      ADD_FAILURE() << name.toStdString()
                    << " is not set: start the test servers with scripts/test.sh (or scripts/test-services.sh "
                       "start DIR and source DIR/env) before running this test";
      return std::nullopt;
    }
  TUploadServer server;
  server.Port = qEnvironmentVariableIntValue((p + "_PORT").toLatin1().constData());
  server.User = qEnvironmentVariable((p + "_USER").toLatin1().constData());
  server.Password = qEnvironmentVariable((p + "_PASSWORD").toLatin1().constData());
  server.Root = qEnvironmentVariable((p + "_ROOT").toLatin1().constData());
  server.HostKey = qEnvironmentVariable((p + "_HOST_KEY").toLatin1().constData());
  return server;
}

#define REQUIRE_FTP(var)                                                                                     \
  const std::optional<TUploadServer> var##Opt = RequireUploadServer("TELV_FTP");                             \
  if (!var##Opt) return;                                                                                     \
  const TUploadServer &var = *var##Opt

#define REQUIRE_SFTP(var)                                                                                    \
  const std::optional<TUploadServer> var##Opt = RequireUploadServer("TELV_SFTP");                            \
  if (!var##Opt) return;                                                                                     \
  const TUploadServer &var = *var##Opt

// A folder name no other test (or earlier run) uses on the servers.
inline QString UniqueFolder(const QString &stem) {
  return stem + "-" + QString::number(QRandomGenerator::global()->generate64(), 36);
}

// A port on 127.0.0.1 that nothing listens on: one the system hands out, released at once.
inline int ClosedLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// A database holding only an upload table of the oldest form, and no t_bool domain: the
// statements that need the domain are refused there.
inline QString DatabaseWithoutDomain(const QString &dir) {
  PrepareEmbeddedFirebird();
  const QString path = dir + "/nodomain.fdb";
  CreateFbDatabase(path);
  auto db = OpenTestConnection(path);
  db->Execute("create table TELV_FTP_CONFIG (UAIETAB varchar(10), HOST varchar(50), \"USER\" varchar(50), "
              "PASS varchar(20), PORT integer, REMOTEDIRREPAS varchar(150), REMOTEDIRELEVES varchar(200), "
              "SFTP integer, REMOTEDIRREPASRES varchar(250), REMOTEDIRPASSBORNE varchar(250))");
  return path;
}

// A database registered as the program's connection and the program log in a temporary
// folder, as the main window sets them up.
enum class TDatabaseKind { Catering, WithoutDomain };

class TProgramEnvironment {
public:
  explicit TProgramEnvironment(TDatabaseKind kind = TDatabaseKind::Catering) {
    DatabasePath = kind == TDatabaseKind::Catering ? FreshDatabase(Dir.Path()) : DatabaseWithoutDomain(Dir.Path());
    Connection = OpenTestConnection(DatabasePath);
    SetCurrentConnection(Connection.get());
    Log = std::make_unique<TLogger>(nullptr, 6, Dir.File("log/DUDADEZIVE_2024.05.13_14H05.log"));
    Log->FlushEveryLine();
    ProgramLog = Log.get();
  }
  ~TProgramEnvironment() {
    ProgramLog = nullptr;
    Log.reset();
    SetCurrentConnection(nullptr);
  }

  QString LogText() const {
    if (Log) Log->Flush();
    return FromCp1252(TTempDir::Read(Log->FileName()));
  }
  // The log's lines without the empty line that starts every flush.
  QStringList LogLines() const {
    QStringList lines = LogText().split("\r\n");
    lines.removeAll(QString());
    return lines;
  }

  TTempDir Dir;
  TIsolatedRegistry Registry;
  QString DatabasePath;
  std::unique_ptr<TFbConnection> Connection;
  std::unique_ptr<TLogger> Log;
};
