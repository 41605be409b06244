#include "log/Log.h"

#include "log/ErrorLines.h"

#include "system/Errors.h"
#include "system/SystemHelpers.h"
#include "system/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>

TLogger *ProgramLog = nullptr;

namespace {

const char *const KLevelNames[] = {
    "Pas de log",
    "Message toujours affiché",
    "Niveau utilisateur",
    "Niveau administrateur",
    "Niveau debug 1",
    "Niveau debug 2",
    "Tout afficher",
};

const QString KRolloverNotice = QStringLiteral("Log, maxlines atteind le fichier est sauvegardé : ");

// The extension of the file-name part, with its dot; empty when the name has none.
QString ExtensionOf(const QString &path) {
  const QString name = QFileInfo(path).fileName();
  const qsizetype dot = name.lastIndexOf(u'.');
  return dot < 0 ? QString() : name.mid(dot);
}

// Shown on screen when the file stops taking lines; they wait in memory meanwhile.
QString WriteFailureNotice(const QString &fileName) {
  return QStringLiteral("Le journal ne peut plus être écrit dans ") + fileName +
         QStringLiteral(" : les lignes sont gardées en mémoire");
}

// Writes bytes at the end of an open, unbuffered file. A write cut short (a full disk)
// is taken back, so that the lines, which stay buffered, are not found twice or half in
// the file once they can be written.
void WriteWhole(QFile &file, const QByteArray &bytes, qint64 sizeBefore) {
  if (file.write(bytes) == bytes.size())
    return;
  file.resize(sizeBefore);
  throw ETelvError(QStringLiteral("Impossible d'écrire dans le fichier ") + file.fileName());
}

} // namespace

QString LogLevelName(int level) {
  if (level < 0 || level >= int(std::size(KLevelNames)))
    return QString();
  return QString::fromUtf8(KLevelNames[level]);
}

QString FileNameWithoutExt(const QString &path) {
  const qsizetype dot = path.lastIndexOf(u'.');
  return dot < 0 ? path : path.left(dot);
}

TLogger::TLogger(QObject *owner, int level, const QString &fileName) : QObject(owner) {
  Level = level;
  try {
    SetFileName(fileName.isEmpty() ? QStringLiteral("log.txt") : fileName);
  } catch (...) {
    // A log without a usable file still accepts lines; they wait in the buffer.
  }
}

TLogger *TLogger::CreateDefault(QObject *owner) {
  return new TLogger(owner, 6, JoinPath(AppDir(), AppExeName()) + QStringLiteral(".log.txt"));
}

TLogger::~TLogger() {
  FStopping = true;
  try {
    AddLine(QStringLiteral(" - Arrêt du log - ") + DateTimeToText(Now()), 1);
  } catch (...) {
  }
  try {
    Flush();
  } catch (...) {
  }
  if (ProgramLog == this)
    ProgramLog = nullptr;
}

void TLogger::SetFileName(const QString &fileName) {
  const QString folder = QFileInfo(fileName).path();
  if (!fileName.isEmpty() && !folder.isEmpty() && !QDir(folder).exists())
    QDir().mkpath(folder);
  FFileName = fileName;
  FHtml = fileName.contains(QStringLiteral("htm"), Qt::CaseSensitive);
}

void TLogger::SetClock(TClock clock) { FClock = std::move(clock); }

QDateTime TLogger::Now() const { return FClock ? FClock() : QDateTime::currentDateTime(); }

QString TLogger::NextTimeStamp() {
  const QTime time = Now().time();
  const int ms = time.msecsSinceStartOfDay();
  // Only the time of day counts: the first line measures from midnight and a line
  // after midnight gets a negative delta.
  FDelta = ms - FLastLineMs;
  FLastLineMs = ms;
  return time.toString(QStringLiteral("hh.mm.ss.zzz")) + QStringLiteral(". Delta ms : ") +
         QString::number(FDelta);
}

