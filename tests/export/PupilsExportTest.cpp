// The pupils run on an embedded catering database: who is listed and how, the computed
// columns, the order, both layouts, next school year, the checks that come first, the
// database preparation, the history rows and the counter.
#include "export/ExportTestSupport.h"

#include "transfer/DataModuleFTPU.h"
#include "transfer/TransfertHistory.h"

#include <utility>

namespace {

// Classes with and without a status; a ticket tariff for régime 2 besides its flat rate.
const char *const Classes = R"(
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (1, '3A', 'COLLEGIEN');
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (2, '3B', '');
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (3, '3C', null);
insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (4, 'TEMPO 1', null);
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (7, 'Ticket QF', 2, 2024, 1, 2);
)";

// Pupils of establishment 1, each showing one rule; their records of 2024 (quarter 2 is the
// current one) and of 2025.
const char *const Pupils = R"(
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (1, 'M001', 'Dupont', 'Émile', 1, 1, 1, 1, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (2, 'M002', 'Martin', null, 1, 1, 2, 1, 2);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL, TELV_ANNEE) values (3, 'M003', 'Œuvre‰ de la cantine municipale – Saint-Étienne-du-Rouvray', 'Zoé', 1, 1, 1, 1, 3, 2025);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL, TELV_ANNEE) values (4, 'M004', 'Bernard', 'Luc', 1, 1, 1, 1, null, 2025);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (5, 'M005', 'Petit', 'Ana', 1, 1, 1, 2, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (6, 'M006', 'Roux', 'Léa', 1, 1, 1, 3, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (7, 'M007', 'Temp', 'Tom', 1, 1, 1, 4, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (8, 'M008', 'Parti', 'Max', 0, 1, 1, 1, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (9, 'M009', 'Commensal', 'Jo', 1, 1, 4, 1, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (10, 'M010', 'Rond', 'Paul', 1, 1, 1, 1, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (12, 'M012', 'Vidal', 'A', 1, 1, 1, 1, 2);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (13, 'M013', 'Vidal', 'B', 1, 1, 1, 1, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (14, 'M014', 'Vidal', 'C', 1, 1, 1, 1, 3);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (15, 'M015', 'Vidal', 'D', 1, 1, 1, 1, 1);
insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) values (16, 'M016', 'Vidal', 'E', 1, 1, 1, 1, 7);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR) values (1, 1, 2, 2024, 1, 'REG_ARS', 12.345);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR) values (2, 1, 1, 2024, 2, 'CAF_ARS', 0);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR) values (3, 2, 2, 2024, 2, 'CAF_AP_QF', 523.456);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR) values (4, 10, 3, 2024, 2, 'CAF_ARS', 2.675);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR) values (5, 12, 2, 2024, 2, 'CAF_AP_QF', 0.125);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR) values (6, 13, 1, 2024, 2, 'CAF_ARS', 12.345);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR) values (7, 14, 3, 2024, 2, 'ATT_JUS', 1.115);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR) values (8, 15, 1, 2024, 2, 'SAN_JUS', 0);
insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR) values (9, 1, 3, 2025, 1, 'CAF_ARS', 99.999);
set generator TELV_INDIVIDU to 100;
)";

// The thirteen columns, in order. The tests compare them byte for byte with the first line of the
// file, so a change of spelling or order here must match the export exactly. Counted from 0, the
// justification, the value and the tranche are at 7, 8 and 9, which is where
// ManyPupilsWithSeveralRecordsEachGetTheirLatest cuts with mid(7, 3).
const char *const Header =
    "CODE_UAI|ANNEE_SCOLAIRE|ID_ELEVE|NOM_ELEVE|PRENOM_ELEVE|NOM_UTILISATEUR|PRENOM_UTILSATEUR|TYPE_JUSTIFICATIF|"
    "VALEUR_QF|TRANCHE_QF|REGIME|STATUT_ELEVE|CLASSE_ELEVE";

