// The compact rows of results and datasets: whatever a column is given reads back as the very
// same value (type and content), texts as the database's bytes, and rows of texts spread over
// many chunks of the store.
#include "db/FbRows.h"
#include "db/FbValues.h"
#include "db/HBZClientDataSet.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"

#include <gtest/gtest.h>

namespace {

struct TStoredCase {
  const char *Name;
  TFieldType Type;
  QVariant Value;
};

// Values of each column type as the engine's reader makes them, and values a column may be
// given that have another form (they are kept as they are).
std::vector<TStoredCase> StoredCases() {
  const QString outside = QString::fromUtf8("caf\xc3\xa9 \xe4\xb8\xad");  // a character outside the code page
  return {
      {"small", TFieldType::Smallint, QVariant(qint32(-32768))},
      {"integer", TFieldType::Integer, QVariant(qint32(2147483647))},
      {"integer given a text", TFieldType::Integer, QVariant(QStringLiteral("12"))},
      {"integer given a large int", TFieldType::Integer, QVariant(qint64(5))},
      {"large", TFieldType::Largeint, QVariant(qint64(-9223372036854775807LL - 1))},
      {"float", TFieldType::Float, QVariant(0.1)},
      {"numeric", TFieldType::Numeric, QVariant(-1234567.89)},
      {"boolean", TFieldType::Boolean, QVariant(true)},
      {"boolean false", TFieldType::Boolean, QVariant(false)},
      {"date", TFieldType::Date, QVariant(QDate(1858, 11, 16))},
      {"date far", TFieldType::Date, QVariant(QDate(9999, 12, 31))},
      {"invalid date", TFieldType::Date, QVariant(QDate())},
      {"time", TFieldType::Time, QVariant(QTime(23, 59, 59, 999))},
      {"finer time", TFieldType::Time, FbTimeValue(863999999)},
      {"finer time on a millisecond", TFieldType::Time, QVariant::fromValue(TFbTime{10})},
      {"time stamp", TFieldType::TimeStamp, QVariant(QDateTime(QDate(2026, 3, 29), QTime(2, 30), Qt::UTC))},
      {"time stamp before day 0", TFieldType::TimeStamp, QVariant(QDateTime(QDate(1700, 1, 1), QTime(1, 2), Qt::UTC))},
      {"finer time stamp", TFieldType::TimeStamp, FbTimeStampValue(61000, 12345)},
      {"local time stamp", TFieldType::TimeStamp, QVariant(QDateTime(QDate(2026, 1, 2), QTime(8, 0), Qt::LocalTime))},
      {"text", TFieldType::String, QVariant(QString::fromUtf8("\xc3\x89l\xc3\xa8ve \xe2\x82\xac \xc5\x93 \xe2\x80\x99"))},
      {"empty text", TFieldType::String, QVariant(QString(""))},
      {"text outside the code page", TFieldType::String, QVariant(outside)},
      {"text given a number", TFieldType::String, QVariant(qint32(7))},
      {"memo", TFieldType::Memo, QVariant(QString(3000, QLatin1Char('m')))},
      {"text longer than a chunk", TFieldType::Memo, QVariant(QString(1 << 21, QLatin1Char('x')))},
      {"blob", TFieldType::Blob, QVariant(QByteArray("\x00\x01\xff", 3))},
      {"unknown", TFieldType::Unknown, QVariant(QStringList{"a", "b"})},
  };
}

TEST(FbRows, EveryValueReadsBackAsItWasStored) {
  for (const TStoredCase &c : StoredCases()) {
    SCOPED_TRACE(c.Name);
    TFbRows rows({c.Type, TFieldType::Integer});
    rows.Append({c.Value, QVariant(qint32(1))});
    const QVariant back = rows.Value(0, 0);
    EXPECT_EQ(back.typeId(), c.Value.typeId());
    EXPECT_EQ(back, c.Value);
    if (c.Value.typeId() == QMetaType::QDateTime) {
      EXPECT_EQ(back.toDateTime().timeSpec(), c.Value.toDateTime().timeSpec());
    }
    EXPECT_FALSE(rows.IsNull(0, 0));
    EXPECT_EQ(rows.at(0), (TFbRow{c.Value, QVariant(qint32(1))}));
    // Replaced by a null, then by the value again: the cell follows its last value.
    rows.SetValue(0, 0, QVariant());
    EXPECT_TRUE(rows.IsNull(0, 0));
    EXPECT_FALSE(rows.Value(0, 0).isValid());
    rows.SetValue(0, 0, c.Value);
    EXPECT_EQ(rows.Value(0, 0), c.Value);
    EXPECT_EQ(rows.Value(0, 1), QVariant(qint32(1)));
  }
}

TEST(FbRows, AValueKeptAsGivenGivesWayToACompactOneAndBack) {
  TFbRows rows({TFieldType::String});
  rows.AppendNullRow();
  const QVariant outside(QString::fromUtf8("\xe4\xb8\xad"));
  rows.SetValue(0, 0, outside);
  rows.SetValue(0, 0, QVariant(QStringLiteral("abc")));
  EXPECT_EQ(rows.Value(0, 0), QVariant(QStringLiteral("abc")));
  QByteArrayView bytes;
  ASSERT_TRUE(rows.TextBytes(0, 0, bytes));
  EXPECT_EQ(bytes, QByteArrayView("abc"));
  rows.SetValue(0, 0, outside);
  EXPECT_EQ(rows.Value(0, 0), outside);
  EXPECT_FALSE(rows.TextBytes(0, 0, bytes));
}

TEST(FbRows, TextBytesStayTheDatabasesBytes) {
  QByteArray every;
  for (int b = 0; b < 256; ++b) every.append(char(b));
  TFbRows rows({TFieldType::String});
  rows.AppendNullRow();
  rows.SetTextBytes(0, 0, every);
  QByteArrayView bytes;
  ASSERT_TRUE(rows.TextBytes(0, 0, bytes));
  EXPECT_EQ(QByteArray(bytes.data(), bytes.size()), every);
  EXPECT_EQ(rows.Value(0, 0).toString(), FromCp1252(every));
  EXPECT_EQ(ToCp1252(rows.Value(0, 0).toString()), every);
}

TEST(FbRows, TextsOverManyChunksEachReadBackWhole) {
  // About 5 MB of texts of varied lengths: most chunks end with a text that would not fit.
  TFbRows rows({TFieldType::Integer, TFieldType::String});
  const int count = 9000;
  auto textOf = [](int i) { return QString(100 + (i * 37) % 1100, QChar(u'a' + i % 26)) + QString::number(i); };
  for (int i = 0; i < count; ++i) {
    const qsizetype row = rows.AppendNullRow();
    rows.SetValue(row, 0, QVariant(qint32(i)));
    rows.SetTextBytes(row, 1, ToCp1252(textOf(i)));
  }
  ASSERT_EQ(rows.size(), count);
  int wrong = 0;
  for (int i = 0; i < count; ++i)
    if (rows.Value(i, 1).toString() != textOf(i) || rows.Value(i, 0).toInt() != i) ++wrong;
  EXPECT_EQ(wrong, 0);
}

TEST(FbRows, ACopyIsItsOwnAndAClearedRowIsNull) {
  TFbRows rows({TFieldType::String, TFieldType::Date});
  rows.Append({QVariant(QStringLiteral("un")), QVariant(QDate(2026, 9, 1))});
  rows.Append({QVariant(QStringLiteral("deux")), QVariant(QDate(2026, 9, 2))});
  TFbRows copy(rows);
  copy.SetValue(0, 0, QVariant(QStringLiteral("autre")));
  copy.ClearRow(1);
  EXPECT_EQ(rows.Value(0, 0).toString(), "un");
  EXPECT_EQ(rows.Value(1, 0).toString(), "deux");
  EXPECT_EQ(copy.Value(0, 0).toString(), "autre");
  EXPECT_TRUE(copy.IsNull(1, 0));
  EXPECT_TRUE(copy.IsNull(1, 1));
  // Out of range: null values, an empty row from value().
  EXPECT_FALSE(rows.Value(2, 0).isValid());
  EXPECT_TRUE(rows.value(2).isEmpty());
  QStringList seen;
  for (const TFbRow &row : rows) seen << row[0].toString();
  EXPECT_EQ(seen, (QStringList{"un", "deux"}));
}

// A dataset read from the database takes a text that has no byte in the code page and keeps
// it exactly, next to its rows read as bytes.
TEST(FbRows, ADatasetKeepsAnEditedTextOutsideTheCodePage) {
  TTempDir dir;
  auto db = OpenTestConnection(FreshDatabase(dir.Path()));
  db->Execute("create table NOTES (ID integer not null primary key, TEXTE varchar(20))");
  db->Execute(QString::fromUtf8("insert into NOTES values (1, 'caf\xc3\xa9')"));
  THBZClientDataSet ds(nullptr, db.get());
  ds.OpenSQL("select ID, TEXTE from NOTES");
  ASSERT_EQ(ds.FieldByName("TEXTE").AsString(), QString::fromUtf8("caf\xc3\xa9"));
  const QString outside = QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87");
  ds.Edit();
  ds.FieldByName("TEXTE").SetAsString(outside);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("TEXTE").AsString(), outside);
  EXPECT_EQ(ds.TextAt(0, 1), outside);
  QString line;
  ds.AppendTextAt(line, 0, 1);
  EXPECT_EQ(line, outside);
}

} // namespace
