// A meal run reads each kind's rows of every establishment once, at its start, and makes each
// establishment's file from its share; the reserved meals' work table keeps each build's rows
// to its own transaction.
#include "export/ExportTestSupport.h"
#include "support/RecordedMessages.h"

#include <QRegularExpression>

namespace {

// Establishments 1 and 2 of the reference share their days; 4 has no passage; 5 has a code
// that cannot name a file.
const char *const People = R"(
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (4, '0754444D', 'Ecole sans passage');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (5, '07/5555E', 'Code refusé');
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (1, 'Un', 1, 1, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (2, 'Deux', 1, 2, 2, 2);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (3, 'Trois', 1, 1, 4, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (4, 'Quatre', 1, 2, 4, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (5, 'Cinq', 1, 5, 1, 1);
)";

const std::vector<TPassageRow> &Passages() {
  static const std::vector<TPassageRow> rows = {
      TPassageRow(1, 1, "2024-12-02").WithQf("1").WithRegime("1").At("12:01:00"),
      TPassageRow(2, 2, "2024-12-02").WithQf("2").WithRegime("2").At("12:02:00"),
      TPassageRow(3, 2, "2024-12-02").WithQf("2").WithRegime("2").At("12:31:00"),
      TPassageRow(4, 3, "2024-12-02").At("11:00:00"),
      TPassageRow(5, 4, "2024-12-02").At("11:00:00"),
      TPassageRow(6, 4, "2024-12-03").At("11:00:00"),
      TPassageRow(7, 1, "2024-12-03").Svc(4).WithQf("1").WithRegime("1").ResaDay("'2024-12-04'"),
      TPassageRow(8, 2, "2024-12-03").Svc(4).WithQf("2").WithRegime("2").ResaDay("'2024-12-04'"),
      TPassageRow(9, 5, "2024-12-03").WithQf("1").WithRegime("1").At("13:00:00"),
  };
  return rows;
}

class MealRunRead : public ::testing::Test {
public:
  void SetUp() override {
    env.Exec(MealReference);
    env.Exec(People);
    env.AddPassages(Passages());
  }
  QByteArray File(TTELVFileType kind, const char *uai) { return env.Bytes(env.FilePath(kind, uai, 1)); }
  // Records of PASSAGE and the small tables read by this attachment so far.
  qint64 RecordReads() {
    return env.Connection
        ->Execute("select s.MON$RECORD_SEQ_READS + s.MON$RECORD_IDX_READS from MON$ATTACHMENTS a join "
                  "MON$RECORD_STATS s on s.MON$STAT_ID = a.MON$STAT_ID where a.MON$ATTACHMENT_ID = CURRENT_CONNECTION")
        .Rows[0][0]
        .toLongLong();
  }
  TExportEnvironment env;
};

const char *const Header =
    "CODE_UAI|REGIME|DATE_JOUR|NB_TRANCHE_A|NB_TRANCHE_B|NB_TRANCHE_C|NB_TRANCHE_D|NB_TRANCHE_E|NB_TRANCHE_F|"
    "NB_TRANCHE_G|NB_TRANCHE_H|NB_TRANCHE_I|NB_TRANCHE_J";

// The files of establishments 1, 2 and 4 after a run of every kind.
void ExpectEachEstablishmentsShare(MealRunRead &t) {
  auto File = [&](TTELVFileType kind, const char *uai) { return t.File(kind, uai); };
  EXPECT_EQ(File(telv_file_repas, "0751234A"),
            TExportEnvironment::Expected({Header, "0751234A|1_DP_4J|02122024|1|0|0|0|0|0|0|0|0|0"}));
  EXPECT_EQ(File(telv_file_repas, "0759999Z"),
            TExportEnvironment::Expected({Header, "0759999Z|2_DP_5J|02122024|0|2|0|0|0|0|0|0|0|0"}));
  EXPECT_EQ(File(telv_file_repas, "0754444D"), TExportEnvironment::Expected({Header}));
  EXPECT_EQ(File(telv_file_repas_convives, "0751234A"),
            TExportEnvironment::Expected(
                {"CODE_UAI|DATE_JOUR|CONVIVES|NB_REPAS|TOTAL_REC", "0751234A|02122024|6_COMMENS|1|"}));
  EXPECT_EQ(File(telv_file_repas_convives, "0759999Z"),
            TExportEnvironment::Expected({"CODE_UAI|DATE_JOUR|CONVIVES|NB_REPAS|TOTAL_REC",
                                          "0759999Z|02122024|6_COMMENS|1|", "0759999Z|03122024|6_COMMENS|1|"}));
  EXPECT_EQ(File(telv_file_repas_convives, "0754444D"),
            TExportEnvironment::Expected({"CODE_UAI|DATE_JOUR|CONVIVES|NB_REPAS|TOTAL_REC"}));
  EXPECT_EQ(File(telv_file_repas_res, "0751234A"),
            TExportEnvironment::Expected({"CODE_UAI|REGIME|DATE_JOUR|TRANCHE_QF|NB_REPAS_RES|NB_REPAS_PRIS|"
                                          "NB_REPAS_PRIS_NON_RES",
                                          "0751234A|1_DP_4J|02122024|TRANCHE_A|0|1|1",
                                          "0751234A|1_DP_4J|03122024|TRANCHE_A|1|0|0"}));
  EXPECT_EQ(File(telv_file_repas_res, "0759999Z"),
            TExportEnvironment::Expected({"CODE_UAI|REGIME|DATE_JOUR|TRANCHE_QF|NB_REPAS_RES|NB_REPAS_PRIS|"
                                          "NB_REPAS_PRIS_NON_RES",
                                          "0759999Z|2_DP_5J|02122024|TRANCHE_B|0|2|2",
                                          "0759999Z|2_DP_5J|03122024|TRANCHE_B|1|0|0"}));
  EXPECT_EQ(File(telv_file_passborne, "0751234A"),
            TExportEnvironment::Expected({"CODE_UAI|DATE_JOUR|HEURE_PASSAGE|NB_REPAS_PRIS", "0751234A|02122024|11:00|1",
                                          "0751234A|02122024|12:00|1"}));
  EXPECT_EQ(File(telv_file_passborne, "0759999Z"),
            TExportEnvironment::Expected({"CODE_UAI|DATE_JOUR|HEURE_PASSAGE|NB_REPAS_PRIS", "0759999Z|02122024|11:00|1",
                                          "0759999Z|02122024|12:00|1", "0759999Z|02122024|12:30|1",
                                          "0759999Z|03122024|11:00|1"}));
}

TEST_F(MealRunRead, EveryKindMakesEachEstablishmentsFileFromItsShare) {
  env.Engine.ExportFilesRepas();
  ExpectEachEstablishmentsShare(*this);
  // The refused code's rows were read with the others' but make no file.
  const QStringList log = env.LogLines();
  EXPECT_EQ(log.filter("code UAI \"07/5555E\" refusé pour un nom de fichier (établissement 5)").size(), 4);
  EXPECT_EQ(log.filter("Fichier créé ").size(), 12);
  // Each file logs its totals line, the meals by tranche their method line first.
  EXPECT_EQ(log.filter("Compte repas par méthode du 22.01.2016").size(), 3);
  EXPECT_EQ(log.filter("Total : Total repas : 1").size(), 1);
  EXPECT_EQ(log.filter("Total : Total repas : 2").size(), 1);
  EXPECT_EQ(log.filter(QRegularExpression("^Total : $")).size(), 6);
  for (TTELVFileType kind : {telv_file_repas, telv_file_repas_convives, telv_file_repas_res, telv_file_passborne})
    EXPECT_EQ(env.Counter(kind).toInt(), 1);
}

TEST_F(MealRunRead, MealsOfPeopleNoRunReadsLeaveEveryFileAsItWas) {
  // The meals of people without an establishment, or of an establishment that is gone, and of
  // an individual who is gone, beside the establishment whose id is 0: a run makes the same
  // files as without them, and the one of establishment 0 holds no one's rows.
  env.Exec(R"(
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (0, '0', 'Id zéro');
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (6, 'Sans établissement', 1, null, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (7, 'Sans établissement', 1, null, 4, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (8, 'Etablissement disparu', 1, 77, 1, 1);
)");
  std::vector<TPassageRow> others;
  int id = 100;
  for (int individu : {6, 7, 8, 99}) {
    others.push_back(TPassageRow(++id, individu, "2024-12-02").WithQf("1").WithRegime("1").At("12:01:00"));
    others.push_back(TPassageRow(++id, individu, "2024-12-02").At("11:00:00"));
    others.push_back(TPassageRow(++id, individu, "2024-12-03").Svc(4).WithQf("1").WithRegime("1").ResaDay("'2024-12-04'"));
  }
  env.AddPassages(others);
  env.Engine.ExportFilesRepas();
  ExpectEachEstablishmentsShare(*this);
  for (TTELVFileType kind : {telv_file_repas, telv_file_repas_convives, telv_file_repas_res, telv_file_passborne}) {
    SCOPED_TRACE(TelvFileTypeName(kind).toStdString());
    EXPECT_EQ(File(kind, "0"), TExportEnvironment::Expected({MealFileHeader(kind).constData()}));
    EXPECT_EQ(env.Counter(kind).toInt(), 1);
  }
  EXPECT_FALSE(env.LogText().contains("validation error")) << env.LogText().toStdString();
}

TEST_F(MealRunRead, ReservationsTheWorkTableCannotHoldStopNoEstablishment) {
  // Reservations for the range that the work table of the reserved meals cannot hold as they
  // are: one whose passage has no day (the day a row is counted on), one whose tranche has no
  // designation, and one whose designation is longer than the table's 20 characters. The first
  // two name no day or tranche of a file and are left out, as the meals by tranche leave out a
  // tranche they cannot name; the third is written with its designation cut, as every
  // designation is in this file. No kind stops, every establishment gets its file.
  env.Exec(R"(
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (30, null, 2024);
insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (31, 'TRANCHE_B_DE_LA_GRILLE_2024', 2024);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (9, 'Neuf', 1, 4, 1, 1);
)");
  env.AddPassages({
      TPassageRow(101, 1, "2024-12-03").Svc(4).WithQf("1").WithRegime("1").ResaDay("'2024-12-04'"),
      TPassageRow(102, 2, "2024-12-03").Svc(4).WithQf("30").WithRegime("2").ResaDay("'2024-12-04'"),
      TPassageRow(103, 9, "2024-12-03").Svc(4).WithQf("31").WithRegime("1").ResaDay("'2024-12-04'"),
  });
  env.Exec("update PASSAGE set JOUR = null where ID = 101;");
  env.Engine.ExportFilesRepas();
  ExpectEachEstablishmentsShare(*this);
  EXPECT_EQ(File(telv_file_repas_res, "0754444D"),
            TExportEnvironment::Expected({MealFileHeader(telv_file_repas_res).constData(),
                                          "0754444D|1_DP_4J|03122024|TRANCHE_B_|1|0|0"}));
  EXPECT_EQ(env.Counter(telv_file_repas_res).toInt(), 1);
}

TEST_F(MealRunRead, ReadsThePassagesOncePerKindNotOncePerEstablishment) {
  // Enough passages that reading them once per establishment would show.
  std::vector<TPassageRow> more;
  for (int id = 100; id < 1100; ++id) more.push_back(TPassageRow(id, 1 + id % 5, "2024-12-04").At("12:10:00"));
  env.AddPassages(more);
  for (TTELVFileType kind : {telv_file_repas, telv_file_repas_convives, telv_file_repas_res, telv_file_passborne}) {
    SCOPED_TRACE(TelvFileTypeName(kind).toStdString());
    const qint64 before = RecordReads();
    env.Engine.ExportFileType(kind);
    // 1,009 passages and a few dozen rows of the small tables: three establishments each
    // reading the passages would read more than 3,000 records.
    EXPECT_LT(RecordReads() - before, 1600);
    EXPECT_TRUE(QFileInfo::exists(env.FilePath(kind, "0754444D", 1)));
  }
}

TEST_F(MealRunRead, AFailingReadStopsTheKindWithItsErrorLine) {
  // The reference table of the régime codes without its flag of pupils counted by tranche.
  env.Exec("alter table TELV_REGIME_ELEVE drop ELEVES_QF;");
  env.Engine.ExportFilesRepas();
  // Kinds 2 and 3 read the flag: each stops before its first file, with the engine's message;
  // kinds 1 and 4 do not and make their files.
  EXPECT_EQ(env.LogText().count("ELEVES_QF"), 2) << env.LogText().toStdString();
  EXPECT_FALSE(QFileInfo::exists(env.FilePath(telv_file_repas_convives, "0751234A", 1)));
  EXPECT_FALSE(QFileInfo::exists(env.FilePath(telv_file_repas_res, "0751234A", 1)));
  // Their counters were never read: their columns are not even there.
  EXPECT_EQ(env.Connection
                ->Execute("select count(*) from rdb$relation_fields where rdb$relation_name = 'PARAMETRES_GENERAUX' "
                          "and rdb$field_name in ('TELV_NUM_ORDRE_REPAS_CONV', 'TELV_NUM_ORDRE_REPAS_RES')")
                .Rows[0][0]
                .toInt(),
            0);
  EXPECT_TRUE(QFileInfo::exists(env.FilePath(telv_file_passborne, "0759999Z", 1)));
  EXPECT_EQ(env.Counter(telv_file_passborne).toInt(), 1);
}

TEST_F(MealRunRead, ABuilderAloneReadsItsEstablishmentOnly) {
  env.Engine.CurrentFileType = telv_file_passborne;
  env.Engine.CurrentEtabId = 2;
  env.Engine.CurrentUAI = "0759999Z";
  THBZClientDataSet &rows = env.Engine.BuildPassBorneDataSet();
  EXPECT_EQ(*DataSetToLines(rows, '|', 0, 3, false),
            QStringList({"0759999Z|02122024|11:00|1", "0759999Z|02122024|12:00|1", "0759999Z|02122024|12:30|1",
                         "0759999Z|03122024|11:00|1"}));
  // After a run, the builder alone still reads its own establishment.
  env.Engine.ExportFileType(telv_file_repas_convives);
  env.Engine.CurrentEtabId = 1;
  env.Engine.CurrentUAI = "0751234A";
  env.Engine.CurrentFileType = telv_file_repas_convives;
  EXPECT_EQ(*DataSetToLines(env.Engine.BuildRepasConvDataSet(), '|', 0, 4, false),
            QStringList({"0751234A|02122024|6_COMMENS|1|"}));
  EXPECT_EQ(env.Engine.TotalsText, "Total repas : 1");
}

// ---------------------------------------------------------------- the work table

class ReservedMealsWorkTable : public MealRunRead {
protected:
  // A second program on the same database: its own connection and engine.
  void SetUp() override {
    MealRunRead::SetUp();
    Other = NewConnection(env.DatabasePath, "SYSDBA", "masterkey", {{"LockTimeout", "2"}});
    Other->Open();
    OtherEngine.SetConnection(Other.get());
    OtherEngine.Options = env.Engine.Options;
  }
  static QStringList Lines(THBZClientDataSet &rows) { return *DataSetToLines(rows, '|', 0, 6, false); }
  qint64 RowsSeenBy(TFbConnection &db) {
    return db.Execute("select count(*) from TELV_REC_REPASRES").Rows[0][0].toLongLong();
  }

  std::unique_ptr<TFbConnection> Other;
  TExportEngine OtherEngine;
};

TEST_F(ReservedMealsWorkTable, TwoBuildsInterleavedEachGetTheirRowsWhole) {
  // The first build has filled the table and read it back, its transaction still open, when
  // the second one fills, reads and ends its own.
  env.Engine.CurrentEtabId = 1;
  env.Engine.CurrentUAI = "0751234A";
  OtherEngine.CurrentEtabId = 2;
  OtherEngine.CurrentUAI = "0759999Z";
  QStringList otherLines;
  qint64 seenByFirst = -1, seenBySecond = -1;
  bool nested = false;
  env.Engine.CDSRepasRes.AfterOpen = [&](THBZClientDataSet &) {
    if (nested) return;
    nested = true;
    OtherEngine.CDSRepasRes.AfterOpen = [&](THBZClientDataSet &) {
      // Both builds have filled the table: each sees its own rows only.
      seenByFirst = RowsSeenBy(*env.Connection);
      seenBySecond = RowsSeenBy(*Other);
    };
    otherLines = Lines(OtherEngine.BuildRepasResDataSet());
  };
  const QStringList firstLines = Lines(env.Engine.BuildRepasResDataSet());
  EXPECT_EQ(firstLines,
            QStringList({"0751234A|1_DP_4J|02122024|TRANCHE_A|0|1|1", "0751234A|1_DP_4J|03122024|TRANCHE_A|1|0|0"}));
  EXPECT_EQ(otherLines,
            QStringList({"0759999Z|2_DP_5J|02122024|TRANCHE_B|0|2|2", "0759999Z|2_DP_5J|03122024|TRANCHE_B|1|0|0"}));
  EXPECT_EQ(seenByFirst, 2);
  EXPECT_EQ(seenBySecond, 2);
  // Nothing stays for a later run to find.
  EXPECT_EQ(RowsSeenBy(*env.Connection), 0);
  EXPECT_EQ(RowsSeenBy(*Other), 0);
}

TEST_F(ReservedMealsWorkTable, RowsAnEarlierVersionLeftAreRemovedOnce) {
  env.Engine.CurrentEtabId = 1;
  env.Engine.CurrentUAI = "0751234A";
  env.Engine.BuildRepasResDataSet();  // creates the table
  env.Exec("insert into TELV_REC_REPASRES values ('0751234A', '1_DP_4J', '2024-12-02', 'TRANCHE_A', 5, 5, 5);");
  EXPECT_EQ(Lines(env.Engine.BuildRepasResDataSet()),
            QStringList({"0751234A|1_DP_4J|02122024|TRANCHE_A|0|1|1", "0751234A|1_DP_4J|03122024|TRANCHE_A|1|0|0"}));
  EXPECT_EQ(RowsSeenBy(*Other), 0);
}

} // namespace
