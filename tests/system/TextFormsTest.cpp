// Text forms of numbers, dates and times written into a line that already holds text.
#include "system/TextForms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

// The C library's 15 significant digits, with the files' comma: the rule FloatToText follows
// between 1E-4 and 1E14, where it writes plain digits.
QString FifteenDigits(double value) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return QString::fromLatin1(buffer).replace('.', ',');
}

TEST(FloatToText, AmountsAndOtherNumbersGiveTheFifteenDigitForm) {
  // Amounts of every size with up to 5 decimals (5 goes past the short path for a few
  // decimals), their negatives, and numbers of any bit pattern in the plain range.
  std::mt19937_64 random(20240513);
  std::vector<double> values = {0.1 + 0.2, 1.005, 2.675, 0.0001, 0.00015, 99999999999999.99, 1e13 + 0.5};
  const double scales[] = {1, 10, 100, 1000, 10000, 100000};
  for (double scale : scales)
    for (int i = 0; i < 20000; ++i) {
      const qint64 units = qint64(random() % 100000000000000ULL) >> (random() % 48);
      values.push_back(double(units) / scale);
    }
  std::uniform_real_distribution<double> exponent(-4, 14);
  for (int i = 0; i < 20000; ++i) values.push_back(std::pow(10.0, exponent(random)));
  for (double value : values) {
    if (value == 0.0 || std::fabs(value) < 1e-4 || std::fabs(value) >= 1e14) continue;
    for (double v : {value, -value}) ASSERT_EQ(FloatToText(v).toStdString(), FifteenDigits(v).toStdString()) << v;
  }
}

TEST(TextForms, AppendedAfterWhatTheLineHolds) {
  struct TCase {
    const char *Name;
    std::function<void(QString &)> Append;
    const char *Line;
  };
  const TCase cases[] = {
      {"amount", [](QString &s) { AppendFloatText(s, -1234.5); }, "x|-1234,5"},
      {"small", [](QString &s) { AppendFloatText(s, 0.05); }, "x|0,05"},
      {"general", [](QString &s) { AppendFloatText(s, 1.5e-7); }, "x|1,5E-7"},
      {"integer", [](QString &s) { AppendIntegerText(s, -9000000000LL); }, "x|-9000000000"},
      {"date", [](QString &s) { AppendDateText(s, QDate(2024, 5, 13)); }, "x|13/05/2024"},
      {"invalid date", [](QString &s) { AppendDateText(s, QDate()); }, "x|"},
      {"time", [](QString &s) { AppendTimeText(s, QTime(9, 5, 7, 999)); }, "x|09:05:07"},
      {"invalid time", [](QString &s) { AppendTimeText(s, QTime()); }, "x|"},
      {"moment", [](QString &s) { AppendDateTimeText(s, QDateTime(QDate(2024, 5, 13), QTime(0, 0, 1))); },
       "x|13/05/2024 00:00:01"},
      {"midnight", [](QString &s) { AppendDateTimeText(s, QDateTime(QDate(2024, 5, 13), QTime(0, 0))); },
       "x|13/05/2024"},
      {"invalid moment", [](QString &s) { AppendDateTimeText(s, QDateTime()); }, "x|"},
  };
  for (const TCase &c : cases) {
    QString line = "x|";
    c.Append(line);
    EXPECT_EQ(line.toStdString(), c.Line) << c.Name;
  }
}

} // namespace
