#include "export/MealStatements.h"

#include "data/QuotientFamilialTELV.h"
#include "db/FbConnection.h"
#include "system/SystemHelpers.h"

void TMealQuery::SetDialectOf(TFbConnection &connection) {
  ClientDialect = connection.ClientDialect();
  HasTimeType = ClientDialect >= 3 && connection.DatabaseDialect() >= 3;
}

QString DayOf(const TMealQuery &q, const QString &column) {
  if (q.ClientDialect >= 3) return "cast(" + column + " as date)";
  // Dialect 1: its DATE is a time stamp; rebuild midnight of the same day.
  return "cast(extract(year from " + column + ") || '-' || extract(month from " + column +
         ") || '-' || extract(day from " + column + ") as date)";
}

QString DayRangeCondition(const TMealQuery &q, const QString &column) {
  return " and " + DayOf(q, column) + " between " + DateToSQLLiteral(q.Debut) + " and " + DateToSQLLiteral(q.Fin);
}

QString OrtStatement(const TMealQuery &q) {
  QString s;
  s += "select  " + DayOf(q, "p.JOUR") + " as jour,  r.REGIME_TELV regime,  r.id as regimeid, qf.designation as qf , "
       "count(p.id) NOMBRE, ";
  s += QuotedStr("ancienORT");
  s += " as letype ";
  s += " FROM PASSAGE p ";
  s += " join INDIVIDU i on i.id = p.individu ";
  s += " join QUOTIENT_FAMILIAL qf on qf.id = i.quotient_familial ";
  s += " and qf.ANNEE = (select anneecourante from parametres_generaux) ";
  s += " join REGIME r on r.id = i.regime ";
  s += " where ((p.refus = 0) or (p.forced = 1)) ";
  s += " and p.service=1 ";
  s += " and p.TYPEBADGE not in (1,2) ";
  s += " and r.id in (select t.regime from tarif t where t.USE_QUOTIENT_FAMILIAL=1 and t.annee = (select "
       "anneecourante from parametres_generaux)) ";
  s += " and r.REGIME_TELV is not null ";
  s += " and p.IDREPAS in (2,4) ";
  s += DayRangeCondition(q, "p.jour");
  s += " and i.etablissement = " + QString::number(q.EtabId);
  s += " group by p.jour, qf.designation, r.REGIME_TELV, r.id  ";
  return s;
}

QString MealCountStatement(const TMealQuery &q, bool ancienneMethode) {
  return TQuotientFamilialTELV::BuildMealCountSQL(
      " qf.designation as qf, " + DayOf(q, "p.JOUR") + " as jour,  r.REGIME_TELV regime, r.id as regimeid, ",
      " p.jour, qf.designation, r.REGIME_TELV, r.id ",
      DayRangeCondition(q, "p.jour") + " and i.etablissement = " + QString::number(q.EtabId), ancienneMethode);
}

QString RepasResCreateTable(const TMealQuery &q) {
  // DATE may not be named in a definition where either side speaks dialect 1 (it means a
  // time stamp there); the days stored are midnights all the same.
  return QString("create table TELV_REC_REPASRES(CODE_UAI varchar(20) not null, REGIME varchar(20) not null, "
                 "DATE_JOUR %1 not null,TRANCHE_QF varchar(20) not null,NB_REPAS_RES integer, NB_REPAS_PRIS integer,"
                 "NB_REPAS_PRIS_NON_RES integer)")
      .arg(q.HasTimeType ? "DATE" : "TIMESTAMP");
}

QString RepasResInsert(const TMealQuery &q, TRepasResPass pass) {
  const char *count = nullptr;
  const char *service = nullptr;
  const char *reservation = "";
  const char *dateColumn = "p.jour";
  switch (pass) {
  case TRepasResPass::Reserved:
    count = " count(p.id) as resa, 0 as repaspris, 0 as repaspris_nonres  ";
    service = " p.service = 4";
    dateColumn = "p.date_repas_resa";
    break;
  case TRepasResPass::Taken:
    count = " 0 as resa, count(p.id) as repaspris, 0 as repaspris_nonres  ";
    service = " p.service = 1 ";
    break;
  case TRepasResPass::TakenWithoutReservation:
    count = " 0 as resa, 0 as repaspris, count(p.id) as repaspris_nonres  ";
    service = " p.service = 1 ";
    reservation = " and p.reservation is null ";
    break;
  }
  QString s;
  s += "insert into TELV_REC_REPASRES  select ";
  s += QuotedStr(q.UAI);
  s += ", r.regime_telv, " + DayOf(q, "p.JOUR") + " as jour, qf.designation, ";
  s += count;
  s += " from passage p  ";
  s += " left join individu i on i.id = p.individu ";
  s += " join QUOTIENT_FAMILIAL qf on qf.id = p.quotient_familial and qf.ANNEE = (select anneecourante from "
       "parametres_generaux) ";
  s += " join REGIME r on r.id = p.regime ";
  s += " join TELV_REGIME_ELEVE o on o.code = r.regime_telv and o.ELEVES_QF = 1 ";
  s += " where ";
  s += service;
  s += reservation;
  s += " and ((p.refus = 0) or (p.forced = 1))   ";
  s += " and r.id in (select t.regime from tarif t where t.USE_QUOTIENT_FAMILIAL=1 and t.annee = (select "
       "anneecourante from parametres_generaux))  ";
  s += " and r.regime_telv is not null ";
  s += " and i.etablissement = " + QString::number(q.EtabId);
  s += " and (p.IDREPAS in (2,4) or p.IDrepas is null) ";
  s += DayRangeCondition(q, dateColumn);
  s += " group by p.JOUR, qf.designation, r.REGIME_TELV ";
  return s;
}