// Amounts are rounded as the stored double dictates: 12.345 is stored slightly above, so
// it gives 12,35; 1.115 and 2.675 slightly below, giving 1,11 and 2,67; 0.125 is an exact
// half and goes to the even 0,12.
class PupilsExport : public ::testing::Test {
protected:
  // Builds the database from the general script to the particular one, as Pupils names by ID the
  // classes that Classes inserts. Both datasets receive the connection before the history is built
  // on them and opened, and the engine gets a plain pointer to that history, which the fixture
  // goes on owning.
  void SetUp() override {
    env.Exec(MealReference);
    env.Exec(Classes);
    env.Exec(Pupils);
    // Fixes the school year, so that the expected lines don't depend on the day of the test. Eight
    // of the nine records in Pupils are of 2024; the ninth, of 2025, serves the next-year test.
    env.Engine.AnneeCourante = 2024;
    history.SetConnection(env.Connection.get());
    cds.SetConnection(env.Connection.get());
    History = std::make_unique<TTransfertHistory>(history, cds);
    History->OpenTransfertHistory();
    env.Engine.History = History.get();
  }
  // Runs the export and reads back the file of establishment 1 that carries order number 1. The
  // number grows with each run on the same database, so this suits the first run of a test; a
  // second call would make file 2 and still read file 1.
  QByteArray Run() {
    env.Engine.ExportEleves();
    return env.Bytes(env.FilePath(telv_file_eleve, "0751234A", 1));
  }
  QList<QStringList> HistoryRows() { return env.HistoryRows(); }

  // The order of these members matters: they are destroyed from last to first, so the history goes
  // before the two datasets it was built on, and the datasets before the environment that holds
  // their connection.
  TExportEnvironment env;
  THBZClientDataSet history, cds;
  std::unique_ptr<TTransfertHistory> History;
};

// Ten pupils give eleven lines, since M002 gets one for the flat rate of régime 2 and one for its
// ticket tariff. Left out are M005 and M006, whose classes have an empty or null status, M007 of
// class TEMPO 1, M008, who is inactive, and M009 of régime 4. The œ ligature sorts by its code and
// not as an O, so M003 comes after the Vidals.
TEST_F(PupilsExport, ClassicLayoutSortedByName) {
  // The fixture leaves the 2019 layout on, so a test that needs names or matricules in the file
  // has to switch it off before the run.
  env.Engine.Options.Version2019 = false;
  // Some values traced. M001's latest record of 2024 is CAF_ARS with 0 and prints 1, while M015's
  // SAN_JUS with 0 stays 0. M002 has no first name and prints XXX; its 523.456 becomes 523,46.
  // M003's name is cut to 40 characters, ending at "Saint-". M003, M004 and M016 had no record of
  // 2024 before the run, hence their value 0 with ATT_JUS or SAN_JUS.
  EXPECT_EQ(Run(), TExportEnvironment::Expected({
                       Header,
                       "0751234A|2024|M004|Bernard|Luc|HBZ|Systèmes|SAN_JUS|0|TRANCHE_J|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|M001|Dupont|Émile|HBZ|Systèmes|CAF_ARS|1|TRANCHE_A|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|M002|Martin|XXX|HBZ|Systèmes|CAF_AP_QF|523,46|TRANCHE_B|2_DP_5J|COLLEGIEN|3A",
                       "0751234A|2024|M002|Martin|XXX|HBZ|Systèmes|CAF_AP_QF|523,46|TRANCHE_B|TICKET|COLLEGIEN|3A",
                       "0751234A|2024|M010|Rond|Paul|HBZ|Systèmes|CAF_ARS|2,67|TRANCHE_C|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|M012|Vidal|A|HBZ|Systèmes|CAF_AP_QF|0,12|TRANCHE_B|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|M013|Vidal|B|HBZ|Systèmes|CAF_ARS|12,35|TRANCHE_A|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|M014|Vidal|C|HBZ|Systèmes|ATT_JUS|1,11|TRANCHE_C|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|M015|Vidal|D|HBZ|Systèmes|SAN_JUS|0|TRANCHE_A|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|M016|Vidal|E|HBZ|Systèmes|ATT_JUS|0|TRANCHE_Tranche|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|M003|Œuvre‰ de la cantine municipale – Saint-|Zoé|HBZ|Systèmes|ATT_JUS|0|"
                       "TRANCHE_C|1_DP_4J|COLLEGIEN|3A",
                   }));
  const QStringList log = env.LogLines();
  EXPECT_TRUE(log.contains("Fichier créé : " + env.FilePath(telv_file_eleve, "0751234A", 1)));
  // Establishment 2 has no pupil in these scripts. That is told in the log and leaves no file and
  // no history row, so the single row below belongs to establishment 1.
  EXPECT_TRUE(log.contains("Aucun élève pour l'établissement \"Collège Zola\""));
  EXPECT_FALSE(QFile::exists(env.FilePath(telv_file_eleve, "0759999Z", 1)));
  // A pupils file gets its history row even when nothing went wrong. The columns are 0 for pupils
  // (meal files have 1), the file name, the establishment's ID and the error, empty here.
  EXPECT_EQ(HistoryRows(), (QList<QStringList>{{"0", "DOS_ELEVE_0751234A_20240513_1.csv", "1", ""}}));
  EXPECT_EQ(env.Counter(telv_file_eleve).toInt(), 1);
}

