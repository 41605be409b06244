// The client dataset as an in-memory table (no database): fields, text forms, calculated
// fields, aggregates, index orders, navigation, editing and its change log.
#include "db/HBZClientDataSet.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A table of the meal files' kind: a day, a régime code, a tranche and a count.
struct TMealRow {
  QDate Jour;
  QString Regime;
  QString Qf;
  int Nombre;
};

// Has to run before CreateDataSet, because an open dataset refuses new fields. The mixed letter
// case of the names does no harm: fields are looked up without regard to case.
void DeclareMealFields(THBZClientDataSet &ds) {
  ds.AddField("jour", TFieldType::Date);
  ds.AddField("regime", TFieldType::String, 10);
  ds.AddField("qf", TFieldType::String, 20);
  ds.AddField("NOMBRE", TFieldType::Integer);
}

// Needs an open dataset. After Post the cursor is on the new row, wherever the active index placed
// it, so a caller that relied on the earlier position has to set it again.
void AppendMeal(THBZClientDataSet &ds, const TMealRow &row) {
  ds.Append();
  ds.FieldByName("jour").SetAsDate(row.Jour);
  ds.FieldByName("regime").SetAsString(row.Regime);
  ds.FieldByName("qf").SetAsString(row.Qf);
  ds.FieldByName("NOMBRE").SetAsInteger(row.Nombre);
  ds.Post();
}

// The values of one field over the visible rows, walking with First/Next/Eof.
QStringList Column(THBZClientDataSet &ds, const QString &field) {
  // The walk moves the dataset's own cursor and leaves it on the last visible row with Eof set. A
  // test that cares about the position sets it again after this call.
  QStringList out;
  for (ds.First(); !ds.Eof(); ds.Next()) out << ds.FieldByName(field).AsString();
  return out;
}

// Joins the text forms of the current row, so the day reads as day/month/year: the second loaded
// meal gives "01/02/2024 R9 A 2". The expected lists depend on this order and on the single
// spaces.
QString RowKey(THBZClientDataSet &ds) {
  return ds.FieldByName("jour").AsString() + " " + ds.FieldByName("regime").AsString() + " " +
         ds.FieldByName("qf").AsString() + " " + ds.FieldByName("NOMBRE").AsString();
}

QStringList Rows(THBZClientDataSet &ds) {
  QStringList out;
  for (ds.First(); !ds.Eof(); ds.Next()) out << RowKey(ds);
  return out;
}

const QDate D1(2024, 2, 1), D2(2024, 2, 2), D3(2024, 2, 3);

// NOMBRE numbers the rows 1 to 5 in loaded order, so a list of NOMBRE values tells directly which
// loaded row stands where. Changing or reordering these rows changes the expected lists of the
// tests built on them.
class MealTable : public ::testing::Test {
protected:
  // Leaves the dataset open with the cursor on the fifth row and five inserts in the change log,
  // since nothing merges them here.
  void SetUp() override {
    DeclareMealFields(Ds);
    Ds.CreateDataSet();
    // Loaded order deliberately unsorted, with ties on (jour, regime, qf) to show stability.
    for (const TMealRow &r : {TMealRow{D2, "R2", "B", 1}, TMealRow{D1, "R9", "A", 2}, TMealRow{D2, "R1", "C", 3},
                              TMealRow{D1, "R9", "A", 4}, TMealRow{D2, "R1", "A", 5}})
      AppendMeal(Ds, r);
  }
  THBZClientDataSet Ds;
};

// ---------------------------------------------------------------- fields and text forms

TEST(ClientDataSetFields, TextIsCutToTheDeclaredWidthOnAssignment) {
  THBZClientDataSet ds;
  ds.AddField("CODE_UAI", TFieldType::String, 8);
  ds.AddField("FREE", TFieldType::String);
  ds.CreateDataSet();
  ds.Append();
  // Eleven characters go into a width of 8, so the last three are dropped without an error. FREE
  // declares no width and keeps its 300 characters.
  ds.FieldByName("CODE_UAI").SetAsString("0751234ABCD");
  ds.FieldByName("FREE").SetAsString(QString(300, 'x'));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("CODE_UAI").AsString(), "0751234A");
  EXPECT_EQ(ds.FieldByName("FREE").AsString().size(), 300);
  // A value set through Value is cut the same way.
  ds.Edit();
  // The number becomes the text "123456789012" first and is then cut to its first eight
  // characters.
  ds.FieldByName("CODE_UAI").SetValue(QVariant(123456789012LL));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("CODE_UAI").AsString(), "12345678");
}

