// The statements the meal builders run against the statements of the counting rules, on
// catering databases drawn from a seed: a few hundred people and some thousands of passages
// in which every shape of data a site may hold is mixed at random (people without an
// establishment or of one that is gone, establishments without a code, with "0", blanks or a
// code another one has, passages without an individual or whose individual is gone, tranches,
// régimes and tariffs of other years or missing, a régime of the platform's list without any
// tariff, values left empty, codes and names as long as their columns and made of
// Windows-1252 letters of bytes 0x80 to 0x9F). For every establishment
// of a run, the rows of the statements read one establishment at a time are those that the
// builders' statements give it, read alone and read with every establishment. Left out of the
// drawing: what the statements of the reserved meals read one establishment at a time cannot
// store in their work table (a reservation without a day, a tranche without a designation or
// with one longer than 20 characters); MealRunReadTest shows what a run makes of them.
//
// A fixed list of seeds runs every time, and one seed drawn afresh at each run, which is
// printed; TELV_MEAL_SEED=<seed> replays it (the "Fresh" cases then use that seed).
#include "export/ExportTestSupport.h"
#include "export/MealStatementPairs.h"
#include "system/SystemHelpers.h"

#include <deque>
#include <iostream>
#include <random>

namespace {

// A database drawn from a seed, as statements, and what the run and the comparison need.
struct TDrawnDatabase {
  QStringList Statements;
  QList<QPair<int, QString>> RunEtabs;  // (id, code) of the establishments a run goes through
  QDate Debut, Fin;
  int Passages = 0;
};

class TDraw {
public:
  explicit TDraw(quint32 seed) : FRng(seed) {}
  int Below(int n) { return static_cast<int>(FRng() % static_cast<quint32>(n)); }
  bool Chance(int percent) { return Below(100) < percent; }
  template <typename T> const T &Pick(const QList<T> &list) { return list[Below(static_cast<int>(list.size()))]; }

private:
  std::mt19937 FRng;
};

// Letters of Windows-1252 bytes 0x80 to 0x9F, then more of its upper half.
const QString Cp1252Letters = QString::fromUtf8("€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸàéèçùÿ");

QString Sql(const QString &text) { return QuotedStr(text); }
QString SqlOrNull(const std::optional<QString> &text) { return text ? Sql(*text) : QString("null"); }
QString Num(int n) { return QString::number(n); }
QString NumOrNull(const std::optional<int> &n) { return n ? Num(*n) : QString("null"); }

// Times of day as the tills write them: whole seconds, or with a fraction.
QString TimeOfDay(TDraw &draw, int fromMinute, int toMinute) {
  const int minute = fromMinute + draw.Below(toMinute - fromMinute);
  QString time = QString("%1:%2:%3")
                     .arg(minute / 60, 2, 10, QChar('0'))
                     .arg(minute % 60, 2, 10, QChar('0'))
                     .arg(draw.Below(60), 2, 10, QChar('0'));
  if (draw.Chance(10)) time += draw.Chance(50) ? ".5" : ".9999";
  return time;
}

// On top of the reference's establishments 1 to 3, tranches 1 to 6 and 10, régimes 1 to 8
// and tariffs 1 to 6 (school year 2024).
TDrawnDatabase DrawDatabase(quint32 seed, int databaseDialect) {
  TDraw draw(seed);
  TDrawnDatabase db;
  QStringList &sql = db.Statements;

  // Establishments: codes of every kind, an id 0 now and then; ids 70 and 71 are gone.
  QList<int> runEtabs = {1, 2}, codeless = {3}, allEtabs = {1, 2, 3};
  db.RunEtabs = {{1, "0751234A"}, {2, "0759999Z"}};
  QStringList codes = {"0751234A", "0759999Z"};
  QList<int> etabIds;
  if (draw.Chance(40)) etabIds << 0;
  const int extraEtabs = 2 + draw.Below(5);
  for (int i = 0; i < extraEtabs; ++i) etabIds << 4 + i;
  for (int id : etabIds) {
    std::optional<QString> code;
    switch (draw.Below(8)) {
    case 0: case 1: code = QString("07%1%2").arg(50000 + id * 37, 5, 10, QChar('0')).arg(QChar('A' + id % 26)); break;
    case 7: code = QString("07%1").arg(id) + Cp1252Letters.left(17); break;  // the column's 20 characters
    case 2: code = draw.Pick(codes); break;  // another establishment's code
    case 3: code = "0"; break;
    case 4: code = "   "; break;
    case 5: code = ""; break;
    case 6: break;
    }
    sql << "insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (" + Num(id) + ", " + SqlOrNull(code) +
               ", 'Etablissement " + Num(id) + "')";
    allEtabs << id;
    // A run takes the establishments whose code holds more than blanks.
    if (code && !code->trimmed().isEmpty()) {
      runEtabs << id;
      db.RunEtabs << qMakePair(id, *code);
      codes << *code;
    } else {
      codeless << id;
    }
  }
  const QList<int> goneEtabs = {70, 71};

  // Tranches of this year, of others, of none.
  QList<int> qfIds = {1, 2, 3, 4, 5, 6, 10};
  const QStringList designations = {"TRANCHE_A", "TRANCHE_B", "TRANCHE_E", "TRANCHE_J", "TRANCHE_K", "C",
                                    "D",         "I",         "K",         "SAN_JUS",   "b",         "tranche_c",
                                    "TRANCHE_",  "TRANCHE_" + Cp1252Letters.left(3), Cp1252Letters.mid(10, 20)};
  const QList<std::optional<int>> years = {2024, 2024, 2024, 2023, 2025, std::nullopt};
  const int extraQf = 3 + draw.Below(6);
  for (int i = 0; i < extraQf; ++i) {
    const int id = 20 + i;
    sql << "insert into QUOTIENT_FAMILIAL (ID, DESIGNATION, ANNEE) values (" + Num(id) + ", " +
               Sql(draw.Pick(designations)) + ", " + NumOrNull(draw.Pick(years)) + ")";
    qfIds << id;
  }

  // Régimes of pupils by tranche, of other guests, with an unknown, empty or no code.
  QList<int> regimeIds = {1, 2, 3, 4, 5, 6, 7, 8};
  const QList<std::optional<QString>> regimeCodes = {
      "1_DP_4J", "2_DP_5J",   "3_INT_4J",   "4_INT_5J",   "5_DP_TICK", "6_COMMENS", "7_HOTE",
      "8_INT_HEB", "9_INTH_HEB", "10_INT_AUT", QString(""), std::nullopt, "INCONNU", Cp1252Letters.left(20)};
  const int extraRegimes = 3 + draw.Below(6);
  for (int i = 0; i < extraRegimes; ++i) {
    const int id = 20 + i;
    sql << "insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (" + Num(id) + ", 'Régime " + Num(id) + "', " +
               SqlOrNull(draw.Pick(regimeCodes)) + ")";
    regimeIds << id;
  }
  // A régime of the platform's list that has no tariff at all.
  sql << "insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (40, 'Sans tarif', " +
             Sql(*draw.Pick(regimeCodes.mid(0, 10))) + ")";
  regimeIds << 40;
  // Tariffs of this year and others, by tranche or not, some of régimes that are gone.
  const QList<std::optional<int>> flags = {1, 1, 0, std::nullopt};
  const int extraTarifs = 3 + draw.Below(8);
  for (int i = 0; i < extraTarifs; ++i) {
    int regime = draw.Chance(90) ? draw.Pick(regimeIds) : 99;
    if (regime == 40) regime = 1;
    sql << "insert into TARIF (ID, DESIGNATION, REGIME, ANNEE, USE_QUOTIENT_FAMILIAL, FORFAIT_TICKET) values (" +
               Num(20 + i) + ", 'Tarif', " + Num(regime) + ", " + NumOrNull(draw.Pick(years)) + ", " +
               NumOrNull(draw.Pick(flags)) + ", 1)";
  }

  // The platform's list of régime codes, a flag now and then left empty or turned over.
  if (draw.Chance(40))
    sql << "update TELV_REGIME_ELEVE set ELEVES_QF = " + QString(draw.Chance(50) ? "null" : "1 - ELEVES_QF") +
               " where CODE = " + Sql(*draw.Pick(regimeCodes.mid(0, 10)));

  // People.
  const int people = 250 + draw.Below(100);
  for (int id = 1; id <= people; ++id) {
    std::optional<int> etab;
    const int where = draw.Below(100);
    if (where < 70) etab = draw.Pick(runEtabs);
    else if (where < 80) etab = draw.Pick(codeless);
    else if (where < 85) etab = draw.Pick(goneEtabs);
    else if (where < 95) etab = std::nullopt;
    else etab = draw.Pick(allEtabs);
    const std::optional<int> regime = draw.Chance(85) ? std::optional<int>(draw.Pick(regimeIds)) : std::nullopt;
    const std::optional<int> qf = draw.Chance(80) ? std::optional<int>(draw.Pick(qfIds)) : std::nullopt;
    // Names as long as the column, in Windows-1252 letters, now and then.
    const QString nom = draw.Chance(10) ? (Cp1252Letters + Cp1252Letters).left(60) : "Personne " + Num(id);
    sql << "insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (" + Num(id) +
               ", " + Sql(nom) + ", 1, " + NumOrNull(etab) + ", " + NumOrNull(regime) + ", " + NumOrNull(qf) + ")";
  }

  // The range of the run, within the days of the passages (28 November to 9 December).
  const QDate first(2024, 11, 28);
  db.Debut = first.addDays(1 + draw.Below(5));
  db.Fin = db.Debut.addDays(draw.Below(6));

  // Passages, and the values some of them leave empty (the tills' defaults are written first).
  std::deque<QByteArray> texts;  // the rows' texts live as long as the drawing
  auto text = [&](const QString &value) { return texts.emplace_back(value.toLatin1()).constData(); };
  QMap<QString, QList<int>> emptied;  // column -> passages where it is empty
  const int passages = 2500 + draw.Below(1500);
  for (int id = 1; id <= passages; ++id) {
    int individu = 0;
    const int who = draw.Below(100);
    if (who < 85) individu = 1 + draw.Below(people);
    else if (who < 93) individu = people + 1 + draw.Below(30);  // gone
    const QDate day = first.addDays(draw.Below(12));
    QString jour = day.toString(Qt::ISODate);
    const int at = draw.Below(100);
    if (at < 30) jour += " " + TimeOfDay(draw, 0, 24 * 60);
    else if (at < 35) jour += " 23:59:59.9999";
    const int service = draw.Pick(QList<int>{1, 1, 1, 1, 1, 1, 1, 4, 4, 4, 2, 0});
    // A reservation counts on the day of its passage: it always has one here.
    const bool noJour = service != 4 && draw.Chance(3);
    QString heure;
    const int when = draw.Below(100);
    if (when < 75) heure = TimeOfDay(draw, 9 * 60 + 55, 15 * 60 + 5);
    else heure = TimeOfDay(draw, 0, 24 * 60);
    const bool noHeure = draw.Chance(8);
    if (databaseDialect == 1) heure = day.toString(Qt::ISODate) + " " + heure;  // a time stamp there

    TPassageRow row(id, individu, text(jour));
    row.At(text(heure));
    row.Svc(service == 0 ? 1 : service);
    if (service == 0) emptied["SERVICE"] << id;
    row.Repas(draw.Pick(QList<const char *>{"2", "2", "2", "2", "2", "2", "4", "3", "null", "null"}));
    switch (draw.Below(20)) {
    case 0: row.Refused(0); break;
    case 1: row.Refused(1); break;
    case 2: emptied["REFUS"] << id; break;
    case 3: emptied["FORCED"] << id; break;
    default: break;
    }
    row.Badge(draw.Pick(QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, -1}));
    if (row.TypeBadge == -1) {
      row.Badge(0);
      emptied["TYPEBADGE"] << id;
    }
    row.Type(draw.Pick(QList<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 2, -1}));
    if (row.TypePassage == -1) {
      row.Type(0);
      emptied["TYPE_PASSAGE"] << id;
    }
    const int recorded = draw.Below(100);
    if (recorded < 45) row.WithQf(text(Num(draw.Pick(qfIds)))).WithRegime(text(Num(draw.Pick(regimeIds))));
    else if (recorded < 52) row.WithQf(text(Num(draw.Pick(qfIds))));
    else if (recorded < 58) row.WithRegime(text(Num(draw.Pick(regimeIds))));
    else if (recorded < 61) row.WithQf("99").WithRegime("99");  // gone
    if (id > 1 && draw.Chance(30)) row.Resa(text(Num(1 + draw.Below(id - 1))));
    if (service == 4 ? draw.Chance(88) : draw.Chance(10))
      row.ResaDay(text(Sql(first.addDays(draw.Below(12)).toString(Qt::ISODate) +
                           (draw.Chance(30) ? " " + TimeOfDay(draw, 0, 24 * 60) : QString()))));
    sql << PassageInsert(row);
    if (noJour) emptied["JOUR"] << id;
    if (noHeure) emptied["HEURE"] << id;
  }
  for (auto it = emptied.cbegin(); it != emptied.cend(); ++it)
    for (qsizetype from = 0; from < it.value().size(); from += 500) {
      QStringList ids;
      for (int id : it.value().mid(from, 500)) ids << Num(id);
      sql << "update PASSAGE set " + it.key() + " = null where ID in (" + ids.join(',') + ")";
    }
  db.Passages = passages;
  return db;
}

