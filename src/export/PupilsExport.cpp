// The pupils run: one file per establishment listing the active pupils who eat under a
// family-quotient tariff, with their tranche and proof of income.
#include "export/ExportEngine.h"
#include "export/RunLock.h"

#include "data/DataModuleTELVU.h"
#include "db/DataSetUtils.h"
#include "log/ErrorLines.h"
#include "log/Log.h"
#include "system/StopRequest.h"
#include "system/SystemHelpers.h"
#include "system/UserMessages.h"
#include "transfer/DataModuleFTPU.h"
#include "transfer/TransfertHistory.h"

#include <QHash>
#include <QSet>

#include <optional>
#include <utility>

namespace {
// A pupil's latest family-quotient record of the export year, as far as the run needs it.
struct TQfRecord {
  // Stays false when the pupil has no usable record for the year; LoadEleves then falls back on
  // IndividuTranche and leaves the three fields below unread.
  bool Found = false;
  QString TypeJust;
  double Valeur = 0;
  int TrancheId = 0;
  int IndividuTranche = 0;  // INDIVIDU.QUOTIENT_FAMILIAL, for pupils without a record
};
} // namespace

// With AnneeCourante at 2023 and AnneeSuivante set, this gives 2024. AnneeCourante must be filled
// beforehand, which DoExportEleves does when it is still 0.
int TExportEngine::ExportAnnee() const { return AnneeCourante + (Options.AnneeSuivante ? 1 : 0); }

// A designation "A" becomes "TRANCHE_A", while "TRANCHE_B" is returned as it stands. LoadEleves
// compares the result with "TRANCHE_A", so the prefix form matters.
QString TExportEngine::TrancheCode(int trancheId) const {
  const QString designation = RequireDataModuleTELV().TrancheDesignation(trancheId);
  return designation.contains("TRANCHE") ? designation : "TRANCHE_" + designation;
}

// Builds one half of the UNION that LoadEleves runs: tariffs with FORFAIT_TICKET = 1 when forfait
// is true, 2 otherwise. Both halves must keep the same columns in the same order, and LoadEleves
// copies the columns by these aliases.
QString TExportEngine::BuildElevesSelect(bool forfait) const {
  QString s;
  s += "select  distinct i.ID as INDIVIDU ,";
  s += QuotedStr(CurrentUAI);
  s += " as CODE_UAI ,";
  s += QuotedStr(QString::number(ExportAnnee()));
  s += " as ANNEE_SCOLAIRE, ";
  s += " i.MATRICULE as ID_ELEVE, ";
  s += " substring(i.nom from 1 for 40) as NOM_ELEVE, ";
  s += " substring(i.prenom from 1 for 40) as PRENOM_ELEVE, ";
  // The cast makes the literal a varchar, not the fixed-length CHAR of a bare literal, to stand
  // beside REGIME_TELV in the other half of the UNION.
  s += forfait ? " r.REGIME_TELV as REGIME," : "cast(" + QuotedStr("TICKET") + " as varchar(20)) as REGIME,";
  s += " d.TELV_STATUT as  STATUT_ELEVE,";
  s += " substring(d.designation from 1 for 40) as CLASSE_ELEVE ";
  s += " from INDIVIDU i ";
  s += " left join ETABLISSEMENT e on i.etablissement = e.id ";
  // A left join, because a pupil without a first-term record for next year can still qualify
  // through TELV_ANNEE in the condition added further down.
  if (Options.AnneeSuivante)
    s += " left join TELV_INDIVIDU OI on OI.individu = i.id and oi.annee = ((select anneecourante from "
         "parametres_generaux)+1) and oi.trimestre = 1 ";
  s += " join REGIME r on i.regime = r.id ";
  // Pupils whose division has no status drop out here. ExportElevesEtab counts such divisions
  // before this select runs, while they can still be filled in.
  s += " join division d on i.division = d.id and d.TELV_STATUT is not null and d.TELV_STATUT <> " + QuotedStr("");
  s += " join TARIF T on t.REGIME = r.id and t.USE_QUOTIENT_FAMILIAL = 1 ";
  // The tariff year remains the current one even when AnneeSuivante moves the export year forward.
  // Several tariffs may match one régime; the distinct folds the repeated rows.
  s += " and t.ANNEE = (select anneecourante from parametres_generaux) ";
  s += " where 1 = 1 ";
  s += " and r.REGIME_TELV is not null ";
  // DoExportEleves replaces null by 10 before the first of these selects, so pupils without a
  // tranche are listed too.
  s += " and i.QUOTIENT_FAMILIAL is not null ";
  s += " and i.statut = 1 ";
  s += " and i.etablissement = " + QString::number(CurrentEtabId);
  if (Options.AnneeSuivante)
    s += " and (oi.id  is not null or i.TELV_ANNEE = (select anneecourante from parametres_generaux)+1) ";
  s += forfait ? " and t.FORFAIT_TICKET = 1 " : " and t.FORFAIT_TICKET = 2 ";
  return s;
}

