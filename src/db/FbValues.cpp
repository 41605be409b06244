/*
 * Converts between the engine's days and ticks and Qt's date and time types, and sorts QVariants
 * into kinds. A time read from the engine takes Qt's type when its ticks divide by ten and a finer
 * type otherwise; FbParts brings both back to days and ticks. Time stamps are built in UTC, so no
 * zone rule shifts them.
 */
#include "db/FbValues.h"

namespace {

// Julian day of 1 January 1970, where QDateTime counts its milliseconds from.
constexpr qint64 UnixDayZero = 2440588;
constexpr qint64 MsecsPerDay = 86400000;

// The division drops what is finer than a millisecond: 12345 ticks become 1234 ms.
QTime TimeOfTicks(quint32 ticks) { return QTime::fromMSecsSinceStartOfDay(int(ticks / 10)); }

// Day 40587 is 1 January 1970 and gives 0 ms plus the time of day. Days come in as qint64 so that
// the product is computed in 64 bits.
QDateTime MomentOf(qint64 days, quint32 ticks) {
  return QDateTime::fromMSecsSinceEpoch((days + FbDayZero - UnixDayZero) * MsecsPerDay + ticks / 10, Qt::UTC);
}

// QVariant reaches the Qt forms of the finer values through these, so that code reading a
// field with toTime(), toDateTime() or toDate() needs not know them.
void RegisterConverters() {
  // The static's initialiser runs once even with several threads, so each converter is registered
  // a single time.
  static const bool done = [] {
    QMetaType::registerConverter<TFbTime, QTime>([](TFbTime t) { return TimeOfTicks(t.Ticks); });
    // Going through a QVariant of the QTime gives the same text as a time on a whole millisecond
    // would.
    QMetaType::registerConverter<TFbTime, QString>([](TFbTime t) { return QVariant(TimeOfTicks(t.Ticks)).toString(); });
    QMetaType::registerConverter<TFbTimeStamp, QDateTime>([](TFbTimeStamp t) { return MomentOf(t.Days, t.Ticks); });
    QMetaType::registerConverter<TFbTimeStamp, QDate>(
        [](TFbTimeStamp t) { return QDate::fromJulianDay(t.Days + FbDayZero); });
    QMetaType::registerConverter<TFbTimeStamp, QTime>([](TFbTimeStamp t) { return TimeOfTicks(t.Ticks); });
    QMetaType::registerConverter<TFbTimeStamp, QString>(
        [](TFbTimeStamp t) { return QVariant(MomentOf(t.Days, t.Ticks)).toString(); });
    return true;
  }();
  (void)done;
}

} // namespace

// The id is assigned at run time, so it cannot be a case label; KindOf and FbParts compare it in
// their default branches.
int FbTimeId() {
  static const int id = QMetaType::fromType<TFbTime>().id();
  return id;
}

int FbTimeStampId() {
  static const int id = QMetaType::fromType<TFbTimeStamp>().id();
  return id;
}

TValueKind KindOf(const QVariant &v) {
  if (!v.isValid() || v.isNull()) return TValueKind::Null;
  const int type = v.typeId();
  switch (type) {
  case QMetaType::Int:
  case QMetaType::LongLong:
  case QMetaType::Short:
  case QMetaType::Long:
  case QMetaType::SChar:
    return TValueKind::Int;
  case QMetaType::UInt:
  case QMetaType::ULongLong:
  case QMetaType::UShort:
  case QMetaType::ULong:
  case QMetaType::UChar:
    return TValueKind::UInt;
  case QMetaType::Double:
  case QMetaType::Float:
    return TValueKind::Float;
  case QMetaType::Bool:
    return TValueKind::Bool;
  case QMetaType::QString:
  case QMetaType::QChar:
    return TValueKind::Text;
  case QMetaType::QDate:
    return TValueKind::Date;
  case QMetaType::QDateTime:
    return TValueKind::DateTime;
  case QMetaType::QTime:
    return TValueKind::Time;
  case QMetaType::QByteArray:
    return TValueKind::Bytes;
  default:
    if (type == FbTimeStampId()) return TValueKind::DateTime;
    if (type == FbTimeId()) return TValueKind::Time;
    return TValueKind::Other;
  }
}

QVariant FbDateValue(qint32 days) { return QVariant(QDate::fromJulianDay(days + FbDayZero)); }

// 12340 ticks give the QTime 00:00:01.234, while 12345 stay a TFbTime. The converters are
// registered before that value is handed out, so toTime() works on it.
QVariant FbTimeValue(quint32 ticks) {
  if (ticks % 10 == 0) return QVariant(TimeOfTicks(ticks));
  RegisterConverters();
  return QVariant::fromValue(TFbTime{ticks});
}

QVariant FbTimeStampValue(qint32 days, quint32 ticks) {
  if (ticks % 10 == 0) return QVariant(MomentOf(days, ticks));
  RegisterConverters();
  return QVariant::fromValue(TFbTimeStamp{days, ticks});
}

QDateTime WallClock(const QDate &date, const QTime &time) {
  if (!date.isValid()) return QDateTime();
  // An invalid time counts as midnight. Milliseconds times ten are the ticks MomentOf expects.
  return MomentOf(date.toJulianDay() - FbDayZero, quint32(time.isValid() ? time.msecsSinceStartOfDay() : 0) * 10);
}

// The clock reading is kept and not converted: 14:00 at two hours ahead of UTC becomes 14:00 UTC,
// not 12:00.
QDateTime WallClock(const QDateTime &moment) {
  if (moment.timeSpec() == Qt::UTC || !moment.isValid()) return moment;
  return WallClock(moment.date(), moment.time());
}

// The outputs are written only when the result is true. Validity is not tested here, so a caller
// that cares checks it first, as TFbRows::Encode does.
bool FbParts(const QVariant &v, qint32 &days, quint32 &ticks) {
  switch (v.typeId()) {
  case QMetaType::QDate:
    days = qint32(v.toDate().toJulianDay() - FbDayZero);
    ticks = 0;
    return true;
  case QMetaType::QTime:
    days = 0;
    ticks = quint32(v.toTime().msecsSinceStartOfDay()) * 10;
    return true;
  case QMetaType::QDateTime: {
    const QDateTime moment = v.toDateTime();
    days = qint32(moment.date().toJulianDay() - FbDayZero);
    ticks = quint32(moment.time().msecsSinceStartOfDay()) * 10;
    return true;
  }
  default:
    if (v.typeId() == FbTimeStampId()) {
      const TFbTimeStamp t = v.value<TFbTimeStamp>();
      days = t.Days;
      ticks = t.Ticks;
      return true;
    }
    if (v.typeId() == FbTimeId()) {
      days = 0;
      ticks = v.value<TFbTime>().Ticks;
      return true;
    }
    return false;
  }
}

// One second into day 1 gives 864010000, and a date equals a time stamp at its midnight. The
// product is 64-bit and holds the whole qint32 range of days. A value that is no date or time
// gives 0, the same key as midnight of day 0.
qint64 TemporalKey(const QVariant &value) {
  qint32 days = 0;
  quint32 ticks = 0;
  if (!FbParts(value, days, ticks)) return 0;
  return days * FbTicksPerDay + ticks;
}
