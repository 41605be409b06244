#pragma once
// Isolation helpers for tests: a temporary folder and a private settings store.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

// A temporary folder removed at the end of the test.
class TTempDir {
public:
  TTempDir() : FDir(QDir::tempPath() + "/cantine-test-XXXXXX") {}
  QString Path() const { return FDir.path(); }
  QString File(const QString &name) const { return FDir.path() + "/" + name; }
  // Writes bytes into a file of the folder and returns its path.
  QString Write(const QString &name, const QByteArray &bytes) const {
    QString path = File(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    return path;
  }
  static QByteArray Read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // The files under a folder (hidden ones too, links not followed), as sorted paths
  // relative to it.
  static QStringList FilesUnder(const QString &dir) {
    QStringList files;
    for (QDirIterator it(dir, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
      files << QDir(dir).relativeFilePath(it.next());
    files.sort();
    return files;
  }

private:
  QTemporaryDir FDir;
};

// Points the registry store at a fresh empty folder for the lifetime of the object.
class TIsolatedRegistry {
public:
  TIsolatedRegistry() : FOld(qgetenv("TELV_REGISTRY_DIR")), FHad(qEnvironmentVariableIsSet("TELV_REGISTRY_DIR")) {
    qputenv("TELV_REGISTRY_DIR", FDir.Path().toLocal8Bit());
  }
  ~TIsolatedRegistry() {
    if (FHad) qputenv("TELV_REGISTRY_DIR", FOld);
    else qunsetenv("TELV_REGISTRY_DIR");
  }
  QString Path() const { return FDir.Path(); }

private:
  TTempDir FDir;
  QByteArray FOld;
  bool FHad;
};
