#pragma once
// The text of a Windows INI file held in memory line by line: read as Windows reads it,
// changed one key line at a time so that every other byte of the file stays as it was.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// One key of an INI file and the text to give it.
struct TIniEntry {
  QString Section;
  QString Key;
  QString Value;
  bool operator==(const TIniEntry &) const = default;
};

class TIniDocument {
public:
  // Bytes of the file in Windows-1252; CR LF, LF and CR line ends are all understood. A
  // file that an editor saved as UTF-8 with its byte-order mark is read, and written, as
  // UTF-8, and keeps its mark.
  explicit TIniDocument(const QByteArray &bytes = QByteArray());

  // The whole file as it would be written.
  QByteArray Bytes() const;

  // Section and key names compare without regard to case. When a section name appears
  // twice only its first block counts, and in it the first of duplicated keys, as the
  // Windows profile functions do.
  bool SectionExists(const QString &section) const;
  std::optional<QString> Value(const QString &section, const QString &key) const;
  QStringList Keys(const QString &section) const; // in file order, duplicates once
  // The value as a decimal integer (blanks around it allowed); Default when the key is
  // absent or its text is not a number.
  int Integer(const QString &section, const QString &key, int defaultValue) const;

  // Gives the key this value. An existing key keeps its line, with its spelling and the
  // blanks before and after "=", and only its value changes; a new key goes after the
  // last key of its section, a new section at the end of the file.
  void Set(const QString &section, const QString &key, const QString &value);
  // The entries Set since the document was made, in their order.
  const QList<TIniEntry> &Changes() const { return FChanges; }

private:
  struct TLine {
    enum TKind { Other, Section, Key } Kind = Other;
    QByteArray Text; // without its line end
    QByteArray End;  // "\r\n", "\n", "\r", or empty for a last line without one
    QString Name;    // section or key name
    qsizetype ValueStart = 0; // key line: offset of the first byte after "="
  };
  TLine Parse(QByteArray text, QByteArray end) const;
  QString Decode(const QByteArray &bytes) const;
  QByteArray Encode(const QString &text) const;
  // Index of the first section line of that name, or -1.
  qsizetype FindSection(const QString &section) const;
  // Index of the first key line of that name in the block of the given section line, or -1.
  qsizetype FindKey(qsizetype sectionLine, const QString &key) const;
  // Index one past the last line of the block that starts at the given section line.
  qsizetype BlockEnd(qsizetype sectionLine) const;
  QByteArray NewLineEnd(qsizetype near) const;

  QByteArray FByteOrderMark; // before the first line, or empty
  QList<TLine> FLines;
  QList<TIniEntry> FChanges;
};
