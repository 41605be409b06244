// The catering schema fixture and the helpers that load it.
#include "db/FbConnection.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"

#include <gtest/gtest.h>

namespace {

// Checks the SQL script helpers on their own, then the catering schema through a fixture that
// gives each test its own database file. A fixture test sends plain SQL through the fixture's
// connection and judges the rows, or the EDatabaseError, that come back. Two further points of
// view are added where needed: a second database beside the first, and a second connection under
// the ordinary account. What a test inserts stays in its own file, so no test relies on another
// having run.
TEST(SplitSqlScript, CutsStatementsAtTheCurrentTerminator) {
  struct TCase {
    const char *Name;
    QString Script;
    QStringList Statements;
  };
  // Expected statements carry neither their terminator nor the line break after it, while line
  // breaks inside a statement stay. In the last case the two SET TERM lines, in either letter
  // case, yield no statement of their own: between them "exit;" does not cut and "end^" does, and
  // after the second one ";" cuts again.
  const TCase cases[] = {
      {"plain", "create table A (X integer);\ninsert into A values (1);\n",
       {"create table A (X integer)", "insert into A values (1)"}},
      {"multi-line statement", "insert into A\n  values (1);", {"insert into A\n  values (1)"}},
      {"comments and blanks between statements", "-- note\n\ninsert into A values (1);\n  -- x\n",
       {"insert into A values (1)"}},
      {"CR LF lines", "insert into A values (1);\r\ninsert into A values (2);\r\n",
       {"insert into A values (1)", "insert into A values (2)"}},
      {"last statement without terminator", "insert into A values (1);\ninsert into A values (2)",
       {"insert into A values (1)", "insert into A values (2)"}},
      {"semicolon inside a line is not an end", "insert into A values (';');",
       {"insert into A values (';')"}},
      {"procedure body between SET TERM lines",
       "SET TERM ^ ;\ncreate procedure P as\nbegin\n  exit;\nend^\nset term ; ^\nselect 1 from rdb$database;",
       {"create procedure P as\nbegin\n  exit;\nend", "select 1 from rdb$database"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // Comparing the whole lists checks number, order and text at once, so a stray empty statement
    // from a blank or comment line would fail too.
    EXPECT_EQ(SplitSqlScript(c.Script), c.Statements);
  }
}

// Of the three statements the second names a table that does not exist. The first must have taken
// effect, the error must carry both the server's reason and the statement's own text, and the
// third must not run.
TEST(ExecScript, NamesTheStatementThatFailed) {
  TTempDir dir;
  CreateFbDatabase(dir.File("s.fdb"));
  auto db = OpenTestConnection(dir.File("s.fdb"));
  try {
    ExecScript(*db, "create table A (X integer);\ninsert into B values (1);\ninsert into A values (1);");
    // FAIL leaves the test at once, so the count at the end is reached after the expected
    // exception and not after a script that ran through.
    FAIL() << "script with an error ran through";
  } catch (const EDatabaseError &e) {
    EXPECT_TRUE(e.Message().contains("Table unknown")) << e.Message().toStdString();
    EXPECT_TRUE(e.Message().contains("insert into B values (1)")) << e.Message().toStdString();
  }
  // The query itself needs table A, so it also shows that the create before the failure was kept.
  // A count of 1 would mean the script went on to its third statement.
  EXPECT_EQ(db->Execute("select count(*) from A").Rows[0][0].toInt(), 0) << "stops at the failure";
}

class CateringFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // The file has to exist before the connection is opened on it. The default file name is used
    // here, so a test that wants another database in the same folder must pass a name.
    Path = FreshDatabase(Dir.Path());
    Db = OpenTestConnection(Path);
  }
  // No row, a null and a real zero all give 0 here, because value(0) falls back to an empty row or
  // value and toInt turns that into 0. A statement the database refuses still throws, so a missing
  // table is not mistaken for an empty one.
  int Count(const QString &sql) { return Db->Execute(sql).Rows.value(0).value(0).toInt(); }
  // Members are destroyed in reverse order: the connection goes first and the folder holding its
  // file last. Keep Dir above Db.
  TTempDir Dir;
  QString Path;
  std::unique_ptr<TFbConnection> Db;
};

TEST_F(CateringFixture, FreshDatabasesAreIndependentCopies) {
  Db->Execute("insert into ETABLISSEMENT values (1, '0751234A', 'Collège')");
  // Made after the insert above, so the 0 expected from it shows that a fresh database does not
  // take over rows written to an earlier one.
  QString other = FreshDatabase(Dir.Path(), "other.fdb");
  auto otherDb = OpenTestConnection(other);
  EXPECT_EQ(Count("select count(*) from ETABLISSEMENT"), 1);
  EXPECT_EQ(otherDb->Execute("select count(*) from ETABLISSEMENT").Rows[0][0].toInt(), 0);
}

TEST_F(CateringFixture, HoldsThePlatformReferenceRows) {
  EXPECT_EQ(Count("select count(*) from PARAMETRES_GENERAUX"), 1);
  // Five codes are listed and 5 rows expected. Other codes in the table do not disturb the check,
  // as the query leaves them out.
  EXPECT_EQ(Count("select count(*) from TELV_TYPE_JUST_QF where CODE in "
                  "('SAN_JUS', 'ATT_JUS', 'CAF_ARS', 'CAF_AP_QF', 'REG_ARS')"),
            5);
  EXPECT_EQ(Count("select count(*) from TELV_REGIME_ELEVE where ELEVES_QF = 0 and CODE in "
                  "('8_INT_HEB', '9_INTH_HEB', '10_INT_AUT')"),
            3);
  // Asks for at least one such row, so the reference list may grow without breaking the test.
  EXPECT_GT(Count("select count(*) from TELV_REGIME_ELEVE where ELEVES_QF = 1"), 0);
  EXPECT_GT(Count("select count(*) from TELV_STATUT"), 0);
  // Labels are stored as Windows-1252 bytes: É is one byte.
  TFbRow row = Db->Execute("select LIBELLE, octet_length(LIBELLE) from TELV_STATUT where STATUT = 'ETUDIANT'").Rows.value(0);
  EXPECT_EQ(row.value(0).toString(), "Étudiant");
  // Eight letters in eight bytes. In UTF-8 the É would take two bytes and the length would be 9.
  EXPECT_EQ(row.value(1).toInt(), 8);
  // These tables must exist and be empty: a missing one throws from Count instead of giving 0.
  // Tests that count rows in them can therefore expect just what they inserted.
  for (const char *sql : {"select count(*) from INDIVIDU", "select count(*) from PASSAGE",
                          "select count(*) from TELV_FTP_CONFIG", "select count(*) from PARAMS"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(Count(sql), 0);
  }
}

TEST_F(CateringFixture, LeavesTheProgramsOwnObjectsToTheProgram) {
  // The program works under the product's ordinary account too.
  auto client = OpenTestConnection(Path, "CLIENT", "any");
  // Must run before the loop further down, which adds these very tables and columns. If the
  // fixture's schema already held one of them, the program's own create or alter statement would
  // fail on it.
  for (const char *sql : {"select * from TELV_TRANSFERT_FTP", "select * from TELV_REC_REPASRES",
                          "select TELV_NUM_ORDRE_REPAS from PARAMETRES_GENERAUX",
                          "select hbz from TELV_FTP_CONFIG", "select notactif from TELV_FTP_CONFIG",
                          "select RemoteDirRepasConv from TELV_FTP_CONFIG"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(client->Execute(sql), EDatabaseError);
  }
  // As the product's installer grants them, the ordinary account uses the product's objects
  // but may not change the schema; the program's own statements that add its objects work
  // under the administrator's account.
  for (const char *sql : {
           "alter table TELV_FTP_CONFIG add hbz t_bool", "alter table TELV_FTP_CONFIG add notactif t_bool",
           "alter table TELV_FTP_CONFIG add RemoteDirRepasConv varchar(250) ",
           "alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_REPAS integer",
           "create table TELV_TRANSFERT_FTP  (id integer not null,  date_heure timestamp not null,  "
           "repas t_bool, n_repas integer,  filename varchar(200),  etabID integer, erreur "
           "varchar(1000), CONSTRAINT PK_TELV_TRANSFERT_FTP PRIMARY KEY (ID))",
           "create GENERATOR TELV_TRANSFERT_FTP",
           "create table TELV_REC_REPASRES(CODE_UAI varchar(20) not null, REGIME varchar(20) not "
           "null, DATE_JOUR DATE not null,TRANCHE_QF varchar(20) not null,NB_REPAS_RES integer, "
           "NB_REPAS_PRIS integer,NB_REPAS_PRIS_NON_RES integer)"}) {
    SCOPED_TRACE(sql);
    // The ordinary account tries first. The other way round, its attempt would fail merely because
    // the object already exists, and the check would say nothing about its rights.
    EXPECT_THROW(client->Execute(sql), EDatabaseError);
    EXPECT_NO_THROW(Db->Execute(sql));
  }
  // The single parameter row has null in the column just added, null + 1 is null, and Count reads
  // that as 0.
  EXPECT_EQ(Count("select TELV_NUM_ORDRE_REPAS + 1 as N  from PARAMETRES_GENERAUX"), 0) << "empty column: null";
  // gen_id adds its step and returns the new value, so the first call gives 1. The generator has
  // the same name as a table created in the same loop, which Firebird allows.
  EXPECT_EQ(Count("select gen_id(TELV_TRANSFERT_FTP,1) from rdb$database"), 1);
  // With no column list the seven values go by position, so they depend on the column order of the
  // create statement above.
  EXPECT_NO_THROW(Db->Execute("insert into TELV_REC_REPASRES values ('0751234A', '1_DP_4J', "
                              "'2024-05-13', 'A', 1, 0, 0)"));
  EXPECT_EQ(client->Execute("select gen_id(TELV_INDIVIDU,1) from rdb$database").Rows[0][0].toInt(), 1);
  // Checks the column and the right to update it. It passes however many rows DIVISION holds, none
  // included.
  EXPECT_NO_THROW(client->Execute("update DIVISION d set d.TELV_STATUT = 'LYCEEN' where 1 = 1"));
  EXPECT_NO_THROW(client->Execute("select * from TELV_GET_LAST_TRANCHE_ID(1, 2024)"));
}

// The latest record is the one with the highest TRIMESTRE within the person's year, and the
// highest ID where that is equal.
TEST_F(CateringFixture, LastTrancheProcedureGivesTheLatestRecordOfTheYear) {
  // For person 1 in 2024 the IDs and the TRIMESTRE values run differently: ID 9 has 3 and ID 11
  // has 2, so picking the highest ID would wrongly give 11. Person 2 has two rows with TRIMESTRE
  // 1, and 14 wins over 13.
  ExecScript(*Db, R"(
    insert into TELV_INDIVIDU (ID, INDIVIDU, ANNEE, TRIMESTRE) values (10, 1, 2024, 1);
    insert into TELV_INDIVIDU (ID, INDIVIDU, ANNEE, TRIMESTRE) values (11, 1, 2024, 2);
    insert into TELV_INDIVIDU (ID, INDIVIDU, ANNEE, TRIMESTRE) values (9, 1, 2024, 3);
    insert into TELV_INDIVIDU (ID, INDIVIDU, ANNEE, TRIMESTRE) values (12, 1, 2025, 1);
    insert into TELV_INDIVIDU (ID, INDIVIDU, ANNEE, TRIMESTRE) values (13, 2, 2024, 1);
    insert into TELV_INDIVIDU (ID, INDIVIDU, ANNEE, TRIMESTRE) values (14, 2, 2024, 1);
  )");
  struct TCase {
    int Individu, Annee;
    QVariant TelvId;  // null: no row
  };
  // The last two cases have no record, one for the year and one for the person. They expect no row
  // at all, not a row with a null ID.
  const TCase cases[] = {{1, 2024, 9}, {1, 2025, 12}, {2, 2024, 14}, {1, 2023, QVariant()}, {3, 2024, QVariant()}};
  for (const TCase &c : cases) {
    SCOPED_TRACE(QString("%1/%2").arg(c.Individu).arg(c.Annee).toStdString());
    // The statement the pupils file uses.
    TFbResult r = Db->Execute(QString("select oi.* from TELV_GET_LAST_TRANCHE_ID(%1,%2) og   join "
                                      "TELV_INDIVIDU oi on oi.ID = og.TELV_ID")
                                  .arg(c.Individu)
                                  .arg(c.Annee));
    if (c.TelvId.isNull()) {
      EXPECT_TRUE(r.Rows.isEmpty());
    } else {
      // ASSERT rather than EXPECT, since the next line reads the first row and must not be reached
      // without one.
      ASSERT_EQ(r.Rows.size(), 1);
      EXPECT_EQ(r.Rows[0][0].toInt(), c.TelvId.toInt());
    }
  }
}

// Every catering column that the program's statements name exists in the fixture (the
// builders' own tests check what the statements compute).
TEST_F(CateringFixture, NamesEveryColumnTheProgramReads) {
  // The database resolves the names when it prepares a statement, so a missing table or column
  // throws even where the tables are empty. USER is in quotes because it is a reserved word in
  // Firebird.
  const char *statements[] = {
      "select i.ID, i.MATRICULE, i.nom, i.prenom, i.statut, i.etablissement, i.regime, i.division, "
      "i.QUOTIENT_FAMILIAL, i.TELV_ANNEE from INDIVIDU i",
      "select r.id, r.designation, r.REGIME_TELV from REGIME r",
      "select d.id, d.designation, d.TELV_STATUT from division d",
      "select t.REGIME, t.USE_QUOTIENT_FAMILIAL, t.ANNEE, t.FORFAIT_TICKET from TARIF t",
      "select e.id, e.numero, e.designation from ETABLISSEMENT e",
      "select qf.id, qf.designation, qf.annee from QUOTIENT_FAMILIAL qf",
      "select anneecourante, trimestrecourant from parametres_generaux",
      "select section, designation, valeur from PARAMS",
      "select ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR, "
      "NOM_USER, PRENOM_USER from TELV_INDIVIDU",
      "select gen_id(TELV_INDIVIDU,1) from rdb$database",
      "select p.id, p.individu, p.JOUR, p.heure, p.service, p.IDREPAS, p.refus, p.forced, "
      "p.TYPEBADGE, p.TYPE_PASSAGE, p.quotient_familial, p.regime, p.reservation, "
      "p.date_repas_resa from PASSAGE p",
      "select code, libelle, ELEVES_QF from TELV_REGIME_ELEVE",
      "select * from TELV_TYPE_JUST_QF",
      "select STATUT as ID, STATUT as designation from TELV_STATUT",
      "select UAIETAB, host, \"USER\", pass, port, RemoteDirRepas, RemoteDirEleves, SFTP, "
      "RemoteDirRepasRes, RemoteDirPassBorne from TELV_FTP_CONFIG",
      "select  cast(jour as date) as DATE_JOUR, COUNT(p.id) from passage p where "
      "cast(heure as TIME) BETWEEN '10:00:00' and '10:04:59' group by jour",
  };
  for (const char *sql : statements) {
    SCOPED_TRACE(sql);
    EXPECT_NO_THROW(Db->Execute(sql));
  }
  // The program writes values into these.
  EXPECT_NO_THROW(Db->Execute("Insert into PARAMS values ('TELV','AncienneMethodeRegimeIndiv','1')"));
  // Names just two columns, so the rest of the table has to accept being left out.
  EXPECT_NO_THROW(Db->Execute("insert into TELV_FTP_CONFIG (UAIETAB, SFTP) values ('0751234A', 1)"));
  // The table starts empty in a fresh database, so the 1 is the row inserted above.
  EXPECT_EQ(Count("select count(*) from TELV_FTP_CONFIG"), 1);
}

} // namespace
