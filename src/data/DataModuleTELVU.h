#pragma once
// The platform's reference data for the pupils export: the current year's family-quotient
// tranches, the current school year and quarter, the platform's lists, and the creation of the
// missing per-pupil quarterly records (TELV_INDIVIDU).
#include "db/HBZClientDataSet.h"

#include <QObject>
#include <QString>

class TDataModuleTELV : public QObject {
public:
  // Binds the datasets to the program-wide connection and loads the data (DataModuleCreate).
  // Never raises: a failure leaves the module with whatever was loaded.
  explicit TDataModuleTELV(QObject *owner = nullptr);
  ~TDataModuleTELV() override;

  // Name of a tranche of the current year's list; "Tranche non existante <id>" otherwise.
  QString TrancheDesignation(int trancheId);
  // Gives every active individual without a record of the current school year a record of the
  // current quarter, with the given names as author, in one transaction. All or nothing: on an
  // error (reading the individuals or the generator, a refused insert) the transaction is
  // rolled back, no record of the batch is written, and the error reaches the caller (only
  // the generator values drawn are lost). When a record has to be made and the year or the
  // quarter could not be read at creation, raises ETelvError naming the unknown value,
  // writing nothing; when none has to be made, the unknown values do not matter.
  void CreateMissingIndividus(const QString &nom, const QString &prenom);

  // Read once, at creation; 0 when they could not be read (then CreateMissingIndividus
  // refuses to write records of year or quarter 0).
  int AnneeCourante() const { return FAnneeCourante; }
  int TrimestreCourant() const { return FTrimestreCourant; }

  THBZClientDataSet TELV_TYPE_JUST_QF_CDS;
  THBZClientDataSet TELV_REGIME_ELEVE_CDS;
  THBZClientDataSet TELV_STATUT_CDS;
  THBZClientDataSet QuotientFamilialCDS;
  THBZClientDataSet TELV_TRANCHE_CDS;  // new TELV_INDIVIDU records
  THBZClientDataSet CDS;               // individuals lacking a record
  THBZClientDataSet CDS2;              // generator values

private:
  void DataModuleCreate();
  static void CDSAfterClose(THBZClientDataSet &dataSet);
  // Raises ETelvError, a log line naming the value, when the year or the quarter is unknown
  // (not read, or not above 0) and records are to be made.
  void RequireCurrentPeriod(int missingRecords) const;

  int FAnneeCourante = 0;
  int FTrimestreCourant = 0;
  QString FStartError;  // why the creation stopped, when it did
};

// The program-wide instance; nullptr until the first pupils export creates it.
TDataModuleTELV *DataModuleTELV();
// The program-wide instance, created on the first call (owned by the application object).
TDataModuleTELV &RequireDataModuleTELV();
// Destroys the program-wide instance (tests give every case its own database).
void FreeDataModuleTELV();
