#include "system/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<quint64> ChangeCount{0};

QString CannotWrite(const QString &path) { return QStringLiteral("Impossible d'écrire dans le fichier ") + path; }

// Closes the descriptor whatever way the write ends.
struct TFd {
  int Fd = -1;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

bool ReadAll(int fd, QByteArray &bytes) {
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(buffer, got);
  }
}

bool WriteAllAt0(int fd, const QByteArray &bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += put;
  }
  return true;
}

// The settings file belongs to the catering product, so it is changed in place: the same
// file (inode) is written, never a new file renamed over it, and it keeps its owner, group,
// mode, hard links and the link that may point to it. An in-place write cannot be atomic,
// so it is kept as whole as it can be:
// - the new content is built whole in memory before the file is touched, and goes out in
//   one write call at offset 0;
// - room for a longer content is reserved first, without changing the file's size, so that
//   a full disk or quota refuses the write before any byte of the file has changed;
// - the file is never truncated before the write (a failure then would leave it empty or
//   half written): the new content is written over the old one and only then is the file
//   cut to the new length. A reader of the file between the two calls may see the old
//   tail after a shorter new content, for that short moment only;
// - when the write fails midway, the old content, still in memory, is written back and
//   the old length restored;
// - the data reaches the disk before the call returns.
bool WriteInPlace(int fd, const QByteArray &old, const QByteArray &bytes) {
#ifdef FALLOC_FL_KEEP_SIZE
  if (bytes.size() > old.size() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 &&
      (errno == ENOSPC || errno == EDQUOT || errno == EFBIG))
    return false; // nothing written yet
#endif
  const bool written = WriteAllAt0(fd, bytes) &&
                       (bytes.size() >= old.size() || ::ftruncate(fd, off_t(bytes.size())) == 0) &&
                       ::fdatasync(fd) == 0;
  if (!written) {
    const int reason = errno;
    WriteAllAt0(fd, old);
    if (::ftruncate(fd, off_t(old.size())) == 0) ::fdatasync(fd);
    errno = reason;
  }
  return written;
}

} // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

quint64 TIniFile::FileChangeCount() { return ChangeCount.load(); }

// The product may change the file between two of our calls, so nothing is kept from one
// call to the next.
TIniDocument TIniFile::Load() const {
  QFile file(FFileName);
  if (!file.open(QIODevice::ReadOnly)) return TIniDocument();
  return TIniDocument(file.readAll());
}

bool TIniFile::SectionExists(const QString &section) const { return Load().SectionExists(section); }

bool TIniFile::ValueExists(const QString &section, const QString &key) const {
  return Load().Value(section, key).has_value();
}

QStringList TIniFile::ReadSection(const QString &section) const { return Load().Keys(section); }

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const {
  return Load().Value(section, key).value_or(defaultValue);
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const {
  return Load().Integer(section, key, defaultValue);
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value) {
  WriteStrings({TIniEntry{section, key, value}});
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value) {
  WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::WriteStrings(const QList<TIniEntry> &entries) {
  if (entries.isEmpty()) return;
  // A line break would add lines of its own to the file.
  for (const TIniEntry &e : entries)
    for (const QString *text : {&e.Section, &e.Key, &e.Value})
      if (text->contains('\n') || text->contains('\r')) throw ETelvError(CannotWrite(FFileName));

  // A file without any write permission is a read-only file and stays as it is, even for
  // a user (root) whom the system would let write it.
  const QFileInfo info(FFileName);
  constexpr QFileDevice::Permissions anyWrite =
      QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
  const bool existed = info.exists();
  if (existed && (!info.isFile() || !info.isWritable() || !(info.permissions() & anyWrite)))
    throw ETelvError(CannotWrite(FFileName));

  const QByteArray path = QFile::encodeName(FFileName);
  TFd file{::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)};
  if (file.Fd < 0) throw ETelvError(CannotWrite(FFileName));
  // The content is read through the descriptor that is written: the change applies to the
  // file as it is now, even if another program has just replaced it.
  QByteArray old;
  if (!ReadAll(file.Fd, old)) throw ETelvError(CannotWrite(FFileName));
  TIniDocument document(old);
  for (const TIniEntry &e : entries) document.Set(e.Section, e.Key, e.Value);
  const QByteArray bytes = document.Bytes();
  if (bytes == old) return;
  if (!WriteInPlace(file.Fd, old, bytes)) {
    if (!existed) ::unlink(path.constData());
    throw ETelvError(CannotWrite(FFileName));
  }
  ++ChangeCount;
}