TEST(ClientDataSetFields, FieldsAreFoundByNameWithoutRegardToCase) {
  THBZClientDataSet ds;
  ds.AddField("Designation", TFieldType::String, 20);
  ds.AddField("ID", TFieldType::Integer);
  EXPECT_EQ(ds.FieldCount(), 2);
  EXPECT_EQ(ds.FieldByName("designation").Index(), 0);
  // Comparing addresses shows that both lookups return the same field object and not two copies.
  EXPECT_EQ(&ds.FieldByName("id"), &ds.Fields(1));
  // Absence is a null pointer from FindField but an exception from FieldByName, so code that
  // probes for an optional field uses the first.
  EXPECT_EQ(ds.FindField("nothing"), nullptr);
  try {
    ds.FieldByName("nothing");
    FAIL() << "FieldByName must raise for an absent field";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), "Champ 'nothing' introuvable");
  }
  // With two fields the last valid index is 1. Index 2 raises instead of returning some default
  // field.
  EXPECT_THROW(ds.Fields(2), EDatabaseError);
  // "id" collides with the existing "ID", because names that differ by letter case alone would
  // make the lookup ambiguous.
  EXPECT_THROW(ds.AddField("id", TFieldType::Integer), EDatabaseError);
  ds.CreateDataSet();
  EXPECT_THROW(ds.AddField("LATE", TFieldType::Integer), EDatabaseError);
}

TEST(ClientDataSetFields, TextFormsOfEachType) {
  struct TCase {
    TFieldType Type;
    QVariant Value;
    const char *Text;
  };
  // Pairs a stored value with its expected text. Decimals use a comma, a whole Numeric shows no
  // decimals (10.0 gives "10"), a time stamp at midnight drops its time part, and an invalid
  // QVariant gives an empty text.
  const TCase cases[] = {
      {TFieldType::Integer, QVariant(-42), "-42"},
      {TFieldType::Largeint, QVariant(9000000000LL), "9000000000"},
      {TFieldType::Smallint, QVariant(7), "7"},
      {TFieldType::Float, QVariant(2.5), "2,5"},
      {TFieldType::Numeric, QVariant(523.46), "523,46"},
      {TFieldType::Numeric, QVariant(10.0), "10"},
      {TFieldType::Date, QVariant(QDate(2024, 5, 13)), "13/05/2024"},
      {TFieldType::TimeStamp, QVariant(QDateTime(QDate(2024, 5, 13), QTime(10, 4, 59))), "13/05/2024 10:04:59"},
      {TFieldType::TimeStamp, QVariant(QDateTime(QDate(2024, 5, 13), QTime(0, 0))), "13/05/2024"},
      {TFieldType::Time, QVariant(QTime(9, 5, 7)), "09:05:07"},
      {TFieldType::Boolean, QVariant(true), "True"},
      {TFieldType::String, QVariant(QString("  a | b  ")), "  a | b  "},
      {TFieldType::Memo, QVariant(QString("l1\r\nl2")), "l1\r\nl2"},
      {TFieldType::Integer, QVariant(), ""},
      {TFieldType::Date, QVariant(), ""},
  };
  for (const TCase &c : cases) {
    // Each type gets a fresh dataset, because a field cannot be added once the table is open. The
    // reference returned by AddField remains usable after CreateDataSet.
    THBZClientDataSet ds;
    TField &field = ds.AddField("F", c.Type);
    ds.CreateDataSet();
    ds.Append();
    field.SetValue(c.Value);
    ds.Post();
    EXPECT_EQ(field.AsString(), QString::fromUtf8(c.Text)) << c.Value.toString().toStdString();
    // Text alone cannot tell null from an empty string, so nullness is checked apart: an invalid
    // QVariant must leave the field null.
    EXPECT_EQ(field.IsNull(), !c.Value.isValid());
  }
}

TEST(ClientDataSetFields, ConversionsOnAssignmentAndReading) {
  THBZClientDataSet ds;
  TField &n = ds.AddField("N", TFieldType::Integer);
  TField &f = ds.AddField("F", TFieldType::Float);
  TField &s = ds.AddField("S", TFieldType::String, 10);
  TField &d = ds.AddField("D", TFieldType::Date);
  TField &small = ds.AddField("SM", TFieldType::Smallint);
  ds.CreateDataSet();
  ds.Append();
  // The spaces around the digits are ignored when a text is converted to a number.
  n.SetAsString(" 12 ");
  f.SetAsString("12,5");
  s.SetAsString("abc");
  d.SetAsString("31/12/2024");
  EXPECT_EQ(n.AsInteger(), 12);
  EXPECT_DOUBLE_EQ(f.AsFloat(), 12.5);
  EXPECT_EQ(d.AsDate(), QDate(2024, 12, 31));
  // 12.5 lies halfway between 12 and 13 and goes to the even one. Rounding halves up would give 13
  // here.
  EXPECT_EQ(f.AsInteger(), 12);  // rounded half to even, as the platform does

  // A refused value leaves the field as it was.
  EXPECT_THROW(n.SetAsString("abc"), EConvertError);
  EXPECT_EQ(n.AsInteger(), 12);
  EXPECT_THROW(d.SetAsString("32/13/2024"), EConvertError);
  // 70000 is above 32767, the largest 16-bit value. It is refused rather than wrapped, and the
  // field, not yet written, is still null.
  EXPECT_THROW(small.SetAsInteger(70000), EConvertError);
  EXPECT_TRUE(small.IsNull());
  try {
    // Conversion can fail on reading as well as on writing: the text was stored without complaint
    // and raises once a number is asked of it.
    s.AsInteger();
    FAIL() << "a text that is not a number must raise";
  } catch (const EConvertError &e) {
    EXPECT_EQ(e.Message(), "'abc' n'est pas une valeur entière correcte");
  }
  // An empty text clears a number; null reads as zero.
  n.SetAsString("");
  EXPECT_TRUE(n.IsNull());
  EXPECT_EQ(n.AsInteger(), 0);
  EXPECT_EQ(n.AsString(), "");
  ds.Post();
}

