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

QString OnePass::DayRangeCondition(const TMealQuery &q, const QString &column) {
  // Time stamps at midnight, known to both dialects: the day after the last bounds the range
  // from above whatever the time of day (fractions of a second included); past the last day
  // the engine can hold there is no bound to write. A typed literal is read once, where a
  // text compared with the column is read again at every row.
  // The upper bound is read as a value ("+ 0"): with both bounds on an index of the day, the
  // engine takes any range for a small fraction of the table and hashes the range's passages
  // instead of the individuals, which costs half as much again on a school year (the range
  // the unattended run reads). The lower bound alone still lets such an index pass over the
  // years before the range.
  QString s = " and " + column + " >= timestamp " + DateToSQLLiteral(q.Debut);
  const QDate after = q.Fin.addDays(1);
  if (after.isValid() && after.year() <= 9999)
    s += " and " + column + " + 0 < timestamp " + DateToSQLLiteral(after);
  return s;
}

namespace {
// The program's statements join on keys read as values ("+ 0") on both sides: no index can
// serve the join, so the engine hashes the individuals (and the other small tables) once and
// reads the passages of the range a single time against them. With a key left as a column,
// an index on PASSAGE.INDIVIDU lets the engine walk the individuals and look up each one's
// passages instead, a look-up it combines with the whole day range when the day is indexed
// too. The individual's join is an inner one there: the establishment's test, or the grouping
// on it, leaves out the passages without an individual anyway.
const char *const OnePassIndividu = " join individu i on i.id + 0 = p.individu + 0 ";

// The establishment of the query, or every establishment. People without an establishment
// belong to no file: their rows would have no establishment to go to (and the work table of
// the reserved meals, whose CODE_UAI column holds the establishment, refuses them).
QString EtabCondition(const TMealQuery &q) {
  return q.EveryEtab ? QStringLiteral(" and i.etablissement is not null ")
                     : " and i.etablissement = " + QString::number(q.EtabId);
}

// Rows of the inner statement, which names its establishment ETAB, with CODE_UAI read from the
// establishment in front of the columns given, ETAB last.
QString WithCodeUai(const QString &inner, const QString &columns, const QString &order) {
  return "select e.numero as CODE_UAI, " + columns + ", d.ETAB from (" + inner +
         ") d join etablissement e on e.id + 0 = d.ETAB + 0 " + order;
}

// The régimes charged by tranche this year.
const char *const TariffCondition =
    " and r.id in (select t.regime from tarif t where t.USE_QUOTIENT_FAMILIAL=1 and t.annee = (select "
    "anneecourante from parametres_generaux)) ";

QString OrtStatementWith(const TMealQuery &q, const QString &dayRange) {
  QString s;
  s += "select  ";
  s += DayOf(q, "p.JOUR") + " as jour,  r.REGIME_TELV regime,  r.id as regimeid, qf.designation as qf , "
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
  s += TariffCondition;
  s += " and r.REGIME_TELV is not null ";
  s += " and p.IDREPAS in (2,4) ";
  s += dayRange;
  s += " and i.etablissement = " + QString::number(q.EtabId);
  s += " group by p.jour, qf.designation, r.REGIME_TELV, r.id  ";
  return s;
}

const char *const MealCountSelectList = " qf.designation as qf, %1 as jour,  r.REGIME_TELV regime, r.id as regimeid, ";
const char *const MealCountGroupList = " p.jour, qf.designation, r.REGIME_TELV, r.id ";
} // namespace

QString OrtStatement(const TMealQuery &q) { return OrtStatementWith(q, DayRangeCondition(q, "p.jour")); }

