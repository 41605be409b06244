#pragma once
// Running other programs (never through a shell) and looking for running programs.
#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One program to run, with its arguments already apart.
struct TProcessRequest {
  QString Program;
  QStringList Arguments;
  // Written to the child's standard input, which is then closed; a child reading its
  // input always sees its end (empty = an empty input).
  QByteArray StandardInput;
  // The caller's environment unless replaced (take systemEnvironment() and add to it).
  QProcessEnvironment Environment{QProcessEnvironment::InheritFromParent};
  // The command as messages show it; callers put masks over secrets here. Empty: the
  // program and its arguments.
  QString DisplayCommandLine;
  // Empty: the caller's current folder.
  QString WorkingDir;
  // Milliseconds a waited-for program may run; 0 = no limit. Past it the program and the
  // programs it started are asked to stop, then killed when they have not after
  // KProcessStopGraceMs, and the run reports KProcessDeadlineExitCode.
  qint64 DeadlineMs = 0;
  // Milliseconds a waited-for program may still run once the program is asked to stop
  // (RequestStop); 0 = it is ended at once, and not started at all when the request came
  // first. Ended so, the run reports KProcessStoppedExitCode.
  qint64 TimeOnStopMs = 0;
};

// The result of a run ended by its deadline: above every exit status and signal a program
// can report itself (0 to 255), so that it never passes for the program's own answer.
constexpr quint32 KProcessDeadlineExitCode = 256;
// The result of a run ended, or never started, because the program was asked to stop.
constexpr quint32 KProcessStoppedExitCode = 257;
// Time a program is given to end after the request to stop, before it is killed.
constexpr int KProcessStopGraceMs = 2000;

// The output line of a run ended by its deadline, e.g.
// "Délai dépassé : le programme curl a été arrêté après 90 s".
QString ProcessDeadlineMessage(const QString &program, qint64 deadlineMs);
// The output line of a run ended by a stop request: "Arrêt demandé : le programme curl a
// été arrêté", or "… n'a pas été lancé" when the request came before it started.
QString ProcessStoppedMessage(const QString &program, bool started);

// Runs a command line, split into program and arguments by the usual double-quote rules.
// With wait, the window keeps handling its events until the program ends and the result
// is its exit code; when output is given, the program's output and error lines, in the
// order written, then "Exit Code =" + the code are appended to it. A program killed by a
// signal reports 128 + the signal number. A program ended by its deadline reports
// KProcessDeadlineExitCode, and ProcessDeadlineMessage comes before the exit-code line;
// one ended by a stop request reports KProcessStoppedExitCode and ProcessStoppedMessage.
// A waited-for program ends with the program that runs it, even when that one is killed.
// Without wait the program is started on its own and the result is 0. showWindow has no
// effect on this platform.
// Raises ETelvError("Impossible de lancer le process " + commandLine) when the program
// cannot be started; output then receives nothing.
quint32 RunProcess(const QString &commandLine, QStringList *output, bool wait, bool showWindow,
                   const QString &workingDir = QString());
quint32 RunProcess(const TProcessRequest &request, QStringList *output, bool wait);

// Output bytes of a program as lines: UTF-8 when the line is valid UTF-8, Windows-1252
// otherwise. Lines end at CR LF, LF or a lone CR (progress meters redraw with CR).
QStringList ProcessOutputLines(const QByteArray &bytes);

class TProcessUtils {
public:
  TProcessUtils() = delete;

  // One item per running process: the executable's file name as the system reports it
  // (the base name of its first argument, else the kernel's short name), in process-id
  // order. pids, when given, receives the matching process ids. A null list: nothing.
  static void GetProcessList(QStringList *list, QList<qint64> *pids = nullptr);
  // exeName with or without ".exe", compared without regard to letter case.
  static bool IsProcessRunning(const QString &exeName);
};
