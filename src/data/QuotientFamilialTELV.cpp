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
  const char *IndividuKey;
  const char *TrancheId;
  const char *RegimeId;
  QString Conditions;
  // The keys of the joins' other sides.
  const char *PassageIndividu = "p.individu";
  const char *TrancheKey = "qf.id";
  const char *RegimeKey = "r.id";
  // The establishment, which no column reads: joined, it costs one look-up per passage.
  bool JoinEtablissement = true;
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
  s += QString(" join INDIVIDU i on ") + part.IndividuKey + " = " + part.PassageIndividu + " ";
  s += QString(" join QUOTIENT_FAMILIAL qf on ") + part.TrancheKey + " = " + part.TrancheId + " ";
  s += " and qf.ANNEE = (select anneecourante from parametres_generaux) ";
  if (part.JoinEtablissement) s += " left join ETABLISSEMENT e on i.ETABLISSEMENT=e.id ";
  s += QString(" join REGIME r on ") + part.RegimeKey + " = " + part.RegimeId + " ";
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
    const TPartPieces pieces{QuotedStr(QString::fromLatin1(part.Label)), "i.id",
                             part.TrancheFromPassage ? "p.quotient_familial" : "i.quotient_familial",
                             part.RegimeFromPassage ? "p.regime" : "i.regime", partConditions};
    statements << CountStatement(selectList, pieces, extraConditions, groupList, ancienneMethode);
  }
  return statements.join(" UNION ALL ");
}

QString TQuotientFamilialTELV::BuildMealCountSQLOnePass(const QString &selectList, const QString &groupList,
                                                        const QString &extraConditions, bool ancienneMethode) {
  // What a passage records tells its part: a régime (and then a tranche too), nothing, or a
  // tranche alone; each is taken from the passage where recorded, else from the individual.
  // The part stays a group of its own, so the rows are those of the three statements.
  const QString part = "case when p.REGIME is not null then " + QuotedStr(QString::fromLatin1(Parts[0].Label)) +
                       " when p.QUOTIENT_FAMILIAL is null then " + QuotedStr(QString::fromLatin1(Parts[1].Label)) +
                       " else " + QuotedStr(QString::fromLatin1(Parts[2].Label)) + " end";
  // Every key is read as a value ("+ 0"), on both sides: no index can then serve a join, so
  // the engine joins the individuals, tranches and régimes by hashing them once and reads the
  // passages a single time, instead of walking the individuals and looking up each one's
  // passages (an index on PASSAGE.INDIVIDU would allow it, and with one on the day too the
  // engine takes that road: thousands of index probes, each combined with the day range).
  // A régime recorded without its tranche belongs to no part.
  const TPartPieces pieces{part,
                           "i.id + 0",
                           "coalesce(p.quotient_familial, i.quotient_familial)",
                           "coalesce(p.regime, i.regime)",
                           " and (p.QUOTIENT_FAMILIAL is not null or p.REGIME is null) ",
                           "p.individu + 0",
                           "qf.id + 0",
                           "r.id + 0",
                           false};
  return CountStatement(selectList, pieces, extraConditions, groupList + ", " + part, ancienneMethode);
}

bool TQuotientFamilialTELV::IsAnneeSuivante(int anneeCourante, const QDate &today) {
  return today.month() >= 5 && anneeCourante < today.year();
}
