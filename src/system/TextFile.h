#pragma once
// The program's text files (export files, the log): Windows-1252 bytes, CR LF after every
// line. One writer for all of them, so that every file ends its lines the same way.
#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <QStringList>

// Appends the line's bytes and CR LF.
void AppendCp1252Line(QByteArray &bytes, QStringView line);
// The bytes of the lines, CR LF after every one.
QByteArray Cp1252Lines(const QStringList &lines);
// Writes the lines, replacing the file whole: a failure leaves any earlier file untouched.
// Raises ETelvError on failure.
void SaveLinesToFile(const QStringList &lines, const QString &fileName);
// Gives the file these bytes as its whole content. The name is given only once every byte
// is written and on the disk; until then the bytes are in a nameless file beside it, so a
// full disk, a file size limit or a kill leaves the earlier file (or none) under the name,
// never an empty or cut one. Raises ETelvError "Impossible d'écrire le fichier <path> :
// <the system's reason>".
void SaveBytesToFile(const QByteArray &bytes, const QString &fileName);

// A file written line by line, for callers that make more lines than they should hold: the
// same bytes and the same promise as SaveLinesToFile (nothing under the name until Commit has
// written and synced every byte; a writer left uncommitted removes its nameless file), with
// only a small buffer of lines held. Raises ETelvError as SaveBytesToFile does, from the
// constructor (the file cannot be made), AddLine (a write failed) or Commit.
class TLineFileWriter {
public:
  explicit TLineFileWriter(const QString &fileName);
  TLineFileWriter(const TLineFileWriter &) = delete;
  TLineFileWriter &operator=(const TLineFileWriter &) = delete;
  void AddLine(QStringView line);
  void AddBytes(const char *data, qsizetype size);
  void Commit();

private:
  [[noreturn]] void Fail(const QString &reason) const;
  void WritePending();
  void WriteAll(const char *data, qsizetype size);
  QString FFileName;
  QSaveFile FFile;
  int FFd = -1;
  QByteArray FPending;
};
