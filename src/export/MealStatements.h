#pragma once
// The statements that count the meals of one establishment over a range of days, composed
// piece by piece. The day and time expressions follow the SQL dialect of the connection:
// in dialect 1 there is no DATE type (its DATE keeps the time of day) and, on a dialect 1
// database, no TIME type at all, so the same days and slots are reached another way.
#include <QDate>
#include <QString>

class TFbConnection;

struct TMealQuery {
  QString UAI;          // establishment code, as written into the rows
  int EtabId = 0;       // etablissement.id
  QDate Debut;          // first day of the range
  QDate Fin;            // last day, included
  int ClientDialect = 3;
  bool HasTimeType = true;  // false on a dialect 1 database or connection
  // The builders' statements (OnePass) for every establishment at once, EtabId and UAI
  // unused: each row then tells its establishment.
  bool EveryEtab = false;

  // Reads the dialects of the connection (attaching when needed).
  void SetDialectOf(TFbConnection &connection);
};

// The date part of a date or time-stamp column, as a value of the dialect's day type.
QString DayOf(const TMealQuery &q, const QString &column);
// " and <day of column> between 'mm-dd-yyyy' and 'mm-dd-yyyy'"
QString DayRangeCondition(const TMealQuery &q, const QString &column);

// Meals by tranche, method ORT: tranche and régime of the individual's current record.
QString OrtStatement(const TMealQuery &q);
// Meals by tranche, method of 22.01.2016 or old method (tariff test on the individual).
QString MealCountStatement(const TMealQuery &q, bool ancienneMethode);

// Reserved meals: the work table, its three insert passes and the folding query.
QString RepasResCreateTable(const TMealQuery &q);
enum class TRepasResPass { Reserved, Taken, TakenWithoutReservation };
QString RepasResInsert(const TMealQuery &q, TRepasResPass pass);
extern const char *const RepasResSelect;

// Meals of other guests.
QString RepasConvStatement(const TMealQuery &q);

// Meals by time slot: slot 0..59 is 10:00 + 5 minutes × slot; TypeOneSlot counts the
// passages recorded without a time slot (type 1), whatever their time.
constexpr int TimeSlotCount = 60;
constexpr int TypeOneSlot = -1;
QString TimeSlotStart(int slot);  // "10:05:00"
QString PassBorneStatement(const TMealQuery &q, int slot);

// The statements the builders run: the rows of their namesakes above, each row with its
// establishment's id in a last column ETAB (and CODE_UAI, where the file has one, read from
// the establishment), for the query's establishment or, with EveryEtab, for all of them, from
// one reading of the passages of the range. Every join key is read as a value on both sides:
// the engine can then only hash the small tables, whatever indexes the passages have.
namespace OnePass {
// " and <column> >= timestamp 'first day' and <column> < timestamp 'day after the last'":
// the days of the range whatever the time of day the column holds.
QString DayRangeCondition(const TMealQuery &q, const QString &column);
QString OrtStatement(const TMealQuery &q);
QString MealCountStatement(const TMealQuery &q, bool ancienneMethode);
// The three counts of each establishment, day, régime code and tranche in one insert into the
// work table (its CODE_UAI column holds the establishment's id), which RepasResSelect reads
// back: CODE_UAI read from the establishment, the table's rows folded, ETAB last, in the
// order of the establishments' ids, then as RepasResSelect orders them.
QString RepasResInsert(const TMealQuery &q);
extern const char *const RepasResSelect;
QString RepasConvStatement(const TMealQuery &q);
// Every slot's rows and the type-1 rows of the range, HEURE_PASSAGE as in the slot
// statements ("hh:mm:00", "99:99"); the five columns of the slot statements first.
QString PassBorneStatement(const TMealQuery &q);
} // namespace OnePass
