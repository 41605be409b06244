#include "system/TextForms.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Written character by character into the caller's buffer: every value of an export file
// goes through these, and the format-string forms of the C library, QDate and QDateTime,
// with a text made per value, cost more than the rest of a line.

namespace {

// Makes room for n more characters at the end of out; returns where they start.
QChar *Extend(QString &out, qsizetype n) {
  const qsizetype at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

void AppendLatin1(QString &out, const char *text, qsizetype n) {
  QChar *p = Extend(out, n);
  for (qsizetype i = 0; i < n; ++i) p[i] = QLatin1Char(text[i]);
}

void AppendFill(QString &out, qsizetype n, char fill) {
  QChar *p = Extend(out, n);
  for (qsizetype i = 0; i < n; ++i) p[i] = QLatin1Char(fill);
}

// Writes a number of width digits, zero-padded, at out; returns the position after it.
QChar *PutDigits(QChar *out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = QLatin1Char(char('0' + value % 10));
    value /= 10;
  }
  return out + width;
}

// dd/MM/yyyy at out (10 characters); false for a date outside years 1 to 9999.
bool PutDate(QChar *out, const QDate &date) {
  int year = 0, month = 0, day = 0;
  date.getDate(&year, &month, &day);
  if (!date.isValid() || year < 1 || year > 9999) return false;
  out = PutDigits(out, day, 2);
  *out++ = QLatin1Char('/');
  out = PutDigits(out, month, 2);
  *out++ = QLatin1Char('/');
  PutDigits(out, year, 4);
  return true;
}

// hh:mm:ss at out (8 characters).
void PutTime(QChar *out, const QTime &time) {
  out = PutDigits(out, time.hour(), 2);
  *out++ = QLatin1Char(':');
  out = PutDigits(out, time.minute(), 2);
  *out++ = QLatin1Char(':');
  PutDigits(out, time.second(), 2);
}

// The digits and exponent of a magnitude rounded once to 15 significant digits, trailing
// zeros dropped: 2.5 gives "25" and 0.
int SignificantDigits(double magnitude, char (&digits)[16], int &exponent) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.14e", magnitude);  // d.dddddddddddddde±x
  const char *e = std::strchr(buffer, 'e');
  int n = 0;
  digits[n++] = buffer[0];
  for (const char *p = buffer + 2; p < e && n < 16; ++p) digits[n++] = *p;
  exponent = std::atoi(e + 1);
  while (n > 1 && digits[n - 1] == '0') --n;
  return n;
}

// Amounts and quantities have a few decimals: when the magnitude is the double nearest to
// units / 10^decimals (units below 10^15), its 15-digit rounding is that decimal exactly,
// so the digits of units give the same text as the general rule without the C library's
// formatting. False when the magnitude is not such a number.
bool AppendFewDecimals(QString &out, double magnitude, bool negative) {
  static constexpr double Scales[] = {1.0, 10.0, 100.0, 1000.0, 10000.0};
  for (int decimals = 0; decimals < int(std::size(Scales)); ++decimals) {
    const double scaled = magnitude * Scales[decimals];
    if (scaled >= 1e15) return false;
    const double units = std::nearbyint(scaled);
    if (units / Scales[decimals] != magnitude) continue;
    char digits[24];
    const int n = int(std::to_chars(digits, digits + sizeof digits, qint64(units)).ptr - digits);
    int last = n;  // trailing zeros of the decimals are not written
    while (last > n - decimals && last > 0 && digits[last - 1] == '0') --last;
    if (negative) AppendLatin1(out, "-", 1);
    if (n > decimals) {
      AppendLatin1(out, digits, n - decimals);
    } else {
      AppendLatin1(out, "0", 1);
    }
    if (last > n - decimals) {
      AppendLatin1(out, ",", 1);
      if (n < decimals) AppendFill(out, decimals - n, '0');
      const int from = std::max(0, n - decimals);
      AppendLatin1(out, digits + from, last - from);
    }
    return true;
  }
  return false;
}

} // namespace

