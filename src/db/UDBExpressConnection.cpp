#include "db/UDBExpressConnection.h"

#include "settings/CalvoroCSv2Ini.h"
#include "system/Errors.h"
#include "system/UserMessages.h"

#include <memory>

namespace {
// The connection's own parameters before the settings fill in the account and the database.
// Only parameters the connection acts on are set (see FbConnection.h): the role placeholder
// (no role), dialect 3, read committed, and a wait for a locked row that ends after
// LockTimeout seconds.
void SetDriverDefaults(TFbConnection &db) {
  const char *const defaults[][2] = {
      {"RoleName", "RoleName"},
      {"SQLDialect", "3"},
      {"Interbase TransIsolation", "ReadCommited"},
      {"WaitOnLocks", "True"},
      {"LockTimeout", "30"},
  };
  for (const auto &p : defaults) db.SetParam(p[0], p[1]);
}
} // namespace

TDBExpressConnection::TDBExpressConnection() {
  SetDriverDefaults(Database);
  // A refused change goes to the standard update-error dialog and its choice is taken: the
  // dataset's own policy with the dialog switched on does exactly that.
  CDS.SetDefaultReconcileError(true);
  try {
    DataModuleCreate();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TDBExpressConnection::DataModuleCreate() {
  auto settings = std::make_unique<TCalvoroCSv2Ini>(QString());
  settings->SetNoSaveOnDestroy(true);

  if (FConnectionString.isEmpty()) FConnectionString = settings->DatabasePath();
  if (FUserName.isEmpty()) FUserName = settings->UserName();
  if (FPassword.isEmpty()) FPassword = settings->CurrentPassword();

  Database.SetParam("User_Name", FUserName);
  Database.SetParam("Password", FPassword);
  Database.SetParam("Database", FConnectionString);
  // Empty when the settings hold no valid dialect: the connection keeps its own.
  if (!settings->SQLDialect().isEmpty()) Database.SetParam("SQLDialect", settings->SQLDialect());

  // First module of the process: the password fallback runs on this connection. A refusal
  // is silent here; the first statement reports it.
  settings->OpenWithPasswordFallback(&Database, false);

  CDS.SetConnection(&Database);
}
