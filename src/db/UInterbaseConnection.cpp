#include "db/UInterbaseConnection.h"

#include "settings/CalvoroCSv2Ini.h"
#include "system/Errors.h"
#include "system/UserMessages.h"

#include <memory>

TInterbaseConnection::TInterbaseConnection() {
  // This kind of connection always asks for dialect 3 and reports a lower one.
  Database.SetParam("SQLDialect", "3");
  try {
    DataModuleCreate();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TInterbaseConnection::DataModuleCreate() {
  auto settings = std::make_unique<TCalvoroCSv2Ini>(QString());
  settings->SetNoSaveOnDestroy(true);
  Database.SetParam("Database", settings->DatabasePath());
  Database.SetParam("User_Name", settings->UserName());
  // Read after the program-wide connection's password fallback: the password that worked.
  Database.SetParam("Password", settings->CurrentPassword());
  // The fallback has normally run already in this process, and then does nothing.
  settings->OpenWithPasswordFallback(&Database, false);
  OpenDatabase();
  settings.reset();
  CDS.SetConnection(&Database);
}

void TInterbaseConnection::OpenDatabase() {
  try {
    Database.Open();
  } catch (const std::exception &) {
    // The database stays closed for the run; nothing uses it.
    return;
  }
  if (Database.DialectDowngraded()) DatabaseDialectDowngradeWarning();
}

void TInterbaseConnection::DatabaseDialectDowngradeWarning() { ShowInfo("DatabaseDialectDowngradeWarning"); }
