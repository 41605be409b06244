// The Firebird wrapper against real embedded database files.
#include "db/FbConnection.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"

#include <gtest/gtest.h>

namespace {

class FbConnectionTest : public ::testing::Test {
protected:
  // Each test gets a folder, a database file and a connection of its own, so tables made by one
  // test cannot meet those of another.
  void SetUp() override {
    Path = Dir.File("t.fdb");
    CreateFbDatabase(Path);
    Db = OpenTestConnection(Path);
  }
  // The order of these members matters. They are destroyed in reverse, so the connection goes
  // before the folder object that holds its database file.
  TTempDir Dir;
  QString Path;
  std::unique_ptr<TFbConnection> Db;
};

TEST_F(FbConnectionTest, TypedValuesComeBackWithTheirTypes) {
  Db->Execute("create table T (SI smallint, I integer, BI bigint, N numeric(9,3), "
              "NB numeric(18,2), F float, D double precision, C char(5), V varchar(10), "
              "DT date, TM time, TS timestamp, MEMO blob sub_type text, BIN blob sub_type binary, "
              "B boolean)");
  Db->Execute("insert into T values (-7, 123456, 9000000000, 523.456, 12345678901234.56, 1.5, "
              "2.25, 'ab', 'xyz', '2024-05-13', '10:04:59.1230', '2024-05-13 12:30:00', "
              "'long text', x'00FF10', true)");
  // Naming one column leaves the others at their default, so the whole second row is null.
  Db->Execute("insert into T (SI) values (null)");
  // Sorting nulls last keeps the filled row at index 0 and the null row at index 1, as the loop
  // below expects. ONE adds a column that comes from an expression and not from a table.
  TFbResult r = Db->Execute("select t.*, 1 as ONE from T t order by SI nulls last");

  struct TExpected {
    const char *Name;
    TFieldType Type;
    // Both the value and the type held by the QVariant are compared. The char(5) column comes back
    // padded to its full length, so 'ab' is expected with three blanks after it.
    QVariant Value;
    int Scale;
  };
  const TExpected expected[] = {
      {"SI", TFieldType::Smallint, QVariant(qint32(-7)), 0},
      {"I", TFieldType::Integer, QVariant(qint32(123456)), 0},
      {"BI", TFieldType::Largeint, QVariant(qint64(9000000000)), 0},
      {"N", TFieldType::Numeric, QVariant(523.456), 3},
      {"NB", TFieldType::Numeric, QVariant(12345678901234.56), 2},
      {"F", TFieldType::Float, QVariant(1.5), 0},
      {"D", TFieldType::Float, QVariant(2.25), 0},
      {"C", TFieldType::String, QVariant(QString("ab   ")), 0},
      {"V", TFieldType::String, QVariant(QString("xyz")), 0},
      {"DT", TFieldType::Date, QVariant(QDate(2024, 5, 13)), 0},
      {"TM", TFieldType::Time, QVariant(QTime(10, 4, 59, 123)), 0},
      {"TS", TFieldType::TimeStamp, QVariant(QDateTime(QDate(2024, 5, 13), QTime(12, 30))), 0},
      {"MEMO", TFieldType::Memo, QVariant(QString("long text")), 0},
      {"BIN", TFieldType::Blob, QVariant(QByteArray("\x00\xFF\x10", 3)), 0},
      {"B", TFieldType::Boolean, QVariant(true), 0},
      {"ONE", TFieldType::Integer, QVariant(qint32(1)), 0},
  };
  // The loop indexes the expected table by column number, so a different count has to stop the
  // test here.
  ASSERT_EQ(r.Columns.size(), int(std::size(expected)));
  ASSERT_EQ(r.Rows.size(), 2);
  for (int i = 0; i < r.Columns.size(); ++i) {
    const TExpected &e = expected[i];
    SCOPED_TRACE(e.Name);
    EXPECT_EQ(r.Columns[i].Name, e.Name);
    EXPECT_EQ(r.Columns[i].Type, e.Type);
    EXPECT_EQ(r.Columns[i].Scale, e.Scale);
    // QVariant can find numbers of different types equal, such as a qint32 and a qint64, so the
    // type is checked on its own.
    EXPECT_EQ(r.Rows[0][i].typeId(), e.Value.typeId());
    // Scaled and floating values are compared with a tolerance of a few units in the last place,
    // since decimals like 523.456 have no exact double.
    if (e.Type == TFieldType::Numeric || e.Type == TFieldType::Float) {
      EXPECT_DOUBLE_EQ(r.Rows[0][i].toDouble(), e.Value.toDouble());
    } else {
      EXPECT_EQ(r.Rows[0][i], e.Value);
    }
    if (e.Type != TFieldType::Integer) {
      EXPECT_TRUE(r.Rows[1][i].isNull()) << "second row is all null";
    }
  }
  EXPECT_EQ(r.Columns[0].Relation, "T");
  EXPECT_EQ(r.Columns[0].Field, "SI");
  // Columns 7 and 8 are C and V, and their size is the declared length. Column 15 is ONE, which
  // has no table to name.
  EXPECT_EQ(r.Columns[7].Size, 5);
  EXPECT_EQ(r.Columns[8].Size, 10);
  EXPECT_TRUE(r.Columns[15].Relation.isEmpty());
}

TEST_F(FbConnectionTest, ParametersOfEveryKindAreStoredAsGiven) {
  Db->Execute("create table T (I integer, BI bigint, N numeric(9,2), D double precision, "
              "V varchar(20), DT date, TM time, TS timestamp, MEMO blob sub_type text, "
              "BIN blob sub_type binary, B boolean, FLAG smallint, VB varchar(5))");
  const QDateTime ts(QDate(2025, 1, 2), QTime(23, 59, 58, 500));
  // The values follow the column order of the table. The last two are deliberately of another kind
  // than their column: a boolean goes into the smallint FLAG and a byte array into the varchar VB.
  QVector<QVariant> values = {QVariant(qint32(42)),    QVariant(qint64(1) << 40),
                              QVariant(12.34),         QVariant(-0.125),
                              QVariant(QString("été")), QVariant(QDate(2024, 2, 29)),
                              QVariant(QTime(7, 8, 9)), QVariant(ts),
                              QVariant(QString("mémo €")), QVariant(QByteArray("\x01\x02", 2)),
                              QVariant(false),         QVariant(true),
                              QVariant(QByteArray("raw"))};
  TFbResult ins = Db->Execute("insert into T values (?,?,?,?,?,?,?,?,?,?,?,?,?)", values);
  EXPECT_EQ(ins.RowsAffected, 1);
  // Without a row, value(0) gives an empty one, and the size check below stops the test before any
  // index is used.
  TFbRow row = Db->Execute("select * from T").Rows.value(0);
  ASSERT_EQ(row.size(), values.size());
  EXPECT_EQ(row[0].toInt(), 42);
  EXPECT_EQ(row[1].toLongLong(), qint64(1) << 40);
  EXPECT_DOUBLE_EQ(row[2].toDouble(), 12.34);
  EXPECT_DOUBLE_EQ(row[3].toDouble(), -0.125);
  EXPECT_EQ(row[4].toString(), "été");
  EXPECT_EQ(row[5].toDate(), QDate(2024, 2, 29));
  EXPECT_EQ(row[6].toTime(), QTime(7, 8, 9));
  EXPECT_EQ(row[7].toDateTime(), ts);
  EXPECT_EQ(row[8].toString(), "mémo €");
  EXPECT_EQ(row[9].toByteArray(), QByteArray("\x01\x02", 2));
  EXPECT_EQ(row[10].toBool(), false);
  EXPECT_EQ(row[11].toInt(), 1) << "a flag bound to a smallint column is 0/1";
  EXPECT_EQ(row[12].toString(), "raw");

  // Dates on either side of the engine's day zero (17 November 1858), and its extremes.
  const QDate days[] = {QDate(1858, 11, 16), QDate(1858, 11, 17), QDate(1, 1, 1), QDate(9999, 12, 31)};
  for (const QDate &day : days) {
    SCOPED_TRACE(day.toString(Qt::ISODate).toStdString());
    // The time is the last millisecond of the day, so rounding up anywhere would show as the next
    // date.
    Db->Execute("update T set DT = ?, TS = ?", {day, QDateTime(day, QTime(23, 59, 59, 999))});
    // The cast lets the engine write the date itself. A shift made equally when storing and when
    // reading would cancel out in the first two columns, but not in this text.
    TFbRow back = Db->Execute("select DT, TS, cast(DT as varchar(12)) from T").Rows.value(0);
    EXPECT_EQ(back.value(0).toDate(), day);
    EXPECT_EQ(back.value(1).toDateTime(), QDateTime(day, QTime(23, 59, 59, 999)));
    EXPECT_EQ(back.value(2).toString(), day.toString("yyyy-MM-dd"));
  }

  // NULL and the empty text are different values.
  Db->Execute("delete from T");
  Db->Execute("insert into T (I, V) values (?, ?)", {QVariant(), QVariant(QString(""))});
  TFbResult nulls = Db->Execute("select count(*) from T where I is null and V = ''");
  EXPECT_EQ(nulls.Rows[0][0].toInt(), 1);
}

TEST_F(FbConnectionTest, TextIsStoredAsWindows1252Bytes) {
  // Every byte of the code page, 0x80-0x9F included, through a literal and a parameter.
  QByteArray all;
  // That makes 224 bytes less one, 223 in all, which fits the varchar(250). The quote is left out
  // because the text is also placed inside an SQL literal, where it would end the string.
  for (int b = 0x20; b < 0x100; ++b)
    if (b != '\'') all.append(char(b));
  const QString text = FromCp1252(all);
  Db->Execute("create table T (K integer, V varchar(250))");
  Db->Execute("insert into T values (1, '" + text + "')");
  Db->Execute("insert into T values (2, ?)", {text});
  // SQL counts positions from 1, so 97 is all[96]. With the quote skipped, that byte is 0x21 + 96
  // = 0x81, which lies in the upper half where Windows-1252 and UTF-8 differ.
  TFbResult r = Db->Execute("select K, V, octet_length(V), ascii_val(substring(V from 97 for 1)) "
                            "from T order by K");
  ASSERT_EQ(r.Rows.size(), 2);
  for (const TFbRow &row : r.Rows) {
    SCOPED_TRACE(row[0].toInt());
    EXPECT_EQ(row[1].toString(), text);
    // Stored as UTF-8, the characters above 0x7F would take more than one byte each and the length
    // would exceed 223.
    EXPECT_EQ(row[2].toInt(), all.size()) << "one byte per character";
    EXPECT_EQ(row[3].toInt(), quint8(all[96])) << "the code page byte itself, not UTF-8";
  }
  EXPECT_EQ(ToCp1252(r.Rows[0][1].toString()), all);
}

TEST_F(FbConnectionTest, StatementsWithRowsReturnThemAll) {
  Db->Execute("create table T (ID integer not null primary key, V varchar(10))");
  Db->Execute("create generator G");
  // Each suspend hands out one row, so P(4) gives K from 1 to 4. Q has no suspend and is called
  // with "execute procedure", which returns its output as a single row.
  Db->Execute("create procedure P (N integer) returns (K integer) as "
              "begin K = 1; while (K <= N) do begin suspend; K = K + 1; end end");
  Db->Execute("create procedure Q (A integer) returns (TWICE integer) as begin TWICE = 2 * A; end");
  for (int i = 0; i < 3; ++i) Db->Execute("insert into T values (?, ?)", {i, QString("v%1").arg(i)});

  TFbResult procRows = Db->Execute("select K from P(4)");
  ASSERT_EQ(procRows.Rows.size(), 4);
  EXPECT_EQ(procRows.Rows[3][0].toInt(), 4);

  // A new generator stands at 0, so the first step gives 1. Generators are 64 bits wide, hence the
  // Largeint column.
  TFbResult gen = Db->Execute("select gen_id(G, 1) from rdb$database");
  ASSERT_EQ(gen.Rows.size(), 1);
  EXPECT_EQ(gen.Columns[0].Type, TFieldType::Largeint);
  EXPECT_EQ(gen.Rows[0][0].toLongLong(), 1);

  TFbResult exec = Db->Execute("execute procedure Q(21)");
  ASSERT_EQ(exec.Rows.size(), 1);
  EXPECT_EQ(exec.Rows[0][0].toInt(), 42);

  TFbResult ret = Db->Execute("insert into T values (9, 'nine') returning ID");
  ASSERT_EQ(ret.Rows.size(), 1);
  EXPECT_EQ(ret.Rows[0][0].toInt(), 9);

  // The table holds the IDs 0, 1, 2 and 9, so two rows match. An update returns no columns, only
  // the number of rows it touched.
  TFbResult upd = Db->Execute("update T set V = 'x' where ID < 2");
  EXPECT_EQ(upd.RowsAffected, 2);
  EXPECT_TRUE(upd.Columns.isEmpty());
  // A query that finds nothing gives an empty row list and no error.
  EXPECT_TRUE(Db->Execute("select * from T where 1 = 2").Rows.isEmpty());
}

TEST_F(FbConnectionTest, EngineErrorsCarryTheEngineText) {
  struct TCase {
    const char *Sql;
    const char *Text;
    const char *SqlState;
  };
  Db->Execute("create table T (ID integer not null primary key)");
  // The third case inserts this key again, which is what breaks the primary key.
  Db->Execute("insert into T values (1)");
  const TCase cases[] = {
      {"selec 1 from rdb$database", "Token unknown", "42000"},
      {"select * from NOWHERE", "Table unknown\n-NOWHERE", "42S02"},
      {"insert into T values (1)", "violation of PRIMARY or UNIQUE KEY constraint", "23000"},
      {"insert into T values (null)", "validation error for column \"T\".\"ID\"", "23000"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Sql);
    try {
      Db->Execute(c.Sql);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError &e) {
      // Only a part of the message is compared, since the engine adds further lines such as the
      // position of the error.
      EXPECT_TRUE(e.Message().contains(c.Text)) << e.Message().toStdString();
      EXPECT_EQ(e.SqlState(), c.SqlState);
      EXPECT_NE(e.GdsCode(), 0);
    }
  }
  // The connection is still usable after errors, and failed statements changed nothing.
  EXPECT_EQ(Db->Execute("select count(*) from T").Rows[0][0].toInt(), 1);
  // Still the first attachment: the errors did not make the wrapper detach and attach again.
  EXPECT_EQ(Db->AttachCount(), 1);
}

TEST_F(FbConnectionTest, WrongNumberOfParametersIsRefusedBeforeRunning) {
  Db->Execute("create table T (A integer, B integer)");
  EXPECT_THROW(Db->Execute("insert into T values (?, ?)", {1}), EDatabaseError);
  // This statement is complete without parameters and could run as it stands. The count of 0 below
  // therefore shows that the surplus value is refused before anything is executed.
  EXPECT_THROW(Db->Execute("insert into T values (1, 2)", {1}), EDatabaseError);
  EXPECT_EQ(Db->Execute("select count(*) from T").Rows[0][0].toInt(), 0);
}

TEST_F(FbConnectionTest, EachStatementIsCommittedAtOnce) {
  Db->Execute("create table T (ID integer)");
  Db->Execute("insert into T values (1)");
  // Another attachment sees the row without any explicit commit of the first one.
  std::unique_ptr<TFbConnection> other = OpenTestConnection(Path);
  EXPECT_EQ(other->Execute("select count(*) from T").Rows[0][0].toInt(), 1);
  // A row locked by an uncommitted change elsewhere is not there: the statement's own
  // transaction ends with the statement, so updating twice from two connections works.
  Db->Execute("update T set ID = 2");
  other->Execute("update T set ID = 3");
  // Db reads in a new transaction and so sees the other connection's commit. A transaction kept
  // open since its own update would still give 2.
  EXPECT_EQ(Db->Execute("select ID from T").Rows[0][0].toInt(), 3);
}

TEST_F(FbConnectionTest, AttachmentIsKeptBetweenStatementsAndCloseDetaches) {
  EXPECT_TRUE(Db->Connected());
  for (int i = 0; i < 3; ++i) Db->Execute("select 1 from rdb$database");
  EXPECT_EQ(Db->AttachCount(), 1);
  Db->Close();
  EXPECT_FALSE(Db->Connected());
  Db->Execute("select 1 from rdb$database");  // attaches again on demand
  EXPECT_TRUE(Db->Connected());
  // The counter adds up the attachments made since the start, not those open now: one from the
  // beginning and one after Close.
  EXPECT_EQ(Db->AttachCount(), 2);
}

TEST_F(FbConnectionTest, RoleIsPassedOnlyWhenItIsARealRole) {
  // The engine reports NONE for a role the user was not granted, so the role needs its grant for
  // the CANTINE case to prove anything.
  Db->Execute("create role CANTINE");
  Db->Execute("grant CANTINE to CLIENT");
  // A base that happens to hold a role of that name shows whether the placeholder is sent.
  Db->Execute("create role ROLENAME");
  Db->Execute("grant ROLENAME to CLIENT");
  struct TCase {
    const char *Role;
    const char *CurrentRole;
  };
  // "RoleName" is the driver's default value of the parameter, not a role.
  const TCase cases[] = {{"RoleName", "NONE"}, {"", "NONE"}, {"CANTINE", "CANTINE"}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Role);
    // A connection of its own for each case, because the role is set when attaching and holds for
    // the whole attachment.
    auto con = NewConnection(Path, "CLIENT", "any", {{"RoleName", c.Role}});
    EXPECT_EQ(con->Execute("select current_role from rdb$database").Rows[0][0].toString().trimmed().toStdString(),
              c.CurrentRole);
  }
}

