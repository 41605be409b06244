// The dataset utilities on in-memory tables: column sorting, separated text lines, copying
// a row's fields, and the CSV file.
#include "db/HBZClientDataSet.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Fields A (integer), B (text 10), C (date); one row per entry.
struct TAbc {
  // QVariant is used for all three so that an entry can leave a field null.
  QVariant A, B, C;
};

// Expects a dataset without fields. A null value in an entry is stored as null, not as zero or an
// empty text.
void MakeAbc(THBZClientDataSet &ds, std::initializer_list<TAbc> rows) {
  ds.AddField("A", TFieldType::Integer);
  ds.AddField("B", TFieldType::String, 10);
  ds.AddField("C", TFieldType::Date);
  ds.CreateDataSet();
  for (const TAbc &r : rows) {
    ds.Append();
    ds.Fields(0).SetValue(r.A);
    ds.Fields(1).SetValue(r.B);
    ds.Fields(2).SetValue(r.C);
    ds.Post();
  }
  // Treats the starting rows as already applied, so ChangeCount starts at 0 and a test counts its
  // own edits alone.
  ds.MergeChangeLog();
}

// The lines, or a marker line that no expectation holds when there are none.
QStringList LinesOf(THBZClientDataSet &ds, char separator, int first, int last, bool header) {
  // An empty list cannot stand for failure, because an empty table without header rightly gives
  // one.
  return DataSetToLines(ds, QLatin1Char(separator), first, last, header).value_or(QStringList{"<no lines>"});
}

QStringList Column(THBZClientDataSet &ds, const QString &field) {
  QStringList out;
  for (ds.First(); !ds.Eof(); ds.Next()) out << ds.FieldByName(field).AsString();
  return out;
}

// ---------------------------------------------------------------- SortByColumn

TEST(SortByColumn, SameColumnTogglesAnotherColumnStartsAscending) {
  THBZClientDataSet ds;
  MakeAbc(ds, {{2, "b", QDate(2024, 1, 3)}, {1, "c", QDate(2024, 1, 1)}, {3, "a", QDate(2024, 1, 2)}});
  const QStringList loaded = Column(ds, "A");
  struct TClick {
    const char *Field;
    QStringList A;
  };
  // The clicks run in sequence on one dataset, so their order matters. The A column identifies the
  // rows: sorting on B puts "a", "b", "c" in order and therefore shows 3, 2, 1.
  const TClick clicks[] = {
      {"A", {"1", "2", "3"}}, {"A", {"3", "2", "1"}}, {"A", {"1", "2", "3"}},
      {"B", {"3", "2", "1"}},  // B ascending: a, b, c
      {"C", {"1", "3", "2"}}, {"C", {"2", "3", "1"}},
  };
  for (const TClick &click : clicks) {
    ASSERT_TRUE(SortByColumn(ds, click.Field));
    EXPECT_EQ(Column(ds, "A"), click.A) << "after a click on " << click.Field;
    // SortByColumn names the index after the field, exactly as it was passed.
    EXPECT_EQ(ds.IndexName(), click.Field);
  }
  // The index definitions left by the clicks go with ResetQuery. Opening again afterwards does not
  // bring them back.
  ds.ResetQuery();
  ds.CreateDataSet();
  EXPECT_TRUE(ds.IndexDefs().isEmpty()) << "a reopened dataset is back in its loaded order";
}

TEST(SortByColumn, RefusesBlobsAndUnknownFieldsWithoutChangingTheOrder) {
  THBZClientDataSet ds;
  ds.AddField("N", TFieldType::Integer);
  ds.AddField("BIN", TFieldType::Blob);
  ds.AddField("MEMO", TFieldType::Memo);
  ds.CreateDataSet();
  for (int n : {2, 1, 3}) {
    ds.Append();
    ds.Fields(0).SetAsInteger(n);
    ds.Fields(1).SetValue(QByteArray(1, char(n)));
    // The memo texts run opposite to N, so a sort on MEMO that was wrongly accepted would show as
    // 3, 2, 1.
    ds.Fields(2).SetAsString(QString::number(4 - n));
    ds.Post();
  }
  ASSERT_TRUE(SortByColumn(ds, "N"));
  for (const char *field : {"BIN", "MEMO", "nothing"}) {
    // A refusal is a false result and not an exception, and both the index and the order of the
    // last good sort stay.
    EXPECT_FALSE(SortByColumn(ds, field)) << field;
    EXPECT_EQ(ds.IndexName(), "N");
    EXPECT_EQ(Column(ds, "N"), QStringList({"1", "2", "3"}));
  }
}

