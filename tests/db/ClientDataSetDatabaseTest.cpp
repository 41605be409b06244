// The client dataset on real embedded catering databases: statements, single values, declared
// fields, refreshing, and the change log applied back as INSERT/UPDATE/DELETE.
#include "db/HBZClientDataSet.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"
#include "support/RecordedMessages.h"
#include "system/UserMessages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>

namespace {

// Takes the result with no column left out and no heading line. DataSetToLines returns an
// optional, so a call that yields nothing shows up as the single entry "<no lines>", which no
// expected list contains, instead of passing for an empty result.
QStringList LinesOf(THBZClientDataSet &ds) {
  return DataSetToLines(ds, QLatin1Char('|'), 0, 0, false).value_or(QStringList{"<no lines>"});
}

// A new fixture object and database file serve each test, so a test may add constraints, columns
// or whole tables without the next one seeing them. Ds is bound to the connection that the tests
// also use directly through Db, which lets them change or read a table behind the dataset's back.
class ClientDataSetDb : public ::testing::Test {
protected:
  void SetUp() override {
    Db = OpenTestConnection(FreshDatabase(Dir.Path()));
    Ds.SetConnection(Db.get());
  }
  // The argument begins with the table name and may go on with a condition, as in "TELV_INDIVIDU
  // where ID = 1", because it is pasted after "from". The value() calls fall back to defaults, so
  // a result without rows would read as 0.
  int Count(const QString &where) {
    return Db->Execute("select count(*) from " + where).Rows.value(0).value(0).toInt();
  }
  // The order of these members matters: they are destroyed from the last to the first, so the
  // dataset goes before the connection it points to, and the connection before the directory that
  // holds its database file.
  TTempDir Dir;
  std::unique_ptr<TFbConnection> Db;
  THBZClientDataSet Ds;
};



// ---------------------------------------------------------------- statements and values

TEST_F(ClientDataSetDb, SingleValuesOfAStatement) {
  Db->Execute("insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (1, '0751234A', 'Collège')");
  struct TCase {
    const char *Sql;
    int Int;
    const char *Text;
  };
  // Both readings are taken from the first column of the first row. No row and a null value both
  // give 0 and an empty text, the text '42' converts to 42, and 12.5 gives the integer 12 while
  // its text keeps the decimals as "12,5".
  const TCase cases[] = {
      {"select anneecourante from parametres_generaux", 2024, "2024"},
      {"select id from ETABLISSEMENT where 1 = 2", 0, ""},
      {"select cast(null as integer) from rdb$database", 0, ""},
      {"select '42' from rdb$database", 42, "42"},
      {"select cast(12.5 as numeric(9,2)) from rdb$database", 12, "12,5"},
      {"select id, numero from ETABLISSEMENT", 1, "1"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Sql);
    EXPECT_EQ(Ds.IntValueOf(c.Sql), c.Int);
    EXPECT_EQ(Ds.StringValueOf(c.Sql), QString::fromUtf8(c.Text));
  }
  EXPECT_EQ(Ds.StringValueOf("select cast('2024-05-13' as date) from rdb$database"), "13/05/2024");
  EXPECT_EQ(Ds.StringValueOf("select DESIGNATION from ETABLISSEMENT"), "Collège");
  // A value that is present but is no integer raises, unlike a missing or null one. The type is
  // EConvertError because the statement itself ran; a statement the database refuses raises
  // EDatabaseError instead.
  EXPECT_THROW(Ds.IntValueOf("select numero from ETABLISSEMENT"), EConvertError);
  // The dataset stays open on the value's statement.
  EXPECT_EQ(Ds.ValueOf("select id from ETABLISSEMENT").toInt(), 1);
  EXPECT_TRUE(Ds.Active());
  EXPECT_EQ(Ds.RecordCount(), 1);
  EXPECT_EQ(Ds.Text(), "select id from ETABLISSEMENT");
}

TEST_F(ClientDataSetDb, OneFieldPerResultColumn) {
  Db->Execute("insert into ETABLISSEMENT values (1, '0751234A', 'A')");
  // The self join delivers two columns called ID. Field names must be unique within a dataset, so
  // the second becomes ID_1. N is computed by the statement and therefore has no table of origin.
  Ds.OpenSQL("select e.ID, e.NUMERO, e2.ID, count(*) as N from ETABLISSEMENT e "
             "join ETABLISSEMENT e2 on e2.ID = e.ID group by 1, 2, 3");
  ASSERT_EQ(Ds.FieldNames(), QStringList({"ID", "NUMERO", "ID_1", "N"}));
  EXPECT_EQ(Ds.FieldByName("NUMERO").DataType(), TFieldType::String);
  EXPECT_EQ(Ds.FieldByName("NUMERO").Size(), 20);
  EXPECT_EQ(Ds.FieldByName("NUMERO").OriginTable(), "ETABLISSEMENT");
  EXPECT_TRUE(Ds.FieldByName("N").OriginTable().isEmpty());
  // Closing drops the fields that came from the result.
  Ds.Close();
  EXPECT_EQ(Ds.FieldCount(), 0);
}

TEST_F(ClientDataSetDb, DatabaseErrorsPassThroughAndLeaveTheDatasetClosed) {
  // Opened first so that the failing statement has a live result to replace. Afterwards the old
  // rows are gone and Text() holds the refused statement, not the last one that worked.
  Ds.OpenSQL("select * from TELV_STATUT");
  try {
    Ds.OpenSQL("select * from NO_SUCH_TABLE");
    FAIL() << "a missing table must raise";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().contains("NO_SUCH_TABLE")) << e.Message().toStdString();
  }
  EXPECT_FALSE(Ds.Active());
  EXPECT_EQ(Ds.Text(), "select * from NO_SUCH_TABLE");
  EXPECT_THROW(Ds.ExecSQL("update NO_SUCH_TABLE set X = 1"), EDatabaseError);
  EXPECT_THROW(Ds.IntValueOf("select from"), EDatabaseError);

