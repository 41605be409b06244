#include "system/TextFile.h"

#include "system/CodePage.h"
#include "system/Errors.h"

#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <unistd.h>

void AppendCp1252Line(QByteArray &bytes, QStringView line) {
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

void SaveBytesToFile(const QByteArray &bytes, const QString &fileName) {
  TLineFileWriter file(fileName);
  file.AddBytes(bytes.constData(), bytes.size());
  file.Commit();
}

namespace {
// Lines are kept until about this many bytes wait, then written in one call.
constexpr qsizetype PendingBytes = 64 * 1024;
} // namespace

// QSaveFile alone does not do: its buffered writes meet a full disk only when it flushes
// them while committing, and that failure does not stop the commit from naming the file.
// The bytes therefore go through the descriptor, every write and the sync checked, and
// QSaveFile only names the file (or, left uncommitted, removes the temporary one).
TLineFileWriter::TLineFileWriter(const QString &fileName) : FFileName(fileName), FFile(fileName) {
  if (!FFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) Fail(FFile.errorString());
  FFd = FFile.handle();
  FPending.reserve(PendingBytes + 1024);
}

void TLineFileWriter::Fail(const QString &reason) const {
  throw ETelvError("Impossible d'écrire le fichier " + FFileName + " : " + reason);
}

void TLineFileWriter::AddLine(QStringView line) {
  AppendCp1252Line(FPending, line);
  if (FPending.size() >= PendingBytes) WritePending();
}

void TLineFileWriter::AddBytes(const char *data, qsizetype size) {
  WritePending();
  WriteAll(data, size);
}

void TLineFileWriter::WritePending() {
  if (FPending.isEmpty()) return;
  WriteAll(FPending.constData(), FPending.size());
  FPending.truncate(0);
}

void TLineFileWriter::WriteAll(const char *data, qsizetype size) {
  qsizetype done = 0;
  while (done < size) {
    const ssize_t put = ::write(FFd, data + done, size_t(size - done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) Fail(SystemReason(errno));
    if (put == 0) Fail(SystemReason(ENOSPC));
    done += put;
  }
}

void TLineFileWriter::Commit() {
  WritePending();
  if (::fsync(FFd) != 0) Fail(SystemReason(errno));
  if (!FFile.commit()) Fail(FFile.errorString());
}