// Uses the fixture's default layout. Matricule, pupil's name and first name, and the user's two
// names all become a dot; the other eight columns are the same as in the classic layout. The lines
// follow the pupils' IDs instead of the names: M004, first in the classic file, is fifth here, and
// M003 moves from last to fourth.
TEST_F(PupilsExport, Layout2019HidesIdentitiesAndKeepsTheDatabaseOrder) {
  EXPECT_EQ(Run(), TExportEnvironment::Expected({
                       Header,
                       "0751234A|2024|.|.|.|.|.|CAF_ARS|1|TRANCHE_A|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|CAF_AP_QF|523,46|TRANCHE_B|2_DP_5J|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|CAF_AP_QF|523,46|TRANCHE_B|TICKET|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|ATT_JUS|0|TRANCHE_C|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|SAN_JUS|0|TRANCHE_J|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|CAF_ARS|2,67|TRANCHE_C|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|CAF_AP_QF|0,12|TRANCHE_B|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|CAF_ARS|12,35|TRANCHE_A|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|ATT_JUS|1,11|TRANCHE_C|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|SAN_JUS|0|TRANCHE_A|1_DP_4J|COLLEGIEN|3A",
                       "0751234A|2024|.|.|.|.|.|ATT_JUS|0|TRANCHE_Tranche|1_DP_4J|COLLEGIEN|3A",
                   }));
}

// The year printed becomes 2025 although AnneeCourante stays 2024. M001 is listed for its record
// of 2025, M003 and M004 for their TELV_ANNEE of 2025; an active pupil with neither, such as M002,
// is absent.
TEST_F(PupilsExport, NextSchoolYearListsThePupilsOfItsRecords) {
  env.Engine.Options.AnneeSuivante = true;
  env.Engine.Options.Version2019 = false;
  env.Engine.ExportEleves();
  // M001 shows that the tranche comes from the record and not from the pupil: the record of 2025
  // has tranche 3, printed TRANCHE_C, while the pupil's own is 1. Its value 99.999 rounds to 100,
  // printed without decimals.
  EXPECT_EQ(env.Bytes(env.FilePath(telv_file_eleve, "0751234A", 1)),
            TExportEnvironment::Expected({
                Header,
                "0751234A|2025|M004|Bernard|Luc|HBZ|Systèmes|SAN_JUS|0|TRANCHE_J|1_DP_4J|COLLEGIEN|3A",
                "0751234A|2025|M001|Dupont|Émile|HBZ|Systèmes|CAF_ARS|100|TRANCHE_C|1_DP_4J|COLLEGIEN|3A",
                "0751234A|2025|M003|Œuvre‰ de la cantine municipale – Saint-|Zoé|HBZ|Systèmes|ATT_JUS|0|TRANCHE_C|"
                "1_DP_4J|COLLEGIEN|3A",
            }));
}

