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

QString TQuotientFamilialTELV::BuildMealCountSQL(const QString &selectList, const QString &groupList,
                                                 const QString &extraConditions, bool ancienneMethode) {
  QStringList statements;
  for (const TPart &part : Parts) {
    QString s;
    s += "select ";
    s += selectList;
    s += " count(p.id) NOMBRE, ";
    s += QuotedStr(QString::fromLatin1(part.Label));
    s += " as letype ";
    s += " FROM PASSAGE p ";
    s += " join INDIVIDU i on i.id = p.individu ";
    s += part.TrancheFromPassage ? " join QUOTIENT_FAMILIAL qf on qf.id = p.quotient_familial "
                                 : " join QUOTIENT_FAMILIAL qf on qf.id = i.quotient_familial ";
    s += " and qf.ANNEE = (select anneecourante from parametres_generaux) ";
    s += " left join ETABLISSEMENT e on i.ETABLISSEMENT=e.id ";
    s += part.RegimeFromPassage ? " join REGIME r on r.id = p.regime " : " join REGIME r on r.id = i.regime ";
    s += " where  ";
    s += " p.service=1 ";
    s += " and p.TYPEBADGE not in (1,2) and ((p.refus = 0) or (p.forced = 1))  ";
    s += TariffCondition(ancienneMethode);
    s += " and r.regime_telv is not null ";
    s += " and p.IDREPAS in (2,4) ";
    if (!part.TrancheFromPassage) s += " and p.QUOTIENT_FAMILIAL is null ";
    if (!part.RegimeFromPassage) s += " and p.REGIME is null ";
    s += extraConditions;
    s += " group by ";
    s += groupList;
    statements << s;
  }
  return statements.join(" UNION ALL ");
}

QString TQuotientFamilialTELV::BuildMealCountSQLOnePass(const QString &selectList, const QString &groupList,
                                                        const QString &extraConditions, bool ancienneMethode) {
  // What a passage records tells its part: a régime (and then a tranche too), nothing, or a
  // tranche alone. The part stays a group of its own, so the rows are those of the parts.
  const QString part = "case when p.REGIME is not null then " + QuotedStr(QString::fromLatin1(Parts[0].Label)) +
                       " when p.QUOTIENT_FAMILIAL is null then " + QuotedStr(QString::fromLatin1(Parts[1].Label)) +
                       " else " + QuotedStr(QString::fromLatin1(Parts[2].Label)) + " end";
  QString s;
  s += "select ";
  s += selectList;
  s += " count(p.id) NOMBRE, ";
  s += part;
  s += " as letype ";
  s += " FROM PASSAGE p ";
  s += " join INDIVIDU i on i.id = p.individu ";
  // What the passage records, otherwise what the individual's record holds.
  s += " join QUOTIENT_FAMILIAL qf on qf.id = coalesce(p.quotient_familial, i.quotient_familial) ";
  s += " and qf.ANNEE = (select anneecourante from parametres_generaux) ";
  s += " left join ETABLISSEMENT e on i.ETABLISSEMENT=e.id ";
  s += " join REGIME r on r.id = coalesce(p.regime, i.regime) ";
  s += " where  ";
  s += " p.service=1 ";
  s += " and p.TYPEBADGE not in (1,2) and ((p.refus = 0) or (p.forced = 1))  ";
  s += TariffCondition(ancienneMethode);
  s += " and r.regime_telv is not null ";
  s += " and p.IDREPAS in (2,4) ";
  // A régime recorded without its tranche belongs to no part.
  s += " and (p.QUOTIENT_FAMILIAL is not null or p.REGIME is null) ";
  s += extraConditions;
  s += " group by ";
  s += groupList;
  s += ", " + part;
  return s;
}

bool TQuotientFamilialTELV::IsAnneeSuivante(int anneeCourante, const QDate &today) {
  return today.month() >= 5 && anneeCourante < today.year();
}