bool TExportEngine::ExportEleves() {
  if (FRunning) {
    AddLog("Une exportation est déjà en cours");
    return false;
  }
  FRunning = true;
  struct TClear {
    bool &Flag;
    ~TClear() { Flag = false; }
  } clear{FRunning};
  BeginRunOutcome();
  try {
    DoExportEleves();
  } catch (const std::exception &e) {
    const QString said = KindStopped(telv_file_eleve, e);
    if (!Options.Unattended) ShowErrorMessage(said);
  }
  EndRunOutcome();
  return true;
}

void TExportEngine::DoExportEleves() {
  CurrentFileType = telv_file_eleve;
  Outcome.KindBegun(telv_file_eleve);
  if (ModuleFTP) {
    try {
      ModuleFTP().LogCommand = Options.LogCommand;
    } catch (const std::exception &) {
    }
  }
  AddLog("-------- Exportation des fichiers élèves ------------", true);
  if (CDS.IntValueOf("select count(*) from REGIME where REGIME_TELV is not null") == 0) {
    Outcome.KindFailed(telv_file_eleve, "correspondance entre les régimes Calvoro et les régimes TELV non défini");
    if (Options.Unattended) {
      AddLog("Fichier élèves non créé, correspondance entre les régimes Calvoro et les régimes TELV non défini");
    } else {
      ShowTimedMessage("Vous devez définir une correspondance entre les régimes Calvoro et les régimes TELV", 650);
      FHost->ShowRegimesDialog();
    }
    return;
  }
  TRunLock lock(CDS.Connection(), telv_file_eleve);
  if (!lock.Take(Outcome)) return;

  FHost->RunStarted();
  struct TEnd {
    IExportHost *Host;
    ~TEnd() {
      try {
        Host->RunEnded();
      } catch (...) {
      }
    }
  } end{FHost};

  if (AnneeCourante == 0) AnneeCourante = CDS.IntValueOf("select anneecourante from parametres_generaux");
  // The product saves its pupils at any moment: a pupil it changes while this waits for
  // the row does not cost the night its pupils files.
  ExecSQLRetryingConflicts("update INDIVIDU set QUOTIENT_FAMILIAL = 10 where QUOTIENT_FAMILIAL is null or "
                           "QUOTIENT_FAMILIAL = 0 and STATUT = 1",
                           "La table INDIVIDU a été modifiée au même moment par une autre connexion, nouvel essai");
  RequireDataModuleTELV().CreateMissingIndividus(UserNom, UserPrenom);
  CDSEtab.OpenSQL("select numero, id, designation from etablissement where numero is not null and numero > '0'");
  struct TEtab {
    QString Numero;
    int Id;
    QString Designation;
  };
  QList<TEtab> etabs;
  for (CDSEtab.First(); !CDSEtab.Eof(); CDSEtab.Next())
    etabs << TEtab{CDSEtab.FieldByName("numero").AsString(), CDSEtab.FieldByName("id").AsInteger(),
                   CDSEtab.FieldByName("designation").AsString()};

  bool taken = false;
  FNumOrdreUsed = FNumOrdreStored = false;
  int index = 0;
  for (const TEtab &etab : etabs) {
    if (StopAtSafePoint()) break;
    if (!EnterEstablishment(etab.Id, etab.Numero, ++index, etabs.size())) continue;
    if (!std::exchange(taken, true)) ReadNumOrdre();
    PrepareExportFile();
    FEtabDesignation = etab.Designation;
    ExportElevesEtab();
  }
  // As for the meal kinds, a run that wrote no file (no establishment with pupils) leaves
  // the counter: no file carries its number.
  if (FNumOrdreUsed && !FNumOrdreStored) StoreNumOrdre();
  // A run stopped on request did not end: the log says so, not "terminée".
  if (!Options.Unattended) AddLog(StopRequested() ? "Exportation arrêtée avant sa fin" : "Exportation terminée");
}