  // Without a connection the dataset raises the same exception type as for a refused statement, so
  // one handler covers both.
  THBZClientDataSet unbound;
  EXPECT_THROW(unbound.OpenSQL("select 1 from rdb$database"), EDatabaseError);
}

TEST_F(ClientDataSetDb, ExecSqlRunsWithoutRowsAndLeavesTheDatasetClosed) {
  Ds.OpenSQL("select * from TELV_STATUT");
  // The return value is the number of rows changed, 1 here. The result opened just before is
  // closed by the call, which the next check relies on.
  EXPECT_EQ(Ds.ExecSQL("update TELV_STATUT set LIBELLE = 'x' where STATUT starting with 'L'"), 1);
  EXPECT_FALSE(Ds.Active());
  EXPECT_EQ(Count("TELV_STATUT where LIBELLE = 'x'"), 1);
  // Statements that change the schema take the same path. The reopened result then has the new
  // column, found as "extra" although it was created as EXTRA.
  Ds.ExecSQL("alter table TELV_STATUT add EXTRA integer");
  Ds.OpenSQL("select * from TELV_STATUT");
  EXPECT_NE(Ds.FindField("extra"), nullptr);
}

TEST_F(ClientDataSetDb, DeclaredFieldsTakeTheirColumnByNameAndAreCalculatedOncePerRow) {
  Db->Execute("insert into ETABLISSEMENT values (1, '0751234ABC', 'Lycée')");
  Db->Execute("insert into ETABLISSEMENT values (2, '0750001Z', null)");
  // The width of 8 is shorter than the first NUMERO, so 0751234ABC arrives as 0751234A. The
  // reference can be used after the opening below because a declared field is kept, not recreated
  // from the result.
  TField &code = Ds.AddField("CODE_UAI", TFieldType::String, 8);
  Ds.AddField("id", TFieldType::Largeint);
  Ds.AddField("LABEL", TFieldType::String, 30, TFieldKind::Calculated);
  int calls = 0;
  // The label is built from the field after its cut, giving 0751234A#1. The counter is compared
  // after LinesOf has walked both rows, so 2 means one run per row and none added by the reading.
  Ds.OnCalcFields = [&](THBZClientDataSet &d) {
    ++calls;
    d.FieldByName("LABEL").SetAsString(d.FieldByName("CODE_UAI").AsString() + "#" + d.FieldByName("ID").AsString());
  };
  Ds.OpenSQL("select DESIGNATION, ID, NUMERO as CODE_UAI from ETABLISSEMENT order by ID");
  // Fields follow the order and spelling of their declaration, not those of the statement.
  // DESIGNATION was not declared and gets no field, and "id" still finds the column ID.
  EXPECT_EQ(Ds.FieldNames(), QStringList({"CODE_UAI", "id", "LABEL"}));
  EXPECT_EQ(LinesOf(Ds), QStringList({"0751234A|1|0751234A#1", "0750001Z|2|0750001Z#2"}));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(code.OriginTable(), "ETABLISSEMENT");
  EXPECT_EQ(code.OriginField(), "NUMERO");

  try {
    Ds.OpenSQL("select ID from ETABLISSEMENT");
    FAIL() << "a declared data field without its column must raise";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), "Champ 'CODE_UAI' introuvable dans le résultat de la requête");
  }
  EXPECT_FALSE(Ds.Active());
  EXPECT_EQ(Ds.FieldCount(), 3) << "declared fields survive a failed opening";
}

