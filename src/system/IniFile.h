#pragma once
// Windows INI file shared with the catering product. Keys are read the way Windows reads
// them (names without regard to case, the first of duplicated keys, blanks and one pair of
// quotes around the value left out); every read loads the file and every write changes
// the file at once, in place, touching only the lines of the keys written. The file is
// Windows-1252 text.
#include "system/Errors.h"
#include "system/IniDocument.h"

#include <QList>
#include <QString>
#include <QStringList>

class TIniFile {
public:
  explicit TIniFile(QString fileName);
  const QString &FileName() const { return FFileName; }

  // The file as it is now; a file that is absent or cannot be read reads as empty.
  TIniDocument Load() const;

  bool SectionExists(const QString &section) const;
  bool ValueExists(const QString &section, const QString &key) const;
  QStringList ReadSection(const QString &section) const;
  QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
  // The value converted as a decimal integer (blanks around it allowed); Default when the
  // key is absent or the text is not a number.
  int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
  // True when the value is a non-zero integer; Default when absent or not a number.
  bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;
  // Writes raise ETelvError "Impossible d'écrire dans le fichier <path>" when the file
  // cannot be written (for example read-only); the file is then left as it was. A missing
  // file is created.
  void WriteString(const QString &section, const QString &key, const QString &value);
  void WriteInteger(const QString &section, const QString &key, int value);
  void WriteBool(const QString &section, const QString &key, bool value); // "1" / "0"
  // Several keys in one change of the file.
  void WriteStrings(const QList<TIniEntry> &entries);

  // How many times this process has changed a settings file (a write that would leave the
  // file as it is does not count).
  static quint64 FileChangeCount();

private:
  QString FFileName;
};