TEST_F(PupilsExport, PreparesTheDatabaseFirst) {
  // Both pupils are inactive and belong to establishment 2, so they can't add a line to the files.
  // They differ in their tranche alone, 0 against null, which separates the two cases checked
  // below.
  env.Exec("insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, QUOTIENT_FAMILIAL) values (30, 'Zéro inactif', 0, 2, 0);\n"
           "insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, QUOTIENT_FAMILIAL) values (31, 'Vide inactif', 0, 2, null);");
  Run();
  auto tranche = [&](int id) {
    // Reads the first row without a check, so the ID must be that of an existing pupil.
    return env.Connection->Execute("select QUOTIENT_FAMILIAL from INDIVIDU where ID = " + QString::number(id)).Rows[0][0];
  };
  EXPECT_EQ(tranche(4).toInt(), 10);   // active without tranche
  EXPECT_EQ(tranche(31).toInt(), 10);  // no tranche, whatever the status
  EXPECT_EQ(tranche(30).toInt(), 0);   // tranche 0 of an inactive pupil stays
  // Every active pupil now has a record of 2024, quarter 2, written by the program's user.
  const TFbResult missing = env.Connection->Execute(
      "select count(*) from INDIVIDU i where i.statut = 1 and not exists (select 1 from TELV_INDIVIDU o where "
      "o.INDIVIDU = i.ID and o.ANNEE = 2024)");
  // Pupils who don't appear in the file count here too, such as M005, whose class has no status:
  // the records are made for active pupils as a whole, not just for those listed.
  EXPECT_EQ(missing.Rows[0][0].toInt(), 0);
  const TFbResult created =
      env.Connection->Execute("select TRIMESTRE, TYPE_JUST_QF, NOM_USER from TELV_INDIVIDU where INDIVIDU = 4");
  // M004 had no record at all in Pupils, so the one found here was made by the run. The assertion
  // also protects the reads of Rows[0] that follow.
  ASSERT_EQ(created.Rows.size(), 1);
  EXPECT_EQ(created.Rows[0][0].toInt(), 2);
  // The justification depends on the tranche the pupil had before the run: M004 had none and gets
  // SAN_JUS, while M003 and M016, who had one, get ATT_JUS in the classic file above.
  EXPECT_EQ(created.Rows[0][1].toString(), "SAN_JUS");
  EXPECT_EQ(created.Rows[0][2].toString(), "HBZ");
}