TEST_F(ClientDataSetDb, AFieldWithoutItsColumnCanBeCalculatedInstead) {
  // The upload table may lack hbz: the field then stays calculated and reads as 0.
  Db->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST) values ('etab1', 'h')");
  TField &hbz = Ds.AddField("hbz", TFieldType::Integer);
  Ds.AddField("UAIETAB", TFieldType::String, 10);
  // At this point hbz is still a data field and the table has no such column, so the opening is
  // refused. No OnCalcFields is set, which is why the field stays null once it is calculated.
  EXPECT_THROW(Ds.OpenSQL("select * from TELV_FTP_CONFIG"), EDatabaseError);
  hbz.SetFieldKind(TFieldKind::Calculated);
  Ds.OpenSQL("select * from TELV_FTP_CONFIG");
  EXPECT_TRUE(hbz.IsNull());
  EXPECT_EQ(hbz.AsInteger(), 0);
  EXPECT_THROW(hbz.SetFieldKind(TFieldKind::Data), EDatabaseError) << "only while closed";
}

TEST_F(ClientDataSetDb, ANewStatementDropsTheColumnSort) {
  for (int id : {3, 1, 2}) Db->Execute("insert into ETABLISSEMENT values (" + QString::number(id) + ", null, null)");
  Ds.OpenSQL("select ID from ETABLISSEMENT order by ID desc");
  // The statement delivers 3, 2, 1 and the sort turns that into 1, 2, 3. If the sort outlived the
  // second OpenSQL, the last list would be ascending again and IndexName would not be empty.
  ASSERT_TRUE(SortByColumn(Ds, "ID"));
  EXPECT_EQ(LinesOf(Ds), QStringList({"1", "2", "3"}));
  Ds.OpenSQL("select ID from ETABLISSEMENT order by ID desc");
  EXPECT_EQ(LinesOf(Ds), QStringList({"3", "2", "1"}));
  EXPECT_EQ(Ds.IndexName(), "");
}

// ---------------------------------------------------------------- RefreshKeepingPosition

TEST_F(ClientDataSetDb, RefreshReturnsToTheSameIdOrStaysOnTheFirstRow) {
  for (int id = 1; id <= 9; ++id)
    Db->Execute("insert into ETABLISSEMENT (ID, NUMERO) values (?, ?)", {id, "E" + QString::number(id)});
  Ds.OpenSQL("select * from ETABLISSEMENT order by ID");
  ASSERT_TRUE(Ds.Locate("ID", 7));
  Db->Execute("update ETABLISSEMENT set NUMERO = 'changed' where ID = 7");
  // A new first row moves ID 7 from position 7 to position 8. A refresh that restored the row
  // number instead of the ID would land on ID 6.
  Db->Execute("insert into ETABLISSEMENT (ID, NUMERO) values (0, 'first')");
  int resets = 0;
  QObject::connect(&Ds, &THBZClientDataSet::DataSetReset, [&] { ++resets; });
  Ds.RefreshKeepingPosition();
  EXPECT_EQ(Ds.FieldByName("ID").AsInteger(), 7);
  EXPECT_EQ(Ds.FieldByName("NUMERO").AsString(), "changed");
  EXPECT_EQ(Ds.RecordCount(), 10);
  EXPECT_EQ(resets, 2) << "the closing, then one reset when controls are enabled again";
  EXPECT_FALSE(Ds.ControlsDisabled());

  Db->Execute("delete from ETABLISSEMENT where ID = 7");
  Ds.SetRecNo(5);
  // The dataset still holds the row deleted from the table, so it can stand on ID 7 before the
  // refresh. The reread result has no such ID, and the cursor goes to the first row, ID 0.
  Ds.Locate("ID", 7);
  Ds.RefreshKeepingPosition();
  EXPECT_EQ(Ds.RecNo(), 1);
  EXPECT_EQ(Ds.FieldByName("ID").AsInteger(), 0);

  // Refreshing a dataset that was never opened has no effect: it neither raises nor opens it.
  THBZClientDataSet closed(nullptr, Db.get());
  closed.RefreshKeepingPosition();
  EXPECT_FALSE(closed.Active());
}

TEST_F(ClientDataSetDb, RefreshOfAnEmptyResultSeesNewRows) {
  Ds.OpenSQL("select * from ETABLISSEMENT");
  // With no current row there is no ID to return to, yet the statement must be run again for the
  // new row to appear.
  ASSERT_TRUE(Ds.IsEmpty());
  Db->Execute("insert into ETABLISSEMENT (ID) values (4)");
  Ds.RefreshKeepingPosition();
  EXPECT_EQ(Ds.RecordCount(), 1);
}

// ---------------------------------------------------------------- applying changes

// A TELV_INDIVIDU record as the quarterly records are written.
void AppendIndividu(THBZClientDataSet &ds, int id, int individu, const QVariant &qf, const QString &type) {
  // A null qf leaves the tranche null. Post puts the row into the change log of the dataset; the
  // table gets it when ApplyUpdates runs, so callers can queue several records and have them
  // written or refused together.
  ds.Append();
  ds.FieldByName("ID").SetAsInteger(id);
  ds.FieldByName("INDIVIDU").SetAsInteger(individu);
  ds.FieldByName("QUOTIENT_FAMILIAL_ID").SetValue(qf);
  ds.FieldByName("ANNEE").SetAsInteger(2024);
  ds.FieldByName("TRIMESTRE").SetAsInteger(1);
  ds.FieldByName("TYPE_JUST_QF").SetAsString(type);
  ds.FieldByName("NOM_USER").SetAsString(QString::fromUtf8("Lefèvre"));
  ds.Post();
}