// ---------------------------------------------------------------- DataSetToLines

class Lines : public ::testing::Test {
protected:
  // The rows cover the awkward values: a text holding the separator, nulls beside a text with
  // outer spaces, and an empty text.
  void SetUp() override {
    MakeAbc(Ds, {{1, "x|y", QDate(2024, 5, 13)}, {QVariant(), " b ", QVariant()}, {3, "", QDate(2025, 1, 2)}});
  }
  THBZClientDataSet Ds;
};

TEST_F(Lines, FieldRangesAndHeader) {
  struct TCase {
    int First, Last;
    bool Header;
    QStringList Expected;
  };
  // A last field of 0 means up to the end, so {1, 0} gives B and C and {0, 0} gives all three. No
  // mending argument is passed here, so the separator inside "x|y" is written unchanged.
  const TCase cases[] = {
      {0, 0, true, {"A|B|C", "1|x|y|13/05/2024", "| b |", "3||02/01/2025"}},
      {1, 0, true, {"B|C", "x|y|13/05/2024", " b |", "|02/01/2025"}},
      {5, 1, false, {"1|x|y", "| b ", "3|"}},     // first beyond the last field: from 0
      {0, 9, false, {"1|x|y|13/05/2024", "| b |", "3||02/01/2025"}},  // last beyond: to the last
      {2, 2, true, {"C", "13/05/2024", "", "02/01/2025"}},
  };
  for (const TCase &c : cases) {
    std::optional<QStringList> lines = DataSetToLines(Ds, '|', c.First, c.Last, c.Header);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(*lines, c.Expected) << c.First << ".." << c.Last;
    // Callers that need their position have to restore it, since writing the lines walks the
    // dataset itself.
    EXPECT_TRUE(Ds.Eof()) << "the dataset is left after its last row";
    EXPECT_EQ(Ds.RecNo(), 3);
  }
}

TEST_F(Lines, FollowsTheCurrentOrderAndFilter) {
  Ds.SetIndexFieldNames("A");
  // The null A sorts first, which brings the second loaded row to the top.
  EXPECT_EQ(LinesOf(Ds, ';', 0, 0, false), QStringList({"; b ;", "1;x|y;13/05/2024", "3;;02/01/2025"}));
  Ds.SetOnFilterRecord([](const THBZClientDataSet &d) { return !d.FieldByName("A").IsNull(); });
  Ds.SetFiltered(true);
  EXPECT_EQ(LinesOf(Ds, ';', 0, 0, false), QStringList({"1;x|y;13/05/2024", "3;;02/01/2025"}));
}

TEST(DataSetToLines, EmptyTableAndFailures) {
  THBZClientDataSet ds;
  MakeAbc(ds, {});
  EXPECT_EQ(LinesOf(ds, '|', 0, 0, true), QStringList({"A|B|C"}));
  // No rows and no header still count as success: the result holds an empty list, unlike the
  // failure below, which holds no list.
  EXPECT_EQ(LinesOf(ds, '|', 0, 0, false), QStringList());
  // A closed dataset is opened first; one that cannot be opened gives no lines.
  ds.Close();
  // The in-memory dataset is bound to nothing, so opening it fails. The failure comes back as an
  // empty optional and does not escape as an exception.
  EXPECT_FALSE(DataSetToLines(ds, '|', 0, 0, true).has_value());
}