// The rows missing from the program's and the rows it has in excess, a few of each.
QString Difference(const QStringList &reference, const QStringList &program) {
  QStringList missing, extra;
  for (const QString &row : reference)
    if (!program.contains(row)) missing << row;
  for (const QString &row : program)
    if (!reference.contains(row)) extra << row;
  // Rows present on both sides a different number of times.
  if (missing.isEmpty() && extra.isEmpty() && reference != program) missing << "(the same rows, not as many times)";
  if (missing.isEmpty() && extra.isEmpty()) return QString();
  return "missing: " + missing.mid(0, 8).join(" ; ") + "\nin excess: " + extra.mid(0, 8).join(" ; ");
}

constexpr quint32 FreshSeed = 0;

struct TGeneratedCase {
  quint32 Seed;  // FreshSeed: drawn at each run, or TELV_MEAL_SEED
  int DatabaseDialect;
  int ClientDialect;
};

void PrintTo(const TGeneratedCase &c, std::ostream *os) {
  *os << (c.Seed == FreshSeed ? std::string("fresh seed") : "seed " + std::to_string(c.Seed)) << ", database dialect "
      << c.DatabaseDialect << ", client dialect " << c.ClientDialect;
}

quint32 SeedOf(const TGeneratedCase &c) {
  if (c.Seed != FreshSeed) return c.Seed;
  bool given = false;
  const quint32 replay = qEnvironmentVariable("TELV_MEAL_SEED").toUInt(&given);
  if (given) return replay;
  return std::random_device{}() | 1u;  // never FreshSeed itself
}