// Reads the table through the connection, so it shows what was stored and not what a dataset holds
// in memory. Nulls are spelled out to tell them from empty texts, and numbers carry a point, as in
// 523.456, where the dataset's own text form has a comma.
QStringList Individus(TFbConnection &db) {
  QStringList out;
  TFbResult r = db.Execute("select ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, TYPE_JUST_QF, QF_VALEUR, NOM_USER "
                           "from TELV_INDIVIDU order by ID");
  for (const TFbRow &row : r.Rows) {
    QStringList cells;
    for (const QVariant &v : row) cells << (v.isNull() ? "null" : v.toString());
    out << cells.join(",");
  }
  return out;
}

TEST_F(ClientDataSetDb, InsertsEditsAndDeletesReachTheTable) {
  // The same steps run under both ways of finding a row again: by its ID alone, or by the values
  // it had when it was read. The table is emptied first because the second pass inserts the same
  // IDs.
  for (bool idKeyOnly : {false, true}) {
    SCOPED_TRACE(idKeyOnly ? "ID key only" : "all values as read");
    Db->Execute("delete from TELV_INDIVIDU");
    THBZClientDataSet ds(nullptr, Db.get());
    ds.SetIdKeyOnly(idKeyOnly);
    // The condition is false for every row: it opens the dataset with the table's columns and no
    // rows, ready for inserts.
    ds.OpenSQL("select * from TELV_INDIVIDU where 1=2");
    AppendIndividu(ds, 1, 10, 3, "ATT_JUS");
    AppendIndividu(ds, 2, 11, QVariant(), "SAN_JUS");
    AppendIndividu(ds, 3, 12, 10, "SAN_JUS");
    EXPECT_EQ(ds.ApplyUpdates(0), 0);
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(Individus(*Db), QStringList({"1,10,3,ATT_JUS,null,Lefèvre", "2,11,null,SAN_JUS,null,Lefèvre",
                                           "3,12,10,SAN_JUS,null,Lefèvre"}));

    // Reopened so that the rows count as read from the database and no longer as inserts; the edit
    // and the delete then become an UPDATE and a DELETE.
    ds.OpenSQL("select * from TELV_INDIVIDU order by ID");
    ds.Locate("ID", 2);  // null tranche and amount among the values that identify it
    ds.Edit();
    ds.FieldByName("QUOTIENT_FAMILIAL_ID").SetAsInteger(4);
    // The text uses the decimal comma of the dataset's text form. The table must end up with the
    // number, which Individus prints as 523.456.
    ds.FieldByName("QF_VALEUR").SetAsString("523,456");
    ds.Post();
    ds.Locate("ID", 3);
    ds.Delete();
    EXPECT_EQ(ds.ApplyUpdates(0), 0);
    EXPECT_EQ(Individus(*Db), QStringList({"1,10,3,ATT_JUS,null,Lefèvre", "2,11,4,SAN_JUS,523.456,Lefèvre"}));
    EXPECT_EQ(ds.LastReconcileError(), "");
  }
}

TEST_F(ClientDataSetDb, AChangeMadeMeanwhileIsDetectedUnlessTheIdAloneIdentifiesTheRow) {
  Db->Execute("insert into TELV_INDIVIDU (ID, INDIVIDU, TYPE_JUST_QF) values (1, 10, 'ATT_JUS')");
  THBZClientDataSet byValues(nullptr, Db.get()), byId(nullptr, Db.get());
  byId.SetIdKeyOnly(true);
  // Both datasets read the row and post their edit before the outside update below, so both
  // remember ATT_JUS as the value read. With another order there would be no conflict to detect.
  for (THBZClientDataSet *ds : {&byValues, &byId}) {
    ds->OpenSQL("select * from TELV_INDIVIDU");
    ds->Edit();
    ds->FieldByName("NOM_USER").SetAsString(ds == &byId ? "byId" : "byValues");
    ds->Post();
  }
  // Stands for the other user. The row now holds CAF_ARS, so a search by the values read, which
  // include ATT_JUS, finds nothing, while a search by ID 1 still succeeds.
  Db->Execute("update TELV_INDIVIDU set TYPE_JUST_QF = 'CAF_ARS'");

  try {
    byValues.ApplyUpdates(0);
    FAIL() << "a row changed by another user must not be overwritten";
  } catch (const EDatabaseError &e) {
    EXPECT_EQ(e.Message(), "Enregistrement non trouvé ou modifié par un autre utilisateur");
  }
  EXPECT_EQ(byValues.ChangeCount(), 1) << "the refused change stays to be applied";
  EXPECT_EQ(byValues.LastReconcileError(), "Enregistrement non trouvé ou modifié par un autre utilisateur");

  EXPECT_EQ(byId.ApplyUpdates(0), 0);
  EXPECT_EQ(Individus(*Db), QStringList({"1,10,null,CAF_ARS,null,byId"})) << "only the changed column is written";

  // The key-only rule stays once set; without an ID field nothing can be identified.
  byId.SetIdKeyOnly(false);
  EXPECT_FALSE(byId.IdKeyOnly());
  byId.OpenSQL("select INDIVIDU, NOM_USER from TELV_INDIVIDU");
  byId.Edit();
  byId.FieldByName("NOM_USER").SetAsString("x");
  byId.Post();
  EXPECT_THROW(byId.ApplyUpdates(0), EDatabaseError);
}

