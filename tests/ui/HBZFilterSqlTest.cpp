// The filter controls against a real embedded database: lists filled from queries, and
// their conditions run as the WHERE clause of a query to prove they select the right rows.
#include "ui/HBZCheckBox.h"
#include "ui/HBZCheckListBox.h"
#include "ui/HBZComboBox.h"
#include "ui/HBZDateTimePanels.h"

#include "db/HBZClientDataSet.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/SystemHelpers.h"

#include <gtest/gtest.h>

namespace {

class HBZFilterSql : public ::testing::Test {
protected:
  void SetUp() override {
    PrepareEmbeddedFirebird();
    const QString path = FDir.File("filters.fdb");
    CreateFbDatabase(path);
    FDb = OpenTestConnection(path);
    ExecScript(*FDb, QStringLiteral(
        "create table DIVISION (ID integer not null primary key, DESIGNATION varchar(30));\n"
        "create table ELEVE (ID integer not null primary key, NOM varchar(30), ID_DIV integer,\n"
        "  CODE varchar(20), ACTIF smallint, DATEPASSAGE timestamp);\n"));
    // The ids run from 1 to 30 without gaps, so in a list with a leading "none" entry the index of
    // a division equals its id.
    for (int i = 1; i <= 30; ++i)
      FDb->Execute(QStringLiteral("insert into DIVISION values (%1, 'Division %1')").arg(i));
    // The timestamps sit on the edges of March 2025: pupil 1 is one second before it, 2 on its
    // first instant, 3 in its last second, 4 on the first instant of April and 5 in the middle.
    // Pupil 4 has no division and pupil 3 is the inactive one; the expected id lists below rest on
    // these rows.
    ExecScript(*FDb, QStringLiteral(
        "insert into ELEVE values (1, 'Anne', 1, 'A', 1, '2025-02-28 23:59:59');\n"
        "insert into ELEVE values (2, 'Bruno', 29, 'O''Neil', 1, '2025-03-01 00:00:00');\n"
        "insert into ELEVE values (3, 'Chloé', 30, 'B', 0, '2025-03-31 23:59:59');\n"
        "insert into ELEVE values (4, 'Denis', null, 'C', 1, '2025-04-01 00:00:00');\n"
        "insert into ELEVE values (5, 'Emma', 5, 'x,y', 1, '2025-03-15 12:00:00');\n"));
  }

  // The ids of the pupils the condition selects, in order.
  QStringList Select(const QString &where) {
    THBZClientDataSet ds(nullptr, FDb.get());
    // The condition goes in unchanged, so one the server cannot parse fails here. The fixed order
    // lets the tests compare whole lists.
    ds.OpenSQL("select ID from ELEVE where " + where + " order by ID");
    QStringList ids;
    for (ds.First(); !ds.Eof(); ds.Next()) ids << ds.Fields(0).AsString();
    return ids;
  }

  // The directory is declared before the connection, so the connection is destroyed first and the
  // database file is no longer in use when its directory goes.
  TTempDir FDir;
  std::unique_ptr<TFbConnection> FDb;
};

} // namespace

TEST_F(HBZFilterSql, ExclusionListWithTheNoneEntry) {
  THBZClientDataSet divisions(nullptr, FDb.get());
  divisions.OpenSQL(QStringLiteral("select ID, DESIGNATION from DIVISION order by ID"));
  THBZDatasetCheckListBox list;
  list.Fieldname = QStringLiteral("ID_DIV");
  list.LoadFromDataSet(&divisions, true);
  // Thirty divisions plus the "none" entry at index 0.
  ASSERT_EQ(list.count(), 31);
  list.SetChecked(29, false);  // division 29
  list.SetChecked(30, false);  // division 30

  const QString notIn = list.GetSQLCondition(false);
  ASSERT_TRUE(notIn.contains(QStringLiteral("not in (29,30)")));
  // Pupil 4 has a null division, for which a bare "not in" is never true in SQL. He is selected
  // only because the condition also provides for the ticked "none" entry.
  EXPECT_EQ(Select(notIn), QStringList({"1", "4", "5"}));
  EXPECT_EQ(Select("ID > 1" + list.GetSQLCondition(true)), QStringList({"4", "5"}));

  list.SetChecked(0, false);  // pupils without a division are left out too
  EXPECT_EQ(Select(list.GetSQLCondition(false)), QStringList({"1", "5"}));

  // From here the ticks name what to include: "none" brings pupil 4 and division 30 brings pupil
  // 3.
  list.UnCheckAll();
  list.SetChecked(0, true);
  list.SetChecked(30, true);
  EXPECT_EQ(Select(list.GetSQLCondition(false)), QStringList({"3", "4"}));
}

