#pragma once
// The program-wide database connection module: its connection "Database" gets the catering
// database and account from the installation settings and is opened through their password
// fallback at creation.
#include "db/FbConnection.h"
#include "db/HBZClientDataSet.h"

#include <QString>

class TDBExpressConnection {
public:
  // Runs DataModuleCreate. Never raises: an error escaping it is shown in the standard
  // error box and the module exists with whatever parameters were set.
  TDBExpressConnection();
  ~TDBExpressConnection() = default;
  TDBExpressConnection(const TDBExpressConnection &) = delete;
  TDBExpressConnection &operator=(const TDBExpressConnection &) = delete;

  static QString ModuleName() { return "DBExpressConnection"; }

  // The connection, with its transaction parameters set to their defaults.
  TFbConnection Database;
  // Bound to Database at creation; a refused change shows the standard update-error dialog,
  // whose choice is taken.
  THBZClientDataSet CDS;

  // The values the module connects with, filled once at creation when still empty.
  const QString &ConnectionString() const { return FConnectionString; }
  const QString &UserName() const { return FUserName; }
  const QString &Password() const { return FPassword; }

  void DataModuleCreate();

private:
  QString FConnectionString;
  QString FUserName;
  QString FPassword;
};