QString OnePass::OrtStatement(const TMealQuery &q) {
  // The passages are counted by their keys alone (establishment, day, the individual's
  // tranche and régime), then the names and tests of the tranches and régimes are joined to
  // the counts: the sort of the whole range handles a few numbers a passage.
  const QString day = DayOf(q, "p.JOUR");
  QString s;
  s += "select d.ETAB, d.JOUR as jour, r.REGIME_TELV regime, r.id as regimeid, qf.designation as qf, ";
  s += "sum(d.N) NOMBRE, " + QuotedStr("ancienORT") + " as letype from (";
  s += "select i.etablissement as ETAB, p.jour as PJOUR, " + day +
       " as JOUR, i.quotient_familial as QFID, i.regime as RID, count(p.id) as N ";
  s += " FROM PASSAGE p ";
  s += OnePassIndividu;
  s += " where ((p.refus = 0) or (p.forced = 1)) ";
  s += " and p.service=1 ";
  s += " and p.TYPEBADGE not in (1,2) ";
  s += " and p.IDREPAS in (2,4) ";
  s += OnePass::DayRangeCondition(q, "p.jour");
  s += EtabCondition(q);
  s += " group by i.etablissement, p.jour, " + day + ", i.quotient_familial, i.regime";
  s += ") d join QUOTIENT_FAMILIAL qf on qf.id + 0 = d.QFID + 0 ";
  s += " and qf.ANNEE = (select anneecourante from parametres_generaux) ";
  s += " join REGIME r on r.id + 0 = d.RID + 0 ";
  s += " where r.REGIME_TELV is not null ";
  s += TariffCondition;
  s += " group by d.ETAB, d.PJOUR, d.JOUR, qf.designation, r.REGIME_TELV, r.id";
  return s;
}

QString MealCountStatement(const TMealQuery &q, bool ancienneMethode) {
  return TQuotientFamilialTELV::BuildMealCountSQL(
      QString(MealCountSelectList).arg(DayOf(q, "p.JOUR")), MealCountGroupList,
      DayRangeCondition(q, "p.jour") + " and i.etablissement = " + QString::number(q.EtabId), ancienneMethode);
}

QString OnePass::MealCountStatement(const TMealQuery &q, bool ancienneMethode) {
  return TQuotientFamilialTELV::BuildMealCountSQLOnePass(
      DayOf(q, "p.JOUR"), OnePass::DayRangeCondition(q, "p.jour") + EtabCondition(q), ancienneMethode);
}

QString RepasResCreateTable(const TMealQuery &q) {
  // DATE may not be named in a definition where either side speaks dialect 1 (it means a
  // time stamp there); the days stored are midnights all the same.
  return QString("create table TELV_REC_REPASRES(CODE_UAI varchar(20) not null, REGIME varchar(20) not null, "
                 "DATE_JOUR %1 not null,TRANCHE_QF varchar(20) not null,NB_REPAS_RES integer, NB_REPAS_PRIS integer,"
                 "NB_REPAS_PRIS_NON_RES integer)")
      .arg(q.HasTimeType ? "DATE" : "TIMESTAMP");
}

namespace {
// The pupils counted by tranche, with the tranche and the régime their passages record.
const char *const RepasResSource =
    " from passage p  "
    " left join individu i on i.id = p.individu "
    " join QUOTIENT_FAMILIAL qf on qf.id = p.quotient_familial and qf.ANNEE = (select anneecourante from "
    "parametres_generaux) "
    " join REGIME r on r.id = p.regime "
    " join TELV_REGIME_ELEVE o on o.code = r.regime_telv and o.ELEVES_QF = 1 ";
QString RepasResConditions(const QString &etabCondition) {
  QString s;
  s += " and ((p.refus = 0) or (p.forced = 1))   ";
  s += TariffCondition;
  s += " and r.regime_telv is not null ";
  s += etabCondition;
  s += " and (p.IDREPAS in (2,4) or p.IDrepas is null) ";
  return s;
}

// uai: the first column's value.
QString RepasResInsertHead(const TMealQuery &q, const QString &uai) {
  return "insert into TELV_REC_REPASRES  select " + uai + ", r.regime_telv, " + DayOf(q, "p.JOUR") +
         " as jour, qf.designation, ";
}
} // namespace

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
  QString s = RepasResInsertHead(q, QuotedStr(q.UAI));
  s += count;
  s += RepasResSource;
  s += " where ";
  s += service;
  s += reservation;
  s += RepasResConditions(" and i.etablissement = " + QString::number(q.EtabId));
  s += DayRangeCondition(q, dateColumn);
  s += " group by p.JOUR, qf.designation, r.REGIME_TELV ";
  return s;
}