TEST(DataSetToLines, CalculatedFieldsAreWrittenAggregatesAreNot) {
  THBZClientDataSet ds;
  ds.AddField("CONVIVES", TFieldType::String, 20);
  ds.AddField("NB_REPAS", TFieldType::Integer);
  ds.AddField("TOTAL_REC", TFieldType::String, 10, TFieldKind::Calculated);
  ds.AddSumAggregate("sumNBrepas", "NB_REPAS");
  ds.OnCalcFields = [](THBZClientDataSet &d) {
    static const QStringList zero = {"8_INT_HEB", "9_INTH_HEB", "10_INT_AUT"};
    // Codes outside the list leave TOTAL_REC unset, so its text is empty and the ADULTE line ends
    // with a separator.
    if (zero.contains(d.FieldByName("CONVIVES").AsString())) d.FieldByName("TOTAL_REC").SetAsString("0");
  };
  ds.CreateDataSet();
  for (const char *code : {"8_INT_HEB", "ADULTE"}) {
    ds.Append();
    ds.Fields(0).SetAsString(code);
    // The row being inserted is not yet counted, so RecordCount is 0 and then 1, which gives 3 and
    // 4 and the sum of 7.
    ds.Fields(1).SetAsInteger(ds.RecordCount() + 3);
    ds.Post();
  }
  EXPECT_EQ(LinesOf(ds, '|', 0, 0, true),
            QStringList({"CONVIVES|NB_REPAS|TOTAL_REC", "8_INT_HEB|3|0", "ADULTE|4|"}));
  EXPECT_EQ(ds.AggregateText("sumNBrepas"), "7");
}

// ---------------------------------------------------------------- CopyRecordFields

TEST(CopyRecordFields, NewRowTakesTheCommonPositions) {
  THBZClientDataSet source, dest;
  source.AddField("CODE_UAI", TFieldType::String, 20);
  source.AddField("DATE_JOUR", TFieldType::Date);
  source.AddField("HEURE_PASSAGE", TFieldType::String, 8);
  source.AddField("NB", TFieldType::Integer);
  source.AddField("EXTRA", TFieldType::Integer);
  source.CreateDataSet();
  source.Append();
  source.Fields(0).SetAsString("0751234A");
  source.Fields(1).SetAsDate(QDate(2025, 1, 2));
  source.Fields(2).SetAsString("10:05:00");
  source.Fields(3).SetAsString("12");
  source.Fields(4).SetAsInteger(1);
  source.Post();

  // The copy goes by position and converts to the destination's type and width: the date becomes
  // "02/01/2025" and "10:05:00" is cut to "10:05". The source's fifth field has no counterpart and
  // is left out.
  dest.AddField("CODE_UAI", TFieldType::String, 10);
  dest.AddField("DATE_JOUR", TFieldType::String, 10);
  dest.AddField("HEURE_PASSAGE", TFieldType::String, 5);
  dest.AddField("NB", TFieldType::Date);  // refuses an integer
  dest.CreateDataSet();

  // Each call appends a row, fills it and posts it, so two calls give two rows in browse state.
  // The field that refuses its value stays null without stopping the copy.
  dest.CopyFieldsFrom(source, 0, TCopyMode::NewRow, 0);
  dest.CopyFieldsFrom(source, 0, TCopyMode::NewRow, 0);
  EXPECT_EQ(dest.RecordCount(), 2);
  EXPECT_EQ(dest.State(), TDataSetState::Browse);
  EXPECT_EQ(LinesOf(dest, '|', 0, 0, false),
            QStringList({"0751234A|02/01/2025|10:05|", "0751234A|02/01/2025|10:05|"}));
}

TEST(CopyRecordFields, EditRowAndAsIs) {
  THBZClientDataSet source, dest;
  MakeAbc(source, {{7, "new", QDate(2024, 1, 1)}});
  MakeAbc(dest, {{1, "old", QDate(2020, 1, 1)}});
  // Both limits are 1, so B alone is replaced while A and the date of the destination row stay.
  CopyRecordFields(source, dest, 1, TCopyMode::EditRow, 1);
  EXPECT_EQ(dest.State(), TDataSetState::Browse);
  EXPECT_EQ(LinesOf(dest, '|', 0, 0, false), QStringList({"1|new|01/01/2020"}));
  EXPECT_EQ(dest.ChangeCount(), 1);

  dest.First();
  dest.Edit();
  // AsIs neither starts nor posts the edit, so the caller has to open the row for writing
  // beforehand, as the Edit above does.
  CopyRecordFields(source, dest, 0, TCopyMode::AsIs, 0);
  EXPECT_EQ(dest.State(), TDataSetState::Edit) << "a row being edited is left to its caller";
  dest.Cancel();
  // Had the copy posted the row, Cancel could not bring A back from 7 to 1.
  EXPECT_EQ(dest.Fields(0).AsInteger(), 1);
}

