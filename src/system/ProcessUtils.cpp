#include "system/ProcessUtils.h"

#include "system/CodePage.h"
#include "system/Errors.h"
#include "system/StopRequest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

QString DecodeLine(const QByteArray &bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8.decode(bytes);
  return utf8.hasError() ? FromCp1252(bytes) : text;
}

QString DefaultDisplay(const TProcessRequest &request) {
  QStringList parts{request.Program};
  for (const QString &argument : request.Arguments)
    parts << (argument.isEmpty() || argument.contains(u' ') ? u'"' + argument + u'"' : argument);
  return parts.join(u' ');
}

[[noreturn]] void RaiseCannotStart(const TProcessRequest &request) {
  const QString display =
      request.DisplayCommandLine.isEmpty() ? DefaultDisplay(request) : request.DisplayCommandLine;
  throw ETelvError(QStringLiteral("Impossible de lancer le process ") + display);
}

QByteArray ReadProcFile(qint64 pid, const char *name) {
  QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The base name of the program's first argument, or the kernel's short name for processes
// without arguments (kernel threads, processes that are ending).
QString ProcessName(qint64 pid) {
  const QByteArray cmdline = ReadProcFile(pid, "cmdline");
  const qsizetype end = cmdline.indexOf('\0');
  QByteArray first = end < 0 ? cmdline : cmdline.left(end);
  first = first.mid(first.lastIndexOf('/') + 1);
  if (first.isEmpty())
    first = ReadProcFile(pid, "comm").trimmed();
  return QFile::decodeName(first);
}

// A process that has ended but that its parent has not reaped yet keeps its entry (and
// its short name) for a while: it runs no more. The state is the field after the name,
// which ends with the last ')'.
bool HasEnded(qint64 pid) {
  const QByteArray stat = ReadProcFile(pid, "stat");
  const qsizetype close = stat.lastIndexOf(')');
  if (close < 0 || close + 2 >= stat.size())
    return true; // gone while the list was taken
  const char state = stat.at(close + 2);
  return state == 'Z' || state == 'X';
}

// Waits up to ms for the program to end, the window handling its events in between.
bool WaitWithEvents(QProcess &process, qint64 ms) {
  const QDeadlineTimer limit(ms);
  for (;;) {
    const bool finished = process.waitForFinished(int(std::clamp<qint64>(limit.remainingTime(), 0, 200)));
    QCoreApplication::processEvents();
    if (finished || process.state() == QProcess::NotRunning)
      return true;
    if (limit.hasExpired())
      return false;
  }
}

// Ends a program that ran past its deadline or was asked to stop, with whatever it
// started: it leads a process group of its own. First the request to stop, then, after
// the grace time or as soon as the leader is gone, the kill for anything left (a shell's
// child may ignore the request). True when the leader had to be killed.
bool StopProgram(QProcess &process) {
  const pid_t pid = pid_t(process.processId());
  if (pid <= 0)
    return false;
  const pid_t target = -pid;
  ::kill(target, SIGTERM);
  const bool ended = WaitWithEvents(process, KProcessStopGraceMs);
  ::kill(target, SIGKILL);
  if (!ended)
    process.waitForFinished(KProcessStopGraceMs);
  return !ended;
}

QString SecondsText(qint64 ms) {
  if (ms % 1000 == 0)
    return QString::number(ms / 1000);
  return QString::number(double(ms) / 1000.0, 'f', 1).replace(u'.', u',');
}

} // namespace

QString ProcessDeadlineMessage(const QString &program, qint64 deadlineMs) {
  return QStringLiteral("Délai dépassé : le programme ") + QFileInfo(program).fileName() +
         QStringLiteral(" a été arrêté après ") + SecondsText(deadlineMs) + QStringLiteral(" s");
}

QString ProcessStoppedMessage(const QString &program, bool started) {
  return QStringLiteral("Arrêt demandé : le programme ") + QFileInfo(program).fileName() +
         (started ? QStringLiteral(" a été arrêté") : QStringLiteral(" n'a pas été lancé"));
}

QStringList ProcessOutputLines(const QByteArray &bytes) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const char c = bytes.at(i);
    if (c != '\r' && c != '\n')
      continue;
    lines << DecodeLine(bytes.mid(start, i - start));
    if (c == '\r' && i + 1 < bytes.size() && bytes.at(i + 1) == '\n')
      ++i;
    start = i + 1;
  }
  if (start < bytes.size())
    lines << DecodeLine(bytes.mid(start));
  return lines;
}

quint32 RunProcess(const QString &commandLine, QStringList *output, bool wait, bool showWindow,
                   const QString &workingDir) {
  Q_UNUSED(showWindow);
  TProcessRequest request;
  const QStringList parts = QProcess::splitCommand(commandLine);
  if (!parts.isEmpty()) {
    request.Program = parts.first();
    request.Arguments = parts.mid(1);
  }
  request.DisplayCommandLine = commandLine;
  request.WorkingDir = workingDir;
  return RunProcess(request, output, wait);
}

