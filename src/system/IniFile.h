#pragma once
// Windows INI file shared with the catering product. Section and key names compare without
// regard to case, values are taken raw (backslashes kept), every read loads the file and
// every write saves it at once; other lines and their order are preserved. The file is
// Windows-1252 text.
#include "system/Errors.h"
#include <QString>
#include <QStringList>

class TIniFile {
public:
  explicit TIniFile(QString fileName);
  const QString &FileName() const { return FFileName; }

  bool SectionExists(const QString &section) const;
  bool ValueExists(const QString &section, const QString &key) const;
  QStringList ReadSection(const QString &section) const;
  QString ReadString(const QString &section, const QString &key, const QString &defaultValue) const;
  // The value converted as a decimal integer (blanks around it allowed); Default when the
  // key is absent or the text is not a number.
  int ReadInteger(const QString &section, const QString &key, int defaultValue) const;
  // True when the value is a non-zero integer; Default when absent or not a number.
  bool ReadBool(const QString &section, const QString &key, bool defaultValue) const;
  // Writes raise ETelvError when the file cannot be written (for example read-only).
  void WriteString(const QString &section, const QString &key, const QString &value);
  void WriteInteger(const QString &section, const QString &key, int value);
  void WriteBool(const QString &section, const QString &key, bool value); // "1" / "0"

private:
  QString FFileName;
};