// ---------------------------------------------------------------- SaveDataSetToCsv

TEST(SaveDataSetToCsv, WindowsBytesWithCrLfAfterEveryLine) {
  TTempDir dir;
  THBZClientDataSet ds;
  MakeAbc(ds, {{1, QString::fromUtf8("Élève œ €"), QDate(2024, 5, 13)}, {2, QVariant(), QVariant()}});
  QString path = dir.File("out.csv");
  SaveDataSetToCsv(ds, path);
  // Null fields leave nothing between their separators, so the second row is "2;;". The last line
  // ends with CR LF too.
  QByteArray expected = "A;B;C\r\n1;" + ToCp1252(QString::fromUtf8("Élève œ €")) + ";13/05/2024\r\n2;;\r\n";
  EXPECT_EQ(TTempDir::Read(path), expected);
  // Checks the expectation itself. ToCp1252 builds part of it, so a wrong conversion there could
  // otherwise agree with the same mistake in the file.
  EXPECT_TRUE(expected.contains('\x80') && expected.contains('\x9C') && expected.contains('\xC9'));
}

TEST(SaveDataSetToCsv, FailuresRaiseAndLeaveNoFile) {
  TTempDir dir;
  THBZClientDataSet unreadable;
  unreadable.AddField("A", TFieldType::Integer);
  QString path = dir.File("none.csv");
  // The dataset was never created and is bound to nothing, so reading fails before any file
  // appears.
  EXPECT_THROW(SaveDataSetToCsv(unreadable, path), ETelvError);
  EXPECT_FALSE(QFileInfo::exists(path));

  THBZClientDataSet ds;
  MakeAbc(ds, {{1, "a", QVariant()}});
  // Missing parent folders are not created; the save raises.
  EXPECT_THROW(SaveDataSetToCsv(ds, dir.File("missing/folder/out.csv")), ETelvError);
  // A folder in place of the file: the earlier content is not touched.
  QDir().mkpath(dir.File("taken.csv"));
  EXPECT_THROW(SaveDataSetToCsv(ds, dir.File("taken.csv")), ETelvError);
  EXPECT_TRUE(QFileInfo(dir.File("taken.csv")).isDir());
}

// ---------------------------------------------------------------- DataSetToFile

TEST(DataSetToFile, TheBytesAndMendingOfTheLinesWrittenWhole) {
  THBZClientDataSet ds;
  // "Élève|€" holds a separator, the second text holds three kinds of line break, and "x|y\n"
  // holds both a separator and a line break.
  MakeAbc(ds, {{1, QString::fromUtf8("Élève|€"), QDate(2024, 5, 13)},
               {QVariant(), "a\r\nb\rc\nd", QVariant()},
               {3, "x|y\n", QDate(2025, 1, 2)}});
  struct TCase {
    const char *Name;
    int First, Last;
    bool Header;
    QByteArray Expected;
    // These count mended values and not replaced characters: the text with three line breaks
    // counts once, and "x|y\n" counts under both headings. A CR LF pair becomes a single space.
    // Fields outside the range are not counted.
    int SeparatorValues, LineBreakValues;
  } cases[] = {
      {"all fields and the header", 0, 0, true,
       "A|B|C\r\n1|\xC9l\xE8ve \x80|13/05/2024\r\n|a b c d|\r\n3|x y |02/01/2025\r\n", 2, 2},
      {"one field, no header", 1, 1, false, "\xC9l\xE8ve \x80\r\na b c d\r\nx y \r\n", 2, 2},
      {"no mended field", 2, 2, false, "13/05/2024\r\n\r\n02/01/2025\r\n", 0, 0},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    // Two separate counters keep the streamed and the held way from adding to each other.
    TValueMending streamed, held;
    DataSetToFile(ds, QLatin1Char('|'), c.First, c.Last, c.Header, dir.File("streamed.csv"), &streamed);
    EXPECT_EQ(TTempDir::Read(dir.File("streamed.csv")), c.Expected);
    EXPECT_EQ(streamed.SeparatorValues, c.SeparatorValues);
    EXPECT_EQ(streamed.LineBreakValues, c.LineBreakValues);
    EXPECT_TRUE(ds.Eof()) << "the dataset is left after its last row";
    // The lines held whole give the same bytes and the same counts.
    std::optional<QStringList> lines = DataSetToLines(ds, QLatin1Char('|'), c.First, c.Last, c.Header, &held);
    ASSERT_TRUE(lines.has_value());
    SaveLinesToFile(*lines, dir.File("held.csv"));
    EXPECT_EQ(TTempDir::Read(dir.File("held.csv")), c.Expected);
    EXPECT_EQ(held.SeparatorValues, c.SeparatorValues);
    EXPECT_EQ(held.LineBreakValues, c.LineBreakValues);
  }
}

