#pragma once
// The program's thin layer over the operating system and the small formatting rules that
// several parts of the program share. Free functions, no state of their own.
#include "system/Errors.h"
#include "system/Registry.h"
#include "system/TextForms.h"
#include <QDate>
#include <QDateTime>
#include <QString>

class TIniDocument;
class TIniFile;

// Copies Source to Dest, creating Dest's folder when missing. Raises
// "Impossible de copier le fichier " + Source + " vers " + Dest on failure.
void CopyFileTo(const QString &source, const QString &dest, bool overwrite);

// String value of a key under a root; Default when the key or value is absent, empty,
// or on any error. Never raises.
QString ReadRegistryString(TRootKey root, const QString &keyPath, const QString &name,
                           const QString &defaultValue);
// The program's own key: "software\" + the program's file name.
QString AppRegistryKey();
QString ReadAppRegistryString(bool currentUser, const QString &name, const QString &defaultValue);
void WriteAppRegistryString(bool currentUser, const QString &name, const QString &value);

// The program's folder, with a trailing separator.
QString AppDir();
// The running program's file name (no folder).
QString AppExeName();
// The running program's full path.
QString AppExePath();
QString AppFile(const QString &name);
QString JoinPath(const QString &dir, const QString &name);
// True when a text (a code of the database) may stand as one part of a file name the program
// makes: not empty, not "." or "..", no folder separator or control character, and short
// enough for the file system.
bool IsSafeFileNamePart(const QString &text);
QString QuotePath(const QString &path);

// "major.minor.release.build" of a program file; "File not found" when it does not exist,
// empty when the file carries no version.
QString GetFileVersionText(const QString &fileName);
QString GetAppVersionText();
QString GetComputerNameText();

// yyyy.MM.dd_hhHmm of the given moment; an invalid (null) moment means now.
QString FileTimestamp(const QDateTime &moment = QDateTime());
int YearOfDate(const QDateTime &moment = QDateTime());
// 'mm-dd-yyyy' with the single quotes.
QString DateToSQLLiteral(const QDate &date);
// A text as an SQL string literal: single quotes around it, inner quotes doubled.
QString QuotedStr(const QString &text);

qint64 FileSizeOf(const QString &fileName);

// Reads a key of a settings file; an absent key gets Default written into the file; an
// empty result is replaced by Default.
QString IniReadOrInit(TIniFile &ini, const QString &section, const QString &ident,
                      const QString &defaultValue);
// The same rule on a file's content in memory: an absent key gets Default set in the
// document, whose changes the caller writes to the file in one go.
QString IniReadOrInit(TIniDocument &document, const QString &section, const QString &ident,
                      const QString &defaultValue);

QString BoolTo01(bool flag);
double RoundTo2(double value);
QString PadRightTo(const QString &text, quint16 width, QChar fill);
QString PadLeftTo(const QString &text, quint16 width, QChar fill);

// True when a debugger traces the process.
bool DebuggerAttached();

// Makes a write past the process's file size limit (RLIMIT_FSIZE) fail with "File too large"
// instead of ending the process with SIGXFSZ. The program does it first thing at start.
void IgnoreFileSizeSignal();