TEST_F(ClientDataSetDb, NumbersAsReadIdentifyTheirRow) {
  // Scaled and binary numbers go back into the WHERE clause as they were read.
  Db->Execute("create table NUMS (N numeric(9,3), NB numeric(18,2), F float, D double precision, "
              "DT date, TS timestamp, NOTE varchar(10), MEMO blob sub_type text)");
  // The first row has values that are easily altered on their way through a double or a text: 0.1
  // as a float, 1.0e-7, an amount of sixteen digits and a time with fractions of a second. The
  // second adds nulls, which cannot be compared with an equals sign.
  Db->Execute("insert into NUMS values (523.456, 12345678901234.56, 0.1, 1.0e-7, '2024-02-29', "
              "'2024-05-13 12:30:00.1230', 'a', 'long text')");
  Db->Execute("insert into NUMS values (-0.125, 0.01, 3.3, 2.5, null, null, 'b', null)");
  Ds.OpenSQL("select * from NUMS");
  // Only NOTE changes, so the other columns serve to find the row again. If one number came back
  // slightly different, its UPDATE would match no row and the apply would raise.
  for (Ds.First(); !Ds.Eof(); Ds.Next()) {
    Ds.Edit();
    Ds.FieldByName("NOTE").SetAsString(Ds.FieldByName("NOTE").AsString() + "2");
    Ds.Post();
  }
  EXPECT_EQ(Ds.ApplyUpdates(0), 0);
  EXPECT_EQ(Count("NUMS where NOTE in ('a2', 'b2')"), 2);
}

TEST_F(ClientDataSetDb, OneOfTwoIdenticalRowsWithoutKeyIsChangedAlone) {
  // The upload table has no key and a column named USER.
  for (int i = 0; i < 2; ++i)
    Db->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PORT) values ('etab1', 'h', 'u', 21)");
  Ds.OpenSQL("select * from TELV_FTP_CONFIG");
  Ds.Edit();
  Ds.FieldByName("USER").SetAsString("other");
  Ds.Post();
  Ds.Last();
  // The two rows were read with identical values, so a condition built from those values fits
  // both. The final counts, one row left and that one holding 'other', show that the edit and the
  // delete each touched a single row.
  Ds.Delete();
  EXPECT_EQ(Ds.ApplyUpdates(0), 0);
  EXPECT_EQ(Count("TELV_FTP_CONFIG"), 1);
  EXPECT_EQ(Count("TELV_FTP_CONFIG where \"USER\" = 'other'"), 1);
}