TEST(ClientDataSetFields, WritingNeedsEditOrInsertState) {
  THBZClientDataSet ds;
  TField &n = ds.AddField("N", TFieldType::Integer);
  ds.CreateDataSet();
  try {
    // CreateDataSet leaves the dataset in browse state, where no row is open for writing, so the
    // assignment itself raises and not a later Post.
    n.SetAsInteger(1);
    FAIL() << "a browse-state assignment must raise";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), "L'ensemble de données n'est pas en mode édition ou insertion");
  }
  ds.Append();
  // Append has already put the dataset in insert state, so the exception on the next line comes
  // from the read-only flag and not from the state.
  n.SetReadOnly(true);
  EXPECT_THROW(n.SetAsInteger(1), EDatabaseError);
}

TEST(ClientDataSetFields, CreateDataSetNeedsDeclaredFieldsAndCloseKeepsThem) {
  THBZClientDataSet ds;
  EXPECT_THROW(ds.CreateDataSet(), EDatabaseError);
  EXPECT_FALSE(ds.Active());
  ds.AddField("A", TFieldType::Integer);
  ds.CreateDataSet();
  ds.Append();
  ds.Fields(0).SetAsInteger(1);
  ds.Post();
  // Closing an in-memory table discards its rows but keeps the field declarations, which is why
  // CreateDataSet can be called again below without any AddField.
  ds.Close();
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(ds.RecordCount(), 0);
  // An unbound dataset has nothing to open on.
  EXPECT_THROW(ds.Open(), EDatabaseError);
  ds.CreateDataSet();
  EXPECT_TRUE(ds.IsEmpty());
  // With no rows, Bof and Eof are both true, so a First/Next loop that tests Eof runs zero times.
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
}

// ---------------------------------------------------------------- calculated fields

TEST(ClientDataSetCalc, CalculatedOncePerPostAndStoredWithTheRow) {
  THBZClientDataSet ds;
  ds.AddField("qf", TFieldType::String, 10);
  ds.AddField("TRANCHE_QF", TFieldType::String, 10, TFieldKind::Calculated);
  int calls = 0;
  // Post calls this handler and the result is stored with the row. One-letter codes get the
  // prefix: "A" becomes "TRANCHE_A", nine characters, while "SAN_JUS" is kept as it is.
  ds.OnCalcFields = [&](THBZClientDataSet &d) {
    ++calls;
    QString qf = d.FieldByName("qf").AsString();
    d.FieldByName("TRANCHE_QF").SetAsString(qf.size() < 2 ? "TRANCHE_" + qf : qf);
  };
  ds.CreateDataSet();
  for (const char *qf : {"A", "SAN_JUS", "B"}) {
    ds.Append();
    ds.FieldByName("qf").SetAsString(qf);
    ds.Post();
  }
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Column(ds, "TRANCHE_QF"), QStringList({"TRANCHE_A", "SAN_JUS", "TRANCHE_B"}));  // cut to 10
  EXPECT_EQ(calls, 3) << "reading rows must not recompute them";
  // Posting an edit recalculates that row alone, which makes the fourth call. Recalculating the
  // whole table would add three.
  ds.First();
  ds.Edit();
  ds.FieldByName("qf").SetAsString("C");
  ds.Post();
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(ds.FieldByName("TRANCHE_QF").AsString(), "TRANCHE_C");
}

TEST(ClientDataSetCalc, HandlerMayOnlyWriteCalculatedFields) {
  THBZClientDataSet ds;
  ds.AddField("A", TFieldType::Integer);
  ds.AddField("C", TFieldType::Integer, 0, TFieldKind::Calculated);
  // A is a data field. The dataset is in insert state when the handler runs, yet the write is
  // refused, and the exception comes out of Post.
  ds.OnCalcFields = [](THBZClientDataSet &d) { d.FieldByName("A").SetAsInteger(5); };
  ds.CreateDataSet();
  ds.Append();
  EXPECT_THROW(ds.Post(), EDatabaseError);
}

// ---------------------------------------------------------------- aggregates

TEST(ClientDataSetAggregates, SumsAreNullOnAnEmptyTable) {
  THBZClientDataSet ds;
  ds.AddField("A", TFieldType::Integer);
  ds.AddField("B", TFieldType::Integer);
  ds.AddSumAggregate("sumA", "A");
  ds.AddSumAggregate("sumTotal", "A + B");
  ds.CreateDataSet();
  // The sum of no rows is null and not zero, so its text is empty. Code that needs a number has to
  // handle an invalid QVariant.
  EXPECT_FALSE(ds.AggregateValue("sumA").isValid());
  EXPECT_EQ(ds.AggregateText("sumTotal"), "");
  EXPECT_EQ(ds.FieldCount(), 2) << "aggregates are not fields";
  EXPECT_THROW(ds.AggregateValue("sumZ"), EDatabaseError);
}