void AppendIntegerText(QString &out, qint64 value) {
  char digits[24];
  const int n = int(std::to_chars(digits, digits + sizeof digits, value).ptr - digits);
  AppendLatin1(out, digits, n);
}

void AppendFloatText(QString &out, double value) {
  if (std::isnan(value)) return AppendLatin1(out, "NAN", 3);
  if (std::isinf(value)) return value > 0 ? AppendLatin1(out, "INF", 3) : AppendLatin1(out, "-INF", 4);
  if (value == 0.0) return AppendLatin1(out, "0", 1);
  const double magnitude = std::fabs(value);
  if (AppendFewDecimals(out, magnitude, value < 0)) return;
  char digits[16];
  int exponent = 0;
  const int n = SignificantDigits(magnitude, digits, exponent);
  if (value < 0) AppendLatin1(out, "-", 1);
  if (exponent >= 15 || exponent < -5) {
    // Too large or too small for plain digits: 1,5E20 / 1E-7
    AppendLatin1(out, digits, 1);
    if (n > 1) {
      AppendLatin1(out, ",", 1);
      AppendLatin1(out, digits + 1, n - 1);
    }
    AppendLatin1(out, "E", 1);
    AppendIntegerText(out, exponent);
  } else if (exponent < 0) {
    AppendLatin1(out, "0,", 2);
    AppendFill(out, -exponent - 1, '0');
    AppendLatin1(out, digits, n);
  } else {
    const int intDigits = exponent + 1;
    if (n <= intDigits) {
      AppendLatin1(out, digits, n);
      AppendFill(out, intDigits - n, '0');
    } else {
      AppendLatin1(out, digits, intDigits);
      AppendLatin1(out, ",", 1);
      AppendLatin1(out, digits + intDigits, n - intDigits);
    }
  }
}

QString FloatToText(double value) {
  QString text;
  AppendFloatText(text, value);
  return text;
}

void AppendDateText(QString &out, const QDate &date) {
  const qsizetype at = out.size();
  if (!PutDate(Extend(out, 10), date)) {
    out.truncate(at);
    out += date.toString(QStringLiteral("dd/MM/yyyy"));
  }
}

QDate TextToDate(const QString &text) {
  static const QRegularExpression separated(
      QStringLiteral("^(\\d{1,2})([/.-])(\\d{1,2})\\2(\\d{2}|\\d{4})$"));
  static const QRegularExpression digits(QStringLiteral("^(\\d{2})(\\d{2})(\\d{4})$"));
  const QString t = text.trimmed();
  QRegularExpressionMatch m = separated.match(t);
  int day = 0, month = 0, year = 0;
  if (m.hasMatch()) {
    day = m.captured(1).toInt();
    month = m.captured(3).toInt();
    year = m.captured(4).toInt() + (m.captured(4).size() == 2 ? 2000 : 0);
  } else if ((m = digits.match(t)).hasMatch()) {
    day = m.captured(1).toInt();
    month = m.captured(2).toInt();
    year = m.captured(3).toInt();
  } else {
    return QDate();
  }
  // QDate takes year 0 as invalid, and a day out of its month as invalid: nothing rolls over.
  return QDate(year, month, day);
}

QString DateToText(const QDate &date) {
  QString text;
  AppendDateText(text, date);
  return text;
}

void AppendTimeText(QString &out, const QTime &time) {
  if (time.isValid()) PutTime(Extend(out, 8), time);
}

QString TimeToText(const QTime &time) {
  QString text;
  AppendTimeText(text, time);
  return text;
}

void AppendDateTimeText(QString &out, const QDateTime &moment) {
  if (!moment.isValid()) return;
  const QDate date = moment.date();
  const QTime time = moment.time();
  if (time == QTime(0, 0)) return AppendDateText(out, date);
  const qsizetype at = out.size();
  QChar *p = Extend(out, 19);
  if (!PutDate(p, date)) {
    out.truncate(at);
    out += moment.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
    return;
  }
  p[10] = QLatin1Char(' ');
  PutTime(p + 11, time);
}

QString DateTimeToText(const QDateTime &moment) {
  QString text;
  AppendDateTimeText(text, moment);
  return text;
}
