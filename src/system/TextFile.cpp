#include "system/TextFile.h"

#include "system/CodePage.h"
#include "system/Errors.h"

#include <QSaveFile>

void AppendCp1252Line(QByteArray &bytes, const QString &line) {
  AppendCp1252(bytes, line);
  bytes.append("\r\n", 2);
}

QByteArray Cp1252Lines(const QStringList &lines) {
  qsizetype size = 0;
  for (const QString &line : lines) size += line.size() + 2;
  QByteArray bytes;
  bytes.reserve(size);
  for (const QString &line : lines) AppendCp1252Line(bytes, line);
  return bytes;
}

void SaveLinesToFile(const QStringList &lines, const QString &fileName) {
  const QByteArray bytes = Cp1252Lines(lines);
  QSaveFile file(fileName);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw ETelvError("Impossible d'écrire le fichier " + fileName + " : " + file.errorString());
}