TEST(ClientDataSetAggregates, SumOverVisibleRows) {
  THBZClientDataSet ds;
  ds.AddField("A", TFieldType::Integer);
  ds.AddField("B", TFieldType::Integer);
  ds.AddField("V", TFieldType::Numeric);
  ds.AddSumAggregate("sumA", "A");
  ds.AddSumAggregate("sumTotal", "A+B");
  ds.AddSumAggregate("sumV", "V");
  // An aggregate can also take a function evaluated on each visible row: 2 + 4 + 6 gives the 12
  // expected below.
  ds.AddSumAggregate("twiceA", [](const THBZClientDataSet &d) { return QVariant(d.FieldByName("A").AsInteger() * 2); });
  ds.CreateDataSet();
  struct TRow {
    QVariant A, B, V;
  };
  // The second row has no B and the third no V. "A+B" therefore sums 11 and 33 to give 44, leaving
  // out the 2 of the middle row, while sumA still counts it: 1 + 2 + 3 = 6.
  for (const TRow &r : {TRow{1, 10, 0.25}, TRow{2, QVariant(), 0.5}, TRow{3, 30, QVariant()}}) {
    ds.Append();
    ds.FieldByName("A").SetValue(r.A);
    ds.FieldByName("B").SetValue(r.B);
    ds.FieldByName("V").SetValue(r.V);
    ds.Post();
  }
  EXPECT_EQ(ds.AggregateValue("sumA").toLongLong(), 6);
  EXPECT_EQ(ds.AggregateText("sumA"), "6");
  EXPECT_EQ(ds.AggregateText("sumTotal"), "44") << "a row with a null term adds nothing";
  EXPECT_EQ(ds.AggregateText("sumV"), "0,75");
  EXPECT_EQ(ds.AggregateText("twiceA"), "12");
  // Hiding the row where A is 1 leaves 2 + 3 = 5, so aggregates follow the filter.
  ds.SetOnFilterRecord([](const THBZClientDataSet &d) { return d.FieldByName("A").AsInteger() != 1; });
  ds.SetFiltered(true);
  EXPECT_EQ(ds.AggregateText("sumA"), "5");
  // Filtered is still on, so replacing the predicate takes effect at once. Three rows remain
  // stored but none is visible, and the sum is null again.
  ds.SetOnFilterRecord([](const THBZClientDataSet &) { return false; });
  EXPECT_FALSE(ds.AggregateValue("sumA").isValid());
}

// ---------------------------------------------------------------- order

TEST_F(MealTable, IndexFieldNamesOrderStablyAndAtOnce) {
  // Spaces after the semicolons are accepted. The rows numbered 2 and 4 are equal on all three
  // fields and keep their loaded order.
  Ds.SetIndexFieldNames("jour; regime; qf");
  EXPECT_EQ(Rows(Ds), QStringList({"01/02/2024 R9 A 2", "01/02/2024 R9 A 4", "02/02/2024 R1 A 5",
                                   "02/02/2024 R1 C 3", "02/02/2024 R2 B 1"}));
  Ds.SetIndexFieldNames("");
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"1", "2", "3", "4", "5"})) << "back to the loaded order";
}

TEST_F(MealTable, IndexDefinitionsWithDescendingFields) {
  // The option reverses every field of the index: the later day comes first with 5, 3, 1, then the
  // earlier day with 4, 2.
  Ds.AddIndex("byDayDesc", "jour;NOMBRE", TIndexOption::Descending);
  // The fourth argument names the fields to reverse. Days ascend, and within the second day R2
  // comes before R1, giving 1 and then the tied pair 3, 5.
  Ds.AddIndex("dayUpRegimeDown", "jour;regime", {}, "regime");
  Ds.SetIndexName("BYDAYDESC");  // names are found without regard to case
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"5", "3", "1", "4", "2"}));
  Ds.SetIndexName("dayUpRegimeDown");
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"2", "4", "1", "3", "5"}));
  // A named index and a list of index fields are two separate ways to order; while the first is in
  // use the second reads as empty.
  EXPECT_EQ(Ds.IndexFieldNames(), "");
  // A refused name must leave the active index and the order untouched, as the next two checks
  // show.
  EXPECT_THROW(Ds.SetIndexName("nothing"), EDatabaseError);
  EXPECT_EQ(Ds.IndexName(), "dayUpRegimeDown");
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"2", "4", "1", "3", "5"}));
  // AddIndex does not check the field names. The unknown field raises when the index is selected.
  Ds.AddIndex("badField", "jour;nothing");
  EXPECT_THROW(Ds.SetIndexName("badField"), EDatabaseError);
}

