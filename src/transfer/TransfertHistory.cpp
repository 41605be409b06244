#include "transfer/TransfertHistory.h"

#include "db/HBZClientDataSet.h"
#include "log/Log.h"
#include "system/Errors.h"

#include <QDateTime>

const QString TTransfertHistory::CreateTableSQL = QStringLiteral(
    "create table TELV_TRANSFERT_FTP  (id integer not null,  date_heure timestamp not null,  repas t_bool, "
    "n_repas integer,  filename varchar(200),  etabID integer, erreur varchar(1000), CONSTRAINT "
    "PK_TELV_TRANSFERT_FTP PRIMARY KEY (ID))");
const QString TTransfertHistory::CreateGeneratorSQL = QStringLiteral("create GENERATOR TELV_TRANSFERT_FTP");
const QString TTransfertHistory::SelectSQL = QStringLiteral("select * from TELV_TRANSFERT_FTP order by date_heure desc ");

namespace {

// The dataset would cut a longer text to the column's width; a history row must rather be
// refused than record a shortened file name or error.
void SetText(TField &field, const QString &text) {
  if (field.Size() > 0 && text.size() > field.Size())
    throw ETelvError(QStringLiteral("Le texte de %1 dépasse %2 caractères (%3)")
                         .arg(field.FieldName())
                         .arg(field.Size())
                         .arg(text.size()));
  field.SetAsString(text);
}

} // namespace

TTransfertHistory::TTransfertHistory(THBZClientDataSet &history, THBZClientDataSet &cds) : FHistory(history), FCDS(cds) {}

bool TTransfertHistory::OpenTransfertHistory() {
  try {
    FHistory.OpenSQL(QStringLiteral("select * from TELV_TRANSFERT_FTP where 1 = 2 order by date_heure"));
  } catch (const std::exception &) {
    try {
      FCDS.ExecSQL(CreateTableSQL);
      FCDS.ExecSQL(CreateGeneratorSQL);
    } catch (const std::exception &) {
      // An account that may not change the schema, or a database without the t_bool
      // domain: the history simply stays closed.
    }
  }
  try {
    FHistory.OpenSQL(SelectSQL);
    return true;
  } catch (const std::exception &) {
    FHistory.Close();
    return false;
  }
}

void TTransfertHistory::AddTransfertRecord(bool repas, const QString &erreur, const QString &exportFileName,
                                           int currentEtabId) {
  if (!FHistory.Active()) return;
  int id = 0;
  bool posted = false;
  try {
    id = FCDS.IntValueOf(QStringLiteral("select gen_id(TELV_TRANSFERT_FTP,1) from rdb$database"));
    // Newest first, as the table is read.
    FHistory.First();
    FHistory.Insert();
    FHistory.FieldByName(QStringLiteral("id")).SetAsInteger(id);
    FHistory.FieldByName(QStringLiteral("date_heure")).SetAsDateTime(QDateTime::currentDateTime());
    FHistory.FieldByName(QStringLiteral("repas")).SetAsInteger(repas ? 1 : 0);
    SetText(FHistory.FieldByName(QStringLiteral("filename")), exportFileName);
    FHistory.FieldByName(QStringLiteral("etabID")).SetAsInteger(currentEtabId);
    if (!erreur.isEmpty()) SetText(FHistory.FieldByName(QStringLiteral("erreur")), erreur);
    FHistory.Post();
    posted = true;
    FHistory.ApplyUpdates(0);
  } catch (const std::exception &e) {
    // A refused row must not stay in the change log: every later record would be refused
    // behind it.
    try {
      if (FHistory.State() == TDataSetState::Insert || FHistory.State() == TDataSetState::Edit) FHistory.Cancel();
      else if (posted && FHistory.Locate(QStringLiteral("id"), QVariant(id))) FHistory.Delete();
    } catch (const std::exception &) {
    }
    LogMessage(QStringLiteral("Impossible d'enregistrer le record de TELV_TRANSFERT_FTP : ") + ErrorMessage(e), false, 1);
  }
}