TEST_F(HBZFilterSql, TextIdsWithQuotesAndCommasSelectExactlyTheirRows) {
  THBZClientDataSet codes(nullptr, FDb.get());
  // The aliases give the list the ID and DESIGNATION columns it reads. Ordered by name the rows
  // are Anne, Bruno, Chloé, Denis, Emma, so index 1 is the code O'Neil and index 4 the code x,y.
  codes.OpenSQL(QStringLiteral("select CODE as ID, NOM as DESIGNATION from ELEVE order by NOM"));
  THBZDatasetCheckListBox list;
  list.Fieldname = QStringLiteral("CODE");
  list.StringIdentifiers = true;
  list.LoadFromOpenDataSet(&codes, false);
  list.UnCheckAll();
  list.SetChecked(1, true);  // O'Neil
  list.SetChecked(4, true);  // x,y
  // Splitting the ids at commas would look for x and y separately and lose pupil 5.
  EXPECT_EQ(Select(list.GetSQLCondition(false)), QStringList({"2", "5"}));

  THBZComboBox combo;
  combo.Fieldname = QStringLiteral("CODE");
  combo.StringIdentifiers = true;
  combo.LoadFromDataSet(&codes);
  combo.setCurrentIndex(1);
  EXPECT_EQ(Select(combo.GetSQLCondition(false)), QStringList("2"));
}

TEST_F(HBZFilterSql, AStoredIdCannotChangeTheStatement) {
  struct TCase {
    bool StringIds;
    QString Id;  // written bare, each would select every row
  };
  const std::vector<TCase> cases = {{false, QStringLiteral("0) or (1=1")},
                                    {true, QStringLiteral("x') or ('1'='1")}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Id.toStdString());
    THBZClientDataSet hostile(nullptr, FDb.get());
    // QuotedStr brings the id through this setup query intact, so the controls receive it exactly
    // as listed. rdb$database has one row, so the union yields two: the odd id, then A.
    hostile.OpenSQL("select cast(" + QuotedStr(c.Id) + " as varchar(30)) as ID, 'Piège' as DESIGNATION "
                    "from rdb$database union all select cast('A' as varchar(30)), 'A' from rdb$database");
    THBZDatasetCheckListBox list;
    list.Fieldname = QStringLiteral("CODE");
    list.StringIdentifiers = c.StringIds;
    list.LoadFromOpenDataSet(&hostile, false);
    ASSERT_EQ(list.count(), 2);
    // Unticking A leaves only the odd id ticked. As a literal it matches no pupil's code, so the
    // correct result is empty.
    list.SetChecked(1, false);
    EXPECT_EQ(Select(list.GetSQLCondition(false)), QStringList());

    THBZComboBox combo;
    combo.Fieldname = QStringLiteral("CODE");
    combo.StringIdentifiers = c.StringIds;
    combo.LoadFromDataSet(&hostile);
    EXPECT_EQ(Select(combo.GetSQLCondition(false)), QStringList());
  }
}