TEST(ClientDataSetOrder, CaseInsensitiveIndexAndNullsFirst) {
  THBZClientDataSet ds;
  ds.AddField("NOM", TFieldType::String, 20);
  ds.CreateDataSet();
  for (const QVariant &v : {QVariant("b"), QVariant("B2"), QVariant(), QVariant("a"), QVariant("C"), QVariant("B")}) {
    ds.Append();
    ds.Fields(0).SetValue(v);
    ds.Post();
  }
  ds.SetIndexFieldNames("NOM");
  // Without the case option capitals sort before small letters, and the null row, shown as an
  // empty text, comes first.
  EXPECT_EQ(Column(ds, "NOM"), QStringList({"", "B", "B2", "C", "a", "b"}));
  // "b" and "B" are one value without regard to case: they keep the order they were added in.
  ds.AddIndex("ci", "NOM", TIndexOption::CaseInsensitive);
  ds.SetIndexName("ci");
  EXPECT_EQ(Column(ds, "NOM"), QStringList({"", "a", "b", "B", "B2", "C"}));
  // Descending moves the null row to the end, but the equal values "b" and "B" keep the order they
  // were added in instead of being swapped.
  ds.AddIndex("ciDown", "NOM", TIndexOption::CaseInsensitive | TIndexOption::Descending);
  ds.SetIndexName("ciDown");
  EXPECT_EQ(Column(ds, "NOM"), QStringList({"C", "B2", "b", "B", "a", ""}));
}

TEST(ClientDataSetOrder, EachTypeOrdersByValueNotByText) {
  struct TCase {
    TFieldType Type;
    QVariantList Loaded;
    QStringList Ascending;
  };
  const QDate d(2024, 5, 13);
  const TCase cases[] = {
      {TFieldType::Largeint, {10LL, 9000000000LL, -3LL, 2LL}, {"-3", "2", "10", "9000000000"}},
      {TFieldType::Float, {10.5, 2.25, -1.0, 2.0}, {"-1", "2", "2,25", "10,5"}},
      {TFieldType::Date, {QDate(2024, 1, 10), QDate(2023, 12, 31), QDate(2024, 1, 9)},
       {"31/12/2023", "09/01/2024", "10/01/2024"}},
      {TFieldType::TimeStamp,
       {QDateTime(d, QTime(10, 0)), QDateTime(d.addDays(-1), QTime(23, 59, 59)), QDateTime(d, QTime(9, 59, 59))},
       {"12/05/2024 23:59:59", "13/05/2024 09:59:59", "13/05/2024 10:00:00"}},
      {TFieldType::Time, {QTime(14, 55), QTime(9, 5), QTime(10, 0)}, {"09:05:00", "10:00:00", "14:55:00"}},
      {TFieldType::Boolean, {true, false, QVariant()}, {"", "False", "True"}},
  };
  // The loaded values are chosen so that sorting by text would give another order: "10" would come
  // before "2", and "10/01/2024" before "31/12/2023".
  for (const TCase &c : cases) {
    THBZClientDataSet ds;
    ds.AddField("V", c.Type);
    ds.CreateDataSet();
    for (const QVariant &v : c.Loaded) {
      ds.Append();
      ds.Fields(0).SetValue(v);
      ds.Post();
    }
    ds.SetIndexFieldNames("V");
    EXPECT_EQ(Column(ds, "V"), c.Ascending) << int(c.Type);
    ds.AddIndex("down", "V", TIndexOption::Descending);
    ds.SetIndexName("down");
    QStringList descending = c.Ascending;
    // A plain reversal is a valid expectation because no list holds duplicates. Ties keep their
    // loaded order in a descending index, so equal values would not come out reversed.
    std::reverse(descending.begin(), descending.end());
    EXPECT_EQ(Column(ds, "V"), descending) << int(c.Type);
  }
}

TEST_F(MealTable, PostedRowsTakeTheirPlaceInTheActiveOrder) {
  Ds.SetIndexFieldNames("NOMBRE");
  // Puts the cursor on another row first, so that landing on row 1 can be explained by the post
  // alone.
  Ds.Locate("NOMBRE", 2);
  AppendMeal(Ds, {D3, "R0", "A", 0});
  EXPECT_EQ(Ds.RecNo(), 1) << "the cursor follows the posted row";
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"0", "1", "2", "3", "4", "5"}));
  Ds.Locate("NOMBRE", 4);
  Ds.Edit();
  // Changing 4 to 9 makes it the largest of 0, 1, 2, 3, 5, 9, so the row moves from fifth to sixth
  // and the cursor goes with it.
  Ds.FieldByName("NOMBRE").SetAsInteger(9);
  Ds.Post();
  EXPECT_EQ(Ds.RecNo(), 6);
  EXPECT_EQ(Ds.FieldByName("NOMBRE").AsInteger(), 9);
}

