#pragma once
// The program's text files (export files, the log): Windows-1252 bytes, CR LF after every
// line. One writer for all of them, so that every file ends its lines the same way.
#include <QByteArray>
#include <QString>
#include <QStringList>

// Appends the line's bytes and CR LF.
void AppendCp1252Line(QByteArray &bytes, const QString &line);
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