// An unknown quarter matters only to the records the run would have to make: with some to
// make, the run stops before any file with a line naming the value; with every active pupil
// already recorded for the year, the files are made.
TEST(PupilsExportRun, AnUnknownQuarterStopsTheRunOnlyWhenARecordIsToBeMade) {
  // Each pass builds its own environment, since the first one sets the quarter to null and the
  // second needs order number 1. This is why the test doesn't use the fixture.
  for (const bool allRecorded : {false, true}) {
    SCOPED_TRACE(allRecorded ? "every pupil recorded" : "records to make");
    TExportEnvironment run;
    run.Exec(MealReference);
    run.Exec(Classes);
    run.Exec(Pupils);
    // Gives the missing pupils a record under ID 200 plus their own, for example 203 for pupil 3,
    // clear of IDs 1 to 9 used by Pupils. The quarter is 1, not the current one: a record of any
    // quarter of the year is enough.
    if (allRecorded)
      run.Exec("insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF) "
               "select 200 + i.ID, i.ID, 1, 2024, 1, 'CAF_ARS' from INDIVIDU i where i.STATUT = 1 and not exists "
               "(select 1 from TELV_INDIVIDU o where o.INDIVIDU = i.ID and o.ANNEE = 2024);");
    run.Exec("update PARAMETRES_GENERAUX set TRIMESTRECOURANT = null;");
    // Counted after the filling and before the run, to prove at the end that neither pass made a
    // record: 9 rows in the first pass, 9 + 7 = 16 in the second.
    const int records = run.Connection->Execute("select count(*) from TELV_INDIVIDU").Rows[0][0].toInt();
    run.Engine.AnneeCourante = 2024;
    run.Engine.ExportEleves();

    // The seven are the active pupils without a record of 2024: 3, 4, 5, 6, 7, 9 and 16. Pupils 5,
    // 6, 7 and 9 count although the file would not list them. Adding an active pupil to Pupils
    // without such a record changes this number.
    const QString stop = "ERREUR : trimestre courant inconnu (TRIMESTRECOURANT de PARAMETRES_GENERAUX) : 7 élève(s) "
                         "sans fiche TELV_INDIVIDU de l'année, aucune fiche créée, fichiers élèves non créés";
    const QString path = run.FilePath(telv_file_eleve, "0751234A", 1);
    EXPECT_EQ(run.LogLines().contains(stop), !allRecorded) << run.LogText().toStdString();
    EXPECT_EQ(QFile::exists(path), allRecorded);
    if (allRecorded) {
      // Splitting at the line feed leaves the carriage return on each line, hence the "\r" added
      // to the header below, and gives one empty piece after the last line end.
      const QList<QByteArray> lines = run.Bytes(path).split('\n');
      EXPECT_EQ(lines.first(), QByteArray(Header) + "\r");
      EXPECT_EQ(lines.size(), 1 + 11 + 1);  // header, pupils, the empty end
      EXPECT_EQ(run.Counter(telv_file_eleve).toInt(), 1);
    } else {
      // The stop comes before the folder of the kind is made, so the folder itself must be absent,
      // not merely empty.
      EXPECT_FALSE(QDir(run.Engine.ExportDir + "/ELEVES").exists()) << "no file was even named";
    }
    EXPECT_EQ(run.Connection->Execute("select count(*) from TELV_INDIVIDU").Rows[0][0].toInt(), records);
  }
}

// Which record of the year is the latest is the product's procedure's to say, wherever a
// pupil has several; a single record of the year is the pupil's whatever the procedure
// does. Here the procedure is changed to give the earliest quarter.
TEST_F(PupilsExport, TheProductsProcedureChoosesAmongSeveralRecords) {
  // SET TERM makes ^ the end of a statement, so the semicolons inside the procedure's body don't
  // cut the script, and then puts the semicolon back. The new body gives the earliest quarter
  // first and nothing at all for pupil 10 in 2024, which covers both the choice among several
  // records and the single record the procedure ignores.
  env.Exec("SET TERM ^ ;\n"
           "alter procedure TELV_GET_LAST_TRANCHE_ID (INDIVIDU_ID integer, ANNEE_SCOLAIRE integer) "
           "returns (TELV_ID integer) as begin "
           "  for select ID from TELV_INDIVIDU where INDIVIDU = :INDIVIDU_ID and ANNEE = :ANNEE_SCOLAIRE "
           "      and (INDIVIDU <> 10 or ANNEE <> 2024) order by TRIMESTRE, ID into :TELV_ID do suspend; "
           "end^\n"
           "SET TERM ; ^\n");
  env.Engine.Options.Version2019 = false;
  // The file is in code page 1252, so it is decoded before the comparison with accented text.
  const QStringList lines = FromCp1252(Run()).split("\r\n");
  // Dupont: records 1 (quarter 1, REG_ARS 12.345, tranche B) and 2 (quarter 2) of 2024.
  EXPECT_TRUE(lines.contains("0751234A|2024|M001|Dupont|Émile|HBZ|Systèmes|REG_ARS|12,35|TRANCHE_B|1_DP_4J|COLLEGIEN|3A"))
      << lines.join("\n").toStdString();
  // Rond: one record of 2024, which the procedure no longer gives: it stays the pupil's.
  EXPECT_TRUE(lines.contains("0751234A|2024|M010|Rond|Paul|HBZ|Systèmes|CAF_ARS|2,67|TRANCHE_C|1_DP_4J|COLLEGIEN|3A"));
  // The pupils who had records kept them as they were; nobody got a second one.
  const TFbResult counts = env.Connection->Execute(
      "select INDIVIDU, count(*) from TELV_INDIVIDU where ANNEE = 2024 group by INDIVIDU having count(*) > 1");
  // Pupil 1 alone may have more than one record of 2024, the two from Pupils. Had the run taken
  // the procedure's silence about pupil 10 for a missing record, it would have made a second one
  // and pupil 10 would appear here.
  ASSERT_EQ(counts.Rows.size(), 1);
  EXPECT_EQ(counts.Rows[0][0].toInt(), 1);
  EXPECT_EQ(counts.Rows[0][1].toInt(), 2);
}