TEST(ClientDataSetOrder, PostedRowsLandWhereRebuildingTheWholeViewPutsThem) {
  // A fill with many ties, inserts in the middle and edits that move rows or filter them
  // out; after every post the view must be the one a full rebuild makes, the posted row
  // current when visible, and the filter asked about the posted row alone.
  struct TCase {
    const char *Name;
    const char *IndexFieldNames;
    bool Descending;  // an index on A descending, T ascending without regard to case
    bool Filtered;    // rows whose A is a multiple of 3 are hidden
  };
  const TCase cases[] = {
      {"fields", "A;T", false, false},
      {"index", "", true, false},
      {"filter", "", false, true},
      {"filter and index", "", true, true},
  };
  // "b" and "B", like "a" and "A", are equal in the index that ignores case, which adds ties on T
  // to those on A.
  const QStringList texts = {"b", "A", "a", "c", "B"};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    THBZClientDataSet ds;
    ds.AddField("ID", TFieldType::Integer);
    ds.AddField("A", TFieldType::Integer);
    ds.AddField("T", TFieldType::String, 5);
    ds.CreateDataSet();
    int filterCalls = 0;
    // The predicate is set in all four cases, so the cases with Filtered off also prove that Post
    // does not call it then.
    ds.SetOnFilterRecord([&](const THBZClientDataSet &d) {
      ++filterCalls;
      return d.FieldByName("A").AsInteger() % 3 != 0;
    });
    ds.SetFiltered(c.Filtered);
    if (c.Descending) {
      // The last two arguments name the descending field and the field compared without regard to
      // case.
      ds.AddIndex("i", "A;T", {}, "A", "T");
      ds.SetIndexName("i");
    } else {
      ds.SetIndexFieldNames(c.IndexFieldNames);
    }
    // Reads the ID column through TextAt, whose rows count from 0, so that taking a snapshot does
    // not move the cursor under test.
    auto view = [&] {
      QStringList out;
      for (int r = 0; r < ds.RecordCount(); ++r) out << ds.TextAt(r, 0);
      return out;
    };
    // A fixed seed makes the same operations in every run, so the post number shown by a failure
    // can be reached again. The unsigned overflow in the generator is well defined and wraps.
    unsigned seed = 7;
    auto next = [&](unsigned range) {
      seed = seed * 1103515245u + 12345u;
      return int((seed >> 16) % range);
    };
    int posts = 0;
    for (int id = 1; id <= 300; ++id) {
      // Values 0 and 1 edit, 2 and 3 insert before a random row, and the rest append. An empty
      // view falls through to Append, since there is no row to pick.
      const int op = next(10);
      if (op < 2 && !ds.IsEmpty()) {
        // An edit that moves the current row, or hides it.
        ds.SetRecNo(1 + next(unsigned(ds.RecordCount())));
        ds.Edit();
        // Only A changes, so the row keeps its ID and can still be recognised after the post. The
        // loop's id is then unused, which leaves gaps in the IDs.
        ds.FieldByName("A").SetAsInteger(next(12));
      } else {
        if (op < 4 && !ds.IsEmpty()) {
          ds.SetRecNo(1 + next(unsigned(ds.RecordCount())));
          ds.Insert();
        } else {
          ds.Append();
        }
        ds.FieldByName("ID").SetAsInteger(id);
        ds.FieldByName("A").SetAsInteger(next(12));
        ds.FieldByName("T").SetAsString(texts[next(unsigned(texts.size()))]);
      }
      // Taken before Post, because a row that the filter hides is no longer current afterwards.
      const QString posted = ds.FieldByName("ID").AsString();
      const bool visible = !c.Filtered || ds.FieldByName("A").AsInteger() % 3 != 0;
      // The count is read immediately before Post, so filter calls made by moving, editing or the
      // previous rebuild are not charged to it.
      const int callsBefore = filterCalls;
      ds.Post();
      ++posts;
      ASSERT_EQ(filterCalls - callsBefore, c.Filtered ? 1 : 0) << "post " << posts;
      if (visible) {
        ASSERT_EQ(ds.FieldByName("ID").AsString(), posted) << "post " << posts;
      } else {
        // When the posted row is hidden the cursor goes to the first visible row, or RecNo is 0 if
        // none is left.
        ASSERT_EQ(ds.RecNo(), ds.IsEmpty() ? 0 : 1) << "post " << posts;
      }
      // The snapshot has to precede SetFiltered. Taken after it, the comparison would set the
      // rebuilt view against itself.
      const QStringList placed = view();
      ds.SetFiltered(c.Filtered);  // rebuilds the whole view
      ASSERT_EQ(placed, view()) << "post " << posts;
    }
    // Guards against a run that stays nearly empty, where the checks above would pass without
    // testing much.
    EXPECT_GT(ds.RecordCount(), 100);
  }
}

// ---------------------------------------------------------------- navigation

TEST_F(MealTable, NavigationFlagsAndPositions) {
  Ds.First();
  EXPECT_TRUE(Ds.Bof());
  EXPECT_FALSE(Ds.Eof());
  EXPECT_EQ(Ds.RecNo(), 1);
  Ds.Prior();
  EXPECT_TRUE(Ds.Bof());
  EXPECT_EQ(Ds.RecNo(), 1);
  // MoveBy returns the steps really made. From row 4 a move of 10 can go one row further, so it
  // returns 1 and sets Eof.
  EXPECT_EQ(Ds.MoveBy(3), 3);
  EXPECT_EQ(Ds.RecNo(), 4);
  EXPECT_EQ(Ds.MoveBy(10), 1);
  EXPECT_TRUE(Ds.Eof());
  EXPECT_EQ(Ds.RecNo(), 5);
  Ds.Next();
  EXPECT_TRUE(Ds.Eof());
  EXPECT_EQ(Ds.RecNo(), 5) << "Next at the end stays on the last row";
  Ds.Last();
  EXPECT_EQ(Ds.FieldByName("NOMBRE").AsInteger(), 5);
  Ds.SetRecNo(2);
  EXPECT_EQ(Ds.FieldByName("NOMBRE").AsInteger(), 2);
  // Row numbers run from 1 to RecordCount, and one beyond raises where MoveBy would stop at the
  // edge.
  EXPECT_THROW(Ds.SetRecNo(6), EDatabaseError);
  EXPECT_EQ(Ds.RecordCount(), 5);
}

