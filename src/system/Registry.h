#pragma once
// Stand-in for the Windows registry: keys holding named string and 32-bit integer values,
// under two roots. Each root is kept in a file of its own, read once by a process (again only
// when another process changed it) and written whole at once on every change:
//   $TELV_REGISTRY_DIR (or $XDG_CONFIG_HOME/telv-export, or ~/.config/telv-export)
//     /HKEY_CURRENT_USER.json and /HKEY_LOCAL_MACHINE.json
// Key paths use "\" as separator and, like value names, compare without regard to case;
// a leading "\" is ignored.
#include "system/Errors.h"
#include <QString>
#include <QStringList>

enum class TRootKey { CurrentUser, LocalMachine };

enum class TRegDataType { None, String, Integer };

class TRegistry {
public:
  explicit TRegistry(TRootKey root = TRootKey::CurrentUser);
  ~TRegistry();
  TRegistry(const TRegistry &) = delete;
  TRegistry &operator=(const TRegistry &) = delete;

  TRootKey RootKey() const { return FRoot; }
  // Opens a key; with CanCreate a missing key is created (and stored). False when the key
  // does not exist and may not be created, or the store cannot be written.
  bool OpenKey(const QString &keyPath, bool canCreate);
  bool OpenKeyReadOnly(const QString &keyPath);
  bool KeyExists(const QString &keyPath) const;
  void CloseKey();
  QString CurrentPath() const { return FCurrentPath; }

  bool ValueExists(const QString &name) const;
  TRegDataType GetDataType(const QString &name) const;
  QStringList ValueNames() const;
  bool DeleteValue(const QString &name);

  // Reads raise ERegistryError when the value is of another kind; ReadString of an absent
  // value gives the empty text, ReadInteger and ReadBool of an absent value raise.
  QString ReadString(const QString &name) const;
  int ReadInteger(const QString &name) const;
  bool ReadBool(const QString &name) const;
  // Writes raise ERegistryError when no key is open or the store cannot be written.
  void WriteString(const QString &name, const QString &value);
  void WriteInteger(const QString &name, int value);
  void WriteBool(const QString &name, bool value);

  // Folder of the store files.
  static QString StoreDir();
  // Path of a root's store file.
  static QString StoreFile(TRootKey root);
  // How many times this process has read a store file.
  static quint64 StoreReadCount();

private:
  TRootKey FRoot;
  QString FCurrentPath;
  bool FOpen = false;
  bool FReadOnly = false;
};