TEST(DataSetToFile, AFailureNamesNothingAndSaysWhichSideFailed) {
  TTempDir dir;
  const QString file = dir.File("out.csv");
  // Puts known content in place, so that each failed write can be shown to leave it byte for byte.
  dir.Write("out.csv", "earlier\r\n");

  THBZClientDataSet unreadable;
  unreadable.AddField("A", TFieldType::Integer);
  try {
    DataSetToFile(unreadable, QLatin1Char('|'), 0, 0, true, file);
    ADD_FAILURE() << "no error";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "Impossible de lire les données à enregistrer dans " + file);
  }
  // Listing the whole folder also proves that no partial or temporary file remains beside the
  // target.
  EXPECT_EQ(TTempDir::FilesUnder(dir.Path()), QStringList({"out.csv"}));
  EXPECT_EQ(TTempDir::Read(file), "earlier\r\n");

  // Rows of about 1 MB of lines: the limit is met after several writes, in a row's middle.
  THBZClientDataSet ds;
  ds.AddField("N", TFieldType::Integer);
  ds.AddField("T", TFieldType::String, 100);
  ds.CreateDataSet();
  for (int i = 0; i < 10000; ++i) {
    ds.Append();
    ds.Fields(0).SetAsInteger(i);
    // This letter takes one byte in Windows-1252, so the text is 90 bytes in the file. In UTF-8 it
    // would take 180 and change the total checked at the end.
    ds.Fields(1).SetAsString(QString(90, QChar(0xE9)));
    ds.Post();
  }
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  // Lowers the soft limit alone, which an ordinary process may raise again up to the unchanged
  // hard limit. 300,000 bytes are reached about 3,100 rows in, so earlier writes have already
  // succeeded.
  limited.rlim_cur = 300000;
  setrlimit(RLIMIT_FSIZE, &limited);
  // Starts with a text that cannot equal the expected message, so a call that does not raise still
  // fails the check below.
  QString failure = "no error";
  try {
    DataSetToFile(ds, QLatin1Char('|'), 0, 0, true, file);
  } catch (const ETelvError &e) {
    failure = e.Message();
  }
  // The limit holds for the whole process, so it is put back before any check runs. Otherwise
  // other files written by the test run could fail as well.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(failure, "Impossible d'écrire le fichier " + file + " : File too large");
  EXPECT_EQ(TTempDir::FilesUnder(dir.Path()), QStringList({"out.csv"}));
  EXPECT_EQ(TTempDir::Read(file), "earlier\r\n");

  // Without the limit the same rows are written whole.
  DataSetToFile(ds, QLatin1Char('|'), 0, 0, true, file);
  const QByteArray bytes = TTempDir::Read(file);
  // "N|T" and 10,000 lines of 93 bytes after their number's 38,890 digits.
  EXPECT_EQ(bytes.size(), 968895);
  EXPECT_TRUE(bytes.endsWith("9999|" + QByteArray(90, '\xE9') + "\r\n"));
}

} // namespace