TEST_F(MealTable, LocateFindsAnExactValueAndKeepsThePositionOtherwise) {
  Ds.SetRecNo(2);
  EXPECT_TRUE(Ds.Locate("qf", "C"));
  EXPECT_EQ(Ds.FieldByName("NOMBRE").AsInteger(), 3);
  EXPECT_FALSE(Ds.Locate("qf", "c")) << "exact letter case";
  EXPECT_EQ(Ds.FieldByName("NOMBRE").AsInteger(), 3);
  // Rows 2 and 4 match and the cursor is on row 3. Landing on 2 shows that the search starts at
  // the top and not at the current row.
  EXPECT_TRUE(Ds.Locate("regime;qf", QVariantList{"R9", "A"}));
  EXPECT_EQ(Ds.FieldByName("NOMBRE").AsInteger(), 2) << "the first matching row";
  EXPECT_TRUE(Ds.Locate("NOMBRE", "5")) << "the value is converted to the field's type";
  EXPECT_EQ(Ds.RecNo(), 5);
  EXPECT_TRUE(Ds.Locate("jour", D1));
  EXPECT_EQ(Ds.RecNo(), 2);
}

// ---------------------------------------------------------------- editing

TEST_F(MealTable, InsertGoesBeforeTheCurrentRowAppendAtTheEnd) {
  Ds.SetRecNo(3);
  Ds.Insert();
  Ds.FieldByName("NOMBRE").SetAsInteger(30);
  // PendingInsertRow counts from 0 while RecNo counts from 1, so inserting before record 3 gives 2
  // here and RecNo 3 after the post.
  EXPECT_EQ(Ds.PendingInsertRow(), 2);
  Ds.Post();
  EXPECT_EQ(Ds.RecNo(), 3);
  Ds.First();
  Ds.Insert();
  Ds.FieldByName("NOMBRE").SetAsInteger(10);
  Ds.Post();
  Ds.Append();
  Ds.FieldByName("NOMBRE").SetAsInteger(99);
  Ds.Post();
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"10", "1", "2", "30", "3", "4", "5", "99"}));
  // The loaded order (no index) keeps these places after an index is dropped.
  Ds.SetIndexFieldNames("NOMBRE");
  Ds.SetIndexFieldNames("");
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"10", "1", "2", "30", "3", "4", "5", "99"}));
}

TEST_F(MealTable, CancelDropsTheEditsAndMovingPostsThem) {
  Ds.SetRecNo(1);
  Ds.Edit();
  Ds.FieldByName("NOMBRE").SetAsInteger(100);
  // Pending values can be read back before Post, and Cancel then restores the stored 1.
  EXPECT_EQ(Ds.FieldByName("NOMBRE").AsInteger(), 100);
  Ds.Cancel();
  EXPECT_EQ(Ds.FieldByName("NOMBRE").AsInteger(), 1);
  EXPECT_EQ(Ds.State(), TDataSetState::Browse);
  Ds.Insert();
  Ds.Cancel();
  EXPECT_EQ(Ds.RecordCount(), 5);
  // Moving while editing posts a modified row, as a grid does.
  Ds.Edit();
  Ds.FieldByName("NOMBRE").SetAsInteger(100);
  // Next posts the edit before it moves. Had it dropped the edit, returning to the first row would
  // show 1 instead of 100.
  Ds.Next();
  Ds.First();
  EXPECT_EQ(Ds.FieldByName("NOMBRE").AsInteger(), 100);
}

TEST(ClientDataSetEditing, EditOnAnEmptyTableInserts) {
  THBZClientDataSet ds;
  ds.AddField("A", TFieldType::Integer);
  ds.CreateDataSet();
  // There is no row to edit, so the dataset switches to insert state and the following Post adds a
  // row.
  ds.Edit();
  EXPECT_EQ(ds.State(), TDataSetState::Insert);
  ds.Fields(0).SetAsInteger(3);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST_F(MealTable, ChangeLogCountsRowsNotEdits) {
  EXPECT_EQ(Ds.ChangeCount(), 5) << "appended rows wait to be applied";
  // Takes the five inserts as applied, so that later counts start from 0 and cover edits of
  // existing rows.
  Ds.MergeChangeLog();
  EXPECT_EQ(Ds.ChangeCount(), 0);
  Ds.SetRecNo(1);
  for (int i = 0; i < 3; ++i) {
    Ds.Edit();
    Ds.FieldByName("NOMBRE").SetAsInteger(50 + i);
    Ds.Post();
  }
  EXPECT_EQ(Ds.ChangeCount(), 1);
  Ds.Edit();
  Ds.Post();  // posting unchanged values logs nothing
  Ds.SetRecNo(2);
  Ds.Edit();
  // Row 2 already holds 2. Writing the same value logs nothing, so the count stays at the 1 made
  // by the three edits of the first row.
  Ds.FieldByName("NOMBRE").SetAsInteger(2);
  Ds.Post();
  EXPECT_EQ(Ds.ChangeCount(), 1);
  // Row 2 was merged earlier, so its deletion has to be logged, unlike that of the row appended
  // next.
  Ds.Delete();
  EXPECT_EQ(Ds.ChangeCount(), 2);
  Ds.Append();
  Ds.FieldByName("NOMBRE").SetAsInteger(7);
  Ds.Post();
  EXPECT_EQ(Ds.ChangeCount(), 3);
  Ds.Delete();  // deleting an unapplied insert leaves no trace
  EXPECT_EQ(Ds.ChangeCount(), 2);
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"52", "3", "4", "5"}));
  // Empties the rows and the log together but leaves the dataset open, whereas Close would make it
  // inactive.
  Ds.EmptyDataSet();
  EXPECT_TRUE(Ds.Active());
  EXPECT_TRUE(Ds.IsEmpty());
  EXPECT_EQ(Ds.ChangeCount(), 0);
}

