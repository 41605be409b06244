#include "transfer/TransfertHistory.h"

#include "db/HBZClientDataSet.h"
#include "db/OwnObjects.h"
#include "log/ErrorLines.h"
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

const TOwnObject &TTransfertHistory::HistoryTable() {
  static const TOwnObject table =
      TOwnObject::ForTable(QStringLiteral("TELV_TRANSFERT_FTP"), CreateTableSQL, QStringLiteral("select, insert"));
  return table;
}

const TOwnObject &TTransfertHistory::HistoryGenerator() {
  static const TOwnObject generator = TOwnObject::ForGenerator(QStringLiteral("TELV_TRANSFERT_FTP"), CreateGeneratorSQL);
  return generator;
}

bool TTransfertHistory::OpenTransfertHistory() {
  FUnavailable.clear();
  TFbConnection *db = FCDS.Connection();
  if (db) {
    try {
      OwnObjects::Ensure(*db, HistoryTable());
      OwnObjects::Ensure(*db, HistoryGenerator());
    } catch (const EDatabaseError &e) {
      // A database without the t_bool domain cannot hold the table: the history simply
      // stays closed. An account that may not make it is told.
      if (OwnObjects::IsMissingRight(e)) FUnavailable = e.Message();
    }
  }
  bool open = true;
  try {
    FHistory.OpenSQL(SelectSQL);
  } catch (const EDatabaseError &e) {
    FHistory.Close();
    open = false;
    if (FUnavailable.isEmpty() && db && OwnObjects::IsMissingRight(e))
      FUnavailable = OwnObjects::RightsMessage(*db, HistoryTable(), e);
  } catch (const std::exception &) {
    FHistory.Close();
    open = false;
  }
  if (!FUnavailable.isEmpty()) LogErrorOnce(FUnavailable);
  return open;
}

QString TTransfertHistory::AddTransfertRecord(bool repas, const QString &erreur, const QString &exportFileName,
                                              int currentEtabId) {
  if (!FHistory.Active()) return FUnavailable;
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
    return QString();
  } catch (const std::exception &e) {
    // A refused row must not stay in the change log: every later record would be refused
    // behind it.
    try {
      if (FHistory.State() == TDataSetState::Insert || FHistory.State() == TDataSetState::Edit) FHistory.Cancel();
      else if (posted && FHistory.Locate(QStringLiteral("id"), QVariant(id))) FHistory.Delete();
    } catch (const std::exception &) {
    }
    const QString message = QStringLiteral("Impossible d'enregistrer le record de TELV_TRANSFERT_FTP : ") + ErrorMessage(e);
    LogMessage(message, false, 1);
    // A right the account lacks is said once, with its mend, whatever the rows it refuses.
    if (const auto *database = dynamic_cast<const EDatabaseError *>(&e); database && FCDS.Connection()) {
      const TOwnObject &object = database->Message().contains(QLatin1String("GENERATOR")) ? HistoryGenerator() : HistoryTable();
      const QString why = OwnObjects::RightsMessage(*FCDS.Connection(), object, *database);
      if (!why.isEmpty()) {
        LogErrorOnce(why);
        return why;
      }
    }
    return message;
  }
}
