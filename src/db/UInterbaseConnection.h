#pragma once
// The second attachment to the catering database, opened at creation with the account that
// the program-wide connection settled on and held until the program ends. No statement
// runs through it.
#include "db/FbConnection.h"
#include "db/HBZClientDataSet.h"

class TInterbaseConnection {
public:
  // Runs DataModuleCreate. Never raises: an error escaping it is shown in the standard
  // error box; a database that cannot be opened stays closed without a message.
  TInterbaseConnection();
  ~TInterbaseConnection() = default;
  TInterbaseConnection(const TInterbaseConnection &) = delete;
  TInterbaseConnection &operator=(const TInterbaseConnection &) = delete;

  static QString ModuleName() { return "InterbaseConnection"; }

  TFbConnection Database;
  // Bound to Database at the end of a successful creation.
  THBZClientDataSet CDS;

  void DataModuleCreate();
  // Shown when the database's dialect is below the one asked for.
  void DatabaseDialectDowngradeWarning();

private:
  void OpenDatabase();
};
