#pragma once
// The text forms of numbers, dates and times in files and on screen. Each has an appending
// form: a line of an export file is written value after value into one buffer.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

// General format, no grouping, comma as the decimal separator (2,5 ; 10 ; 0,125): 15
// significant digits; below 1E-5 and from 1E15 on, 1,5E20 / 1E-7.
QString FloatToText(double value);
void AppendFloatText(QString &out, double value);
// Decimal digits, a minus sign when negative.
void AppendIntegerText(QString &out, qint64 value);
// French short forms: dd/MM/yyyy and dd/MM/yyyy hh:mm:ss (the time left out at midnight).
// The moment's own date and time of day, whatever its zone: nothing is converted.
QString DateToText(const QDate &date);
void AppendDateText(QString &out, const QDate &date);
// A date as staff type it: day, month and year separated by "/", "." or "-" (d/M/yy,
// dd/MM/yyyy; a two-digit year is of the 2000s), or eight digits ddMMyyyy; blanks around it
// are ignored. Invalid for any other text and for a day that does not exist (31/02/2026).
QDate TextToDate(const QString &text);
QString DateTimeToText(const QDateTime &moment);
void AppendDateTimeText(QString &out, const QDateTime &moment);
// hh:mm:ss; empty for an invalid time.
QString TimeToText(const QTime &time);
void AppendTimeText(QString &out, const QTime &time);