// The product changes a listed pupil while the run reads the pupils' records (made inactive,
// moved to another establishment, committed just after the list was read): the pupil is
// listed with its own record of the year, as read by its id.
TEST_F(PupilsExport, APupilTheProductChangesWhileTheRecordsAreReadKeepsItsRecord) {
  const char *changes[] = {"update INDIVIDU set STATUT = 0 where ID = 10",
                           "update INDIVIDU set ETABLISSEMENT = 2 where ID = 10"};
  int run = 0;
  for (const char *change : changes) {
    SCOPED_TRACE(change);
    env.Exec("update INDIVIDU set STATUT = 1, ETABLISSEMENT = 1 where ID = 10;");
    auto product = OpenTestConnection(env.DatabasePath);
    bool changed = false;
    env.Engine.CDS.AfterOpen = [&](THBZClientDataSet &ds) {
      if (ds.Text().contains(" UNION ") && !std::exchange(changed, true)) product->Execute(change);
    };
    env.Engine.Options.Version2019 = false;
    env.Engine.ExportEleves();
    env.Engine.CDS.AfterOpen = nullptr;
    const QStringList lines = FromCp1252(env.Bytes(env.FilePath(telv_file_eleve, "0751234A", ++run))).split("\r\n");
    ASSERT_TRUE(changed);
    EXPECT_TRUE(lines.contains("0751234A|2024|M010|Rond|Paul|HBZ|Systèmes|CAF_ARS|2,67|TRANCHE_C|1_DP_4J|COLLEGIEN|3A"))
        << lines.join("\n").toStdString();
  }
}

// Pupils with several records are asked about in groups: every one of a large class gets
// its own latest record, across the groups' edges.
TEST_F(PupilsExport, ManyPupilsWithSeveralRecordsEachGetTheirLatest) {
  // Makes pupils 1000 to 2202. Pupil 1000 + n has record 10000 + 2n for quarter 1 and 10001 + 2n
  // for quarter 2, so the IDs never collide. The older record has another justification and
  // tranche, and the newer one holds n as its value: a wrong quarter or a neighbour's record both
  // show in the line. The block contains semicolons, hence the change of terminator.
  env.Exec("SET TERM ^ ;\n"
           "execute block as declare n integer = 0; begin\n"
           "  while (n < 1203) do begin\n"
           "    insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL)\n"
           "      values (1000 + :n, 'X' || (1000 + :n), 'Zz', 'P' || (1000 + :n), 1, 1, 1, 1, 1);\n"
           "    insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR)\n"
           "      values (10000 + 2 * :n, 1000 + :n, 1, 2024, 1, 'ATT_JUS', 1);\n"
           "    insert into TELV_INDIVIDU (ID, INDIVIDU, QUOTIENT_FAMILIAL_ID, ANNEE, TRIMESTRE, TYPE_JUST_QF, QF_VALEUR)\n"
           "      values (10001 + 2 * :n, 1000 + :n, 2, 2024, 2, 'CAF_AP_QF', :n);\n"
           "    n = n + 1;\n"
           "  end\n"
           "end^\n"
           "SET TERM ; ^\n");
  // Needed to recognise the pupils: the 2019 layout prints a dot instead of the matricule, and the
  // loop below would find none.
  env.Engine.Options.Version2019 = false;
  const QStringList lines = FromCp1252(Run()).split("\r\n");
  int many = 0;
  for (const QString &line : lines) {
    const QStringList f = line.split('|');
    // Skips the header, the pupils of the fixture and the empty piece after the last line end. The
    // size is tested first, so that f[2] and columns 7 to 9 exist when they are read.
    if (f.size() < 10 || !f[2].startsWith('X')) continue;
    ++many;
    // Gets n back from the matricule: X1005 gives 1005 - 1000 = 5, the value stored in that
    // pupil's quarter 2. For n = 0 the expected value is 0, as CAF_AP_QF doesn't turn 0 into 1 the
    // way CAF_ARS does for M001.
    const int n = f[2].mid(1).toInt() - 1000;
    EXPECT_EQ(f.mid(7, 3).join('|'), "CAF_AP_QF|" + QString::number(n) + "|TRANCHE_B") << line.toStdString();
  }
  // The loop checks just the lines it meets; this count catches a pupil left out or listed twice.
  EXPECT_EQ(many, 1203);
}

