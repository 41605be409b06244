// Program entry: settings, the two database connections, the main window, the event loop.
#include "app/FormTELVExportU.h"
#include "app/LoggedMessages.h"
#include "app/QuitOnSignal.h"
#include "app/RunCheck.h"
#include "app/RunTelling.h"
#include "app/SingleInstance.h"
#include "db/FbConnection.h"
#include "db/UDBExpressConnection.h"
#include "db/UInterbaseConnection.h"
#include "export/RunOutcome.h"
#include "log/ErrorLines.h"
#include "settings/CalvoroCSv2Ini.h"
#include "system/Errors.h"
#include "system/Registry.h"
#include "system/SystemHelpers.h"
#include "system/StopRequest.h"
#include "ui/FormShowMessage.h"
#include "ui/ProgramLanguage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <ibase.h>
#include <unistd.h>
#include <cstdio>
#include <memory>
#include <optional>

namespace {
const char *const KUsage =
    "Usage : TELVExport [eleves] [repas] [debug]\n"
    "        TELVExport --etat [--age-max HEURES] [--rapport FICHIER]\n"
    "        TELVExport --help | -h | --version\n"
    "\n"
    "Sans mot, ouvre la fenêtre d'exportation (il faut un affichage).\n"
    "  eleves    exécution sans personne : crée et envoie les fichiers élèves\n"
    "  repas     exécution sans personne : crée et envoie les fichiers repas cochés\n"
    "  debug     avec eleves ou repas : la fenêtre garde sa taille normale\n"
    "Tâche quotidienne : TELVExport eleves repas\n"
    "  --etat    lit le rapport de la dernière exécution sans personne et écrit une ligne\n"
    "            TELV OK / WARNING / CRITICAL / UNKNOWN pour un outil de supervision\n"
    "            (code 0, 1, 2 ou 3) ; WARNING quand le rapport a plus de HEURES heures\n"
    "            (26 par défaut). Ne touche à rien.\n"
    "\n"
    "Code de sortie d'une exécution sans personne :\n"
    "  0  chaque fichier créé et envoyé à chaque destination active (ou envoi désactivé)\n"
    "  1  un fichier non créé ou non envoyé, une exportation arrêtée, un arrêt\n"
    "     demandé (SIGTERM) ou le rapport d'exécution non écrit\n"
    "  2  exécution non démarrée (fichier de paramètres absent ou non modifiable,\n"
    "     base de données, dossier d'exportation, option inconnue, programme déjà\n"
    "     lancé)\n"
    "\n"
    "Journal : dossier log du dossier d'exportation (~/TELV/log pour le programme\n"
    "installé), un fichier DUDADEZIVE_<date>.log par lancement, et le rapport de la\n"
    "dernière exécution sans personne derniere-execution.json. Les lignes d'erreur et\n"
    "le bilan d'une exécution sans personne vont aussi sur la sortie d'erreur.\n";

void Print(std::FILE *stream, const QString &text) {
  std::fputs(text.toLocal8Bit().constData(), stream);
  std::fflush(stream);
}

// The options that answer at once, before anything of the installation is read or written:
// a status to end with, or nothing to go on.
std::optional<int> AnswerOptions(const QStringList &words) {
  for (const QString &word : words) {
    if (word == QLatin1String("--help") || word == QLatin1String("-h")) {
      Print(stdout, QString::fromUtf8(KUsage));
      return TRunOutcome::ExitSuccess;
    }
    if (word == QLatin1String("--version")) {
      Print(stdout, "TELVExport " + GetAppVersionText() + "\n");
      return TRunOutcome::ExitSuccess;
    }
  }
  if (words.contains(QLatin1String("--etat"))) return RunCheckCommand(words);
  for (const QString &word : words)
    if (word.startsWith(QLatin1Char('-'))) {
      Print(stderr, "Option inconnue : " + word + "\n\n" + QString::fromUtf8(KUsage));
      return TRunOutcome::ExitNotStarted;
    }
  // The window needs a display; only the unattended runs do without one.
  const bool display = qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
                       !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  if (!display && !TLoggedMessages::IsUnattended(words)) {
    Print(stderr, QString::fromUtf8("La fenêtre de TELVExport a besoin d'un affichage (DISPLAY ou WAYLAND_DISPLAY), "
                                    "et il n'y en a pas.\n"
                                    "La tâche quotidienne s'exécute sans affichage : TELVExport eleves repas\n"
                                    "Aide : TELVExport --help\n"));
    return TRunOutcome::ExitNotStarted;
  }
  return std::nullopt;
}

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
// Unattended, standard error is what the scheduler mails: it gets the program's error lines
// and its summary, not the toolkit's remarks on a session without a desktop
// ("XDG_RUNTIME_DIR not set", "propagateSizeHints"). Its critical messages still go there;
// with "debug" everything does.
void QuietToolkitMessages(QtMsgType type, const QMessageLogContext &, const QString &message) {
  if (type == QtCriticalMsg || type == QtFatalMsg) PrintErrorLine(message);
}
// A database file opened by this program's own engine, not reached through a server
// ("host:path", "host/port:path").
bool IsLocalDatabase(const QString &connection) { return !connection.contains(QLatin1Char(':')); }
} // namespace