void TExportEngine::ExportElevesEtab() {
  // Withdrawn below when the establishment has no pupil: there was no file to make.
  AddFileOutcome();
  Outcome.LastFile()->FileName = ExportFileName;
  Outcome.LastFile()->NumOrdre = NumOrdre;
  try {
    QString check = "select  distinct d.designation as division  from INDIVIDU i  join REGIME r on i.regime = r.id  "
                    "left join division d on i.division = d.id  left join QUOTIENT_FAMILIAL qf on i.QUOTIENT_FAMILIAL "
                    "= qf.id and qf.annee = (select anneecourante from parametres_generaux)   where r.REGIME_TELV is "
                    "not null  and i.QUOTIENT_FAMILIAL is not null  and d.designation not like ";
    check += QuotedStr("TEMPO%");
    check += " and (d.TELV_STATUT is null or d.TELV_STATUT = " + QuotedStr("") + ")";
    check += " and i.statut = 1 ";
    check += " and i.etablissement = " + QString::number(CurrentEtabId);
    CDS.OpenSQL(check);
    const int withoutStatus = CDS.RecordCount();
    if (withoutStatus > 10) {
      if (Options.Unattended)
        AddLog(QString::number(withoutStatus) + " divisions sans statut");
      else if (AskYesNo("Plus de 10 divisions n'ont pas de statut\r\rVoulez vous renseigner le statut de ces divisions ?",
                        true))
        FHost->ShowDivisionStatutDialog();
    }

    LoadEleves();
    if (CDSEleve.IsEmpty()) {
      AddLog("Aucun élève pour l'établissement \"" + FEtabDesignation + "\"");
      Outcome.Files.removeLast();
      return;
    }
    TField &prenom = CDSEleve.FieldByName("PRENOM_ELEVE");
    for (CDSEleve.First(); !CDSEleve.Eof(); CDSEleve.Next()) {
      CDSEleve.Edit();
      if (CDSEleve.FieldByName("VALEUR_QF").IsNull()) CDSEleve.FieldByName("VALEUR_QF").SetAsFloat(0);
      if (prenom.AsString().isEmpty()) prenom.SetAsString("XXX");
      if (Options.Version2019)
        for (const char *name : {"ID_ELEVE", "NOM_ELEVE", "PRENOM_ELEVE", "NOM_UTILISATEUR", "PRENOM_UTILSATEUR"})
          CDSEleve.FieldByName(name).SetAsString(".");
      CDSEleve.Post();
    }
    if (!Options.Version2019) CDSEleve.SetIndexFieldNames("NOM_ELEVE;PRENOM_ELEVE");
    WriteExportFile(FileLines(CDSEleve, 1, 0, true));
    Outcome.LastFile()->Made = true;
    AddLog("Fichier créé : " + ExportFilePath);
    if (Options.NoSendFTP) {
      AddLog("Fichier non envoyé par FTP suite configuration");
      Outcome.LastFile()->SendSwitchedOff = true;
      RecordHistory(false, QString(), ExportFileName, CurrentEtabId);
    } else {
      KeepNumOrdreBeforeSending();
      QList<TUploadResult> results;
      try {
        results = SendCurrentFile();
      } catch (const std::exception &) {
        throw ETelvError("ERREUR : Fichier non envoyé par FTP " + CurrentUAI + "  : " + ExportFileName);
      }
      // Every file is recorded: with no error when it reached every destination, else once
      // per destination that it did not reach.
      RecordDestinations(results, false, true);
    }
  } catch (const ENumOrdreNotStored &) {
    // Nothing was sent: the run stops before any file leaves under a number it did not keep.
    throw;
  } catch (const std::exception &e) {
    RecordHistory(false, ErrorMessage(e), ExportFileName, CurrentEtabId);
    if (Outcome.LastFile()->Error.isEmpty()) Outcome.LastFile()->Error = ErrorMessage(e);
    LogError(ErrorMessage(e));
  }
}

namespace {
// Shared by PupilRecordsSelect and the single-record reading in LoadEleves, whose rows both go
// through readRecord. Each statement must therefore name TELV_INDIVIDU oi.
const QString RecordColumns = QStringLiteral("oi.ID, oi.INDIVIDU, oi.TYPE_JUST_QF, oi.QF_VALEUR, oi.QUOTIENT_FAMILIAL_ID");
} // namespace