void TLogger::AddToMemo(const QString &line) {
  // The view is never emptied here: a run with many errors must stay readable from its
  // first line, and the view bounds its own size. A view that fails (its window is gone)
  // is forgotten; the file goes on.
  if (!FMemo)
    return;
  try {
    FMemo->AddLine(line);
  } catch (...) {
    FMemo = nullptr;
  }
}

bool TLogger::TryFlush() {
  try {
    Flush();
    return true;
  } catch (...) {
    return false;
  }
}

void TLogger::AddLine(const QString &text, int level) {
  if (Disabled || level > Level)
    return;
  QString stamp;
  if (WithTimeStamp)
    stamp = NextTimeStamp();
  QString line = text;
  if (WithDateTime)
    line = DateTimeToText(Now()) + QStringLiteral(" - ") + line;
  if (WithTimeStamp)
    line = stamp + QStringLiteral(" - ") + line;
  if (FHtml)
    line += QStringLiteral("<br>");
  FBuffer.append(line);
  if (FStopping)
    return;
  if (FMemo && !MemoOff) {
    if (WithTimeStamp)
      AddToMemo(stamp);
    AddToMemo(line);
  }
  if (FBuffer.size() >= MaxBufferedLines)
    TryFlush();
}

void TLogger::AddLines(const QStringList &lines, int level) {
  if (Disabled || level > Level)
    return;
  QString stamp;
  if (WithTimeStamp)
    stamp = NextTimeStamp();
  if (WithDateTime)
    FBuffer.append(DateTimeToText(Now()));
  if (WithTimeStamp)
    FBuffer.append(stamp);
  FBuffer.append(lines);
  if (FStopping)
    return;
  if (FMemo && !MemoOff) {
    if (WithTimeStamp)
      AddToMemo(stamp);
    for (const QString &line : lines)
      AddToMemo(line);
  }
  if (FBuffer.size() > MaxBufferedLines)
    TryFlush();
}

QString TLogger::ArchiveFile() {
  const QString base = FFileName + QStringLiteral("_") + FileTimestamp(Now());
  // Two rollovers within one minute would want the same archive name: number the later
  // ones so that no archive is replaced.
  QString archive = base + QStringLiteral(".log");
  for (int n = 2; QFileInfo::exists(archive); ++n) {
    if (n > 9999)
      return QString();
    archive = base + QStringLiteral("_%1.log").arg(n);
  }
  return QFile::rename(FFileName, archive) ? archive : QString();
}

void TLogger::Flush() {
  bool written = false;
  try {
    written = WriteBuffer();
  } catch (...) {
    // Said once: a full disk would otherwise add the notice after every line.
    if (!FWriteFailing && FMemo && !FStopping)
      AddToMemo(WriteFailureNotice(FFileName));
    FWriteFailing = true;
    WriteToFallback();
    throw;
  }
  if (written) {
    FWriteFailing = false;
    FInFallback = 0;
  }
}

QString TLogger::DefaultFallbackFileName(const QString &fileName) {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
         QStringLiteral("/telv-export/log/") + QFileInfo(fileName).fileName();
}

void TLogger::WriteToFallback() {
  if (FFallbackFileName.isEmpty() || FInFallback >= FBuffer.size())
    return;
  try {
    const QString folder = QFileInfo(FFallbackFileName).path();
    if (!QDir(folder).exists())
      QDir().mkpath(folder);
    QFile file(FFallbackFileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
      // Standard error is then the only place left to say it, once.
      if (!FFallbackStarted && !FFallbackFailureSaid) {
        FFallbackFailureSaid = true;
        const QString said = QStringLiteral("Le journal ne peut être écrit ni dans ") + FFileName +
                             QStringLiteral(" ni dans ") + FFallbackFileName +
                             QStringLiteral(" : les lignes sont gardées en mémoire");
        std::fprintf(stderr, "%s\n", said.toUtf8().constData());
      }
      return;
    }
    QByteArray bytes;
    if (!FFallbackStarted) {
      const QString first = QStringLiteral("Le journal ne peut pas être écrit dans ") + FFileName +
                            QStringLiteral(" : ses lignes sont écrites dans ") + FFallbackFileName;
      std::fprintf(stderr, "%s\n", first.toUtf8().constData());
      AppendCp1252Line(bytes, first);
    }
    bytes += Cp1252Lines(FBuffer.mid(FInFallback));
    WriteWhole(file, bytes, file.size());
    FFallbackStarted = true;
    FInFallback = FBuffer.size();
  } catch (...) {
    // The lines stay buffered for the next attempt of either file.
  }
}

