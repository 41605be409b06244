#include "data/QuotientFamilialTELV.h"

#include "data/ParamsTableU.h"
#include "system/SystemHelpers.h"

namespace {
const char *const OptionSection = "TELV";
const char *const OptionDesignation = "AncienneMethodeRegimeIndiv";

// Where a part of the count takes its tranche and its régime from.
struct TPart {
  bool TrancheFromPassage;
  bool RegimeFromPassage;
  const char *Label;
};

const TPart Parts[] = {
    {true, true, "PtrancheOui_PRegOui"},
    {false, false, "PtrancheNon_PRegNon"},
    {true, false, "PtrancheOui_PRegNon"},
};

QString TariffCondition(bool ancienneMethode) {
  return ancienneMethode ? " and i.id in (select i2.id from INDIVIDU i2 join tarif t on t.regime = i2.regime and "
                           "t.USE_QUOTIENT_FAMILIAL=1 and t.annee = (select anneecourante from parametres_generaux)) "
                         : " and r.id in (select t.regime from tarif t where t.USE_QUOTIENT_FAMILIAL=1 and t.annee = "
                           "(select anneecourante from parametres_generaux)) ";
}
} // namespace

bool TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv() {
  return TParamsTable::ReadParamBool(OptionSection, OptionDesignation);
}

void TQuotientFamilialTELV::SetAncienneMethodeRegimeIndiv(bool flag) {
  TParamsTable::WriteParamBool(OptionSection, OptionDesignation, flag);
}

QString TQuotientFamilialTELV::BuildMealCountSQL(const QString &selectList, const QString &groupList,
                                                 const QString &extraConditions) {
  return BuildMealCountSQL(selectList, groupList, extraConditions, GetAncienneMethodeRegimeIndiv());
}

namespace {
// One counting statement: the rows labelled with the part's label, individual, tranche and
// régime joined on the part's keys, the passages chosen by the part's own conditions.
struct TPartPieces {
  QString Label;
  const char *TrancheId;
  const char *RegimeId;
  QString Conditions;
};

QString CountStatement(const QString &selectList, const TPartPieces &part, const QString &extraConditions,
                       const QString &groupList, bool ancienneMethode) {
  QString s;
  s += "select ";
  s += selectList;
  s += " count(p.id) NOMBRE, ";
  s += part.Label;
  s += " as letype ";
  s += " FROM PASSAGE p ";
  s += " join INDIVIDU i on i.id = p.individu ";
  s += QString(" join QUOTIENT_FAMILIAL qf on qf.id = ") + part.TrancheId + " ";
  s += " and qf.ANNEE = (select anneecourante from parametres_generaux) ";
  // The establishment, which no column reads: joined, it costs one look-up per passage.
  s += " left join ETABLISSEMENT e on i.ETABLISSEMENT=e.id ";
  s += QString(" join REGIME r on r.id = ") + part.RegimeId + " ";
  s += " where  ";
  s += " p.service=1 ";
  s += " and p.TYPEBADGE not in (1,2) and ((p.refus = 0) or (p.forced = 1))  ";
  s += TariffCondition(ancienneMethode);
  s += " and r.regime_telv is not null ";
  s += " and p.IDREPAS in (2,4) ";
  s += part.Conditions;
  s += extraConditions;
  s += " group by ";
  s += groupList;
  return s;
}
} // namespace

QString TQuotientFamilialTELV::BuildMealCountSQL(const QString &selectList, const QString &groupList,
                                                 const QString &extraConditions, bool ancienneMethode) {
  QStringList statements;
  for (const TPart &part : Parts) {
    QString partConditions;
    if (!part.TrancheFromPassage) partConditions += " and p.QUOTIENT_FAMILIAL is null ";
    if (!part.RegimeFromPassage) partConditions += " and p.REGIME is null ";
    const TPartPieces pieces{QuotedStr(QString::fromLatin1(part.Label)),
                             part.TrancheFromPassage ? "p.quotient_familial" : "i.quotient_familial",
                             part.RegimeFromPassage ? "p.regime" : "i.regime", partConditions};
    statements << CountStatement(selectList, pieces, extraConditions, groupList, ancienneMethode);
  }
  return statements.join(" UNION ALL ");
}

QString TQuotientFamilialTELV::BuildMealCountSQLOnePass(const QString &day, const QString &passageConditions,
                                                        bool ancienneMethode) {
  // What a passage records tells its part: a régime (and then a tranche too), nothing, or a
  // tranche alone; each is taken from the passage where recorded, else from the individual.
  // The part stays a group of its own, so the rows are those of the three statements. A
  // régime recorded without its tranche belongs to no part.
  const QString label = "case d.PART when 1 then " + QuotedStr(QString::fromLatin1(Parts[0].Label)) + " when 2 then " +
                        QuotedStr(QString::fromLatin1(Parts[1].Label)) + " else " +
                        QuotedStr(QString::fromLatin1(Parts[2].Label)) + " end";
  const QString part = "case when p.REGIME is not null then 1 when p.QUOTIENT_FAMILIAL is null then 2 else 3 end";
  const QString tranche = "coalesce(p.quotient_familial, i.quotient_familial)";
  const QString regime = "coalesce(p.regime, i.regime)";
  // The passages are counted first by their keys alone (establishment, day, tranche and
  // régime ids, part): the one sort of the whole range then handles a few numbers a passage,
  // and the tranches' and régimes' names and tests are joined to the counts, not to every
  // passage. Every key is read as a value ("+ 0"), on both sides: no index can then serve a
  // join, so the engine hashes the individuals, tranches and régimes once and reads the
  // passages a single time, instead of walking the individuals and looking up each one's
  // passages (an index on PASSAGE.INDIVIDU would allow it, and with one on the day too the
  // engine takes that road: thousands of index probes, each combined with the day range).
  QString s;
  s += "select d.ETAB, qf.designation as qf, d.JOUR as jour, r.REGIME_TELV regime, r.id as regimeid, ";
  s += "sum(d.N) NOMBRE, " + label + " as letype from (";
  s += "select i.etablissement as ETAB, p.jour as PJOUR, " + day + " as JOUR, " + tranche + " as QFID, " + regime +
       " as RID, " + part + " as PART, count(p.id) as N ";
  s += " FROM PASSAGE p join INDIVIDU i on i.id + 0 = p.individu + 0 ";
  s += " where p.service=1 ";
  s += " and p.TYPEBADGE not in (1,2) and ((p.refus = 0) or (p.forced = 1))  ";
  // The old method tests the individual's own régime: a test of the passage's side.
  if (ancienneMethode) s += TariffCondition(true);
  s += " and p.IDREPAS in (2,4) ";
  s += " and (p.QUOTIENT_FAMILIAL is not null or p.REGIME is null) ";
  s += passageConditions;
  s += " group by i.etablissement, p.jour, " + day + ", " + tranche + ", " + regime + ", " + part;
  s += ") d join QUOTIENT_FAMILIAL qf on qf.id + 0 = d.QFID + 0 ";
  s += " and qf.ANNEE = (select anneecourante from parametres_generaux) ";
  s += " join REGIME r on r.id + 0 = d.RID + 0 ";
  s += " where r.regime_telv is not null ";
  if (!ancienneMethode) s += TariffCondition(false);
  s += " group by d.ETAB, d.PJOUR, d.JOUR, qf.designation, r.REGIME_TELV, r.id, d.PART";
  return s;
}

bool TQuotientFamilialTELV::IsAnneeSuivante(int anneeCourante, const QDate &today) {
  return today.month() >= 5 && anneeCourante < today.year();
}