TEST_F(ClientDataSetDb, ARefusedChangeStopsTheApplyWithTheEnginesMessage) {
  Db->Execute("insert into TELV_INDIVIDU (ID, INDIVIDU) values (2, 99)");
  // Registers itself as the receiver of message boxes when constructed and puts the previous
  // receiver back when destroyed, so the case that asks for a box does not stop the test to wait
  // for a user.
  TRecordedMessages messages;
  struct TCase {
    const char *Name;
    std::function<void(THBZClientDataSet &)> Setup;
    int MessageBoxes;
    bool LastErrorKept;
  };
  int dialogCalls = 0;
  // The dialog is set for the class, not for one dataset, and so would reach beyond this test.
  // Returning the proposed action keeps the normal outcome, a stopped apply.
  THBZClientDataSet::SetReconcileErrorDialog([&](THBZClientDataSet &, const QString &, TUpdateKind kind,
                                                 TReconcileAction proposed) {
    ++dialogCalls;
    EXPECT_EQ(kind, TUpdateKind::Insert);
    return proposed;
  });
  // The cases differ in how the refusal is reported, not in what happens to the data. With the
  // handler cleared, the exception still carries the engine's message but LastReconcileError stays
  // empty.
  const TCase cases[] = {
      {"own handler, no box", [](THBZClientDataSet &) {}, 0, true},
      {"plain message box", [](THBZClientDataSet &d) { d.SetShowMessageErrorOnReconcileError(true); }, 1, true},
      {"standard dialog", [](THBZClientDataSet &d) { d.SetDefaultReconcileError(true); }, 0, true},
      {"handler cleared", [](THBZClientDataSet &d) { d.ClearReconcileHandler(); }, 0, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // ID 2 stays in the table in each case, because it is the row that the second insert collides
    // with.
    Db->Execute("delete from TELV_INDIVIDU where ID <> 2");
    messages.Infos.clear();
    dialogCalls = 0;
    THBZClientDataSet ds(nullptr, Db.get());
    c.Setup(ds);
    ds.OpenSQL("select * from TELV_INDIVIDU where 1=2");
    AppendIndividu(ds, 1, 10, 3, "ATT_JUS");
    AppendIndividu(ds, 2, 11, 3, "ATT_JUS");  // the key exists already
    AppendIndividu(ds, 3, 12, 3, "ATT_JUS");
    QString message;
    try {
      ds.ApplyUpdates(0);
      FAIL() << "an apply stopped by a refusal must raise";
    } catch (const EDatabaseError &e) {
      message = e.Message();
    }
    EXPECT_TRUE(message.contains("PK") || message.contains("PRIMARY") || message.contains("unique"))
        << message.toStdString();
    EXPECT_EQ(Count("TELV_INDIVIDU where ID = 1"), 0) << "taken back with the refusal";
    EXPECT_EQ(Count("TELV_INDIVIDU where ID = 3"), 0) << "not tried after it";
    EXPECT_EQ(ds.ChangeCount(), 3) << "nothing was applied";
    EXPECT_EQ(ds.LastReconcileError(), c.LastErrorKept ? message : QString());
    EXPECT_EQ(messages.Infos.size(), c.MessageBoxes);
    EXPECT_EQ(dialogCalls, QString(c.Name) == "standard dialog" ? 1 : 0);
  }
  // The dialog captures dialogCalls, a local of this test, by reference, so it must be removed
  // before the function returns.
  THBZClientDataSet::SetReconcileErrorDialog(nullptr);
}

// An insert, an edit and a delete, one of which the database refuses: by a constraint, or
// because another attachment holds the row locked until the wait for it ends.
TEST_F(ClientDataSetDb, ARefusalLeavesTheTableAsItWasAndTheWholeChangeLog) {
  // The path is needed for a second attachment to the same database file, since a lock conflict
  // takes two transactions.
  const QString path = Db->Param("Database");
  struct TCase {
    const char *Name;
    std::function<void(TFbConnection &other)> Refuse;  // runs in the other attachment's transaction
    const char *MessagePart;
  };
  // The constraint case needs nothing from the other attachment, because the dataset itself writes
  // the forbidden 99. In the lock case the other attachment changes row 5 and leaves that change
  // uncommitted.
  const TCase cases[] = {
      {"constraint on the last change", [](TFbConnection &) {}, "CK_NO_99"},
      {"row locked by another attachment",
       [](TFbConnection &other) { other.Execute("update TELV_INDIVIDU set NOM_USER = 'verrou' where ID = 5"); },
       "Attente de verrou"},
  };
  Db->Execute("alter table TELV_INDIVIDU add constraint CK_NO_99 check (INDIVIDU <> 99)");
  Db->SetParam("LockTimeout", "1");
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    Db->Execute("delete from TELV_INDIVIDU");
    Db->Execute("insert into TELV_INDIVIDU (ID, INDIVIDU, TYPE_JUST_QF) values (4, 14, 'ATT_JUS')");
    Db->Execute("insert into TELV_INDIVIDU (ID, INDIVIDU, TYPE_JUST_QF) values (5, 15, 'ATT_JUS')");
    const QStringList before = Individus(*Db);

    THBZClientDataSet ds(nullptr, Db.get());
    ds.OpenSQL("select * from TELV_INDIVIDU order by ID");
    ds.Locate("ID", 4);
    ds.Delete();
    AppendIndividu(ds, 6, 16, 3, "ATT_JUS");
    // The edit of row 5 comes last on purpose. The delete of 4 and the insert of 6 are written
    // before the refusal, so the test can see whether they are undone.
    ds.Locate("ID", 5);
    ds.Edit();
    ds.FieldByName("TYPE_JUST_QF").SetAsString("CAF_ARS");
    if (QString(c.Name).startsWith("constraint")) ds.FieldByName("INDIVIDU").SetAsInteger(99);
    ds.Post();
    ASSERT_EQ(ds.ChangeCount(), 3);

    auto other = OpenTestConnection(path);
    // Keeps the other attachment's update uncommitted, and so row 5 locked, until one of the
    // rollbacks below.
    TFbTransaction holder(*other);
    c.Refuse(*other);
    // The apply runs in its own thread because it may block on the lock. Its result is a text in
    // either case: the engine's message, or "<applied>", which contains neither expected part.
    auto apply = std::async(std::launch::async, [&]() -> QString {
      try {
        ds.ApplyUpdates(0);
        return QStringLiteral("<applied>");
      } catch (const EDatabaseError &e) {
        return e.Message();
      }
    });
    if (apply.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the apply still waits for the lock";
      holder.Rollback();  // frees it, so that the test ends
    }
    const QString message = apply.get();
    EXPECT_TRUE(message.contains(c.MessagePart)) << message.toStdString();
    // Releases row 5 before the second apply, which writes the same row and would otherwise be
    // refused again.
    holder.Rollback();
    EXPECT_EQ(Individus(*Db), before) << "the delete and the insert before the refusal are taken back";
    EXPECT_EQ(ds.ChangeCount(), 3);
    EXPECT_FALSE(Db->InTransaction());

    // The same log goes whole once nothing refuses it.
    if (QString(c.Name).startsWith("constraint")) {
      // The dataset still stands on row 5, whose INDIVIDU of 99 breaks the constraint. Setting it
      // back to 15 amends the logged edit, so the log can now go through whole.
      ds.Edit();
      ds.FieldByName("INDIVIDU").SetAsInteger(15);
      ds.Post();
    }
    EXPECT_EQ(ds.ApplyUpdates(0), 0);
    EXPECT_EQ(ds.ChangeCount(), 0);
    EXPECT_EQ(Individus(*Db), QStringList({"5,15,null,CAF_ARS,null,null", "6,16,3,ATT_JUS,null,Lefèvre"}));
  }
}