TEST_F(PupilsExport, NoMappedRegimeStopsBeforeAnyChange) {
  env.Exec("update REGIME set REGIME_TELV = null;");
  struct THost : IExportHost {
    int Dialogs = 0;
    void ShowRegimesDialog() override { ++Dialogs; }
  } host;
  // The engine keeps a pointer to a local object, while the environment outlives the test body.
  // The host is therefore taken away again at the end, and an ASSERT that returned early would
  // skip that step.
  env.Engine.SetHost(&host);

  env.Engine.ExportEleves();
  EXPECT_TRUE(env.LogLines().contains(
      "Fichier élèves non créé, correspondance entre les régimes Calvoro et les régimes TELV non défini"));
  // An unattended run writes the reason to the log and opens no dialog, as nobody is there to
  // answer it.
  EXPECT_EQ(host.Dialogs, 0);

  env.Engine.Options.Unattended = false;
  // Must exist before the run, to receive the message that an attended run shows in place of the
  // log line.
  TRecordedMessages messages;
  env.Engine.ExportEleves();
  EXPECT_EQ(messages.Infos, QStringList{"Vous devez définir une correspondance entre les régimes Calvoro et les régimes TELV"});
  EXPECT_EQ(host.Dialogs, 1);
  // M004's missing tranche is among the first things the preparation fills in. Still null after
  // both runs, it shows that the check on the régimes comes before any write.
  EXPECT_TRUE(env.Connection->Execute("select QUOTIENT_FAMILIAL from INDIVIDU where ID = 4").Rows[0][0].isNull());
  EXPECT_FALSE(QDir(env.Engine.ExportDir + "/ELEVES").exists());
  env.Engine.SetHost(nullptr);
}

TEST_F(PupilsExport, MoreThanTenClassesWithoutStatusAreReportedFirst) {
  struct THost : IExportHost {
    int Dialogs = 0;
    void ShowDivisionStatutDialog() override { ++Dialogs; }
  } host;
  env.Engine.SetHost(&host);
  // Two classes without status already (3B, 3C); add eight, then one more.
  auto addClasses = [&](int from, int count) {
    // Class n comes with one active pupil n, and the scripts' own IDs stay well below 100. arg()
    // replaces all the %1 marks of the text at once. The status is left out, so the class has
    // none.
    for (int n = from; n < from + count; ++n)
      env.Exec(QString("insert into DIVISION (ID, DESIGNATION) values (%1, 'C%1');\n"
                       "insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) "
                       "values (%1, 'N%1', 1, 1, 1, %1, 1);")
                   .arg(n));
  };
  const QString question = "Plus de 10 divisions n'ont pas de statut\r\rVoulez vous renseigner le statut de ces divisions ?";
  // 2 + 8 = 10 classes, which is not more than ten. Class TEMPO 1 has no status either but isn't
  // counted; otherwise this first run would already reach 11 and ask.
  addClasses(100, 8);
  env.Engine.Options.Unattended = false;
  {
    TRecordedMessages messages;
    env.Engine.ExportEleves();
    EXPECT_TRUE(messages.Questions.isEmpty()) << "ten classes: no question";
  }
  addClasses(200, 1);
  {
    // A new recorder for this run, so the question found can't come from the run before.
    TRecordedMessages messages;
    env.Engine.ExportEleves();
    EXPECT_EQ(messages.Questions, QStringList{question});
    EXPECT_EQ(host.Dialogs, 1);
  }
  env.Engine.Options.Unattended = true;
  env.Engine.ExportEleves();
  // Still 11, since the test's host counts the dialog but enters no status. Unattended, the number
  // goes to the log and the dialog count stays at 1.
  EXPECT_TRUE(env.LogLines().contains("11 divisions sans statut"));
  EXPECT_EQ(host.Dialogs, 1);
  // The run goes on: files of the three runs, numbered 1 to 3.
  EXPECT_TRUE(QFile::exists(env.FilePath(telv_file_eleve, "0751234A", 3)));
  env.Engine.SetHost(nullptr);
}

