#pragma once
// Windows-1252 text: the catering database, the settings file, the export files and the
// log are all 8-bit text in this code page. Every byte round-trips exactly.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Bytes -> text. Bytes the code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// become the control characters U+0081... so that they survive a round trip.
QString FromCp1252(QByteArrayView bytes);
// FromCp1252 appended to text.
void AppendFromCp1252(QString &text, QByteArrayView bytes);
// Text -> bytes. Characters outside the code page become '?'.
QByteArray ToCp1252(const QString &text);
// ToCp1252 appended to bytes.
void AppendCp1252(QByteArray &bytes, QStringView text);
// True when every character of the text has a byte in the code page.
bool IsCp1252Encodable(const QString &text);