// Inside a transaction of the caller the changes are written with it, or not at all.
TEST_F(ClientDataSetDb, ChangesAppliedInsideTheCallersTransactionGoWithIt) {
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "caller commits" : "caller rolls back");
    Db->Execute("delete from TELV_INDIVIDU");
    // Opened before the dataset works, so that the apply finds a transaction already running. The
    // delete above stays outside it and is not undone by the rollback.
    TFbTransaction tx(*Db);
    Ds.OpenSQL("select * from TELV_INDIVIDU where 1=2");
    AppendIndividu(Ds, 1, 11, 3, "ATT_JUS");
    AppendIndividu(Ds, 2, 12, 3, "ATT_JUS");
    EXPECT_EQ(Ds.ApplyUpdates(0), 0);
    // The level is still 1 after the apply: it neither committed nor ended the caller's
    // transaction, which is what leaves the final word to the two lines below.
    EXPECT_EQ(Db->TransactionLevel(), 1);
    if (commit) tx.Commit();
    else tx.Rollback();
    EXPECT_EQ(Count("TELV_INDIVIDU"), commit ? 2 : 0);
  }
}

TEST_F(ClientDataSetDb, WithoutALimitTheOtherChangesAreStillApplied) {
  Db->Execute("insert into TELV_INDIVIDU (ID, INDIVIDU) values (2, 99)");
  Ds.OpenSQL("select * from TELV_INDIVIDU where 1=2");
  for (int id : {1, 2, 3}) AppendIndividu(Ds, id, 10 + id, 3, "ATT_JUS");
  // With -1 a refusal does not stop the run. IDs 1 and 3 are written and ID 2 is refused, so the
  // result is 1, the number of errors; the table has 3 rows with the one already there, and one
  // change remains logged.
  EXPECT_EQ(Ds.ApplyUpdates(-1), 1);
  EXPECT_EQ(Count("TELV_INDIVIDU"), 3);
  EXPECT_EQ(Ds.ChangeCount(), 1);
  // A handler may undo the refused change instead.
  Ds.SetOnReconcileError([](THBZClientDataSet &, const EDatabaseError &, TUpdateKind, TReconcileAction) {
    return TReconcileAction::Cancel;
  });
  EXPECT_EQ(Ds.RecordCount(), 3);
  // The apply still raises, since 0 allows no error, but the cancelled insert leaves both the log
  // and the dataset: no change is pending and the rows go from 3 to 2.
  EXPECT_THROW(Ds.ApplyUpdates(0), EDatabaseError);
  EXPECT_EQ(Ds.ChangeCount(), 0);
  EXPECT_EQ(Ds.RecordCount(), 2);
}

