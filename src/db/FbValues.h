#pragma once
// The values that travel between the engine and the program: the kinds a QVariant can hold,
// and dates, times and time stamps kept as the engine keeps them, without any time zone.
//
// The engine counts days from 17 November 1858 and times in ten-thousandths of a second. A
// value whose time falls on a whole millisecond is a QDate, a QTime or a QDateTime (held in
// UTC: the database's values have no zone, so no zone rule may move or void them, as local
// time would in a daylight-saving gap). A finer time is a TFbTime or TFbTimeStamp, which
// keeps the engine's precision so that the value written back finds the row it was read
// from; QVariant converts them to QTime, QDateTime and QDate (to the millisecond).
#include <QDate>
#include <QDateTime>
#include <QMetaType>
#include <QTime>
#include <QVariant>

// The kind of value a QVariant holds, whatever its exact C++ type: the one switch over value
// types that both the parameters of statements and the fields of datasets go through.
enum class TValueKind { Null, Int, UInt, Float, Bool, Text, Date, DateTime, Time, Bytes, Other };
TValueKind KindOf(const QVariant &value);

constexpr qint64 FbTicksPerSecond = 10000;
constexpr qint64 FbTicksPerDay = 86400 * FbTicksPerSecond;
// Julian day of the engine's day 0.
constexpr qint64 FbDayZero = 2400001;

struct TFbTime {
  quint32 Ticks = 0;  // ten-thousandths of a second since midnight
  friend bool operator==(TFbTime a, TFbTime b) { return a.Ticks == b.Ticks; }
  friend bool operator<(TFbTime a, TFbTime b) { return a.Ticks < b.Ticks; }
};

struct TFbTimeStamp {
  qint32 Days = 0;    // engine days
  quint32 Ticks = 0;  // ten-thousandths of a second since midnight
  friend bool operator==(TFbTimeStamp a, TFbTimeStamp b) { return a.Days == b.Days && a.Ticks == b.Ticks; }
  friend bool operator<(TFbTimeStamp a, TFbTimeStamp b) {
    return a.Days != b.Days ? a.Days < b.Days : a.Ticks < b.Ticks;
  }
};

Q_DECLARE_METATYPE(TFbTime)
Q_DECLARE_METATYPE(TFbTimeStamp)

// The QVariant type ids of the two.
int FbTimeId();
int FbTimeStampId();

// Values of the engine's encodings: a QDate, a QTime or TFbTime, a QDateTime (UTC) or
// TFbTimeStamp.
QVariant FbDateValue(qint32 days);
QVariant FbTimeValue(quint32 ticks);
QVariant FbTimeStampValue(qint32 days, quint32 ticks);

// A date and a time of day as one time stamp value, with no zone.
QDateTime WallClock(const QDate &date, const QTime &time);
// The same moment with no zone: the date and time of day a QDateTime shows.
QDateTime WallClock(const QDateTime &moment);

// The engine's days and ticks of a date (ticks 0), a time (days 0) or a time stamp; false
// for any other value. A QDateTime counts by the date and time of day it shows.
bool FbParts(const QVariant &value, qint32 &days, quint32 &ticks);
// One number that orders dates, times and time stamps (days * ticks per day + ticks).
qint64 TemporalKey(const QVariant &value);
