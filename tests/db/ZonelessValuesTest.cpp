// Dates, times and time stamps of the database have no zone: they are read, shown, parsed and
// written back as stored, whatever the machine's zone, to the engine's ten-thousandth of a
// second, so that a value read from a row finds that row again.
#include "db/HBZClientDataSet.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

// The process runs in a zone for the test's lifetime; the previous one comes back after.
class TScopedZone {
public:
  explicit TScopedZone(const char *zone) : FOld(qgetenv("TZ")), FHad(qEnvironmentVariableIsSet("TZ")) {
    qputenv("TZ", zone);
    tzset();
  }
  ~TScopedZone() {
    if (FHad) qputenv("TZ", FOld);
    else qunsetenv("TZ");
    tzset();
  }

private:
  QByteArray FOld;
  bool FHad;
};

// 29 March 2026 at 02:30 does not exist in Paris local time (clocks go from 02:00 to 03:00).
const QDate GapDay(2026, 3, 29);

class ZonelessValues : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(QDateTime(GapDay, QTime(2, 30)).isValid()) << "the zone's daylight-saving gap is in effect";
    Db = OpenTestConnection(FreshDatabase(Dir.Path()));
    Db->Execute("create table MOMENTS (NOTE varchar(10), TS timestamp, TM time)");
    Ds.SetConnection(Db.get());
  }
  int Count(const QString &where) {
    return Db->Execute("select count(*) from MOMENTS where " + where).Rows.value(0).value(0).toInt();
  }
  // The engine's own text of the stored values: every digit it keeps.
  QStringList Stored() {
    QStringList out;
    for (const TFbRow &row :
         Db->Execute("select NOTE || ' ' || coalesce(cast(TS as varchar(24)), '-') || ' ' || "
                     "coalesce(cast(TM as varchar(13)), '-') from MOMENTS order by NOTE")
             .Rows)
      out << row.value(0).toString();
    return out;
  }
  TScopedZone Zone{"Europe/Paris"};
  TTempDir Dir;
  std::unique_ptr<TFbConnection> Db;
  THBZClientDataSet Ds;
};

TEST_F(ZonelessValues, MomentsLocalTimeSkipsOrRepeatsAreReadShownAndWrittenBackAsStored) {
  struct TCase {
    const char *Stored;  // as the engine writes it back
    const char *Text;    // as files and grids show it
  };
  const TCase cases[] = {
      {"2026-03-29 02:30:00.0000", "29/03/2026 02:30:00"},  // skipped by local time
      {"2026-03-29 02:00:00.0000", "29/03/2026 02:00:00"},  // the gap's first moment
      {"2026-10-25 02:30:00.0000", "25/10/2026 02:30:00"},  // twice in local time
      {"2026-03-29 00:00:00.0000", "29/03/2026"},           // midnight shows the day alone
      {"2024-05-13 12:30:00.1234", "13/05/2024 12:30:00"},  // finer than a millisecond
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Stored);
    Db->Execute("delete from MOMENTS");
    Db->Execute(QString("insert into MOMENTS (NOTE, TS) values ('a', '%1')").arg(c.Stored));

    Ds.OpenSQL("select NOTE, TS from MOMENTS");
    EXPECT_EQ(Ds.FieldByName("TS").AsString(), c.Text);
    EXPECT_EQ(DataSetToLines(Ds, '|', 0, 0, false).value_or(QStringList{"<none>"}),
              QStringList{QString("a|") + c.Text});
    const QDateTime moment = Ds.FieldByName("TS").AsDateTime();
    EXPECT_TRUE(moment.isValid());
    EXPECT_EQ(moment.toString("yyyy-MM-dd hh:mm:ss"), QString(c.Stored).left(19));

    // The value identifies its row (no key: every column is in the WHERE clause).
    Ds.First();
    Ds.Edit();
    Ds.FieldByName("NOTE").SetAsString("b");
    Ds.Post();
    EXPECT_EQ(Ds.ApplyUpdates(0), 0);
    EXPECT_EQ(Stored(), QStringList{QString("b ") + c.Stored + " -"});

    // Bound as a parameter it is stored again unchanged.
    Db->Execute("insert into MOMENTS (NOTE, TS) values ('c', ?)", {Ds.FieldByName("TS").Value()});
    EXPECT_EQ(Count(QString("NOTE = 'c' and TS = '%1'").arg(c.Stored)), 1);
  }
}