int main(int argc, char **argv) {
  // Past the file size limit a write fails and says so, as on a full disk, instead of the
  // signal ending the program with no line, no summary and no report.
  IgnoreFileSizeSignal();
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  if (const std::optional<int> status = AnswerOptions(arguments)) return *status;
  const bool unattended = TLoggedMessages::IsUnattended(arguments);
  // A stop at the timer's hour, while the toolkit starts, the settings are read or the
  // database opens, is told by the night's report as a stop; the window's own start is
  // left to the default.
  if (unattended) HoldTerminationSignals();
  // Unattended, the scheduler's journal or mail shows the error lines.
  if (unattended) {
    SetErrorLineSink([](const QString &line) { PrintErrorLine(line); });
    if (!arguments.contains(QLatin1String("debug"))) qInstallMessageHandler(QuietToolkitMessages);
  }
  ChooseDisplay();
  QApplication app(argc, argv);
  const TProgramLanguage french;
  ChooseEngineLockFolder();
  TShowMessageDialogs messages;
  SetUserMessages(&messages);
  QStringList words = app.arguments();
  words.removeFirst();
  // A second start while this program runs: the running one is brought forward, and this
  // one ends before it opens the database that the other holds. The night's run beside a
  // window left open goes on when the database is on a server (the run lock in the database
  // keeps two runs apart); a local database file is held by the window's engine, so there
  // the night's run says why it cannot start.
  TSingleInstance instance(TRegistry::StoreDir(), AppDir());
  const bool otherRunning = !instance.Acquire();
  const auto runningText = [&instance](const QString &tail) {
    return "TELVExport est déjà lancé" +
           (instance.OtherPid() > 0 ? " (processus " + QString::number(instance.OtherPid()) + ")" : QString()) +
           tail;
  };
  if (otherRunning && !unattended) {
    const bool shown = instance.AskToShow();
    const QString text = runningText(shown ? QStringLiteral(" : sa fenêtre a été mise au premier plan.")
                                           : QStringLiteral(" : utilisez sa fenêtre, ou attendez la fin de son exportation."));
    SetUserMessages(nullptr);
    Print(stderr, text + "\n");
    messages.ShowInfo(text);
    return TRunOutcome::ExitSuccess;
  }
  // Unattended, nobody answers a box: from the first step on, messages go to the log.
  std::unique_ptr<TLoggedMessages> logged;
  if (TLoggedMessages::IsUnattended(words)) logged = std::make_unique<TLoggedMessages>();
  int result = 0;
  bool windowMade = false;
  try {
    // Settings first, destroyed last: its destruction writes the settings back.
    std::unique_ptr<TCalvoroCSv2Ini> settings = std::make_unique<TCalvoroCSv2Ini>();
    AppSettings = settings.get();
    if (otherRunning && IsLocalDatabase(settings->DatabasePath())) {
      settings->SetNoSaveOnDestroy(true);
      AppSettings = nullptr;
      throw ETelvError(runningText(QStringLiteral(" et sa fenêtre tient la base de données locale : fermez-la "
                                                  "pour que l'exécution automatique puisse se faire.")));
    }
    {
      auto dbExpress = std::make_unique<TDBExpressConnection>();
      auto interbase = std::make_unique<TInterbaseConnection>();
      SetCurrentConnection(&dbExpress->Database);
      // After the database client is loaded: its own handlers would otherwise cut the
      // connections in the middle of a statement when a stop is requested.
      QuitOnTerminationSignals(&app);
      {
        TFormTELVExport window(words);
        windowMade = true;
        SetStopHandler([&window] { window.StopOnRequest(); });
        instance.ShowRequested = [&window] { window.BringForward(); };
        window.show();
        result = app.exec();
        SetStopHandler(nullptr);
        instance.ShowRequested = nullptr;
        // Unattended, the status says how the run went.
        if (TLoggedMessages::IsUnattended(words)) result = window.UnattendedExitStatus();
      }
      SetCurrentConnection(nullptr);
      // Close every attachment through the client library before the modules go: left to
      // the last detach, the embedded engine can stay busy at exit instead of ending.
      fb_shutdown(10000, fb_shutrsn_app_stopped);
    }
    AppSettings = nullptr;
  } catch (const std::exception &e) {
    // An error that escapes the start ends the program; there is no window to show it in.
    // Unattended, the log and the report say so: an earlier night's report must not stand.
    if (unattended && !windowMade) TellStartFailure(words, ErrorMessage(e));
    else Print(stderr, ErrorMessage(e) + "\n");
    result = TRunOutcome::ExitNotStarted;
  }
  logged.reset();
  SetUserMessages(nullptr);
  SetErrorLineSink(nullptr);
  // A window closed by a stop request did not end as its user would; an unattended run's
  // record already holds the request.
  if (!unattended && StopRequested() && result == 0) result = 1;
  return result;
}
