// Program entry: settings, the two database connections, the main window, the event loop.
#include "app/FormTELVExportU.h"
#include "app/LoggedMessages.h"
#include "app/QuitOnSignal.h"
#include "db/FbConnection.h"
#include "db/UDBExpressConnection.h"
#include "db/UInterbaseConnection.h"
#include "settings/CalvoroCSv2Ini.h"
#include "system/Errors.h"
#include "system/StopRequest.h"
#include "ui/FormShowMessage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <ibase.h>
#include <unistd.h>
#include <cstdio>
#include <memory>

namespace {
// Without a display (a server, a scheduled task) the program runs on Qt's offscreen
// platform, so that unattended runs need no desktop session.
void ChooseDisplay() {
  if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The embedded engine (a local database file) keeps its lock files in /tmp/firebird, which
// belongs to root or to the database server's account. A user who cannot write there gets
// a lock folder of their own, ~/.cache/telv-export/firebird: a database file is still
// opened by one engine at a time, as the engine locks the file itself.
void ChooseEngineLockFolder() {
  if (geteuid() == 0 || qEnvironmentVariableIsSet("FIREBIRD_LOCK")) return;
  if (::access("/tmp/firebird", W_OK | X_OK) == 0) return;
  const QString folder =
      QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/telv-export/firebird";
  if (QDir().mkpath(folder)) qputenv("FIREBIRD_LOCK", QFile::encodeName(folder));
}
} // namespace

int main(int argc, char **argv) {
  ChooseDisplay();
  QApplication app(argc, argv);
  ChooseEngineLockFolder();
  TShowMessageDialogs messages;
  SetUserMessages(&messages);
  QStringList words = app.arguments();
  words.removeFirst();
  // Unattended, nobody answers a box: from the first step on, messages go to the log.
  std::unique_ptr<TLoggedMessages> logged;
  if (TLoggedMessages::IsUnattended(words)) logged = std::make_unique<TLoggedMessages>();
  int result = 0;
  try {
    // Settings first, destroyed last: its destruction writes the settings back.
    std::unique_ptr<TCalvoroCSv2Ini> settings = std::make_unique<TCalvoroCSv2Ini>();
    AppSettings = settings.get();
    {
      auto dbExpress = std::make_unique<TDBExpressConnection>();
      auto interbase = std::make_unique<TInterbaseConnection>();
      SetCurrentConnection(&dbExpress->Database);
      // After the database client is loaded: its own handlers would otherwise cut the
      // connections in the middle of a statement when a stop is requested.
      QuitOnTerminationSignals(&app);
      {
        TFormTELVExport window(words);
        SetStopHandler([&window] { window.StopOnRequest(); });
        window.show();
        result = app.exec();
        SetStopHandler(nullptr);
      }
      SetCurrentConnection(nullptr);
      // Close every attachment through the client library before the modules go: left to
      // the last detach, the embedded engine can stay busy at exit instead of ending.
      fb_shutdown(10000, fb_shutrsn_app_stopped);
    }
    AppSettings = nullptr;
  } catch (const std::exception &e) {
    // An error that escapes the start ends the program; there is no window to show it in.
    std::fprintf(stderr, "%s\n", ErrorMessage(e).toUtf8().constData());
    result = 1;
  }
  logged.reset();
  SetUserMessages(nullptr);
  // A run cut short by a stop request did not do its whole job.
  if (StopRequested() && result == 0) result = 1;
  return result;
}
