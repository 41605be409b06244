#pragma once
// A database of a test's own on the loopback Firebird server, and a program folder's
// settings file that reaches it through the server (several processes may then open it).
#include "app/ProgramFolder.h"
#include "support/TestDatabase.h"
#include "system/CodePage.h"

#include <QFile>
#include <QTemporaryDir>
#include <memory>

struct TServerDatabase {
  explicit TServerDatabase(const TFbServer &server, const char *prefix)
      : Dir(server.DataDir + "/" + prefix + "-XXXXXX"),
        Database(server.DatabaseString(FreshDatabase(Dir.path()))),
        Db(NewConnection(Database, server.User, server.Password)) {}
  QTemporaryDir Dir;
  QString Database;
  std::unique_ptr<TFbConnection> Db;
};

// The settings file of a program folder that reaches the database through the server,
// under the administrator's account unless told.
inline void UseServer(const TProgramFolder &folder, const TFbServer &server, const QString &database,
                      const QString &user = QString(), const QString &password = QString()) {
  QFile ini(folder.Dir() + "/CalvoroCSv2.ini");
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ini.write(ToCp1252("[General]\r\nDBConnect=" + database + "\r\nUserName=" + (user.isEmpty() ? server.User : user) +
                     "\r\nPassword=" + (user.isEmpty() ? server.Password : password) + "\r\n"));
}