// Covers the active pupils of the establishment, listed for export or not; LoadEleves looks up the
// listed ones by id.
QString TExportEngine::PupilTranchesSelect() const {
  return "select i.ID as INDIVIDU, i.QUOTIENT_FAMILIAL as TRANCHE_INDIVIDU from INDIVIDU i "
         "where i.statut = 1 and i.etablissement = " + QString::number(CurrentEtabId);
}

// May return several rows for one pupil. LoadEleves counts them to decide whether the procedure
// has to be asked.
QString TExportEngine::PupilRecordsSelect(int annee) const {
  return "select " + RecordColumns + " from TELV_INDIVIDU oi join INDIVIDU i on i.ID = oi.INDIVIDU "
         "where oi.ANNEE = " + QString::number(annee) + " and i.statut = 1 and i.etablissement = " +
         QString::number(CurrentEtabId);
}

// The list must not be empty, since "in ()" is not valid SQL; LoadEleves calls this only for a
// non-empty batch. Pupils 5 and 9 give "in (5,9)". A pupil for whom the procedure returns no row
// is absent from the result.
QString TExportEngine::LatestRecordsSelect(int annee, const QList<int> &pupils) {
  QStringList ids;
  for (const int pupil : pupils) ids << QString::number(pupil);
  return "select i.ID, og.TELV_ID from INDIVIDU i join TELV_GET_LAST_TRANCHE_ID(i.ID, " + QString::number(annee) +
         ") og on 1 = 1 where i.ID in (" + ids.join(',') + ")";
}

