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