TEST_F(ZonelessValues, TimesFinerThanAMillisecondFindTheirRowsAndKeepTheirOrder) {
  Db->Execute("insert into MOMENTS values ('a', '2024-05-13 12:30:00.1235', '10:04:59.1235')");
  Db->Execute("insert into MOMENTS values ('b', '2024-05-13 12:30:00.1234', '10:04:59.1234')");
  Db->Execute("insert into MOMENTS values ('c', '2024-05-13 12:30:00.1230', '10:04:59.1230')");
  Ds.OpenSQL("select * from MOMENTS");

  // Shown to the second, read to the millisecond, ordered to the ten-thousandth.
  EXPECT_EQ(DataSetToLines(Ds, '|', 0, 0, false).value_or(QStringList{"<none>"}),
            QStringList({"a|13/05/2024 12:30:00|10:04:59", "b|13/05/2024 12:30:00|10:04:59",
                         "c|13/05/2024 12:30:00|10:04:59"}));
  Ds.First();
  EXPECT_EQ(Ds.FieldByName("TM").AsTime(), QTime(10, 4, 59, 123));
  EXPECT_EQ(Ds.FieldByName("TS").AsDateTime().time(), QTime(12, 30, 0, 123));
  EXPECT_EQ(Ds.FieldByName("TS").AsDate(), QDate(2024, 5, 13));
  for (const char *order : {"TS", "TM"}) {
    Ds.SetIndexFieldNames(order);
    EXPECT_EQ(DataSetToLines(Ds, '|', 0, 1, false).value_or(QStringList{"<none>"}),
              QStringList({"c|13/05/2024 12:30:00", "b|13/05/2024 12:30:00", "a|13/05/2024 12:30:00"}))
        << order;
  }
  EXPECT_TRUE(Ds.Locate("TM", Ds.FieldByName("TM").Value()));
  EXPECT_EQ(Ds.FieldByName("NOTE").AsString().toStdString(), "a") << "c and b differ from a by 1/10000 s";

  // Every row is found again by its exact values: two updated, one deleted.
  for (Ds.First(); !Ds.Eof(); Ds.Next()) {
    Ds.Edit();
    Ds.FieldByName("NOTE").SetAsString(Ds.FieldByName("NOTE").AsString() + "2");
    Ds.Post();
  }
  ASSERT_TRUE(Ds.Locate("NOTE", "b2"));
  Ds.Delete();
  EXPECT_EQ(Ds.ApplyUpdates(0), 0);
  EXPECT_EQ(Stored(), QStringList({"a2 2024-05-13 12:30:00.1235 10:04:59.1235",
                                   "c2 2024-05-13 12:30:00.1230 10:04:59.1230"}));

  // Copied to a declared dataset and written from there, the values keep every digit.
  THBZClientDataSet copy(nullptr, Db.get());
  copy.AddField("NOTE", TFieldType::String, 10);
  copy.AddField("TS", TFieldType::TimeStamp);
  copy.AddField("TM", TFieldType::Time);
  copy.SetTableName("MOMENTS");
  copy.CreateDataSet();
  ASSERT_TRUE(Ds.Locate("NOTE", "a2"));
  CopyRecordFields(Ds, copy, 0, TCopyMode::NewRow, 0);
  copy.Edit();
  copy.FieldByName("NOTE").SetAsString("d");
  copy.Post();
  EXPECT_EQ(copy.ApplyUpdates(0), 0);
  EXPECT_EQ(Stored().value(2), "d 2024-05-13 12:30:00.1235 10:04:59.1235");
}

TEST(ZonelessFields, TextsOfMomentsLocalTimeSkipsAreTakenAsWritten) {
  TScopedZone zone("Europe/Paris");
  ASSERT_FALSE(QDateTime(GapDay, QTime(2, 30)).isValid());
  THBZClientDataSet ds;
  TField &moment = ds.AddField("TS", TFieldType::TimeStamp);
  ds.CreateDataSet();
  struct TCase {
    QVariant Value;
    const char *Text;
  };
  const TCase cases[] = {
      {QString("29/03/2026 02:30:00"), "29/03/2026 02:30:00"},
      {QString("29/03/2026 02:30"), "29/03/2026 02:30:00"},
      {QString("29/03/2026 02:15:09.250"), "29/03/2026 02:15:09"},
      {QDate(2026, 3, 29), "29/03/2026"},
      // A local moment keeps the date and time it shows.
      {QDateTime(QDate(2026, 7, 14), QTime(8, 5)), "14/07/2026 08:05:00"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Text);
    ds.Append();
    moment.SetValue(c.Value);
    ds.Post();
    EXPECT_EQ(moment.AsString().toStdString(), c.Text);
  }
  // Ordered by the moments as written, not as local time would move them.
  ds.SetIndexFieldNames("TS");
  QStringList texts;
  for (int r = 0; r < ds.RecordCount(); ++r) texts << ds.TextAt(r, 0);
  EXPECT_EQ(texts, QStringList({"29/03/2026", "29/03/2026 02:15:09", "29/03/2026 02:30:00",
                                "29/03/2026 02:30:00", "14/07/2026 08:05:00"}));
}

} // namespace