TEST_F(PupilsExport, AnUploadFailureIsRecordedWithTheFileAndTheNextEstablishmentFollows) {
  // Puts a pupil in establishment 2, which otherwise gets no file, so there is a second file to
  // reach after the first failure.
  env.Exec("insert into INDIVIDU (ID, MATRICULE, NOM, PRENOM, STATUT, ETABLISSEMENT, REGIME, DIVISION, QUOTIENT_FAMILIAL) "
           "values (40, 'Z040', 'Zola', 'Lou', 1, 2, 1, 1, 1);");
  auto module = std::make_unique<TDataModuleFTP>();
  env.Engine.ModuleFTP = [&]() -> TDataModuleFTP & { return *module; };
  // Sending is switched on with no destination configured, so both uploads fail without any server
  // being needed.
  env.Engine.Options.NoSendFTP = false;
  env.Engine.ExportEleves();
  const QString first = "ERREUR : Fichier non envoyé par FTP 0751234A  : DOS_ELEVE_0751234A_20240513_1.csv";
  const QString second = "ERREUR : Fichier non envoyé par FTP 0759999Z  : DOS_ELEVE_0759999Z_20240513_1.csv";
  // The error stored in each row is the very text written to the log, so the two must change
  // together.
  EXPECT_EQ(HistoryRows(), (QList<QStringList>{{"0", "DOS_ELEVE_0751234A_20240513_1.csv", "1", first},
                                               {"0", "DOS_ELEVE_0759999Z_20240513_1.csv", "2", second}}));
  const QStringList log = env.LogLines();
  EXPECT_TRUE(log.contains(first));
  EXPECT_TRUE(log.contains(second));
  // Both files share one order number: the counter moves once per run, not per file, and a failed
  // upload doesn't hold it back.
  EXPECT_EQ(env.Counter(telv_file_eleve).toInt(), 1);
}

// As for the meal kinds, only a run that wrote a file raises the counter: a run that found no
// pupil anywhere leaves it, and the next run that writes numbers its files 1.
TEST_F(PupilsExport, OnlyARunThatWroteAFileRaisesTheCounter) {
  env.Exec("update INDIVIDU set STATUT = 0;");
  env.Engine.ExportEleves();
  EXPECT_EQ(env.LogLines().count("Aucun élève pour l'établissement \"Lycée Ampère\""), 1);
  EXPECT_EQ(TTempDir::FilesUnder(env.Engine.ExportDir), QStringList());
  EXPECT_TRUE(env.Counter(telv_file_eleve).isNull());

  env.Exec("update INDIVIDU set STATUT = 1 where ID = 1;");
  env.Engine.ExportEleves();
  EXPECT_EQ(QDir(env.Engine.ExportDir + "/ELEVES").entryList(QDir::Files),
            QStringList{"DOS_ELEVE_0751234A_20240513_1.csv"});
  EXPECT_EQ(env.Counter(telv_file_eleve).toInt(), 1);
}

} // namespace