bool TLogger::WriteBuffer() {
  if (FFileName.isEmpty())
    return false;
  if (FileSizeOf(FFileName) > MaxFileSize) {
    const QString archive = ArchiveFile();
    // Without an archive the file is still there: appending keeps both it and the lines,
    // where saving the buffer would replace it.
    if (!archive.isEmpty()) {
      FBuffer.append(KRolloverNotice + archive);
      SaveBuffer();
      FBuffer.clear();
      return true;
    }
  }
  return AppendBuffer();
}

bool TLogger::AppendBuffer() {
  if (FBuffer.isEmpty())
    return false;
  QFile file(FFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
    throw ETelvError(QStringLiteral("Impossible d'ouvrir le fichier ") + FFileName);
  WriteWhole(file, QByteArray("\r\n") + Cp1252Lines(FBuffer), file.size());
  FBuffer.clear();
  return true;
}

void TLogger::SaveBuffer() {
  QFile file(FFileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
    throw ETelvError(QStringLiteral("Impossible d'ouvrir le fichier ") + FFileName);
  WriteWhole(file, Cp1252Lines(FBuffer), 0);
}

QString TLogger::CopyLog() {
  const bool flushed = TryFlush();
  const QString copyName = QStringLiteral(".copy.") + ExtensionOf(FFileName);
  QString copy = FileNameWithoutExt(FFileName) + copyName;
  const QString failure = QStringLiteral("Impossible de copier le fichier ") + FFileName + QStringLiteral(" vers ");
  // What the log kept: the file as far as it could be written, then the waiting lines, as
  // the next flush would add them.
  QByteArray bytes;
  QFile file(FFileName);
  if (file.open(QIODevice::ReadOnly))
    bytes = file.readAll();
  else if (flushed || FFallbackFileName.isEmpty())
    throw ETelvError(failure + copy);
  if (!flushed && !FBuffer.isEmpty())
    bytes += QByteArray("\r\n") + Cp1252Lines(FBuffer);
  try {
    SaveBytesToFile(bytes, copy);
  } catch (const ETelvError &) {
    if (FFallbackFileName.isEmpty())
      throw ETelvError(failure + copy);
    copy = FileNameWithoutExt(FFallbackFileName) + copyName;
    QDir().mkpath(QFileInfo(copy).path());
    try {
      SaveBytesToFile(bytes, copy);
    } catch (const ETelvError &) {
      throw ETelvError(failure + copy);
    }
  }
  return copy;
}

void LogMessage(const QString &text, bool withDate, int level) {
  EchoErrorLine(text);
  LogMessageOnly(text, withDate, level);
}

void LogMessageOnly(const QString &text, bool withDate, int level) {
  try {
    if (!ProgramLog || level > ProgramLog->Level)
      return;
    const QString line = (!withDate || ProgramLog->WithDateTime)
                             ? text
                             : DateTimeToText(ProgramLog->Now()) + QStringLiteral(" : ") + text;
    ProgramLog->AddLine(line, 1);
  } catch (...) {
  }
}

void LogLines(const QStringList &lines, int level) {
  try {
    if (!ProgramLog || level > ProgramLog->Level)
      return;
    ProgramLog->AddLines(lines, 1);
  } catch (...) {
  }
}
