// The reserved-meals, other-guest and time-slot files on passages made for each rule, and
// the same files on databases of the older dialect, where the day column keeps a time of
// day and the time column is a time stamp.
#include "export/ExportTestSupport.h"

namespace {

// Checks the daily meal exports byte for byte against small sets of passages in which rows stand
// for single counting rules. A test loads the reference data and these pupils, inserts passages,
// lets the export engine write a file and compares it with the expected lines. The same passages
// and expected files serve again on databases of other dialects, so a changed row must be traced
// through each file that uses it. Pupil 5 belongs to establishment 2 and shows that other
// establishments stay out.
const char *const Pupils = R"(
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (1, 'Un', 1, 1, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (2, 'Deux', 1, 1, 2, 2);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (4, 'Quatre', 1, 1, 4, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (5, 'Cinq', 1, 2, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (9, 'Neuf', 1, 1, 7, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (10, 'Dix', 1, 1, 8, 1);
)";

// Reservations and taken meals of pupils counted by tranche, meals of other guests.
const std::vector<TPassageRow> &ReservationPassages() {
  // Built once and shared, so tests must not alter the rows; the dialect test copies each one
  // before changing it. A booking is selected by the day of its meal but filed under the day of
  // its passage: row 5, with a meal on 2 December, gives a line for 28 November, while row 4, with
  // a meal on 6 December, gives none. Row 8 reaches neither the reserved-meals file nor the
  // other-guest file.
  static const std::vector<TPassageRow> rows = {
      TPassageRow(1, 1, "2024-12-02").Svc(4).WithQf("1").WithRegime("1").ResaDay("'2024-12-03'"),  // counted on 2 Dec
      TPassageRow(2, 1, "2024-12-03").WithQf("1").WithRegime("1").Resa("1"),        // taken, booked
      TPassageRow(3, 1, "2024-12-03 13:10:00").WithQf("1").WithRegime("1"),          // taken, not booked
      TPassageRow(4, 1, "2024-12-03").Svc(4).WithQf("1").WithRegime("1").ResaDay("'2024-12-06'"),  // meal outside
      TPassageRow(5, 1, "2024-11-28").Svc(4).WithQf("1").WithRegime("1").ResaDay("'2024-12-02'"),  // counted on 28 Nov
      TPassageRow(6, 2, "2024-12-04").WithQf("2").WithRegime("2"),                   // one-letter tranche
      TPassageRow(7, 1, "2024-12-04").WithRegime("1"),                               // no tranche recorded
      TPassageRow(8, 1, "2024-12-04").WithQf("1").WithRegime("4"),                   // other guests' code
      TPassageRow(9, 1, "2024-12-04").WithQf("3").WithRegime("1").Repas("null"),     // no meal kind
      TPassageRow(10, 1, "2024-12-04").WithQf("3").WithRegime("1").Repas("3"),       // another meal
      TPassageRow(20, 4, "2024-12-02"),                                              // commensal
      TPassageRow(21, 4, "2024-12-02 18:00:00"),                                     // same day, evening
      TPassageRow(22, 9, "2024-12-03"),                                              // 8_INT_HEB
      TPassageRow(23, 10, "2024-12-03"),                                             // 7_HOTE
      TPassageRow(24, 0, "2024-12-03"),                                              // nobody
      TPassageRow(25, 4, "2024-12-03").Refused(0),                                   // refused
      TPassageRow(26, 5, "2024-12-03"),                                              // other establishment
  };
  return rows;
}

class DailyMealFiles : public ::testing::Test {
protected:
  void SetUp() override {
    env.Exec(MealReference);
    env.Exec(Pupils);
  }
  // The counter is read after the export, because the run advances it and the file name contains
  // it: the first run of a kind gives 1, the second 2.
  QByteArray Run(TTELVFileType kind) {
    env.Engine.ExportFileType(kind);
    return env.Bytes(env.FilePath(kind, "0751234A", env.Counter(kind).toInt()));
  }
  bool WorkTableExists() {
    // Firebird stores unquoted names in upper case, so the comparison needs the upper-case form.
    return env.Connection->Execute("select count(*) from rdb$relations where rdb$relation_name = 'TELV_REC_REPASRES'")
               .Rows[0][0]
               .toInt() == 1;
  }
  TExportEnvironment env;
};

const char *const Header =
    "CODE_UAI|REGIME|DATE_JOUR|NB_TRANCHE_A|NB_TRANCHE_B|NB_TRANCHE_C|NB_TRANCHE_D|NB_TRANCHE_E|NB_TRANCHE_F|"
    "NB_TRANCHE_G|NB_TRANCHE_H|NB_TRANCHE_I|NB_TRANCHE_J";

// On 3 December rows 2 and 3 are folded into one line although their times differ: two meals
// taken, one of them not booked, hence 0|2|1. On 4 December row 6 gives the TRANCHE_B line, row 7
// gives nothing for want of a tranche, and only one of rows 9 and 10 counts in TRANCHE_C.
const std::initializer_list<const char *> ReservedFile = {
    "CODE_UAI|REGIME|DATE_JOUR|TRANCHE_QF|NB_REPAS_RES|NB_REPAS_PRIS|NB_REPAS_PRIS_NON_RES",
    "0751234A|1_DP_4J|28112024|TRANCHE_A|1|0|0",
    "0751234A|1_DP_4J|02122024|TRANCHE_A|1|0|0",
    "0751234A|1_DP_4J|03122024|TRANCHE_A|0|2|1",
    "0751234A|1_DP_4J|04122024|TRANCHE_C|0|1|1",
    "0751234A|2_DP_5J|04122024|TRANCHE_B|0|1|1",
};

TEST_F(DailyMealFiles, ReservedMealsCreateTheirWorkTableOnceAndFoldThePasses) {
  env.AddPassages(ReservationPassages());
  // Fatal on purpose: if the table were already there, the check after the run would not prove
  // that the export creates it.
  ASSERT_FALSE(WorkTableExists());
  EXPECT_EQ(Run(telv_file_repas_res), TExportEnvironment::Expected(ReservedFile));
  EXPECT_TRUE(WorkTableExists());
  EXPECT_TRUE(env.LogLines().contains("Total : "));
  // The second run finds the table, empties it and gives the same counts.
  EXPECT_EQ(Run(telv_file_repas_res), TExportEnvironment::Expected(ReservedFile));
  EXPECT_EQ(env.Counter(telv_file_repas_res).toInt(), 2);
}

TEST_F(DailyMealFiles, OtherGuestsCountTheirRegimeCodesPerDay) {
  env.AddPassages(ReservationPassages());
  // Regime ids and the numbers in the codes differ: pupil 9 has regime 7 and counts as 8_INT_HEB,
  // pupil 10 has regime 8 and counts as 7_HOTE. Rows 20 and 21 fall on one day at different times
  // and make the 2. Rows 24 to 26 add nothing, so the logged total is 2 + 1 + 1 = 4. TOTAL_REC is
  // filled on the last line only.
  EXPECT_EQ(Run(telv_file_repas_convives), TExportEnvironment::Expected({
                                               "CODE_UAI|DATE_JOUR|CONVIVES|NB_REPAS|TOTAL_REC",
                                               "0751234A|02122024|6_COMMENS|2|",
                                               "0751234A|03122024|7_HOTE|1|",
                                               "0751234A|03122024|8_INT_HEB|1|0",
                                           }));
  EXPECT_TRUE(env.LogLines().contains("Total : Total repas : 4"));
}

TEST_F(DailyMealFiles, EmptyRangeGivesHeaderOnlyFiles) {
  env.AddPassages(ReservationPassages());
  // A single day later than any passage, so the files must still be written, with their header
  // alone.
  env.Engine.Options.DateDebut = env.Engine.Options.DateFin = QDate(2025, 3, 3);
  EXPECT_EQ(Run(telv_file_repas_convives), TExportEnvironment::Expected({"CODE_UAI|DATE_JOUR|CONVIVES|NB_REPAS|TOTAL_REC"}));
  EXPECT_TRUE(env.LogLines().contains("Total : Total repas : "));
  EXPECT_EQ(Run(telv_file_passborne), TExportEnvironment::Expected({"CODE_UAI|DATE_JOUR|HEURE_PASSAGE|NB_REPAS_PRIS"}));
}

// Meals at the edges of the slots; type-1 meals whatever their time.
void AddSlotPassages(TExportEnvironment &env, bool stampedDays, bool stampedTimes) {
  // Slots last five minutes, from 10:00 up to but not including 15:00, so rows 1 and 7 fall just
  // outside. Row 3 at 10:04:59 still belongs to 10:00, and row 5 at 12:34:59.5 to 12:30, which
  // shows that fractions of a second don't push a meal into the next slot. Rows 13 to 17 each
  // break one rule: nobody, another establishment, another meal kind, type 2, and refused.
  struct {
    int Id, Individu;
    const char *Day, *Time;
    int Type;
    const char *Repas;
  } rows[] = {
      {1, 1, "2024-12-02", "09:59:59", 0, "2"},   {2, 1, "2024-12-02", "10:00:00", 0, "2"},
      {3, 1, "2024-12-02", "10:04:59", 0, "4"},   {4, 1, "2024-12-02", "10:05:00", 0, "2"},
      {5, 1, "2024-12-02", "12:34:59.5", 0, "2"}, {6, 1, "2024-12-02", "14:59:59", 0, "2"},
      {7, 1, "2024-12-02", "15:00:00", 0, "2"},   {8, 1, "2024-12-03", "12:05:00", 0, "2"},
      {9, 1, "2024-12-03", "11:30:00", 0, "2"},   {10, 1, "2024-12-03", "11:34:00", 0, "null"},
      {11, 1, "2024-12-03", "16:00:00", 1, "2"},  {12, 1, "2024-12-03", "09:00:00", 1, "2"},
      {13, 0, "2024-12-03", "12:05:00", 0, "2"},  {14, 5, "2024-12-03", "11:30:00", 0, "2"},
      {15, 1, "2024-12-03", "11:30:00", 0, "3"},  {16, 1, "2024-12-03", "11:31:00", 2, "2"},
      {17, 1, "2024-12-04", "12:00:00", 0, "2"},
  };
  for (const auto &r : rows) {
    const QString day = QString::fromLatin1(r.Day);
    const QByteArray time = QString::fromLatin1(r.Time).toLatin1();
    // On older databases the day may keep the time, and the time column may be a time stamp.
    const QByteArray jour = (stampedDays ? day + " " + time : day).toLatin1();
    // Named arrays keep the text alive until the insert has run, as the row is given bare pointers
    // into them.
    const QByteArray heure = (stampedTimes ? day + " " + time : QString(time)).toLatin1();
    TPassageRow p(r.Id, r.Individu, jour.constData());
    p.At(heure.constData()).Type(r.Type).Repas(r.Repas);
    if (r.Id == 17) p.Refused(0);
    env.Connection->Execute(PassageInsert(p));
  }
}

// Rows 11 and 12 are of type 1 and go to 99:99 although 16:00 and 09:00 lie outside the slots. At
// 11:30 the 2 comes from rows 9 and 10, so a null meal kind counts here.
const std::initializer_list<const char *> SlotFile = {
    "CODE_UAI|DATE_JOUR|HEURE_PASSAGE|NB_REPAS_PRIS",
    "0751234A|02122024|10:00|2",
    "0751234A|02122024|10:05|1",
    "0751234A|02122024|12:30|1",
    "0751234A|02122024|14:55|1",
    "0751234A|03122024|11:30|2",
    "0751234A|03122024|12:05|1",
    "0751234A|03122024|99:99|2",
};

TEST_F(DailyMealFiles, TimeSlotsTakeEveryTimeFromTheirStartToTheNextStart) {
  AddSlotPassages(env, false, false);
  EXPECT_EQ(Run(telv_file_passborne), TExportEnvironment::Expected(SlotFile));
  EXPECT_TRUE(env.LogLines().contains("Total : "));
}

// The same files on a dialect 1 database (read in dialect 3, as the program connects by
// default, and in dialect 1, as the settings may ask) and on a dialect 3 database read in
// dialect 1.
class OlderDialects : public ::testing::TestWithParam<std::tuple<int, int>> {};

// The environment's connection is exchanged for one to the older database during the test and put
// back at the end. Checks in between use EXPECT, which lets the test go on after a failure; an
// ASSERT would return early and skip that restoration.
TEST_P(OlderDialects, GiveTheSameFiles) {
  const auto [databaseDialect, clientDialect] = GetParam();
  TExportEnvironment env;
  const QString path = env.Dir.File("old.fdb");
  MakeCateringDatabase(path, databaseDialect);
  auto db = NewConnection(path, "SYSDBA", "masterkey", {{"SQLDialect", QString::number(clientDialect)}});
  db->Open();
  env.Engine.SetConnection(db.get());
  SetCurrentConnection(db.get());
  ExecScript(*db, MealReference);
  ExecScript(*db, Pupils);
  env.Connection.swap(db);  // the environment's checks read this database from now on
  // The day column gets a time of day in each case, but the time column gets a full time stamp
  // only in a dialect 1 database, as that dialect has no separate time type.
  AddSlotPassages(env, true, databaseDialect == 1);
  env.Engine.ExportFileType(telv_file_passborne);
  EXPECT_EQ(env.Bytes(env.FilePath(telv_file_passborne, "0751234A", 1)), TExportEnvironment::Expected(SlotFile));

  // The slot passages reuse ids of the reservation rows and would add to their counts, so they go
  // first.
  env.Connection->Execute("delete from PASSAGE");
  for (TPassageRow row : ReservationPassages()) {
    // The stamp's date, 1 December, matches none of the passages, so a file that took its day from
    // the time column would come out wrong.
    if (databaseDialect == 1) row.At("2024-12-01 12:00:00");
    env.Connection->Execute(PassageInsert(row));
  }
  env.Engine.ExportFileType(telv_file_repas_res);
  EXPECT_EQ(env.Bytes(env.FilePath(telv_file_repas_res, "0751234A", 1)), TExportEnvironment::Expected(ReservedFile));
  env.Engine.ExportFileType(telv_file_repas_convives);
  EXPECT_EQ(env.Bytes(env.FilePath(telv_file_repas_convives, "0751234A", 1)),
            TExportEnvironment::Expected({"CODE_UAI|DATE_JOUR|CONVIVES|NB_REPAS|TOTAL_REC", "0751234A|02122024|6_COMMENS|2|",
                                          "0751234A|03122024|7_HOTE|1|", "0751234A|03122024|8_INT_HEB|1|0"}));
  env.Engine.ExportFileType(telv_file_repas);
  // Bookings don't count in this file, and neither row 9 nor row 10 does: regime 1 has no line for
  // 4 December, though the reserved-meals file shows one meal there.
  EXPECT_EQ(env.Bytes(env.FilePath(telv_file_repas, "0751234A", 1)),
            TExportEnvironment::Expected({Header, "0751234A|2_DP_5J|04122024|0|1|0|0|0|0|0|0|0|0",
                                          "0751234A|1_DP_4J|03122024|2|0|0|0|0|0|0|0|0|0"}));
  if (HasFailure()) ADD_FAILURE() << env.LogText().toStdString();
  // After this swap db holds the older database again. It is destroyed before env, whose folder
  // contains the file, and the engine and the current connection must let go of it first.
  db.swap(env.Connection);
  env.Engine.SetConnection(nullptr);
  SetCurrentConnection(env.Connection.get());
}

INSTANTIATE_TEST_SUITE_P(Dialects, OlderDialects,
                         ::testing::Values(std::make_tuple(1, 3), std::make_tuple(1, 1), std::make_tuple(3, 1)),
                         [](const auto &info) {
                           // GoogleTest wants unique names made of letters, digits and
                           // underscores, so the pair (1, 3) becomes Database1Client3.
                           return "Database" + std::to_string(std::get<0>(info.param)) + "Client" +
                                  std::to_string(std::get<1>(info.param));
                         });

} // namespace
