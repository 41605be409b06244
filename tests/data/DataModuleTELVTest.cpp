// The platform's reference data on real embedded catering databases: what the creation loads
// and how it survives missing objects, tranche names, and the first quarterly records given
// to pupils that have none for the current school year.
#include "data/DataModuleTELVU.h"
#include "support/RecordedMessages.h"
#include "settings/CalvoroCSv2Ini.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"

#include <QElapsedTimer>
#include <QMap>
#include <QSet>
#include <gtest/gtest.h>
#include <chrono>
#include <future>
#include <memory>
#include <utility>

namespace {

// Settings whose debug flag is on, registered as the program's settings for the object's life.
class TDebugSettings {
public:
  TDebugSettings() {
    FDir.Write("CalvoroCSv2.ini", "[General]\r\nBaseName=/data/d.gdb\r\ndebug=1\r\n");
    FSettings = std::make_unique<TCalvoroCSv2Ini>(FDir.Path());
    FSettings->SetNoSaveOnDestroy(true);
    AppSettings = FSettings.get();
  }
  ~TDebugSettings() { AppSettings = nullptr; }

private:
  TIsolatedRegistry FRegistry;
  TTempDir FDir;
  std::unique_ptr<TCalvoroCSv2Ini> FSettings;
};

// Tranches of the current year (2024) and of the year before; the product is in quarter 2.
const char *const Tranches = R"(
update PARAMETRES_GENERAUX set ANNEECOURANTE = 2024, TRIMESTRECOURANT = 2;
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (3, 'TRANCHE_C', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (1, 'TRANCHE_A', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (10, 'Hors quotient', 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (12, 'TRANCHE_B', 2023);
)";

// Individuals: with and without records, active or not, every kind of tranche.
const char *const Pupils = R"(
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (1, 'Trois', 1, 3);
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (2, 'Vide', 1, null);
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (3, 'Zero', 1, 0);
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (4, 'Dix', 1, 10);
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (5, 'Autre trimestre', 1, 3);
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (6, 'Autre annee', 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (7, 'Parti', 0, 3);
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (8, 'Suspendu', 2, 3);
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (9, 'Sans statut', null, 3);
insert into INDIVIDU (ID, NOM, STATUT, QUOTIENT_FAMILIAL) values (11, 'Dernier', 1, 1);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF) values (1, 5, 3, 2024, 4, 'CAF_ARS');
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF) values (2, 6, 12, 2023, 2, 'CAF_ARS');
set generator TELV_INDIVIDU to 100;
)";

struct TRecord {
  int QuotientFamilialId;
  QString TypeJustQf;
  bool operator==(const TRecord &o) const = default;
};

// The records each individual is expected to receive.
const QMap<int, TRecord> ExpectedNew = {
    {1, {3, "ATT_JUS"}}, {2, {0, "SAN_JUS"}}, {3, {0, "SAN_JUS"}},
    {4, {10, "SAN_JUS"}}, {6, {1, "ATT_JUS"}}, {11, {1, "ATT_JUS"}},
};

class DataModuleTELVDb : public ::testing::Test {
protected:
  void SetUp() override {
    Db = OpenTestConnection(FreshDatabase(Dir.Path()));
    ExecScript(*Db, Tranches);
    SetCurrentConnection(Db.get());
    FreeDataModuleTELV();
  }
  void TearDown() override {
    FreeDataModuleTELV();
    SetCurrentConnection(nullptr);
  }
  int Count(const QString &sql) { return Db->Execute(sql).Rows.value(0).value(0).toInt(); }
  // Records of the current year made by the module (id above 100), by individual.
  static QMap<int, TRecord> NewRecords(TFbConnection &db) {
    QMap<int, TRecord> records;
    const TFbResult r = db.Execute("select INDIVIDU, QUOTIENT_FAMILIAL_ID, TYPE_JUST_QF from TELV_INDIVIDU "
                                    "where ID > 100 order by INDIVIDU");
    for (const TFbRow &row : r.Rows) {
      EXPECT_FALSE(records.contains(row[0].toInt())) << "two records for " << row[0].toInt();
      records.insert(row[0].toInt(), {row[1].toInt(), row[2].toString()});
    }
    return records;
  }

