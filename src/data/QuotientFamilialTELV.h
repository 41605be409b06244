#pragma once
// Family-quotient rules of the platform's meal counts: the counting-method option kept in the
// PARAMS table (section "TELV", designation "AncienneMethodeRegimeIndiv"), the three-part
// counting statement of the meals by tranche, and the "next school year" rule of the pupils.
#include <QDate>
#include <QString>

class TQuotientFamilialTELV {
public:
  // True when meals by tranche are counted with the tariff test on the individual's current
  // régime (old method); false when the entry is absent, not "1" or unreadable.
  static bool GetAncienneMethodeRegimeIndiv();
  // Stores "1" or "0"; raises the database's error.
  static void SetAncienneMethodeRegimeIndiv(bool flag);

  // The meal count of the methods other than ORT: three parts joined by " UNION ALL " —
  // tranche and régime recorded by the passage; neither recorded (both taken from the
  // individual); tranche recorded but not the régime. The tariff test follows the stored
  // old-method option.
  static QString BuildMealCountSQL(const QString &selectList, const QString &groupList,
                                   const QString &extraConditions);
  // The same with the option given (BuildMealCountSQL reads it from PARAMS).
  static QString BuildMealCountSQL(const QString &selectList, const QString &groupList,
                                   const QString &extraConditions, bool ancienneMethode);
  // The same rows from one reading of the passages, for every establishment (column ETAB,
  // then qf, jour, regime, regimeid, NOMBRE, letype): the three parts in one statement, each
  // passage in the part of what it records, the part grouped on as in the three statements.
  // `day` is the day of p.JOUR as the rows give it; `passageConditions` choose the passages
  // (each starts with " and ").
  static QString BuildMealCountSQLOnePass(const QString &day, const QString &passageConditions, bool ancienneMethode);

  // True from May on when the school year given is below the calendar year of today.
  static bool IsAnneeSuivante(int anneeCourante, const QDate &today = QDate::currentDate());
};
