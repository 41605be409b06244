#include "system/SystemHelpers.h"

#include "system/IniFile.h"

#include <csignal>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTemporaryFile>
#include <cmath>
#include <cstdio>

#ifndef TELV_VERSION_TEXT
#define TELV_VERSION_TEXT ""
#endif

namespace {

// The program's file version, kept in the executable's bytes where GetFileVersionText
// finds it: this platform's executables carry no version resource. "used" and "retain"
// keep it through the compiler and the linker although nothing reads it in memory.
[[gnu::used, gnu::retain]] const char KFileVersionMarker[] = "TELV-FILE-VERSION:" TELV_VERSION_TEXT;

// Built at run time so that the search text itself is not a second marker in the file.
QByteArray MarkerPrefix() { return QByteArray("TELV-FILE-") + QByteArray("VERSION:"); }

// A separator already at the end is kept, whichever kind it is. Otherwise "C:\data" gains a
// backslash, while "C:\data/x", which mixes both kinds, gains a slash.
QString EndedWithSeparator(const QString &dir) {
  if (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\'))) return dir;
  // Folders written the Windows way (the product's settings file) keep their separator.
  const bool windowsStyle = dir.contains(QLatin1Char('\\')) && !dir.contains(QLatin1Char('/'));
  return dir + (windowsStyle ? QLatin1Char('\\') : QLatin1Char('/'));
}

} // namespace

void CopyFileTo(const QString &source, const QString &dest, bool overwrite) {
  const QString failure = QStringLiteral("Impossible de copier le fichier ") + source + QStringLiteral(" vers ") + dest;
  const QFileInfo destInfo(dest);
  QDir().mkpath(destInfo.absolutePath()); // a failure shows in the copy itself
  if (!QFileInfo(source).isFile()) throw ETelvError(failure);
  if (!destInfo.exists()) {
    if (!QFile::copy(source, dest)) throw ETelvError(failure);
    return;
  }
  // A folder under the target name is refused even with overwrite, since only a file can be
  // replaced here.
  if (!overwrite || destInfo.isDir()) throw ETelvError(failure);
  // Copy beside the target first and then replace it in one step, so that a failed copy
  // leaves the old file as it was.
  QString temp;
  {
    // Reserves an unused name in the target's own folder, because rename cannot cross file
    // systems. The inner block ends before the copy so that the reserved file is removed again:
    // QFile::copy refuses a destination that exists.
    QTemporaryFile reserve(destInfo.absolutePath() + QStringLiteral("/.") + destInfo.fileName() + QStringLiteral(".XXXXXX"));
    if (!reserve.open()) throw ETelvError(failure);
    temp = reserve.fileName();
  }
  if (!QFile::copy(source, temp)) {
    QFile::remove(temp);
    throw ETelvError(failure);
  }
  // POSIX rename replaces an existing target in one step, which QFile::rename would refuse to do.
  if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(dest).constData()) != 0) {
    QFile::remove(temp);
    throw ETelvError(failure);
  }
}

QString ReadRegistryString(TRootKey root, const QString &keyPath, const QString &name, const QString &defaultValue) {
  QString result;
  try {
    TRegistry reg(root);
    if (reg.OpenKeyReadOnly(keyPath)) result = reg.ReadString(name);
  } catch (...) {
    // Covers a value of another kind too, for which ReadString raises.
    return defaultValue;
  }
  return result.isEmpty() ? defaultValue : result;
}

// Renaming the executable makes the program read and write another key.
QString AppRegistryKey() { return QStringLiteral("software\\") + AppExeName(); }

// Unlike ReadRegistryString, this lets ERegistryError reach the caller, for instance when the
// value is an integer.
QString ReadAppRegistryString(bool currentUser, const QString &name, const QString &defaultValue) {
  TRegistry reg(currentUser ? TRootKey::CurrentUser : TRootKey::LocalMachine);
  QString result;
  if (reg.OpenKeyReadOnly(AppRegistryKey())) result = reg.ReadString(name);
  return result.isEmpty() ? defaultValue : result;
}

void WriteAppRegistryString(bool currentUser, const QString &name, const QString &value) {
  TRegistry reg(currentUser ? TRootKey::CurrentUser : TRootKey::LocalMachine);
  if (reg.OpenKey(AppRegistryKey(), true)) reg.WriteString(name, value);
}

