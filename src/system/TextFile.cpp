#include "system/TextFile.h"

#include "system/CodePage.h"
#include "system/Errors.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <unistd.h>

void AppendCp1252Line(QByteArray &bytes, const QString &line) {
  AppendCp1252(bytes, line);
  bytes.append("\r\n", 2);
}

QByteArray Cp1252Lines(const QStringList &lines) {
  qsizetype size = 0;
  for (const QString &line : lines) size += line.size() + 2;
  QByteArray bytes;
  bytes.reserve(size);
  for (const QString &line : lines) AppendCp1252Line(bytes, line);
  return bytes;
}

void SaveLinesToFile(const QStringList &lines, const QString &fileName) { SaveBytesToFile(Cp1252Lines(lines), fileName); }

namespace {
QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
} // namespace

// QSaveFile alone does not do: its buffered writes meet a full disk only when it flushes
// them while committing, and that failure does not stop the commit from naming the file.
// The bytes therefore go through the descriptor, every write and the sync checked, and
// QSaveFile only names the file (or, left uncommitted, removes the temporary one).
void SaveBytesToFile(const QByteArray &bytes, const QString &fileName) {
  const auto fail = [&](const QString &reason) {
    throw ETelvError("Impossible d'écrire le fichier " + fileName + " : " + reason);
  };
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) fail(file.errorString());
  const int fd = file.handle();
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) fail(SystemReason(errno));
    if (put == 0) fail(SystemReason(ENOSPC));
    done += put;
  }
  if (::fsync(fd) != 0) fail(SystemReason(errno));
  if (!file.commit()) fail(file.errorString());
}