// ---------------------------------------------------------------- filter and reset

TEST_F(MealTable, FilterPredicateAppliesWhileFilteredIsOn) {
  Ds.SetOnFilterRecord([](const THBZClientDataSet &d) { return d.FieldByName("regime").AsString() == "R1"; });
  // Setting the predicate hides nothing while Filtered is off.
  EXPECT_EQ(Ds.RecordCount(), 5);
  Ds.SetFiltered(true);
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"3", "5"}));
  // The text selects the same R1 rows as the predicate, so the change in the next list comes from
  // the index: qf "A" belongs to 5 and "C" to 3.
  Ds.SetFilter("regime = 'R1'");
  Ds.SetIndexFieldNames("qf");
  EXPECT_EQ(Column(Ds, "NOMBRE"), QStringList({"5", "3"}));
  Ds.ResetQuery();
  EXPECT_FALSE(Ds.Active());
  EXPECT_FALSE(Ds.Filtered());
  EXPECT_EQ(Ds.Filter(), "");
  EXPECT_EQ(Ds.IndexFieldNames(), "");
  // Works without declaring fields again, so ResetQuery clears filter, order and rows but keeps
  // the fields.
  Ds.CreateDataSet();
  EXPECT_TRUE(Ds.IsEmpty());
}

TEST(ClientDataSetReset, ResetQueryDropsIndexDefinitions) {
  THBZClientDataSet ds;
  ds.AddField("A", TFieldType::Integer);
  ds.AddIndex("a", "A");
  // The dataset has not been opened: an index can be selected, and the query reset, while it is
  // closed.
  ds.SetIndexName("a");
  ds.ResetQuery();
  EXPECT_TRUE(ds.IndexDefs().isEmpty());
  EXPECT_EQ(ds.IndexName(), "");
}

// ---------------------------------------------------------------- notifications

TEST_F(MealTable, DisabledControlsHearOneResetWhenEnabledAgain) {
  int resets = 0;
  QList<int> records;
  QObject::connect(&Ds, &THBZClientDataSet::DataSetReset, [&] { ++resets; });
  QObject::connect(&Ds, &THBZClientDataSet::RecordChanged, [&](int row) { records << row; });
  Ds.DisableControls();
  // The calls nest. Two disables need two enables, so the first EnableControls still sends
  // nothing.
  Ds.DisableControls();
  AppendMeal(Ds, {D3, "R0", "A", 0});
  Ds.SetIndexFieldNames("NOMBRE");
  Ds.EnableControls();
  EXPECT_EQ(resets, 0);
  Ds.EnableControls();
  // The append and the change of order are reported as one reset, with no separate record signals.
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(records.isEmpty());
  Ds.SetIndexFieldNames("");
  Ds.SetRecNo(2);
  Ds.Edit();
  Ds.FieldByName("qf").SetAsString("Z");
  ASSERT_FALSE(records.isEmpty());
  // The signal carries a row counted from 0, so record 2 is reported as 1. It arrives while the
  // row is still being edited, without a Post.
  EXPECT_EQ(records.last(), 1);
}

TEST(ClientDataSetEvents, AfterCloseCanClearTheFilter) {
  THBZClientDataSet ds;
  ds.AddField("A", TFieldType::Integer);
  int opened = 0;
  ds.AfterOpen = [&](THBZClientDataSet &) { ++opened; };
  // Runs inside Close and changes the dataset that is closing, so both setters have to work at
  // that point.
  ds.AfterClose = [](THBZClientDataSet &d) {
    d.SetFilter("");
    d.SetFiltered(false);
  };
  // CreateDataSet counts as opening and fires AfterOpen once.
  ds.CreateDataSet();
  ds.SetOnFilterRecord([](const THBZClientDataSet &) { return false; });
  ds.SetFilter("x");
  ds.SetFiltered(true);
  ds.Close();
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(ds.Filtered());
  EXPECT_EQ(ds.Filter(), "");
}

} // namespace
