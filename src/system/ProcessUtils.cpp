#include "system/ProcessUtils.h"

#include "system/CodePage.h"
#include "system/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringDecoder>

#include <algorithm>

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

} // namespace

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
  process.start();
  if (!process.waitForStarted(-1))
    RaiseCannotStart(request);
  if (!request.StandardInput.isEmpty())
    process.write(request.StandardInput);
  process.closeWriteChannel();

  // Short waits with the event loop in between keep the window, the tray icon and the
  // timers alive while an upload runs.
  for (;;) {
    const bool finished = process.waitForFinished(200);
    QCoreApplication::processEvents();
    if (finished || process.state() == QProcess::NotRunning)
      break;
  }

  const quint32 exitCode = process.exitStatus() == QProcess::CrashExit
                               ? 128u + quint32(process.exitCode())
                               : quint32(process.exitCode());
  if (output) {
    QStringList lines = ProcessOutputLines(process.readAll());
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
    if (name.isEmpty())
      continue; // ended while the list was taken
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
