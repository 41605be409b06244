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
  static const TPart parts[] = {
      {true, true, "PtrancheOui_PRegOui"},
      {false, false, "PtrancheNon_PRegNon"},
      {true, false, "PtrancheOui_PRegNon"},
  };
  QStringList statements;
  for (const TPart &part : parts) {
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
    s += ancienneMethode
             ? " and i.id in (select i2.id from INDIVIDU i2 join tarif t on t.regime = i2.regime and "
               "t.USE_QUOTIENT_FAMILIAL=1 and t.annee = (select anneecourante from parametres_generaux)) "
             : " and r.id in (select t.regime from tarif t where t.USE_QUOTIENT_FAMILIAL=1 and t.annee = "
               "(select anneecourante from parametres_generaux)) ";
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

bool TQuotientFamilialTELV::IsAnneeSuivante(int anneeCourante, const QDate &today) {
  return today.month() >= 5 && anneeCourante < today.year();
}