const char *const RepasResSelect =
    "select CODE_UAI, REGIME , DATE_JOUR  as jour , TRANCHE_QF  as QF,  cast(sum(NB_REPAS_RES) as integer) as "
    "NB_REPAS_RES,  cast(sum(NB_REPAS_PRIS) as integer) as NB_REPAS_PRIS , cast(sum(NB_REPAS_PRIS_NON_RES) as "
    "integer) as NB_REPAS_PRIS_NON_RES  from TELV_REC_REPASRES  group by code_uai, date_jour, regime, tranche_qf  "
    "order by code_uai, date_jour, regime, tranche_qf ";

QString RepasConvStatement(const TMealQuery &q) {
  const QString day = DayOf(q, "p.JOUR");
  QString s;
  s += "select  ";
  s += QuotedStr(q.UAI);
  s += " as CODE_UAI,  " + day + " as jour , o.CODE as CONVIVES, ";
  s += " count(*) as NB_REPAS ";
  s += " from passage p   ";
  s += " left join individu i on i.id = p.individu ";
  s += " join regime r on i.regime = r.id  ";
  s += " join TELV_REGIME_ELEVE o on o.code = r.regime_telv and o.ELEVES_QF = 0 ";
  s += " where   ";
  s += " p.service = 1 ";
  s += " and ((p.refus = 0) or (p.forced = 1)) ";
  s += " and i.etablissement = " + QString::number(q.EtabId);
  s += " and (p.IDREPAS in (2,4) or p.IDrepas is null) ";
  s += DayRangeCondition(q, "p.jour");
  // One row per day and code, also where the day column carries a time of day.
  s += " group by " + day + ",  o.CODE  ";
  s += " order by 2, 3 ";
  return s;
}

QString TimeSlotStart(int slot) {
  const int minutes = 10 * 60 + 5 * slot;
  return PadLeftTo(QString::number(minutes / 60), 2, '0') + ":" + PadLeftTo(QString::number(minutes % 60), 2, '0') +
         ":00";
}

namespace {
// Times from the slot's start up to, not including, the next slot's start: a time with a
// fraction of a second after the slot's last whole second still belongs to it.
QString SlotCondition(const TMealQuery &q, int slot) {
  if (q.HasTimeType)
    return " and cast(p.heure as TIME) >= " + QuotedStr(TimeSlotStart(slot)) + " and cast(p.heure as TIME) < " +
           QuotedStr(TimeSlotStart(slot + 1));
  const QString seconds =
      "(extract(hour from p.heure) * 3600 + extract(minute from p.heure) * 60 + extract(second from p.heure))";
  const int start = 36000 + 300 * slot;
  return " and " + seconds + " >= " + QString::number(start) + " and " + seconds + " < " + QString::number(start + 300);
}
} // namespace

QString PassBorneStatement(const TMealQuery &q, int slot) {
  const bool typeOne = slot == TypeOneSlot;
  const QString day = DayOf(q, "p.jour");
  QString s;
  s += "select  ";
  s += QuotedStr(q.UAI);
  s += " as CODE_UAI , " + day + " as DATE_JOUR, ";
  s += QuotedStr(typeOne ? QStringLiteral("99:99") : TimeSlotStart(slot));
  s += " as HEURE_PASSAGE, ";
  s += " COUNT(p.id) as NB_REPAS_PRIS, ";
  s += " " + day + " as DATE_JOURDate  ";
  s += " from passage p ";
  s += " left join individu i on i.id = p.individu ";
  s += " where ";
  s += " p.service = 1 and (p.IDrepas in (2,4) or p.idrepas is null) ";
  s += " and p.individu is not null ";
  s += " and (p.refus=0 or p.forced = 1)  ";
  s += DayRangeCondition(q, "p.jour");
  if (!typeOne) s += SlotCondition(q, slot);
  s += " and p.TYPE_PASSAGE = ";
  s += typeOne ? " 1 " : " 0 ";
  s += " and i.etablissement = " + QString::number(q.EtabId);
  s += " group by " + day;
  return s;
}