TEST_F(HBZFilterSql, EveryControlAddsToOneWhereClause) {
  THBZDateBetweenPanel period;
  period.Fieldname = QStringLiteral("DATEPASSAGE");
  period.EditDebut()->setDate(QDate(2025, 3, 1));
  period.EditFin()->setDate(QDate(2025, 3, 31));

  THBZComboBox division;
  division.Fieldname = QStringLiteral("ID_DIV");
  division.NoChoiceAllowed = true;
  division.WithNoneSelection = true;
  THBZClientDataSet divisions(nullptr, FDb.get());
  divisions.OpenSQL(QStringLiteral("select ID, DESIGNATION from DIVISION order by ID"));
  division.LoadFromDataSet(&divisions);

  THBZCheckBox actifs(QStringLiteral("Actifs"));
  actifs.SQLclauseTrue = QStringLiteral("ACTIF = 1");
  actifs.setChecked(true);

  // Each call starts from an empty string and lets the three controls append in turn, so the
  // clause reflects their state at that moment.
  auto where = [&] {
    QString w;
    period.AddSQLCondition(w);
    division.AddSQLCondition(w);
    actifs.AddSQLCondition(w);
    return w;
  };
  // Pupils 1 and 4 fall outside the period and 3 is inactive. The division combo stands on its
  // no-choice entry and adds nothing.
  EXPECT_EQ(Select(where()), QStringList({"2", "5"}));  // the whole of March, end day included
  actifs.setChecked(false);
  // An unticked box with only a clause for "true" adds no condition rather than the opposite one,
  // so inactive pupil 3 comes back.
  EXPECT_EQ(Select(where()), QStringList({"2", "3", "5"}));
  division.setCurrentIndex(division.findText(QStringLiteral("Division 30")));
  EXPECT_EQ(Select(where()), QStringList("3"));
  division.setCurrentIndex(1);  // "Aucun"
  // Moving the end to 1 April puts the bound at 2 April and lets in pupil 4, the one pupil without
  // a division.
  period.EditFin()->setDate(QDate(2025, 4, 1));
  EXPECT_EQ(Select(where()), QStringList("4"));
}

TEST_F(HBZFilterSql, LoadingReopensOnlyWhenAsked) {
  THBZClientDataSet divisions(nullptr, FDb.get());
  divisions.OpenSQL(QStringLiteral("select ID, DESIGNATION from DIVISION order by ID"));
  // The cursor is left on the last record, so a load that started from the current position would
  // give one item instead of thirty.
  divisions.Last();
  // Inserted after the dataset was read: a count of 30 means the rows in memory were used, 31 that
  // the query ran again.
  FDb->Execute(QStringLiteral("insert into DIVISION values (40, 'Nouvelle')"));

  THBZDatasetCheckListBox list;
  list.LoadFromOpenDataSet(&divisions, false);
  EXPECT_EQ(list.count(), 30) << "read as it is, from its first record";
  list.LoadFromDataSetWithCheck(&divisions, QString(), false);
  EXPECT_EQ(list.count(), 30);
  THBZComboBox combo;
  combo.LoadFromDataSet(&divisions);
  EXPECT_EQ(combo.count(), 30) << "an open dataset is not reopened";
  EXPECT_EQ(combo.currentText(), QStringLiteral("Division 1"));

  // The check list's LoadFromDataSet does reopen an open dataset, unlike the combo's method of the
  // same name.
  list.LoadFromDataSet(&divisions, false);
  EXPECT_EQ(list.count(), 31);
  EXPECT_EQ(list.IDs().constLast(), QStringLiteral("40"));

  THBZClientDataSet closed(nullptr, FDb.get());
  // Only the text is set and nothing is opened. The combo has to open a closed dataset itself, and
  // then sees 30 and the new 40.
  closed.SetText(QStringLiteral("select ID, DESIGNATION from DIVISION where ID > 29 order by ID"));
  ASSERT_FALSE(closed.Active());
  combo.LoadFromDataSet(&closed);
  EXPECT_EQ(combo.ItemsIDs(), QStringList({"30", "40"}));
}