class GeneratedMealStatements : public ::testing::TestWithParam<TGeneratedCase> {};

TEST_P(GeneratedMealStatements, GiveEachEstablishmentTheRowsOfItsOwnStatements) {
  const TGeneratedCase c = GetParam();
  const quint32 seed = SeedOf(c);
  std::cout << "meal statements drawn from seed " << seed << " (replay: TELV_MEAL_SEED=" << seed << ")" << std::endl;
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed) + ", replay with TELV_MEAL_SEED=" + std::to_string(seed) +
               " and --gtest_filter=*Fresh*");

  TTempDir dir;
  const QString path = dir.File("drawn.fdb");
  MakeCateringDatabase(path, c.DatabaseDialect);
  auto db = NewConnection(path, "SYSDBA", "masterkey", {{"SQLDialect", QString::number(c.ClientDialect)}});
  db->Open();
  ExecScript(*db, MealReference);
  const TDrawnDatabase drawn = DrawDatabase(seed, c.DatabaseDialect);
  {
    TFbTransaction transaction(*db);
    for (const QString &statement : drawn.Statements) db->Execute(statement);
    transaction.Commit();
  }

  auto query = [&](int etab, const QString &uai, bool every) {
    TMealQuery q;
    q.UAI = uai;
    q.EtabId = etab;
    q.Debut = drawn.Debut;
    q.Fin = drawn.Fin;
    q.EveryEtab = every;
    q.SetDialectOf(*db);
    return q;
  };
  db->Execute(RepasResCreateTable(query(0, QString(), true)));
  SCOPED_TRACE("range " + drawn.Debut.toString(Qt::ISODate).toStdString() + " to " +
               drawn.Fin.toString(Qt::ISODate).toStdString());

  for (const TStatementPair &pair : MealStatementPairs) {
    SCOPED_TRACE(pair.File);
    int referenceRows = 0;
    const QMap<QString, QStringList> together = StatementRowsByEtab(*db, pair.Program(query(0, QString(), true)));
    EXPECT_FALSE(together.contains("<null>")) << together.value("<null>").mid(0, 8).join(" ; ").toStdString();
    for (const auto &[etab, uai] : drawn.RunEtabs) {
      SCOPED_TRACE("establishment " + std::to_string(etab) + " (" + uai.toStdString() + ")");
      const TMealQuery q = query(etab, uai, false);
      const QStringList reference = StatementRows(*db, pair.Reference(q));
      referenceRows += static_cast<int>(reference.size());
      const QMap<QString, QStringList> alone = StatementRowsByEtab(*db, pair.Program(q));
      EXPECT_TRUE(alone.size() <= 1 && (alone.isEmpty() || alone.firstKey() == QString::number(etab)))
          << alone.keys().join(", ").toStdString();
      const QString aloneDifference = Difference(reference, alone.value(QString::number(etab)));
      EXPECT_TRUE(aloneDifference.isEmpty()) << "read alone\n" << aloneDifference.toStdString();
      const QString togetherDifference = Difference(reference, together.value(QString::number(etab)));
      EXPECT_TRUE(togetherDifference.isEmpty()) << "read with every establishment\n"
                                                << togetherDifference.toStdString();
    }
    // The drawing gives every file something to count.
    EXPECT_GT(referenceRows, 0);
  }
}

// Seeds that have run green, each on databases and connections of both dialects; and the
// fresh seed of this run.
const quint32 FixedSeeds[] = {1, 27, 20270103};
std::vector<TGeneratedCase> GeneratedCases() {
  std::vector<TGeneratedCase> cases;
  const std::pair<int, int> dialects[] = {{3, 3}, {1, 1}, {1, 3}, {3, 1}};
  for (quint32 seed : FixedSeeds)
    for (const auto &[database, client] : dialects) cases.push_back({seed, database, client});
  for (const auto &[database, client] : dialects) cases.push_back({FreshSeed, database, client});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedMealStatements, ::testing::ValuesIn(GeneratedCases()), [](const auto &info) {
  const TGeneratedCase &c = info.param;
  return (c.Seed == FreshSeed ? std::string("Fresh") : "Seed" + std::to_string(c.Seed)) + "Database" +
         std::to_string(c.DatabaseDialect) + "Client" + std::to_string(c.ClientDialect);
});

} // namespace
