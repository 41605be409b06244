#pragma once
// Machine faults on real file systems, mounted by root over a folder for the life of the
// object: a small tmpfs that can be filled up to a chosen number of free bytes (a full
// disk), and a read-only bind mount of a folder over itself. When the tests' user may not
// mount, Error() says why and the test skips.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

class TMountedFolder {
public:
  TMountedFolder(const TMountedFolder &) = delete;
  TMountedFolder &operator=(const TMountedFolder &) = delete;
  ~TMountedFolder() {
    if (FMounted) ::umount2(QFile::encodeName(FPath).constData(), MNT_DETACH);
  }
  // Empty when the mount is in place.
  QString Error() const { return FError; }
  QString Path() const { return FPath; }

  // A tmpfs of that many bytes (whole pages) over the folder, made when missing.
  static TMountedFolder SmallDisk(const QString &folder, qint64 bytes) {
    TMountedFolder m(folder);
    QDir().mkpath(folder);
    const QByteArray options = "size=" + QByteArray::number(bytes);
    m.Mount("tmpfs", "tmpfs", 0, options.constData());
    return m;
  }
  // The folder over itself, read-only: nobody, root included, can write in it.
  static TMountedFolder ReadOnly(const QString &folder) {
    TMountedFolder m(folder);
    QDir().mkpath(folder);
    const QByteArray path = QFile::encodeName(folder);
    if (m.Mount(path.constData(), nullptr, MS_BIND, nullptr) &&
        ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      m.FError = QStringLiteral("read-only remount refused: ") + QString::fromLocal8Bit(std::strerror(errno));
    return m;
  }

  // Fills the small disk with the file "filler" until no more than `free` bytes are left
  // (tmpfs counts whole pages of 4096 bytes).
  bool LeaveFree(qint64 free) const {
    const QByteArray path = QFile::encodeName(FPath + QStringLiteral("/filler"));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const QByteArray block(4096, 'f');
    while (::write(fd, block.constData(), size_t(block.size())) == block.size()) {
    }
    // Full: give back whole pages until `free` bytes are available.
    off_t size = ::lseek(fd, 0, SEEK_END);
    size = (size / 4096) * 4096;
    const bool ok = ::ftruncate(fd, std::max<off_t>(0, size - off_t(free))) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    return ok && Free() == free;
  }
  qint64 Free() const {
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(FPath).constData(), &st) != 0) return -1;
    return qint64(st.f_bavail) * qint64(st.f_frsize);
  }

  TMountedFolder(TMountedFolder &&other) noexcept
      : FPath(std::move(other.FPath)), FError(std::move(other.FError)), FMounted(other.FMounted) {
    other.FMounted = false;
  }

private:
  explicit TMountedFolder(QString path) : FPath(std::move(path)) {}
  bool Mount(const char *source, const char *type, unsigned long flags, const char *options) {
    if (::mount(source, QFile::encodeName(FPath).constData(), type, flags, options) != 0) {
      FError = QStringLiteral("mount refused: ") + QString::fromLocal8Bit(std::strerror(errno));
      return false;
    }
    FMounted = true;
    return true;
  }

  QString FPath;
  QString FError;
  bool FMounted = false;
};