  TTempDir Dir;
  std::unique_ptr<TFbConnection> Db;
  TRecordedMessages Messages;
};

TEST_F(DataModuleTELVDb, CreationLoadsYearQuarterListsAndCurrentTranches) {
  EXPECT_EQ(DataModuleTELV(), nullptr);
  TDataModuleTELV &dm = RequireDataModuleTELV();
  EXPECT_EQ(&RequireDataModuleTELV(), &dm);
  EXPECT_EQ(DataModuleTELV(), &dm);

  EXPECT_EQ(dm.AnneeCourante(), 2024);
  EXPECT_EQ(dm.TrimestreCourant(), 2);
  EXPECT_EQ(dm.TELV_TYPE_JUST_QF_CDS.RecordCount(), 5);
  EXPECT_EQ(dm.TELV_REGIME_ELEVE_CDS.RecordCount(), 10);
  EXPECT_EQ(dm.TELV_STATUT_CDS.RecordCount(), 4);
  EXPECT_EQ(dm.TELV_REGIME_ELEVE_CDS.FieldByName("LIBELLE").AsString(), "Commensal");
  EXPECT_TRUE(Messages.Texts.isEmpty());

  struct TCase {
    int Id;
    const char *Designation;
  };
  const TCase cases[] = {
      {3, "TRANCHE_C"},
      {1, "TRANCHE_A"},
      {10, "Hors quotient"},
      {12, "Tranche non existante 12"},  // a tranche of the year before
      {0, "Tranche non existante 0"},
      {-4, "Tranche non existante -4"},
  };
  for (const TCase &c : cases) EXPECT_EQ(dm.TrancheDesignation(c.Id), c.Designation) << c.Id;

  // Read once: a later change of school year in the product is not seen.
  Db->Execute("update PARAMETRES_GENERAUX set ANNEECOURANTE = 2025, TRIMESTRECOURANT = 1");
  Db->Execute("insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (20, 'TRANCHE_D', 2024)");
  EXPECT_EQ(RequireDataModuleTELV().AnneeCourante(), 2024);
  EXPECT_EQ(RequireDataModuleTELV().TrimestreCourant(), 2);
  EXPECT_EQ(dm.TrancheDesignation(20), "Tranche non existante 20");
}

// Objects of the catering database that may be missing, and how far the creation goes.
TEST_F(DataModuleTELVDb, CreationWithMissingObjects) {
  struct TCase {
    const char *Name;
    const char *Script;
    bool TypeJust, RegimeEleve, Statut, Tranches;
    int Annee, Trimestre;
    const char *MessagePart;  // shown in debug mode; nullptr: nothing shown
  };
  const TCase cases[] = {
      {"no TELV_STATUT", "drop table TELV_STATUT;", true, true, false, true, 2024, 2, nullptr},
      {"no TELV_TYPE_JUST_QF", "drop table TELV_TYPE_JUST_QF;", false, false, false, true, 2024, 2, nullptr},
      {"no QUOTIENT_FAMILIAL", "drop table QUOTIENT_FAMILIAL;", true, true, true, false, 0, 0, "QUOTIENT_FAMILIAL"},
      {"no quarter column", "alter table PARAMETRES_GENERAUX drop TRIMESTRECOURANT;", true, true, true, true, 2024, 0,
       "TRIMESTRECOURANT"},
      {"no general parameters", "drop table PARAMETRES_GENERAUX;", true, true, true, false, 0, 0,
       "PARAMETRES_GENERAUX"},
  };
  for (const bool debug : {false, true}) {
    for (const TCase &c : cases) {
      SCOPED_TRACE(std::string(c.Name) + (debug ? " (debug)" : ""));
      TTempDir dir;
      auto db = OpenTestConnection(FreshDatabase(dir.Path()));
      ExecScript(*db, Tranches);
      ExecScript(*db, c.Script);
      SetCurrentConnection(db.get());
      Messages.Texts.clear();
      std::unique_ptr<TDebugSettings> settings;
      if (debug) settings = std::make_unique<TDebugSettings>();

      TDataModuleTELV dm;
      EXPECT_EQ(dm.TELV_TYPE_JUST_QF_CDS.Active(), c.TypeJust);
      EXPECT_EQ(dm.TELV_REGIME_ELEVE_CDS.Active(), c.RegimeEleve);
      EXPECT_EQ(dm.TELV_STATUT_CDS.Active(), c.Statut);
      EXPECT_EQ(dm.QuotientFamilialCDS.Active(), c.Tranches);
      EXPECT_EQ(dm.AnneeCourante(), c.Annee);
      EXPECT_EQ(dm.TrimestreCourant(), c.Trimestre);
      EXPECT_EQ(dm.TrancheDesignation(3), c.Tranches ? "TRANCHE_C" : "Tranche non existante 3");
      if (debug && c.MessagePart) {
        ASSERT_EQ(Messages.Texts.size(), 1);
        EXPECT_TRUE(Messages.Texts[0].contains(c.MessagePart)) << Messages.Texts[0].toStdString();
      } else {
        EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join("\n").toStdString();
      }
      SetCurrentConnection(Db.get());
    }
  }
}

TEST_F(DataModuleTELVDb, MissingRecordsOfTheCurrentYearAreCreatedOnce) {
  ExecScript(*Db, Pupils);
  TDataModuleTELV &dm = RequireDataModuleTELV();
  dm.CreateMissingIndividus("Lefèvre", "Hélène");

  EXPECT_EQ(NewRecords(*Db), ExpectedNew);
  // Generator values, current year and quarter, author names as Windows-1252 bytes.
  const TFbResult r = Db->Execute("select ID, ANNEE, TRIMESTRE, NOM_USER, PRENOM_USER, octet_length(NOM_USER), "
                                  "octet_length(PRENOM_USER) from TELV_INDIVIDU where ID > 100");
  QSet<int> ids;
  for (const TFbRow &row : r.Rows) {
    ids << row[0].toInt();
    EXPECT_EQ(row[1].toInt(), 2024);
    EXPECT_EQ(row[2].toInt(), 2);
    EXPECT_EQ(row[3].toString(), "Lefèvre");
    EXPECT_EQ(row[4].toString(), "Hélène");
    EXPECT_EQ(row[5].toInt(), 7);
    EXPECT_EQ(row[6].toInt(), 6);
  }
  EXPECT_EQ(ids, (QSet<int>{101, 102, 103, 104, 105, 106}));
  EXPECT_EQ(Count("select gen_id(TELV_INDIVIDU, 0) from rdb$database"), 106);
  // The records that were there are untouched.
  EXPECT_EQ(Count("select count(*) from TELV_INDIVIDU where ID <= 100"), 2);
  EXPECT_EQ(Count("select count(*) from TELV_INDIVIDU where ID = 1 and INDIVIDU = 5 and TRIMESTRE = 4"), 1);

  // Everyone has a record now: no generator value drawn, nothing written.
  dm.CreateMissingIndividus("Autre", "Auteur");
  EXPECT_EQ(Count("select count(*) from TELV_INDIVIDU"), 8);
  EXPECT_EQ(Count("select gen_id(TELV_INDIVIDU, 0) from rdb$database"), 106);
  EXPECT_TRUE(Messages.Texts.isEmpty());
}

// The product gives a pupil its record of the year while the module gathers who lacks one
// (committed between the module's reads): the pupil keeps the product's record alone, with
// no second record of the module's beside it.
TEST_F(DataModuleTELVDb, ARecordTheProductCommitsWhileTheListIsReadIsNotDoubled) {
  ExecScript(*Db, Pupils);
  TDataModuleTELV &dm = RequireDataModuleTELV();
  auto product = OpenTestConnection(Db->Param("Database"));
  bool written = false;
  // After the first of the module's two reads, whichever comes first.
  auto between = [&](THBZClientDataSet &) {
    if (std::exchange(written, true)) return;
    product->Execute("insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF) "
                     "values (50, 11, 1, 2024, 2, 'CAF_ARS')");
  };
  dm.CDS.AfterOpen = between;
  dm.CDS2.AfterOpen = between;
  dm.CreateMissingIndividus("Lefèvre", "Hélène");
  ASSERT_TRUE(written);

  EXPECT_EQ(Count("select count(*) from TELV_INDIVIDU where INDIVIDU = 11"), 1);
  EXPECT_EQ(Count("select ID from TELV_INDIVIDU where INDIVIDU = 11"), 50);
  QMap<int, TRecord> others = ExpectedNew;
  others.remove(11);
  EXPECT_EQ(NewRecords(*Db), others);
}

// A failure anywhere in the batch leaves no record of it, nor anything its triggers did; the
// next call makes the whole batch.
TEST_F(DataModuleTELVDb, FailedBatchWritesNothing) {
  struct TCase {
    const char *Name;
    const char *Break;
    const char *Mend;
  };
  const TCase cases[] = {
      // The last individual's insert is refused after the others were sent.
      {"refused insert", "alter table TELV_INDIVIDU add constraint CK_TEST check (INDIVIDU <> 11);",
       "alter table TELV_INDIVIDU drop constraint CK_TEST;"},
      // The second generator value no longer fits the key: the first record is only posted.
      {"generator past the key's range", "set generator TELV_INDIVIDU to 2147483646;",
       "set generator TELV_INDIVIDU to 100;"},
      {"no generator", "drop generator TELV_INDIVIDU;",
       "create generator TELV_INDIVIDU;\nset generator TELV_INDIVIDU to 100;"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    auto db = OpenTestConnection(FreshDatabase(dir.Path()));
    ExecScript(*db, Tranches);
    ExecScript(*db, Pupils);
    // Counts the inserts and deletes that reached the table.
    ExecScript(*db, "create table TRIGGERED (ID integer, WHAT varchar(6));\n"
                    "SET TERM ^ ;\n"
                    "create trigger TELV_INDIVIDU_INS for TELV_INDIVIDU after insert as\n"
                    "begin insert into TRIGGERED values (new.ID, 'insert'); end^\n"
                    "create trigger TELV_INDIVIDU_DEL for TELV_INDIVIDU after delete as\n"
                    "begin insert into TRIGGERED values (old.ID, 'delete'); end^\n"
                    "SET TERM ; ^\n");
    ExecScript(*db, c.Break);
    SetCurrentConnection(db.get());
    TDataModuleTELV dm;

    EXPECT_THROW(dm.CreateMissingIndividus("Lefèvre", "Hélène"), ETelvError);
    EXPECT_FALSE(db->InTransaction());
    EXPECT_EQ(db->Execute("select count(*) from TRIGGERED").Rows[0][0].toInt(), 0)
        << "no insert stays, and none is taken back by a delete";
    EXPECT_EQ(db->Execute("select count(*) from TELV_INDIVIDU").Rows[0][0].toInt(), 2);
    EXPECT_FALSE(dm.TELV_TRANCHE_CDS.Active()) << "the posted records are dropped";

    ExecScript(*db, c.Mend);
    dm.CreateMissingIndividus("Lefèvre", "Hélène");
    EXPECT_EQ(NewRecords(*db), ExpectedNew);
    EXPECT_EQ(db->Execute("select count(*) from TRIGGERED where WHAT = 'insert'").Rows[0][0].toInt(), 6);
    EXPECT_EQ(db->Execute("select count(*) from TRIGGERED where WHAT = 'delete'").Rows[0][0].toInt(), 0);
    SetCurrentConnection(Db.get());
  }
}

// Another attachment is inserting, without committing yet, the key that the batch's third
// record draws: the batch waits for it at most the lock timeout, then ends with the engine's
// error and writes nothing, instead of hanging the run.
TEST_F(DataModuleTELVDb, ABatchMeetingAKeyLockedElsewhereEndsAfterTheLockWaitAndWritesNothing) {
  ExecScript(*Db, Pupils);
  Db->SetParam("LockTimeout", "2");
  TDataModuleTELV dm;
  auto other = OpenTestConnection(Db->Param("Database"));
  TFbTransaction holder(*other);
  other->Execute("insert into TELV_INDIVIDU (ID, INDIVIDU, ANNEE, TRIMESTRE, TYPE_JUST_QF) "
                 "values (103, 99, 2023, 1, 'CAF_ARS')");
  QElapsedTimer timer;
  timer.start();
  auto batch = std::async(std::launch::async, [&]() -> QString {
    try {
      dm.CreateMissingIndividus("Lefèvre", "Hélène");
      return QStringLiteral("<written>");
    } catch (const EDatabaseError &e) {
      return e.Message();
    }
  });
  if (batch.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the batch still waits for the key";
    holder.Rollback();  // frees it, so that the test ends
  }
  const QString message = batch.get();
  EXPECT_GE(timer.elapsed(), 900) << "it waited for the other attachment first";
  EXPECT_TRUE(message.contains("\"ID\" = 103")) << message.toStdString();
  holder.Rollback();
  EXPECT_EQ(Count("select count(*) from TELV_INDIVIDU"), 2);
  EXPECT_FALSE(Db->InTransaction());
}

// The year and the quarter stamp every record: when either is unknown after the creation
// and a record has to be made, nothing is written rather than records of year or quarter 0,
// and the error names the value; when every active pupil already has a record of the year,
// the unknown values stop nothing.
TEST_F(DataModuleTELVDb, AnUnknownYearOrQuarterStopsOnlyWhenARecordIsToBeMade) {
  // Every active individual of Pupils without a record of 2024 given one.
  const char *const AllRecorded =
      "insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF) "
      "select 50 + i.ID, i.ID, 3, 2024, 1, 'CAF_ARS' from INDIVIDU i where i.STATUT = 1 and i.ID <> 5;";
  const QString tail = " élève(s) sans fiche TELV_INDIVIDU de l'année, aucune fiche créée, fichiers élèves non créés";
  struct TCase {
    const char *Name;
    const char *Script;
    bool AllHaveRecords;
    QString Message;  // the start of the error; empty: no error
  };
  const TCase cases[] = {
      {"quarter column missing", "alter table PARAMETRES_GENERAUX drop TRIMESTRECOURANT;", false,
       "ERREUR : trimestre courant inconnu (TRIMESTRECOURANT de PARAMETRES_GENERAUX) : 6" + tail + " ("},
      {"quarter empty", "update PARAMETRES_GENERAUX set TRIMESTRECOURANT = null;", false,
       "ERREUR : trimestre courant inconnu (TRIMESTRECOURANT de PARAMETRES_GENERAUX) : 6" + tail},
      {"quarter 0", "update PARAMETRES_GENERAUX set TRIMESTRECOURANT = 0;", false,
       "ERREUR : trimestre courant inconnu (TRIMESTRECOURANT de PARAMETRES_GENERAUX) : 6" + tail},
      // No year: no record is of the current year, every active individual lacks one.
      {"year 0", "update PARAMETRES_GENERAUX set ANNEECOURANTE = 0;", false,
       "ERREUR : année scolaire courante inconnue (ANNEECOURANTE de PARAMETRES_GENERAUX) : 7" + tail},
      {"no general parameters row", "delete from PARAMETRES_GENERAUX;", false,
       "ERREUR : année scolaire courante et trimestre courant inconnus (ANNEECOURANTE et TRIMESTRECOURANT de "
       "PARAMETRES_GENERAUX) : 7" + tail},
      {"quarter column missing, all recorded", "alter table PARAMETRES_GENERAUX drop TRIMESTRECOURANT;", true, ""},
      {"quarter empty, all recorded", "update PARAMETRES_GENERAUX set TRIMESTRECOURANT = null;", true, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    auto db = OpenTestConnection(FreshDatabase(dir.Path()));
    ExecScript(*db, Tranches);
    ExecScript(*db, Pupils);
    if (c.AllHaveRecords) ExecScript(*db, AllRecorded);
    ExecScript(*db, c.Script);
    const int before = db->Execute("select count(*) from TELV_INDIVIDU").Rows[0][0].toInt();
    SetCurrentConnection(db.get());
    TDataModuleTELV dm;
    try {
      dm.CreateMissingIndividus("Lefèvre", "Hélène");
      EXPECT_TRUE(c.Message.isEmpty()) << "records were made without a year and a quarter";
    } catch (const ETelvError &e) {
      EXPECT_FALSE(c.Message.isEmpty()) << e.Message().toStdString();
      EXPECT_TRUE(e.Message().startsWith(c.Message)) << e.Message().toStdString();
      EXPECT_FALSE(e.Message().contains('\n')) << "one log line";
    }
    EXPECT_EQ(db->Execute("select count(*) from TELV_INDIVIDU").Rows[0][0].toInt(), before);
    EXPECT_EQ(db->Execute("select gen_id(TELV_INDIVIDU, 0) from rdb$database").Rows[0][0].toInt(), 100)
        << "no generator value drawn";
    EXPECT_FALSE(db->InTransaction());
    SetCurrentConnection(Db.get());
  }
}

TEST_F(DataModuleTELVDb, ClosingTheIndividualsListDropsItsFilter) {
  TDataModuleTELV dm;
  dm.CDS.OpenSQL("select id from INDIVIDU");
  dm.CDS.SetFilter("ID = 1");
  dm.CDS.SetFiltered(true);
  dm.CDS.Close();
  EXPECT_EQ(dm.CDS.Filter(), "");
  EXPECT_FALSE(dm.CDS.Filtered());
}

} // namespace