TEST_F(FbConnectionTest, SqlDialectChangesHowStatementsAreRead) {
  struct TCase {
    // What 1/2 gives: 0.5 in dialect 1 and 0 by integer division in dialect 3. The loop also uses
    // it to tell the dialects apart. An empty value and "2" are expected to act like 3.
    const char *Dialect;
    double Half;
  };
  // Dialect 1 divides integers as doubles and reads "..." as a text literal.
  const TCase cases[] = {{"1", 0.5}, {"3", 0.0}, {"", 0.0}, {"2", 0.0}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Dialect);
    auto con = NewConnection(Path, "SYSDBA", "", {{"SQLDialect", c.Dialect}});
    EXPECT_DOUBLE_EQ(con->Execute("select 1/2 from rdb$database").Rows[0][0].toDouble(), c.Half);
    if (c.Half != 0.0) {
      EXPECT_EQ(con->Execute("select \"abc\" from rdb$database").Rows[0][0].toString(), "abc");
    } else {
      // In dialect 3 double quotes enclose a name, so "abc" is looked up as a column that does not
      // exist.
      EXPECT_THROW(con->Execute("select \"abc\" from rdb$database"), EDatabaseError);
    }
  }
}

TEST(FbDialect1Database, OpeningItInDialect3IsReportedAsADowngrade) {
  TTempDir dir;
  const QString path = dir.File("old.fdb");
  PrepareEmbeddedFirebird();
  // The last argument is the dialect the file is created in; the query on mon$database below reads
  // the same 1 back.
  CreateFbDatabase(path, "SYSDBA", "masterkey", 4096, 1);
  struct TCase {
    const char *Dialect;
    bool Downgraded;
  };
  const TCase cases[] = {{"3", true}, {"1", false}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Dialect);
    auto con = NewConnection(path, "SYSDBA", "", {{"SQLDialect", c.Dialect}});
    con->Open();
    // The flag is read after Open because the file's own dialect is known only once attached. It
    // is raised when 3 was asked for and the file has 1.
    EXPECT_EQ(con->DialectDowngraded(), c.Downgraded);
    // The file keeps dialect 1 in both cases: a connection does not convert it.
    EXPECT_EQ(con->Execute("select mon$sql_dialect from mon$database").Rows[0][0].toInt(), 1);
  }
}

