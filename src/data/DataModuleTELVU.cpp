#include "data/DataModuleTELVU.h"

#include "settings/CalvoroCSv2Ini.h"
#include "system/Errors.h"
#include "system/UserMessages.h"

#include <QCoreApplication>
#include <QPointer>
#include <QStringList>

namespace {

QPointer<TDataModuleTELV> GDataModuleTELV;

// Tranche 10 stands for "no tranche", like 0 and an empty value.
const int NoTrancheId = 10;
// Ids per compensating delete: well under the engine's limit on an IN list.
const int IdsPerDelete = 500;

} // namespace

TDataModuleTELV::TDataModuleTELV(QObject *owner) : QObject(owner) { DataModuleCreate(); }

TDataModuleTELV::~TDataModuleTELV() = default;

void TDataModuleTELV::DataModuleCreate() {
  CDS.AfterClose = &TDataModuleTELV::CDSAfterClose;
  try {
    TFbConnection *connection = CurrentConnection();
    for (THBZClientDataSet *ds : {&TELV_TYPE_JUST_QF_CDS, &TELV_REGIME_ELEVE_CDS, &TELV_STATUT_CDS,
                                  &QuotientFamilialCDS, &TELV_TRANCHE_CDS, &CDS, &CDS2})
      ds->SetConnection(connection);

    // The platform's lists are not needed by the pupils export itself: a database that lacks
    // one of them must not stop it.
    try {
      TELV_TYPE_JUST_QF_CDS.OpenSQL("select * from TELV_TYPE_JUST_QF");
      TELV_REGIME_ELEVE_CDS.OpenSQL("select * from TELV_REGIME_ELEVE order by libelle");
      TELV_STATUT_CDS.OpenSQL("select * from TELV_STATUT");
    } catch (...) {
    }

    QuotientFamilialCDS.OpenSQL("SELECT * FROM QUOTIENT_FAMILIAL where annee = (select anneecourante from "
                                "parametres_generaux) order by id");
    FAnneeCourante = CDS2.IntValueOf("select anneecourante from parametres_generaux");
    FTrimestreCourant = CDS2.IntValueOf("select trimestrecourant from parametres_generaux");
  } catch (const std::exception &e) {
    if (IsDebugMode()) ShowInfo(ErrorMessage(e));
  }
}

void TDataModuleTELV::CDSAfterClose(THBZClientDataSet &dataSet) {
  dataSet.SetFilter(QString());
  dataSet.SetFiltered(false);
}

QString TDataModuleTELV::TrancheDesignation(int trancheId) {
  // A list that could not be loaded at creation knows no tranche.
  if (QuotientFamilialCDS.Active() && QuotientFamilialCDS.Locate("ID", trancheId))
    return QuotientFamilialCDS.FieldByName("DESIGNATION").AsString();
  return "Tranche non existante " + QString::number(trancheId);
}

void TDataModuleTELV::CreateMissingIndividus(const QString &nom, const QString &prenom) {
  int posted = 0;
  try {
    TELV_TRANCHE_CDS.OpenSQL("select * from TELV_INDIVIDU where 1=2");
    CDS.OpenSQL("select i.id , i.QUOTIENT_FAMILIAL from INDIVIDU i left join TELV_INDIVIDU o on o.INDIVIDU = i.id "
                "and o.annee = (select anneecourante from parametres_generaux) where o.individu is null and "
                "i.statut = 1 ");
    TField &individuId = CDS.FieldByName("ID");
    TField &tranche = CDS.FieldByName("QUOTIENT_FAMILIAL");
    for (CDS.First(); !CDS.Eof(); CDS.Next()) {
      const int id = CDS2.IntValueOf("select gen_id(TELV_INDIVIDU,1) from rdb$database");
      const int trancheId = tranche.IsNull() ? 0 : tranche.AsInteger();
      TELV_TRANCHE_CDS.Append();
      TELV_TRANCHE_CDS.FieldByName("ID").SetAsInteger(id);
      TELV_TRANCHE_CDS.FieldByName("INDIVIDU").SetAsInteger(individuId.AsInteger());
      TELV_TRANCHE_CDS.FieldByName("QUOTIENT_FAMILIAL_ID").SetAsInteger(trancheId);
      TELV_TRANCHE_CDS.FieldByName("ANNEE").SetAsInteger(FAnneeCourante);
      TELV_TRANCHE_CDS.FieldByName("TRIMESTRE").SetAsInteger(FTrimestreCourant);
      TELV_TRANCHE_CDS.FieldByName("TYPE_JUST_QF")
          .SetAsString(trancheId != 0 && trancheId != NoTrancheId ? QStringLiteral("ATT_JUS")
                                                                  : QStringLiteral("SAN_JUS"));
      TELV_TRANCHE_CDS.FieldByName("NOM_USER").SetAsString(nom);
      TELV_TRANCHE_CDS.FieldByName("PRENOM_USER").SetAsString(prenom);
      TELV_TRANCHE_CDS.Post();
      ++posted;
    }
  } catch (...) {
    // Records posted so far are dropped with the dataset's rows.
    TELV_TRANCHE_CDS.Close();
    throw;
  }
  if (posted == 0) return;
  try {
    TELV_TRANCHE_CDS.ApplyUpdates(0);
  } catch (...) {
    // The inserts commit one by one: the batch written before the refused record is taken
    // back, so that a failed run leaves no half-done batch.
    RemoveWrittenRecords(posted - TELV_TRANCHE_CDS.ChangeCount());
    TELV_TRANCHE_CDS.Close();
    throw;
  }
}

void TDataModuleTELV::RemoveWrittenRecords(int written) {
  if (written <= 0 || !TELV_TRANCHE_CDS.Active()) return;
  // The changes are applied in the order they were posted, so the written records are the
  // first ones; their ids come from the generator and belong to this batch alone.
  QStringList ids;
  for (int row = 0; row < written && row < TELV_TRANCHE_CDS.RecordCount(); ++row)
    ids << QString::number(TELV_TRANCHE_CDS.ValueAt(row, TELV_TRANCHE_CDS.FieldByName("ID").Index()).toInt());
  try {
    for (int from = 0; from < ids.size(); from += IdsPerDelete)
      CDS2.ExecSQL("delete from TELV_INDIVIDU where ID in (" + ids.mid(from, IdsPerDelete).join(',') + ")");
  } catch (...) {
    // The refusal is what the caller must hear about; a database that now also refuses the
    // delete keeps those records, each of them complete.
  }
}

TDataModuleTELV *DataModuleTELV() { return GDataModuleTELV.data(); }

TDataModuleTELV &RequireDataModuleTELV() {
  if (!GDataModuleTELV) GDataModuleTELV = new TDataModuleTELV(QCoreApplication::instance());
  return *GDataModuleTELV;
}

void FreeDataModuleTELV() { delete GDataModuleTELV.data(); }