QString AppExePath() {
  // applicationFilePath needs an application object; before one exists, the link under /proc gives
  // the path.
  if (QCoreApplication::instance()) return QCoreApplication::applicationFilePath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QString AppDir() { return QFileInfo(AppExePath()).absolutePath() + QLatin1Char('/'); }

QString AppExeName() { return QFileInfo(AppExePath()).fileName(); }

QString AppFile(const QString &name) { return JoinPath(AppDir(), name); }

// An empty side returns the other unchanged, so an empty folder leaves a relative name instead of
// one starting at the root.
QString JoinPath(const QString &dir, const QString &name) {
  if (dir.isEmpty()) return name;
  if (name.isEmpty()) return dir;
  return EndedWithSeparator(dir) + name;
}

// Adds only the quote that is missing at either end, so a path already quoted is not quoted twice.
QString QuotePath(const QString &path) {
  if (path.isEmpty()) return QString();
  QString quoted = path.startsWith(QLatin1Char('"')) ? path : QLatin1Char('"') + path;
  if (!quoted.endsWith(QLatin1Char('"'))) quoted += QLatin1Char('"');
  return quoted;
}

QString GetFileVersionText(const QString &fileName) {
  if (!QFileInfo(fileName).isFile()) return QStringLiteral("File not found");
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const qint64 size = file.size();
  QByteArray copy;
  QByteArrayView bytes;
  // Mapping avoids holding the whole file in memory. When it is refused or the size is zero,
  // readAll fills copy, which must outlive the view on it.
  if (uchar *mapped = size > 0 ? file.map(0, size) : nullptr) {
    bytes = QByteArrayView(reinterpret_cast<const char *>(mapped), size);
  } else {
    copy = file.readAll();
    bytes = copy;
  }
  static const QRegularExpression versionForm(QStringLiteral("^\\d{1,5}\\.\\d{1,5}\\.\\d{1,5}\\.\\d{1,5}$"));
  const QByteArray prefix = MarkerPrefix();
  // The prefix may occur without a version behind it, so the search resumes one byte later until a
  // text has the four-number form. The 64-byte limit includes the prefix and bounds the scan when
  // no NUL follows.
  for (qsizetype at = bytes.indexOf(prefix); at >= 0; at = bytes.indexOf(prefix, at + 1)) {
    qsizetype end = at + prefix.size();
    while (end < bytes.size() && end - at < 64 && bytes[end] != '\0') ++end;
    const QString text = QString::fromLatin1(bytes.sliced(at + prefix.size(), end - at - prefix.size()));
    if (versionForm.match(text).hasMatch()) return text;
  }
  return QString();
}

QString GetAppVersionText() {
  return GetFileVersionText(AppExePath());
}

QString GetComputerNameText() { return QSysInfo::machineHostName().left(255); }

// The quoted H is literal and the hours run from 00 to 23: 5 March 2024 at 14:07 gives
// 2024.03.05_14H07.
QString FileTimestamp(const QDateTime &moment) {
  const QDateTime when = moment.isValid() ? moment : QDateTime::currentDateTime();
  return when.toString(QStringLiteral("yyyy.MM.dd_hh'H'mm"));
}

int YearOfDate(const QDateTime &moment) {
  return (moment.isValid() ? moment : QDateTime::currentDateTime()).date().year();
}

// The month comes first: 5 March 2024 gives '03-05-2024'.
QString DateToSQLLiteral(const QDate &date) {
  return QLatin1Char('\'') + date.toString(QStringLiteral("MM-dd-yyyy")) + QLatin1Char('\'');
}

QString QuotedStr(const QString &text) {
  QString inner = text;
  inner.replace(QLatin1Char('\''), QStringLiteral("''"));
  return QLatin1Char('\'') + inner + QLatin1Char('\'');
}

// Zero also stands for a missing file, a folder or a file that cannot be opened.
qint64 FileSizeOf(const QString &fileName) {
  if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) return 0;
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  return file.size();
}

QString IniReadOrInit(TIniDocument &document, const QString &section, const QString &ident,
                      const QString &defaultValue) {
  const std::optional<QString> stored = document.Value(section, ident);
  // Only an absent key is set. A key present with an empty value stays as it is in the document,
  // though the caller still receives the default.
  if (!stored) document.Set(section, ident, defaultValue);
  const QString result = stored.value_or(defaultValue);
  return result.isEmpty() ? defaultValue : result;
}

QString IniReadOrInit(TIniFile &ini, const QString &section, const QString &ident, const QString &defaultValue) {
  TIniDocument document = ini.Load();
  const QString result = IniReadOrInit(document, section, ident, defaultValue);
  // Hands over only the document's changes, not its whole content.
  ini.WriteStrings(document.Changes());
  return result;
}

QString BoolTo01(bool flag) { return flag ? QStringLiteral("1") : QStringLiteral("0"); }

// In extended precision, as the floating-point unit does it: 2.675 is stored slightly
// below 2.675, and a product rounded to double would make it 267.5 exactly.
double RoundTo2(double value) {
  // With the default rounding mode, nearbyint sends exact halves to the even neighbour: 0.125
  // becomes 12.5, then 12, and gives 0.12, while 0.375 gives 0.38.
  return static_cast<double>(std::nearbyint(static_cast<long double>(value) * 100.0L) / 100.0L);
}

// Longer text is cut to its first characters: width 3 turns "12345" into "123".
QString PadRightTo(const QString &text, quint16 width, QChar fill) {
  return (text + QString(width, fill)).left(width);
}

// Longer text keeps its last characters: with width 3 and fill '0', "7" gives "007" but "12345"
// gives "345".
QString PadLeftTo(const QString &text, quint16 width, QChar fill) {
  return (QString(width, fill) + text).right(width);
}

bool IsSafeFileNamePart(const QString &text) {
  // Length is counted in UTF-8 bytes, as Linux file systems limit names: 150 letters "é" take 300
  // bytes and are refused.
  if (text.isEmpty() || text == "." || text == ".." || text.toUtf8().size() > 200) return false;
  for (QChar c : text)
    if (c == '/' || c == '\\' || c.unicode() < 0x20 || c.unicode() == 0x7F) return false;
  return true;
}

bool DebuggerAttached() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  for (const QByteArray &line : status.readAll().split('\n')) {
    // The kernel writes the tracing process's id after this 10-character label, and 0 when there
    // is none.
    if (line.startsWith("TracerPid:")) return line.mid(10).trimmed().toLongLong() != 0;
  }
  return false;
}

void IgnoreFileSizeSignal() {
  struct sigaction action = {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGXFSZ, &action, nullptr);
}
