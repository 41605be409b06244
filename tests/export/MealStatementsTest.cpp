// The statements the meal builders run, against the statements of the counting rules read
// one slot, one pass or one part at a time: the same rows on passages at every edge of the
// days, the slots and the rules, on databases and connections of both dialects, for one
// establishment and for every establishment read together (each row going to its own).
#include "export/ExportTestSupport.h"
#include "export/MealStatementPairs.h"


namespace {

// People of the reference's establishments: every kind of régime (with and without a
// family-quotient tariff, other guests, a code empty or missing, a code whose only tariff is
// last year's), a tranche of last year, none at all, and a pupil of the other establishment.
// And people whom no run reads: without an establishment, of an establishment that is gone,
// of establishments whose code is blanks or empty; and the establishments of a run that are
// easily mistaken: id 0 (with code "0"), and a second establishment with the first one's code.
const char *const People = R"(
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (1, 'Un', 1, 1, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (2, 'Deux', 1, 1, 2, 2);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (3, 'Trois', 1, 1, 4, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (4, 'Quatre', 1, 1, 6, 3);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (5, 'Cinq', 1, 1, 5, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (6, 'Six', 1, 1, 7, null);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (7, 'Sept', 1, 1, null, null);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (8, 'Huit', 1, 2, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (9, 'Neuf', 1, 1, 3, 6);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (10, 'Dix', 1, 1, 8, 10);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (11, 'Onze', 1, 5, 2, 2);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (12, 'Douze', 1, 3, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (13, 'Treize', 1, 5, 4, 1);
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (4, '0754444D', 'Ecole sans passage');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (5, '../0755555E', 'Code refusé pour un nom de fichier');
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (14, 'Sans établissement', 1, null, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (15, 'Sans établissement bis', 1, null, 4, 2);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (16, 'Etablissement disparu', 1, 77, 2, 2);
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (0, '0', 'Code zéro, id zéro');
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (17, 'Zéro', 1, 0, 2, 1);
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (6, '0751234A', 'Annexe du lycée Ampère, même code');
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (18, 'Annexe', 1, 6, 4, 3);
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (8, '   ', 'Code de blancs');
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (19, 'Blancs', 1, 8, 1, 1);
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (9, '', 'Code vide');
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (20, 'Vide', 1, 9, 1, 1);
insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (9, 'DP 4 jours 2023', '1_DP_4J');
insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (9, 'QF 4J 2023', 9, 2023, 1, 1);
insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (21, 'Tarif passé', 1, 1, 9, 6);
)";
// 0: passages without an individual; 99: passages whose individual is gone.
const int Individus[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 0, 99};

// The establishments of a run: the reference's two, which share passages on the same days, one
// without any passage and one whose code cannot name a file (the run leaves its file out, but
// its rows are read with the others'). Establishment 3 has no code: not in a run.
const struct {
  int Id;
  const char *Uai;
} Etabs[] = {{1, "0751234A"}, {2, "0759999Z"}, {4, "0754444D"}, {5, "../0755555E"}, {0, "0"}, {6, "0751234A"}};

// Day and time of a passage: the edges of the range of 2 to 4 December and of the slots.
struct TMoment {
  const char *Jour;
  const char *Heure;  // nullptr: no time recorded
};
const TMoment Moments[] = {
    {"2024-12-01 23:59:59.9999", "12:00:00"}, {"2024-12-02 00:00:00", "09:59:59"},
    {"2024-12-02", "10:00:00"},               {"2024-12-02 13:10:00", "10:04:59"},
    {"2024-12-03", "10:05:00"},               {"2024-12-03 12:34:59.5", "12:34:59.5"},
    {"2024-12-03", "14:59:59"},               {"2024-12-04", "14:59:59.9999"},
    {"2024-12-04 23:59:59.9999", "15:00:00"}, {"2024-12-05 00:00:00", "12:00:00"},
    {"2024-12-04", nullptr},                  {"2024-12-03", "00:00:00"},
    {"2024-12-02 23:59:59", "23:59:59.9999"},
};
// Days reservations are for, taken in turn: inside the range at both ends, just outside it,
// none.
const char *const ResaDays[] = {"'2024-12-02 00:00:00'", "'2024-12-04 23:59:59.9999'", "'2024-12-01 23:59:59.9999'",
                                "'2024-12-05 00:00:00'", "null", "'2024-12-03 12:00:00'"};

// What the till records besides the person and the moment.
using TVariant = std::function<void(TPassageRow &)>;
const TVariant Variants[] = {
    [](TPassageRow &) {},
    [](TPassageRow &p) { p.WithQf("1").WithRegime("1"); },
    [](TPassageRow &p) { p.WithQf("2"); },
    [](TPassageRow &p) { p.WithRegime("2"); },
    [](TPassageRow &p) { p.WithQf("6").WithRegime("1"); },   // last year's tranche
    [](TPassageRow &p) { p.WithQf("1").WithRegime("4"); },   // other guests' code, no tariff
    [](TPassageRow &p) { p.WithQf("3").WithRegime("6"); },   // empty code
    [](TPassageRow &p) { p.WithQf("1").WithRegime("5"); },   // no code
    [](TPassageRow &p) { p.WithQf("10").WithRegime("3"); },  // two régimes, one code
    [](TPassageRow &p) { p.Repas("null").Type(1); },
    [](TPassageRow &p) { p.Repas("3"); },
    [](TPassageRow &p) { p.Repas("4").Badge(1); },
    [](TPassageRow &p) { p.Badge(3).Refused(0); },
    [](TPassageRow &p) { p.Refused(1).WithQf("10").WithRegime("2"); },
    [](TPassageRow &p) { p.Resa("1").WithQf("1").WithRegime("1"); },
    [](TPassageRow &p) { p.Svc(4).WithQf("1").WithRegime("1"); },
    [](TPassageRow &p) { p.Svc(4).WithQf("2").WithRegime("2").Resa("1"); },
    [](TPassageRow &p) { p.Svc(4); },
    [](TPassageRow &p) { p.Svc(2).WithQf("1").WithRegime("1"); },
    [](TPassageRow &p) { p.Type(2); },
    [](TPassageRow &p) { p.Type(1).WithQf("1").WithRegime("3"); },
};

// Every person at every moment with every variant: a database of either dialect, read in
// either dialect.
class MealStatements : public ::testing::TestWithParam<std::tuple<int, int>> {
protected:
  void SetUp() override {
    const auto [databaseDialect, clientDialect] = GetParam();
    const QString path = Dir.File("meals.fdb");
    MakeCateringDatabase(path, databaseDialect);
    Db = NewConnection(path, "SYSDBA", "masterkey", {{"SQLDialect", QString::number(clientDialect)}});
    Db->Open();
    ExecScript(*Db, MealReference);
    ExecScript(*Db, People);
    TFbTransaction transaction(*Db);
    int id = 0, resaDay = 0;
    for (int individu : Individus)
      for (const TMoment &moment : Moments)
        for (const TVariant &variant : Variants) {
          // On a dialect 1 database the time is a time stamp of the same day.
          const QByteArray time = moment.Heure ? moment.Heure : "00:00:00";
          const QByteArray heure = databaseDialect == 1 ? QByteArray(moment.Jour).left(10) + " " + time : time;
          TPassageRow row(++id, individu, moment.Jour);
          row.At(heure.constData());
          variant(row);
          if (row.Service == 4) row.ResaDay(ResaDays[resaDay++ % std::size(ResaDays)]);
          Db->Execute(PassageInsert(row));
          if (!moment.Heure) Db->Execute("update PASSAGE set HEURE = null where ID = " + QString::number(id));
        }
    transaction.Commit();
  }

  TMealQuery Query(const QDate &debut, const QDate &fin, int etab = 1, const char *uai = "0751234A") {
    TMealQuery q;
    q.UAI = uai;
    q.EtabId = etab;
    q.Debut = debut;
    q.Fin = fin;
    q.SetDialectOf(*Db);
    return q;
  }

  QStringList Rows(const QStringList &statements) { return StatementRows(*Db, statements); }
  QMap<QString, QStringList> RowsByEtab(const QStringList &statements) { return StatementRowsByEtab(*Db, statements); }

  TTempDir Dir;
  std::unique_ptr<TFbConnection> Db;
};

TEST_P(MealStatements, GiveTheRowsOfTheStatementsTheyReplace) {
  Db->Execute(RepasResCreateTable(Query(QDate(2024, 12, 2), QDate(2024, 12, 4))));
  const struct {
    QDate Debut, Fin;
  } ranges[] = {
      {QDate(2024, 12, 2), QDate(2024, 12, 4)},
      {QDate(2024, 12, 3), QDate(2024, 12, 3)},
      {QDate(2024, 12, 5), QDate(9999, 12, 31)},  // up to the last day a time stamp holds
  };
  for (const auto &range : ranges) {
    for (const TStatementPair &pair : MealStatementPairs) {
      const std::string trace = std::string(pair.File) + ", " + range.Debut.toString(Qt::ISODate).toStdString() +
                                " to " + range.Fin.toString(Qt::ISODate).toStdString();
      TMealQuery every = Query(range.Debut, range.Fin);
      every.EveryEtab = true;
      const QMap<QString, QStringList> together = RowsByEtab(pair.Program(every));
      for (const auto &etab : Etabs) {
        SCOPED_TRACE(trace + ", establishment " + etab.Uai);
        const TMealQuery q = Query(range.Debut, range.Fin, etab.Id, etab.Uai);
        const QStringList reference = Rows(pair.Reference(q));
        if (etab.Id == 1) {
          EXPECT_FALSE(reference.isEmpty());
        }
        if (etab.Id == 4) {
          EXPECT_TRUE(reference.isEmpty());
        }
        const QMap<QString, QStringList> alone = RowsByEtab(pair.Program(q));
        EXPECT_EQ(alone.value(QString::number(etab.Id)), reference);
        EXPECT_TRUE(alone.size() <= 1 && (alone.isEmpty() || alone.firstKey() == QString::number(etab.Id)));
        EXPECT_EQ(together.value(QString::number(etab.Id)), reference);
      }
      // Read together, the rows of the establishments without a code (or gone) may be there
      // too, under their own ids; no row goes to an establishment without people, nor without
      // an id.
      SCOPED_TRACE(trace);
      for (const QString &etab : together.keys())
        EXPECT_TRUE(QStringList({"0", "1", "2", "3", "5", "6", "8", "9", "77"}).contains(etab)) << etab.toStdString();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dialects, MealStatements,
                         ::testing::Values(std::make_tuple(3, 3), std::make_tuple(1, 3), std::make_tuple(1, 1),
                                           std::make_tuple(3, 1)),
                         [](const auto &info) {
                           return "Database" + std::to_string(std::get<0>(info.param)) + "Client" +
                                  std::to_string(std::get<1>(info.param));
                         });

} // namespace
