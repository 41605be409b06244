#include "data/DataModuleTELVU.h"

#include "settings/CalvoroCSv2Ini.h"
#include "system/Errors.h"
#include "system/UserMessages.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>

#include <vector>

namespace {

QPointer<TDataModuleTELV> GDataModuleTELV;

// Tranche 10 stands for "no tranche", like 0 and an empty value.
const int NoTrancheId = 10;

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
    FStartError = ErrorMessage(e);
    if (IsDebugMode()) ShowInfo(FStartError);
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

void TDataModuleTELV::RequireCurrentPeriod(int missingRecords) const {
  const bool noYear = FAnneeCourante <= 0;
  const bool noQuarter = FTrimestreCourant <= 0;
  if (!noYear && !noQuarter) return;
  QString what;
  if (noYear && noQuarter)
    what = QStringLiteral("année scolaire courante et trimestre courant inconnus (ANNEECOURANTE et TRIMESTRECOURANT");
  else if (noYear)
    what = QStringLiteral("année scolaire courante inconnue (ANNEECOURANTE");
  else
    what = QStringLiteral("trimestre courant inconnu (TRIMESTRECOURANT");
  QString text = QStringLiteral("ERREUR : ") + what +
                 QStringLiteral(" de PARAMETRES_GENERAUX) : %1 élève(s) sans fiche TELV_INDIVIDU de l'année, aucune "
                                "fiche créée, fichiers élèves non créés")
                     .arg(missingRecords);
  // Why the value could not be read, when the creation stopped on an error; kept on the
  // same line, the log's reader sees one line per fault.
  if (!FStartError.isEmpty()) text += QStringLiteral(" (") + FStartError.simplified() + QLatin1Char(')');
  throw ETelvError(text);
}

void TDataModuleTELV::CreateMissingIndividus(const QString &nom, const QString &prenom) {
  TFbConnection *connection = TELV_TRANCHE_CDS.Connection();
  if (!connection) throw EDatabaseError(QStringLiteral("Aucune connexion n'est associée à l'ensemble de données"));
  try {
    // One unit of work: the list read, the records written, and their triggers' work are
    // kept together or not at all.
    TFbTransaction transaction(*connection);
    TELV_TRANCHE_CDS.OpenSQL("select * from TELV_INDIVIDU where 1=2");
    // The active individuals without a record of the current year: the pupils who have
    // one are read in a single pass and left out here (an outer join of the two tables
    // would read the records once per individual where no index serves it). The
    // individuals are read first: a record the product commits between the two reads is
    // then among those read, and its pupil gets no second one.
    CDS.OpenSQL("select i.id , i.QUOTIENT_FAMILIAL from INDIVIDU i where i.statut = 1 ");
    CDS2.OpenSQL("select distinct o.INDIVIDU from TELV_INDIVIDU o "
                 "where o.annee = (select anneecourante from parametres_generaux)");
    QSet<int> withRecord;
    withRecord.reserve(CDS2.RecordCount());
    for (CDS2.First(); !CDS2.Eof(); CDS2.Next()) withRecord.insert(CDS2.FieldByName("INDIVIDU").AsInteger());
    TField &individuId = CDS.FieldByName("ID");
    TField &tranche = CDS.FieldByName("QUOTIENT_FAMILIAL");
    struct TMissing {
      int Individu;
      int Tranche;
    };
    std::vector<TMissing> missing;
    for (CDS.First(); !CDS.Eof(); CDS.Next())
      if (!withRecord.contains(individuId.AsInteger()))
        missing.push_back({individuId.AsInteger(), tranche.IsNull() ? 0 : tranche.AsInteger()});
    // The year and the quarter stamp each new record: unknown, they stop the run only when
    // a record has to be made.
    if (!missing.empty()) RequireCurrentPeriod(int(missing.size()));
    // The new records' ids reserved in one step: the generator moves by their number and
    // gives the last, the ids are the ones before it (as many single steps would give them,
    // with one round trip to the server instead of one per record).
    const int lastId = missing.empty() ? 0
                                       : CDS2.IntValueOf("select gen_id(TELV_INDIVIDU, " +
                                                         QString::number(missing.size()) + ") from rdb$database");
    int nextId = lastId - int(missing.size()) + 1;
    for (const TMissing &pupil : missing) {
      const int id = nextId++;
      const int trancheId = pupil.Tranche;
      TELV_TRANCHE_CDS.Append();
      TELV_TRANCHE_CDS.FieldByName("ID").SetAsInteger(id);
      TELV_TRANCHE_CDS.FieldByName("INDIVIDU").SetAsInteger(pupil.Individu);
      TELV_TRANCHE_CDS.FieldByName("QUOTIENT_FAMILIAL_ID").SetAsInteger(trancheId);
      TELV_TRANCHE_CDS.FieldByName("ANNEE").SetAsInteger(FAnneeCourante);
      TELV_TRANCHE_CDS.FieldByName("TRIMESTRE").SetAsInteger(FTrimestreCourant);
      TELV_TRANCHE_CDS.FieldByName("TYPE_JUST_QF")
          .SetAsString(trancheId != 0 && trancheId != NoTrancheId ? QStringLiteral("ATT_JUS")
                                                                  : QStringLiteral("SAN_JUS"));
      TELV_TRANCHE_CDS.FieldByName("NOM_USER").SetAsString(nom);
      TELV_TRANCHE_CDS.FieldByName("PRENOM_USER").SetAsString(prenom);
      TELV_TRANCHE_CDS.Post();
    }
    if (TELV_TRANCHE_CDS.ChangeCount() > 0) TELV_TRANCHE_CDS.ApplyUpdates(0);
    transaction.Commit();
  } catch (...) {
    // Records posted but not written are dropped with the dataset's rows.
    TELV_TRANCHE_CDS.Close();
    throw;
  }
}

TDataModuleTELV *DataModuleTELV() { return GDataModuleTELV.data(); }

TDataModuleTELV &RequireDataModuleTELV() {
  if (!GDataModuleTELV) GDataModuleTELV = new TDataModuleTELV(QCoreApplication::instance());
  return *GDataModuleTELV;
}

void FreeDataModuleTELV() { delete GDataModuleTELV.data(); }
