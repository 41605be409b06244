// The meals-by-tranche file: the three counting methods on passages made for each rule, the
// pivot into columns A to J and its order, the totals, a régime whose TELV code is empty.
#include "export/ExportTestSupport.h"

#include "data/QuotientFamilialTELV.h"

namespace {

// Pupils of establishment 1 (and one of establishment 2) with their current régime and
// tranche, and passages of 1 to 5 December 2024 made so that each method counts its own.
const char *const Pupils = R"(
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (1, 'Un', 1, 1, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (2, 'Deux', 1, 1, 2, 2);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (3, 'Trois', 1, 1, 3, 3);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (4, 'Quatre', 1, 1, 4, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (5, 'Cinq', 1, 2, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (6, 'Six', 1, 1, 1, 4);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (8, 'Huit', 1, 1, 1, 5);
)";

class MealsByTranche : public ::testing::Test {
protected:
  void SetUp() override {
    env.Exec(MealReference);
    env.Exec(Pupils);
    env.AddPassages({
        TPassageRow(1, 1, "2024-12-02"),                                  // individual's A, 1_DP_4J
        TPassageRow(2, 1, "2024-12-02 08:30:00"),                         // same day, other time
        TPassageRow(3, 2, "2024-12-02"),                                  // B under 2_DP_5J
        TPassageRow(4, 3, "2024-12-02"),                                  // C under régime 3, also 2_DP_5J
        TPassageRow(5, 1, "2024-12-03").WithQf("2").WithRegime("2"),        // the passage's tranche and régime
        TPassageRow(6, 1, "2024-12-03").WithQf("3"),                       // passage's tranche, individual's régime
        TPassageRow(7, 1, "2024-12-03").WithRegime("2"),                   // régime but no tranche: ORT only
        TPassageRow(8, 4, "2024-12-03"),                                  // régime without family-quotient tariff
        TPassageRow(9, 6, "2024-12-04"),                                  // SAN_JUS names no column
        TPassageRow(10, 1, "2024-12-04").Refused(0),                     // refused
        TPassageRow(11, 1, "2024-12-04").Refused(1),        // refused but forced
        TPassageRow(12, 1, "2024-12-04").Repas("3"),                 // another meal
        TPassageRow(13, 1, "2024-12-04").Badge(1),                 // badge type 1
        TPassageRow(14, 1, "2024-12-04").Svc(4),                   // a reservation
        TPassageRow(15, 5, "2024-12-04"),                                 // another establishment
        TPassageRow(16, 1, "2024-12-05"),                                 // after the range
        TPassageRow(17, 1, "2024-12-01 23:59:59"),                        // before it
        TPassageRow(18, 1, "2024-12-04").WithQf("1").WithRegime("4"),       // counted régime has no tariff, the individual's has
        TPassageRow(19, 4, "2024-12-04").WithQf("1").WithRegime("1"),       // the reverse
        TPassageRow(20, 1, "2024-12-02").WithQf("6").WithRegime("1"),       // last year's tranche
        TPassageRow(21, 8, "2024-12-02"),                                 // TRANCHE_K names no column
        TPassageRow(22, 1, "2024-12-04 23:59:59").Repas("4"),        // last second of the range, meal kind 4
    });
  }

  QByteArray Run() {
    env.Engine.ExportFileType(telv_file_repas);
    return env.Bytes(env.FilePath(telv_file_repas, "0751234A", 1));
  }

  TExportEnvironment env;
};

const char *const Header =
    "CODE_UAI|REGIME|DATE_JOUR|NB_TRANCHE_A|NB_TRANCHE_B|NB_TRANCHE_C|NB_TRANCHE_D|NB_TRANCHE_E|NB_TRANCHE_F|"
    "NB_TRANCHE_G|NB_TRANCHE_H|NB_TRANCHE_I|NB_TRANCHE_J";

TEST_F(MealsByTranche, MethodOf2016CountsTheThreePartsLatestDayFirst) {
  EXPECT_EQ(Run(), TExportEnvironment::Expected({
                       Header,
                       "0751234A|1_DP_4J|04122024|3|0|0|0|0|0|0|0|0|0",
                       "0751234A|2_DP_5J|03122024|0|1|0|0|0|0|0|0|0|0",
                       "0751234A|1_DP_4J|03122024|0|0|1|0|0|0|0|0|0|0",
                       "0751234A|2_DP_5J|02122024|0|1|1|0|0|0|0|0|0|0",
                       "0751234A|1_DP_4J|02122024|2|0|0|0|0|0|0|0|0|0",
                   }));
  const QStringList log = env.LogLines();
  EXPECT_TRUE(log.contains("Total : Somme total : 9\r\rSomme par tranche : A = 5 - B = 2 - C = 2 - D = 0 - \r"
                           "E = 0 - F = 0 - G = 0 - H = 0 - I = 0 - J = 0 - "));
  // The other establishment's file, with the same order number.
  EXPECT_EQ(env.Bytes(env.FilePath(telv_file_repas, "0759999Z", 1)),
            TExportEnvironment::Expected({Header, "0759999Z|1_DP_4J|04122024|1|0|0|0|0|0|0|0|0|0"}));
  EXPECT_TRUE(log.contains("Compte repas par méthode du 22.01.2016"));
  EXPECT_FALSE(TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());
}

TEST_F(MealsByTranche, OldMethodTestsTheTariffOfTheIndividualsRegime) {
  env.Engine.Options.AncienneMethode = true;
  EXPECT_EQ(Run(), TExportEnvironment::Expected({
                       Header,
                       "0751234A|6_COMMENS|04122024|1|0|0|0|0|0|0|0|0|0",
                       "0751234A|1_DP_4J|04122024|2|0|0|0|0|0|0|0|0|0",
                       "0751234A|2_DP_5J|03122024|0|1|0|0|0|0|0|0|0|0",
                       "0751234A|1_DP_4J|03122024|0|0|1|0|0|0|0|0|0|0",
                       "0751234A|2_DP_5J|02122024|0|1|1|0|0|0|0|0|0|0",
                       "0751234A|1_DP_4J|02122024|2|0|0|0|0|0|0|0|0|0",
                   }));
  EXPECT_TRUE(env.LogLines().contains("Compte repas par ancienne méthode : régime de l'individu"));
  // The box's state is kept for every workstation.
  EXPECT_TRUE(TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());
}

TEST_F(MealsByTranche, OrtTakesTrancheAndRegimeOfTheIndividual) {
  env.Engine.Options.MethodeORT = true;
  env.Engine.Options.AncienneMethode = true;  // stored, but changes nothing
  EXPECT_EQ(Run(), TExportEnvironment::Expected({
                       Header,
                       "0751234A|1_DP_4J|04122024|3|0|0|0|0|0|0|0|0|0",
                       "0751234A|1_DP_4J|03122024|3|0|0|0|0|0|0|0|0|0",
                       "0751234A|2_DP_5J|02122024|0|1|1|0|0|0|0|0|0|0",
                       "0751234A|1_DP_4J|02122024|3|0|0|0|0|0|0|0|0|0",
                   }));
  EXPECT_TRUE(env.LogLines().contains("Compte repas par méthode ORT"));
  EXPECT_TRUE(TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());
}

TEST_F(MealsByTranche, NoPassageGivesTheHeaderAndEmptyTotals) {
  env.Engine.Options.DateDebut = env.Engine.Options.DateFin = QDate(2025, 1, 6);
  EXPECT_EQ(Run(), TExportEnvironment::Expected({Header}));
  EXPECT_EQ(env.Engine.TotalsText, "Somme total : \r\rSomme par tranche : A =  - B =  - C =  - D =  - \r"
                                   "E =  - F =  - G =  - H =  - I =  - J =  - ");
}

TEST_F(MealsByTranche, RegimeWithEmptyCodeStopsAnInteractiveRunAndIsLoggedInAnUnattendedOne) {
  env.Exec("insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (7, 'Sept', 1, 1, "
           "6, 1);");
  env.AddPassages({TPassageRow(30, 7, "2024-12-03"), {31, 7, "2024-12-04"}});
  const QString message = "Le régime Code vide n'a pas de régime quotient familial associé";

  QByteArray unattended = Run();
  EXPECT_EQ(env.LogLines().count(message), 2);
  EXPECT_TRUE(unattended.contains("0751234A|1_DP_4J|04122024|3|"));
  EXPECT_EQ(env.Counter(telv_file_repas).toInt(), 1);

  env.Engine.Options.Unattended = false;
  TRecordedMessages messages;
  env.Engine.ExportFileType(telv_file_repas);
  EXPECT_FALSE(QFile::exists(env.FilePath(telv_file_repas, "0751234A", 2)));
  // The message, then the run's summary naming the file not made and the stop.
  EXPECT_EQ(env.LogLines().mid(env.LogLines().size() - 2),
            (QStringList{message, "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), non créé(s) : "
                                  "REC_REPASPRIS_0751234A_20240513_2.csv, arrêté(s) : telv_file_repas : " + message}));
  EXPECT_EQ(env.Counter(telv_file_repas).toInt(), 1);
}

TEST(TrancheColumn, DesignationsAndTheirColumn) {
  const struct {
    const char *Designation;
    int Column;
  } cases[] = {
      {"TRANCHE_A", 0}, {"A", 0}, {"a", 0}, {"TRANCHE_j", 9}, {"J", 9}, {"TRANCHE_K", -1}, {"SAN_JUS", -1},
      {"", -1}, {"TRANCHE_", -1}, {"AB", -1}, {"X_TRANCHE_B", 4}, {"TRANCHE_CD", 2},
  };
  for (const auto &c : cases)
    EXPECT_EQ(TExportEngine::TrancheColumn(QString::fromLatin1(c.Designation)), c.Column) << c.Designation;
}

TEST(AnneeSuivante, FromMayWhenTheSchoolYearIsBehind) {
  EXPECT_FALSE(TQuotientFamilialTELV::IsAnneeSuivante(2024, QDate(2025, 4, 30)));
  EXPECT_TRUE(TQuotientFamilialTELV::IsAnneeSuivante(2024, QDate(2025, 5, 1)));
  EXPECT_FALSE(TQuotientFamilialTELV::IsAnneeSuivante(2025, QDate(2025, 5, 1)));
  EXPECT_TRUE(TQuotientFamilialTELV::IsAnneeSuivante(2023, QDate(2025, 12, 31)));
}

} // namespace
