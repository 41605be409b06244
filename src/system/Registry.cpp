#include "system/Registry.h"

#include "system/TextFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLockFile>
#include <QHash>
#include <QMutex>

#include <atomic>
#include <functional>
#include <limits>
#include <sys/stat.h>

// Store layout, one file per root:
//   { "keys": { "<key path folded>": { "path": "<key path as first written>",
//               "values": { "<name folded>": { "name": "...", "type": "string"|"integer",
//                                              "data": "..."|123 } } } } }
// Folded forms make lookups case-insensitive while the spelling first used is kept.

namespace {

const QString KKeys = QStringLiteral("keys");
const QString KPath = QStringLiteral("path");
const QString KValues = QStringLiteral("values");
const QString KName = QStringLiteral("name");
const QString KType = QStringLiteral("type");
const QString KData = QStringLiteral("data");
const QString KString = QStringLiteral("string");
const QString KInteger = QStringLiteral("integer");

QString NormalizePath(const QString &keyPath) {
  QString p = keyPath;
  while (p.startsWith(QLatin1Char('\\'))) p.remove(0, 1);
  while (p.endsWith(QLatin1Char('\\'))) p.chop(1);
  return p;
}

QString Fold(const QString &s) { return s.toCaseFolded(); }

QString RootName(TRootKey root) {
  return root == TRootKey::CurrentUser ? QStringLiteral("HKEY_CURRENT_USER") : QStringLiteral("HKEY_LOCAL_MACHINE");
}

// What is known of a store file: its keys as last read or written by this process, and the
// file as it was then, to notice a change made by another process.
struct TStoreCache {
  QJsonObject Keys;
  QByteArray Stamp;
};

QMutex StoreMutex;
QHash<QString, TStoreCache> &Stores() {
  static QHash<QString, TStoreCache> stores;
  return stores;
}
std::atomic<quint64> StoreReads{0};

// Identity, size and time of change of the file: another process writes a new file under
// the name, so any change of the store gives another stamp.
QByteArray FileStamp(const QString &path) {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return QByteArray();
  return QByteArray::number(quint64(st.st_dev)) + ':' + QByteArray::number(quint64(st.st_ino)) + ':' +
         QByteArray::number(qint64(st.st_size)) + ':' + QByteArray::number(qint64(st.st_mtim.tv_sec)) + '.' +
         QByteArray::number(qint64(st.st_mtim.tv_nsec));
}

// A write cut by a kill leaves its temporary file (QSaveFile's name plus six characters)
// where the file system cannot make nameless files. Called under the store's lock, when
// no other process is writing one.
void RemoveLeftTemporaries(const QString &path) {
  const QFileInfo store(path);
  const QDir dir = store.absoluteDir();
  for (const QString &name : dir.entryList({store.fileName() + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden))
    if (!name.endsWith(QLatin1String(".lock"))) QFile::remove(dir.filePath(name));
}

// The whole store of a root as read from its file. A file that cannot be read or parsed
// raises: writing an empty store over it would lose every setting it holds.
QJsonObject ReadKeys(const QString &path) {
  QFile file(path);
  if (!file.exists()) return {};
  if (!file.open(QIODevice::ReadOnly))
    throw ERegistryError(QStringLiteral("Fichier de registre illisible : ") + path);
  ++StoreReads;
  const QByteArray bytes = file.readAll();
  if (bytes.trimmed().isEmpty()) return {};
  QJsonParseError err{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
  if (err.error != QJsonParseError::NoError || !doc.isObject())
    throw ERegistryError(QStringLiteral("Fichier de registre illisible : ") + path);
  const QJsonValue keys = doc.object().value(KKeys);
  if (keys.isUndefined()) return {};
  if (!keys.isObject())
    throw ERegistryError(QStringLiteral("Fichier de registre illisible : ") + path);
  return keys.toObject();
}

// The store is read once in a process and kept: a large store would otherwise be parsed
// again at every value read. Only a store that another process changed since (another
// stamp: a look at the file's attributes, not at its content) is read again.
QJsonObject LoadKeys(TRootKey root) {
  const QString path = TRegistry::StoreFile(root);
  const QMutexLocker locker(&StoreMutex);
  const auto known = Stores().find(path);
  if (known != Stores().end()) {
    const QByteArray stamp = FileStamp(path);
    if (stamp != known->Stamp) {
      known->Keys = ReadKeys(path);
      known->Stamp = stamp;
    }
    return known->Keys;
  }
  if (QFileInfo::exists(QFileInfo(path).absolutePath())) {
    QLockFile lock(path + QStringLiteral(".lock"));
    if (lock.tryLock(10000)) RemoveLeftTemporaries(path);
  }
  TStoreCache cache;
  cache.Stamp = FileStamp(path);
  cache.Keys = ReadKeys(path);
  Stores().insert(path, cache);
  return cache.Keys;
}

void SaveKeys(const QString &path, const QJsonObject &keys) {
  QJsonObject doc;
  doc.insert(KKeys, keys);
  try {
    SaveBytesToFile(QJsonDocument(doc).toJson(), path);
  } catch (const ETelvError &e) {
    throw ERegistryError(QStringLiteral("Impossible d'écrire le fichier de registre ") + path +
                         e.Message().mid(e.Message().lastIndexOf(QStringLiteral(" : "))));
  }
}

// Read, change and write back under a lock, so that two processes changing the same
// root do not lose each other's values; the file is read again only when another process
// changed it since this one last read or wrote it, and written only when the change
// changed something.
void ModifyKeys(TRootKey root, const std::function<void(QJsonObject &)> &change) {
  const QString path = TRegistry::StoreFile(root);
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QMutexLocker locker(&StoreMutex);
  QLockFile lock(path + QStringLiteral(".lock"));
  if (!lock.tryLock(10000))
    throw ERegistryError(QStringLiteral("Fichier de registre verrouillé : ") + path);
  auto known = Stores().find(path);
  const QByteArray stamp = FileStamp(path);
  if (known == Stores().end()) {
    RemoveLeftTemporaries(path);
    known = Stores().insert(path, TStoreCache{ReadKeys(path), stamp});
  } else if (known->Stamp != stamp) {
    known->Keys = ReadKeys(path);
    known->Stamp = stamp;
  }
  QJsonObject keys = known->Keys;
  change(keys);
  if (keys == known->Keys && !stamp.isEmpty()) return;
  SaveKeys(path, keys);
  known->Keys = keys;
  known->Stamp = FileStamp(path);
}

bool KeyIn(const QJsonObject &keys, const QString &normalized) {
  if (normalized.isEmpty()) return true;
  const QString folded = Fold(normalized);
  if (keys.contains(folded)) return true;
  const QString prefix = folded + QLatin1Char('\\');
  for (auto it = keys.begin(); it != keys.end(); ++it)
    if (it.key().startsWith(prefix)) return true;
  return false;
}

QJsonObject ValuesOf(const QJsonObject &keys, const QString &normalized) {
  return keys.value(Fold(normalized)).toObject().value(KValues).toObject();
}

QJsonObject EnsureKey(QJsonObject &keys, const QString &normalized) {
  const QString folded = Fold(normalized);
  QJsonObject key = keys.value(folded).toObject();
  if (!key.contains(KPath)) key.insert(KPath, normalized);
  if (!key.value(KValues).isObject()) key.insert(KValues, QJsonObject());
  return key;
}

TRegDataType TypeOf(const QJsonObject &value) {
  const QString type = value.value(KType).toString();
  const QJsonValue data = value.value(KData);
  if (type == KString && data.isString()) return TRegDataType::String;
  if (type == KInteger && data.isDouble()) {
    const double d = data.toDouble();
    if (d == static_cast<double>(static_cast<qint64>(d)) && d >= std::numeric_limits<qint32>::min() &&
        d <= std::numeric_limits<qint32>::max())
      return TRegDataType::Integer;
  }
  return TRegDataType::None;
}

QString WrongType(const QString &name) {
  return QStringLiteral("Type de données incorrect pour la valeur ") + name;
}

} // namespace

TRegistry::TRegistry(TRootKey root) : FRoot(root) {}

TRegistry::~TRegistry() = default;

QString TRegistry::StoreDir() {
  const QString own = qEnvironmentVariable("TELV_REGISTRY_DIR");
  if (!own.isEmpty()) return own;
  const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (!xdg.isEmpty()) return xdg + QStringLiteral("/telv-export");
  return QDir::homePath() + QStringLiteral("/.config/telv-export");
}

quint64 TRegistry::StoreReadCount() { return StoreReads.load(); }

QString TRegistry::StoreFile(TRootKey root) { return StoreDir() + QLatin1Char('/') + RootName(root) + QStringLiteral(".json"); }

bool TRegistry::OpenKey(const QString &keyPath, bool canCreate) {
  const QString normalized = NormalizePath(keyPath);
  if (!KeyIn(LoadKeys(FRoot), normalized)) {
    if (!canCreate) return false;
    try {
      ModifyKeys(FRoot, [&](QJsonObject &keys) { keys.insert(Fold(normalized), EnsureKey(keys, normalized)); });
    } catch (const ERegistryError &) {
      // A store that cannot be written means the key cannot be created; a store that
      // cannot be read already raised above.
      return false;
    }
  }
  FCurrentPath = normalized;
  FOpen = true;
  FReadOnly = false;
  return true;
}

bool TRegistry::OpenKeyReadOnly(const QString &keyPath) {
  const QString normalized = NormalizePath(keyPath);
  if (!KeyIn(LoadKeys(FRoot), normalized)) return false;
  FCurrentPath = normalized;
  FOpen = true;
  FReadOnly = true;
  return true;
}

bool TRegistry::KeyExists(const QString &keyPath) const { return KeyIn(LoadKeys(FRoot), NormalizePath(keyPath)); }

void TRegistry::CloseKey() {
  FCurrentPath.clear();
  FOpen = false;
  FReadOnly = false;
}

bool TRegistry::ValueExists(const QString &name) const {
  return FOpen && ValuesOf(LoadKeys(FRoot), FCurrentPath).contains(Fold(name));
}

TRegDataType TRegistry::GetDataType(const QString &name) const {
  if (!FOpen) return TRegDataType::None;
  const QJsonObject values = ValuesOf(LoadKeys(FRoot), FCurrentPath);
  const auto it = values.constFind(Fold(name));
  return it == values.constEnd() ? TRegDataType::None : TypeOf(it->toObject());
}

QStringList TRegistry::ValueNames() const {
  QStringList names;
  if (!FOpen) return names;
  const QJsonObject values = ValuesOf(LoadKeys(FRoot), FCurrentPath);
  for (auto it = values.begin(); it != values.end(); ++it) names << it->toObject().value(KName).toString(it.key());
  return names;
}

bool TRegistry::DeleteValue(const QString &name) {
  if (!FOpen || FReadOnly) return false;
  if (!ValuesOf(LoadKeys(FRoot), FCurrentPath).contains(Fold(name))) return false;
  bool removed = false;
  try {
    ModifyKeys(FRoot, [&](QJsonObject &keys) {
      QJsonObject key = EnsureKey(keys, FCurrentPath);
      QJsonObject values = key.value(KValues).toObject();
      removed = values.contains(Fold(name));
      values.remove(Fold(name));
      key.insert(KValues, values);
      keys.insert(Fold(FCurrentPath), key);
    });
  } catch (const ERegistryError &) {
    return false;
  }
  return removed;
}

QString TRegistry::ReadString(const QString &name) const {
  if (!FOpen) return QString();
  const QJsonObject values = ValuesOf(LoadKeys(FRoot), FCurrentPath);
  const auto it = values.constFind(Fold(name));
  if (it == values.constEnd()) return QString();
  const QJsonObject value = it->toObject();
  if (TypeOf(value) != TRegDataType::String) throw ERegistryError(WrongType(name));
  return value.value(KData).toString();
}

int TRegistry::ReadInteger(const QString &name) const {
  const QJsonObject values = FOpen ? ValuesOf(LoadKeys(FRoot), FCurrentPath) : QJsonObject();
  const auto it = values.constFind(Fold(name));
  if (it == values.constEnd()) throw ERegistryError(QStringLiteral("Valeur de registre absente : ") + name);
  const QJsonObject value = it->toObject();
  if (TypeOf(value) != TRegDataType::Integer) throw ERegistryError(WrongType(name));
  return static_cast<int>(value.value(KData).toInteger());
}

bool TRegistry::ReadBool(const QString &name) const { return ReadInteger(name) != 0; }

namespace {
void WriteValue(TRootKey root, const QString &keyPath, bool open, bool readOnly, const QString &name,
                const QString &type, const QJsonValue &data) {
  if (!open) throw ERegistryError(QStringLiteral("Aucune clé de registre ouverte pour écrire la valeur ") + name);
  if (readOnly)
    throw ERegistryError(QStringLiteral("Impossible d'écrire la valeur ") + name +
                         QStringLiteral(" : clé de registre ouverte en lecture seule"));
  ModifyKeys(root, [&](QJsonObject &keys) {
    QJsonObject key = EnsureKey(keys, keyPath);
    QJsonObject values = key.value(KValues).toObject();
    QJsonObject value = values.value(Fold(name)).toObject();
    if (!value.value(KName).isString()) value.insert(KName, name);
    value.insert(KType, type);
    value.insert(KData, data);
    values.insert(Fold(name), value);
    key.insert(KValues, values);
    keys.insert(Fold(keyPath), key);
  });
}
} // namespace

void TRegistry::WriteString(const QString &name, const QString &value) {
  WriteValue(FRoot, FCurrentPath, FOpen, FReadOnly, name, KString, value);
}

void TRegistry::WriteInteger(const QString &name, int value) {
  WriteValue(FRoot, FCurrentPath, FOpen, FReadOnly, name, KInteger, value);
}

void TRegistry::WriteBool(const QString &name, bool value) { WriteInteger(name, value ? 1 : 0); }
