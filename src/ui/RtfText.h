#pragma once
// Plain text to and from the RTF files of the listing dialog (Windows-1252 RTF, one
// fixed-width font), so word processors open what the dialog saves.
#include <QByteArray>
#include <QString>

// The text as an RTF document: \rtf1\ansi\ansicpg1252, a font table holding the given font,
// one \par per line break, \\ \{ \} escaped, characters of the code page as \'hh and any
// other character as \uN with '?' for readers without Unicode.
QByteArray PlainTextToRtf(const QString &text, const QString &fontName = QStringLiteral("Courier New"),
                          int fontHalfPoints = 20);

// The text of an RTF document, formatting dropped: paragraphs and line breaks become "\n",
// tabs "\t"; \'hh is read as Windows-1252, \uN with its \ucN fallback skipped; the usual
// typographic symbols (\emdash, \rquote, \bullet, \~ ...) become their characters; tables,
// pictures, fields' instructions, headers, footers and every other destination are skipped.
QString RtfToPlainText(const QByteArray &rtf);

// True when the bytes start as an RTF document ("{\rtf").
bool LooksLikeRtf(const QByteArray &bytes);