quint32 RunProcess(const TProcessRequest &request, QStringList *output, bool wait) {
  if (request.Program.isEmpty())
    RaiseCannotStart(request);

  QProcess process;
  process.setProgram(request.Program);
  process.setArguments(request.Arguments);
  if (!request.WorkingDir.isEmpty())
    process.setWorkingDirectory(request.WorkingDir);
  if (!request.Environment.inheritsFromParent())
    process.setProcessEnvironment(request.Environment);

  if (!wait) {
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached())
      RaiseCannotStart(request);
    return 0;
  }

  // One pipe for both streams keeps the lines in the order the child wrote them, and no
  // capture file means two runs can never mix their output.
  if (output) {
    process.setProcessChannelMode(QProcess::MergedChannels);
  } else {
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
  }
  const bool limited = request.DeadlineMs > 0;
  if (request.TimeOnStopMs <= 0 && StopRequested()) {
    if (output)
      output->append({ProcessStoppedMessage(request.Program, false),
                      QStringLiteral("Exit Code =") + QString::number(KProcessStoppedExitCode)});
    return KProcessStoppedExitCode;
  }
  // The child ends with this program, even killed (a transfer left running could rename
  // its file beside the next run's); it also gets a process group of its own, so that what
  // it started ends with it, past a deadline or on a stop request. The parent may already
  // be gone when the child asks: then it goes at once.
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
      ::_exit(127);
  });
  process.start();
  if (!process.waitForStarted(-1))
    RaiseCannotStart(request);
  const QDeadlineTimer deadline = limited ? QDeadlineTimer(request.DeadlineMs) : QDeadlineTimer(QDeadlineTimer::Forever);
  if (!request.StandardInput.isEmpty())
    process.write(request.StandardInput);
  process.closeWriteChannel();

  // Short waits with the event loop in between keep the window, the tray icon and the
  // timers alive while an upload runs, and let a stop request end it.
  bool pastDeadline = false;
  bool stopped = false;
  bool killed = false;
  QDeadlineTimer stopLimit(QDeadlineTimer::Forever);
  bool stopSeen = false;
  for (;;) {
    if (!stopSeen && StopRequested()) {
      stopSeen = true;
      stopLimit = QDeadlineTimer(std::max<qint64>(0, request.TimeOnStopMs));
    }
    if (stopSeen && stopLimit.hasExpired()) {
      stopped = true;
      killed = StopProgram(process);
      break;
    }
    const qint64 left = std::min(deadline.remainingTime() < 0 ? qint64(200) : deadline.remainingTime(),
                                 stopSeen ? stopLimit.remainingTime() : qint64(200));
    const bool finished = process.waitForFinished(int(std::clamp<qint64>(left, 0, 200)));
    QCoreApplication::processEvents();
    if (finished || process.state() == QProcess::NotRunning)
      break;
    if (deadline.hasExpired()) {
      pastDeadline = true;
      killed = StopProgram(process);
      break;
    }
  }

  quint32 exitCode = process.exitStatus() == QProcess::CrashExit ? 128u + quint32(process.exitCode())
                                                                   : quint32(process.exitCode());
  if (pastDeadline)
    exitCode = KProcessDeadlineExitCode;
  if (stopped)
    exitCode = KProcessStoppedExitCode;
  if (output) {
    QStringList lines = ProcessOutputLines(process.readAll());
    if (pastDeadline || stopped) {
      lines << (stopped ? ProcessStoppedMessage(request.Program, true)
                        : ProcessDeadlineMessage(request.Program, request.DeadlineMs));
      if (killed)
        lines << QStringLiteral("Le programme ") + QFileInfo(request.Program).fileName() +
                     QStringLiteral(" n'a pas répondu à la demande d'arrêt : il a été tué");
    }
    lines << QStringLiteral("Exit Code =") + QString::number(exitCode);
    output->append(lines);
  }
  return exitCode;
}

void TProcessUtils::GetProcessList(QStringList *list, QList<qint64> *pids) {
  if (!list)
    return;
  list->clear();
  if (pids)
    pids->clear();
  QList<qint64> ids;
  const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool isPid = false;
    const qint64 pid = entry.toLongLong(&isPid);
    if (isPid)
      ids << pid;
  }
  std::sort(ids.begin(), ids.end());
  for (qint64 pid : ids) {
    const QString name = ProcessName(pid);
    if (name.isEmpty() || HasEnded(pid))
      continue; // ended while the list was taken, or ended and not yet reaped
    list->append(name);
    if (pids)
      pids->append(pid);
  }
}

bool TProcessUtils::IsProcessRunning(const QString &exeName) {
  QStringList names;
  GetProcessList(&names);
  const QString name = exeName.toLower();
  const QString withExe = name + QStringLiteral(".exe");
  return std::any_of(names.cbegin(), names.cend(), [&](const QString &item) {
    const QString lower = item.toLower();
    return lower == name || lower == withExe;
  });
}