TEST_F(ClientDataSetDb, Windows1252TextSurvivesAReadAndAnEditAppliedBack) {
  // Bytes written by the catering product: É € œ and the whole 0x80-0x9F range.
  QByteArray bytes = "\xC9\x80\x9C ";
  // Five of these 32 bytes, such as 0x81, have no character in Windows-1252. They must come back
  // unchanged all the same, or the row could not be found by its text.
  for (int b = 0x80; b <= 0x9F; ++b) bytes.append(char(b));
  QString hex = QString::fromLatin1(bytes.toHex());
  // The hexadecimal literal stores the exact bytes, so the test data does not itself depend on the
  // text conversion under test.
  Db->Execute("insert into REGIME (ID, DESIGNATION) values (1, x'" + hex + "')");
  Ds.OpenSQL("select * from REGIME");
  const QString text = FromCp1252(bytes);
  ASSERT_EQ(Ds.FieldByName("DESIGNATION").AsString(), text);
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("É€œ ")));

  // The text identifies the row when the change is applied, then is written back.
  Ds.Edit();
  Ds.FieldByName("REGIME_TELV").SetAsString("1_DP_4J");
  Ds.Post();
  ASSERT_EQ(Ds.ApplyUpdates(0), 0);
  EXPECT_EQ(Count("REGIME where REGIME_TELV = '1_DP_4J' and DESIGNATION = x'" + hex + "'"), 1);
  Ds.Edit();
  Ds.FieldByName("DESIGNATION").SetAsString(text + QString::fromUtf8("’"));
  Ds.Post();
  ASSERT_EQ(Ds.ApplyUpdates(0), 0);
  // The typographic apostrophe is the single byte 0x92 in Windows-1252, hence the "92" after the
  // original bytes. A write in UTF-8 would have stored three bytes for it.
  EXPECT_EQ(Count("REGIME where DESIGNATION = x'" + hex + "92'"), 1);
}

TEST_F(ClientDataSetDb, LinesOfAResult) {
  Db->Execute("insert into TELV_INDIVIDU (ID, INDIVIDU, QF_VALEUR, TYPE_JUST_QF) values (1, 10, 523.456, 'A|B')");
  Db->Execute("insert into TELV_INDIVIDU (ID, INDIVIDU, QF_VALEUR) values (2, 11, 0)");
  Ds.OpenSQL("select ID, QF_VALEUR, TYPE_JUST_QF, cast('2024-05-13' as date) as JOUR from TELV_INDIVIDU order by ID");
  // The argument 1 leaves out the first column, ID, and true adds the heading line. The separator
  // inside the value A|B is not escaped, and a null text gives an empty cell, as in
  // "0||13/05/2024".
  EXPECT_EQ(DataSetToLines(Ds, '|', 1, 0, true).value_or(QStringList{"<none>"}),
            QStringList({"QF_VALEUR|TYPE_JUST_QF|JOUR", "523,456|A|B|13/05/2024", "0||13/05/2024"}));
}

} // namespace

namespace {

// The product's older databases are dialect 1: no quoted names there.
TEST(ClientDataSetDialect1, ChangesAreAppliedOnADialect1Database) {
  // This test builds its own database instead of using the fixture's, because the dialect belongs
  // to the database file and is fixed here when the file is created.
  TTempDir dir;
  const QString path = dir.File("old.fdb");
  PrepareEmbeddedFirebird();
  CreateFbDatabase(path, "SYSDBA", "masterkey", 4096, 1);
  {
    TFbConnection ddl;
    ddl.SetParam("Database", path);
    ddl.SetParam("User_Name", "SYSDBA");
    ddl.SetParam("SQLDialect", "1");
    ddl.Execute("create table T (ID integer, NOM varchar(20), MONTANT numeric(15,2))");
  }
  // The same dialect 1 file is used by a connection of the same dialect and by one of dialect 3,
  // and the generated statements must work on both. The delete makes the second round start empty.
  for (const char *dialect : {"1", "3"}) {
    SCOPED_TRACE(dialect);
    TFbConnection db;
    db.SetParam("Database", path);
    db.SetParam("User_Name", "SYSDBA");
    db.SetParam("SQLDialect", dialect);
    db.Execute("delete from T");
    THBZClientDataSet ds(nullptr, &db);
    ds.OpenSQL("select * from T");
    for (int id : {1, 2}) {
      ds.Append();
      ds.FieldByName("ID").SetAsInteger(id);
      ds.FieldByName("NOM").SetAsString(QString::fromUtf8("Noël"));
      ds.FieldByName("MONTANT").SetAsFloat(12.5);
      ds.Post();
    }
    ASSERT_EQ(ds.ApplyUpdates(0), 0);
    ds.OpenSQL("select * from T order by ID");
    // T has no key, so rows are found again by the values read, the amount among them. ID 1 gets
    // 7.25 and ID 2 is deleted, which leaves one row to check. Both 12.5 and 7.25 are exact in
    // binary.
    ds.Edit();
    ds.FieldByName("MONTANT").SetAsFloat(7.25);
    ds.Post();
    ds.Last();
    ds.Delete();
    ASSERT_EQ(ds.ApplyUpdates(0), 0);
    TFbResult r = db.Execute("select ID, NOM, MONTANT from T");
    ASSERT_EQ(r.Rows.size(), 1);
    EXPECT_EQ(r.Rows[0][0].toInt(), 1);
    EXPECT_EQ(r.Rows[0][1].toString(), QString::fromUtf8("Noël"));
    EXPECT_DOUBLE_EQ(r.Rows[0][2].toDouble(), 7.25);
  }
}

} // namespace