QString OnePass::RepasResInsert(const TMealQuery &q) {
  // A reservation is chosen by the day of the meal reserved, a taken meal by the day it was
  // taken; both are counted on the day of the passage.
  // The passages are counted first by their keys alone (establishment, day, tranche and
  // régime ids): the sort of the whole range handles a few numbers a passage, and the names
  // and tests of the tranches and régimes are joined to the counts, not to every passage.
  // Every establishment's rows go through the table at once, so a row it cannot hold would
  // stop every establishment's file: a reservation whose passage has no day and a tranche
  // without a designation give no row (no day or tranche to write, as the meals by tranche
  // leave out a tranche they cannot name), and a designation longer than the table's column
  // is kept to its width (the file writes fewer characters still).
  const QString day = DayOf(q, "p.JOUR");
  QString s = "insert into TELV_REC_REPASRES  select d.ETAB, r.regime_telv, d.JOUR, "
              "substring(qf.designation from 1 for 20), sum(d.RES), sum(d.PRIS), sum(d.PRISNR) from (";
  s += "select i.etablissement as ETAB, " + day + " as JOUR, p.quotient_familial as QFID, p.regime as RID, ";
  s += " sum(case when p.service = 4 then 1 else 0 end) as RES, sum(case when p.service = 1 then 1 else 0 end) as "
       "PRIS, sum(case when p.service = 1 and p.reservation is null then 1 else 0 end) as PRISNR ";
  s += QString(" from passage p  ") + OnePassIndividu;
  s += " where ((p.service = 4" + OnePass::DayRangeCondition(q, "p.date_repas_resa") + ") or (p.service = 1" +
       OnePass::DayRangeCondition(q, "p.jour") + ")) ";
  s += " and ((p.refus = 0) or (p.forced = 1)) and (p.IDREPAS in (2,4) or p.IDrepas is null) ";
  s += " and p.jour is not null ";
  s += EtabCondition(q);
  s += " group by i.etablissement, " + day + ", p.quotient_familial, p.regime";
  s += ") d join QUOTIENT_FAMILIAL qf on qf.id + 0 = d.QFID + 0 and qf.ANNEE = (select anneecourante "
       "from parametres_generaux) ";
  s += " join REGIME r on r.id + 0 = d.RID + 0 ";
  s += " join TELV_REGIME_ELEVE o on o.code = r.regime_telv and o.ELEVES_QF = 1 ";
  s += " where r.regime_telv is not null and qf.designation is not null ";
  s += TariffCondition;
  s += " group by d.ETAB, d.JOUR, qf.designation, r.REGIME_TELV ";
  return s;
}

const char *const RepasResSelect =
    "select CODE_UAI, REGIME , DATE_JOUR  as jour , TRANCHE_QF  as QF,  cast(sum(NB_REPAS_RES) as integer) as "
    "NB_REPAS_RES,  cast(sum(NB_REPAS_PRIS) as integer) as NB_REPAS_PRIS , cast(sum(NB_REPAS_PRIS_NON_RES) as "
    "integer) as NB_REPAS_PRIS_NON_RES  from TELV_REC_REPASRES  group by code_uai, date_jour, regime, tranche_qf  "
    "order by code_uai, date_jour, regime, tranche_qf ";

const char *const OnePass::RepasResSelect =
    "select e.numero as CODE_UAI, w.REGIME, w.jour, w.QF, w.NB_REPAS_RES, w.NB_REPAS_PRIS, w.NB_REPAS_PRIS_NON_RES, "
    "w.ETAB from (select cast(CODE_UAI as integer) as ETAB, REGIME , DATE_JOUR  as jour , TRANCHE_QF  as QF,  "
    "cast(sum(NB_REPAS_RES) as integer) as NB_REPAS_RES,  cast(sum(NB_REPAS_PRIS) as integer) as NB_REPAS_PRIS , "
    "cast(sum(NB_REPAS_PRIS_NON_RES) as integer) as NB_REPAS_PRIS_NON_RES  from TELV_REC_REPASRES  group by "
    "code_uai, date_jour, regime, tranche_qf) w join etablissement e on e.id + 0 = w.ETAB + 0 "
    "order by w.ETAB, w.jour, w.REGIME, w.QF ";