TEST_F(FbConnectionTest, MissingDatabaseFileFailsToOpenWithTheEngineText) {
  auto con = NewConnection(Dir.File("absent.fdb"), "SYSDBA");
  try {
    // Building the connection does not touch the file; the error comes with the first attempt to
    // attach.
    con->Open();
    FAIL() << "opened a missing file";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().contains("absent.fdb")) << e.Message().toStdString();
  }
  EXPECT_FALSE(con->Connected());
  // Execute attaches on demand, so after the failed Open it tries again and meets the same missing
  // file.
  EXPECT_THROW(con->Execute("select 1 from rdb$database"), EDatabaseError);
}

TEST(FbCurrentConnection, RegistrationEndsWithTheConnection) {
  // Holds only if no earlier test in the same process has left a connection registered.
  EXPECT_EQ(CurrentConnection(), nullptr);
  {
    // It is not opened: registering needs only the object, not an attachment.
    TFbConnection con;
    SetCurrentConnection(&con);
    EXPECT_EQ(CurrentConnection(), &con);
  }
  // The registration is a plain pointer to an object on the stack. Unless the destructor clears
  // it, later callers would follow a pointer to a dead object.
  EXPECT_EQ(CurrentConnection(), nullptr) << "a destroyed connection is not left registered";
}

} // namespace