void TExportEngine::LoadEleves() {
  CDSEleve.Close();
  // Filled in the database's order; the name order, when asked, is set once at the end.
  CDSEleve.SetIndexFieldNames(QString());
  CDSEleve.CreateDataSet();
  CDS.OpenSQL(BuildElevesSelect(true) + " UNION " + BuildElevesSelect(false));
  if (CDS.IsEmpty()) return;

  // The latest record of the export year of every listed pupil. The product's procedure
  // says which record is the latest; it is asked only where there is a choice: a pupil
  // with no record of the year has none, one with a single record has that one. The
  // records and the pupils' own tranches are read in two statements, the procedure run for
  // the pupils with several records, all in one transaction.
  TFbConnection &connection = *CDS.Connection();
  TFbTransaction reading(connection);
  THBZClientDataSet records;
  records.SetConnection(&connection);

  auto readRecord = [](THBZClientDataSet &set) {
    TQfRecord r;
    r.Found = true;
    r.TypeJust = set.FieldByName("TYPE_JUST_QF").AsString();
    r.Valeur = set.FieldByName("QF_VALEUR").AsFloat();
    r.TrancheId = set.FieldByName("QUOTIENT_FAMILIAL_ID").AsInteger();
    return r;
  };
  records.OpenSQL(PupilRecordsSelect(ExportAnnee()));
  QHash<int, TQfRecord> recordById;
  QHash<int, int> recordsOfPupil;  // pupil -> number of records of the year
  QHash<int, int> onlyRecord;      // pupil -> id of its record, when it has exactly one
  for (records.First(); !records.Eof(); records.Next()) {
    const int id = records.FieldByName("ID").AsInteger();
    const int pupil = records.FieldByName("INDIVIDU").AsInteger();
    recordById.insert(id, readRecord(records));
    if (++recordsOfPupil[pupil] == 1) onlyRecord.insert(pupil, id);
  }
  // Read after the records: a listed pupil the product moved to another establishment or
  // made inactive since the list was read is missing here, whenever the product did it, and
  // is then read alone.
  records.OpenSQL(PupilTranchesSelect());
  QHash<int, int> individuTranche;
  for (records.First(); !records.Eof(); records.Next())
    individuTranche.insert(records.FieldByName("INDIVIDU").AsInteger(),
                           records.FieldByName("TRANCHE_INDIVIDU").AsInteger());

  // The listed pupils with several records, in the order met; the procedure is asked for
  // a few hundred of them per statement (one round trip where a server is at the other end).
  QList<int> listed;
  QSet<int> seen;
  QList<int> toAsk;
  for (CDS.First(); !CDS.Eof(); CDS.Next()) {
    const int pupil = CDS.FieldByName("INDIVIDU").AsInteger();
    if (seen.contains(pupil)) continue;  // listed twice (flat rate and ticket)
    seen.insert(pupil);
    listed << pupil;
    if (recordsOfPupil.value(pupil) > 1) toAsk << pupil;
  }
  QHash<int, int> latestOf;  // pupil -> the record the procedure gives first
  for (qsizetype from = 0; from < toAsk.size(); from += PupilsPerLatestRecordsSelect) {
    const TFbResult latest =
        connection.Execute(LatestRecordsSelect(ExportAnnee(), toAsk.mid(from, PupilsPerLatestRecordsSelect)));
    for (const TFbRow &row : latest.Rows)
      if (!row.value(1).isNull() && !latestOf.contains(row.value(0).toInt()))
        latestOf.insert(row.value(0).toInt(), row.value(1).toInt());
  }

  QHash<int, TQfRecord> byPupil;
  for (const int pupil : listed) {
    TQfRecord r;
    if (!individuTranche.contains(pupil)) {
      // Its latest record by the product's procedure and its own tranche, by its id alone.
      records.OpenSQL("select oi.* from TELV_GET_LAST_TRANCHE_ID(" + QString::number(pupil) + "," +
                      QString::number(ExportAnnee()) + ") og  join TELV_INDIVIDU oi on oi.ID = og.TELV_ID");
      if (!records.IsEmpty()) r = readRecord(records);
      r.IndividuTranche =
          records.IntValueOf("select QUOTIENT_FAMILIAL from INDIVIDU where id = " + QString::number(pupil));
      byPupil.insert(pupil, r);
      continue;
    }
    std::optional<int> recordId;
    if (recordsOfPupil.value(pupil) == 1)
      recordId = onlyRecord.value(pupil);
    else if (latestOf.contains(pupil))
      recordId = latestOf.value(pupil);
    if (recordId) {
      auto known = recordById.constFind(*recordId);
      if (known != recordById.constEnd()) {
        r = *known;
      } else {
        // A record the reading above did not meet (the procedure is the product's own).
        records.OpenSQL("select " + RecordColumns + " from TELV_INDIVIDU oi where oi.ID = " +
                        QString::number(*recordId));
        if (!records.IsEmpty()) r = readRecord(records);
      }
    }
    r.IndividuTranche = individuTranche.value(pupil);
    byPupil.insert(pupil, r);
  }
  reading.Commit();

  const QStringList copied = {"INDIVIDU", "CODE_UAI", "ANNEE_SCOLAIRE", "ID_ELEVE", "NOM_ELEVE",
                              "PRENOM_ELEVE", "REGIME", "STATUT_ELEVE", "CLASSE_ELEVE"};
  for (CDS.First(); !CDS.Eof(); CDS.Next()) {
    CDSEleve.Append();
    for (const QString &name : copied) CDSEleve.FieldByName(name).SetValue(CDS.FieldByName(name).Value());
    const TQfRecord r = byPupil.value(CDS.FieldByName("INDIVIDU").AsInteger());
    QString typeJust;
    QString tranche;
    double valeur = 0;
    QString nomUser;
    QString prenomUser;
    if (r.Found) {
      typeJust = r.TypeJust;
      valeur = RoundTo2(r.Valeur);
      tranche = TrancheCode(r.TrancheId);
      if (Options.Version2019) nomUser = prenomUser = ".";
    } else if (r.IndividuTranche == 0 || r.IndividuTranche == 10) {
      typeJust = "SAN_JUS";
      tranche = TrancheCode(10);
    } else {
      typeJust = "ATT_JUS";
      tranche = TrancheCode(r.IndividuTranche);
    }
    CDSEleve.FieldByName("TYPE_JUSTIFICATIF").SetAsString(typeJust);
    TField &trancheField = CDSEleve.FieldByName("TRANCHE_QF");
    trancheField.SetAsString(tranche);
    TField &typeField = CDSEleve.FieldByName("TYPE_JUSTIFICATIF");
    if (trancheField.AsString() == "TRANCHE_A" && valeur == 0 &&
        (typeField.AsString() == "CAF_ARS" || typeField.AsString() == "CAF_AP_QF" || typeField.AsString() == "REG_ARS"))
      valeur = 1;
    CDSEleve.FieldByName("VALEUR_QF").SetAsFloat(valeur);
    CDSEleve.FieldByName("NOM_UTILISATEUR").SetAsString(nomUser.isEmpty() ? UserNom : nomUser);
    CDSEleve.FieldByName("PRENOM_UTILSATEUR").SetAsString(prenomUser.isEmpty() ? UserPrenom : prenomUser);
    CDSEleve.Post();
  }
  CDSEleve.First();
}