namespace {
QString RepasConvStatementWith(const TMealQuery &q, bool onePass, const QString &dayRange) {
  const QString day = DayOf(q, "p.JOUR");
  QString s;
  s += "select  ";
  s += onePass ? QStringLiteral("i.etablissement as ETAB") : QuotedStr(q.UAI) + " as CODE_UAI";
  s += ",  " + day + " as jour , o.CODE as CONVIVES, ";
  s += " count(*) as NB_REPAS ";
  s += " from passage p   ";
  s += onePass ? OnePassIndividu : " left join individu i on i.id = p.individu ";
  s += onePass ? " join regime r on i.regime + 0 = r.id + 0 " : " join regime r on i.regime = r.id  ";
  s += " join TELV_REGIME_ELEVE o on o.code = r.regime_telv and o.ELEVES_QF = 0 ";
  s += " where   ";
  s += " p.service = 1 ";
  s += " and ((p.refus = 0) or (p.forced = 1)) ";
  s += onePass ? EtabCondition(q) : " and i.etablissement = " + QString::number(q.EtabId);
  s += " and (p.IDREPAS in (2,4) or p.IDrepas is null) ";
  s += dayRange;
  // One row per day and code, also where the day column carries a time of day.
  if (!onePass) return s + " group by " + day + ",  o.CODE  " + " order by 2, 3 ";
  s += " group by i.etablissement, " + day + ",  o.CODE  ";
  return WithCodeUai(s, "d.jour, d.CONVIVES, d.NB_REPAS", " order by d.ETAB, d.jour, d.CONVIVES ");
}
} // namespace

QString RepasConvStatement(const TMealQuery &q) {
  return RepasConvStatementWith(q, false, DayRangeCondition(q, "p.jour"));
}

QString OnePass::RepasConvStatement(const TMealQuery &q) {
  return RepasConvStatementWith(q, true, OnePass::DayRangeCondition(q, "p.jour"));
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

namespace {
// The meals taken by the establishment's people at the tills.
QString PassBorneSource(const char *individu) {
  return QString(" from passage p ") + individu +
         " where "
         " p.service = 1 and (p.IDrepas in (2,4) or p.idrepas is null) "
         " and p.individu is not null "
         " and (p.refus=0 or p.forced = 1)  ";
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
  s += PassBorneSource(" left join individu i on i.id = p.individu ");
  s += DayRangeCondition(q, "p.jour");
  if (!typeOne) s += SlotCondition(q, slot);
  s += " and p.TYPE_PASSAGE = ";
  s += typeOne ? " 1 " : " 0 ";
  s += " and i.etablissement = " + QString::number(q.EtabId);
  s += " group by " + day;
  return s;
}

QString OnePass::PassBorneStatement(const TMealQuery &q) {
  // Slots last five minutes and start on a multiple of five: the hour and the minute of a
  // time tell its slot, whatever its seconds and their fraction. The sixty slots fill the
  // hours 10 to 14. The passages are counted by the slot's hour and first minute as numbers
  // (-1 for the passages of type 1, which share one row); the slot's text is made once a row.
  const QString time = q.HasTimeType ? QStringLiteral("cast(p.heure as TIME)") : QStringLiteral("p.heure");
  const QString hour = "extract(hour from " + time + ")";
  const QString minute = "extract(minute from " + time + ")";
  const QString slotHour = "case when p.TYPE_PASSAGE = 1 then -1 else " + hour + " end";
  const QString slotMinute = "case when p.TYPE_PASSAGE = 1 then -1 else " + minute + " - mod(" + minute + ", 5) end";
  const QString day = DayOf(q, "p.jour");
  QString s;
  s += "select  i.etablissement as ETAB, ";
  s += day + " as DATE_JOUR, " + slotHour + " as SLOT_HOUR, " + slotMinute + " as SLOT_MINUTE, ";
  s += " COUNT(p.id) as NB_REPAS_PRIS, ";
  s += " " + day + " as DATE_JOURDate  ";
  s += PassBorneSource(OnePassIndividu);
  s += OnePass::DayRangeCondition(q, "p.jour");
  s += " and (p.TYPE_PASSAGE = 1 or (p.TYPE_PASSAGE = 0 and " + hour + " between 10 and 14)) ";
  s += EtabCondition(q);
  s += " group by i.etablissement, " + day + ", " + slotHour + ", " + slotMinute;
  const QString slot = "case when d.SLOT_HOUR = -1 then " + QuotedStr("99:99") +
                       " else lpad(cast(d.SLOT_HOUR as varchar(2)), 2, '0') || ':' || lpad(cast(d.SLOT_MINUTE as "
                       "varchar(2)), 2, '0') || ':00' end";
  return WithCodeUai(s, "d.DATE_JOUR, " + slot + " as HEURE_PASSAGE, d.NB_REPAS_PRIS, d.DATE_JOURDate", "");
}
