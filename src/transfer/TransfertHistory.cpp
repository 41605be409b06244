#include "transfer/TransfertHistory.h"

#include "db/HBZClientDataSet.h"
#include "db/OwnObjects.h"
#include "log/ErrorLines.h"
#include "log/Log.h"
#include "system/Errors.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>

const QString TTransfertHistory::CreateTableSQL = QStringLiteral(
    "create table TELV_TRANSFERT_FTP  (id integer not null,  date_heure timestamp not null,  repas t_bool, "
    "n_repas integer,  filename varchar(200),  etabID integer, erreur varchar(1000), CONSTRAINT "
    "PK_TELV_TRANSFERT_FTP PRIMARY KEY (ID))");
const QString TTransfertHistory::CreateGeneratorSQL = QStringLiteral("create GENERATOR TELV_TRANSFERT_FTP");
const QString TTransfertHistory::SelectSQL = QStringLiteral("select * from TELV_TRANSFERT_FTP order by date_heure desc ");
// Added by the program to tables made before it: which destination a row speaks of.
const QString TTransfertHistory::AddDestinationSQL =
    QStringLiteral("alter table TELV_TRANSFERT_FTP add destination varchar(200)");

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
    try {
      if (FUnavailable.isEmpty() && OwnObjects::Exists(*db, HistoryTable())) OwnObjects::Ensure(*db, DestinationColumn());
    } catch (const EDatabaseError &) {
      // Rows then name their destination only in their error text.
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

const TOwnObject &TTransfertHistory::DestinationColumn() {
  static const TOwnObject column =
      TOwnObject::ForColumn(QStringLiteral("TELV_TRANSFERT_FTP"), QStringLiteral("DESTINATION"), AddDestinationSQL);
  return column;
}

QString TTransfertHistory::AddTransfertRecord(bool repas, const QString &erreur, const QString &exportFileName,
                                              int currentEtabId, const QString &destination) {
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
    if (TField *field = FHistory.FindField(QStringLiteral("destination")); field && !destination.isEmpty())
      SetText(*field, destination.left(field->Size() > 0 ? field->Size() : destination.size()));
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

bool TTransfertHistory::KeepsDestinations() const {
  return FHistory.Active() && FHistory.FindField(QStringLiteral("destination"));
}

namespace {

// How a row written before the destination column names its destination:
// "ERREUR : Fichier non envoyé par FTP à : " + host + " - Etab : " + label + " : " + why.
QString DestinationInError(const QString &erreur) {
  static const QString prefix = QStringLiteral("ERREUR : Fichier non envoyé par FTP à : ");
  static const QString etab = QStringLiteral(" - Etab : ");
  if (!erreur.startsWith(prefix)) return QString();
  const qsizetype at = erreur.indexOf(etab, prefix.size());
  if (at < 0) return QString();
  const qsizetype end = erreur.indexOf(QStringLiteral(" : "), at + etab.size());
  return erreur.mid(prefix.size(), end < 0 ? -1 : end - prefix.size());
}

} // namespace

QVector<THistoryEntry> TTransfertHistory::Entries(const THBZClientDataSet &history) {
  QVector<THistoryEntry> rows;
  if (!history.Active()) return rows;
  auto index = [&history](const char *name) {
    for (int c = 0; c < history.FieldCount(); ++c)
      if (history.Fields(c).FieldName().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return c;
    return -1;
  };
  const int idColumn = index("id"), whenColumn = index("date_heure"), nameColumn = index("filename"),
            errorColumn = index("erreur"), destinationColumn = index("destination");
  if (idColumn < 0 || nameColumn < 0 || errorColumn < 0) return rows;
  rows.reserve(history.RecordCount());
  for (int row = 0; row < history.RecordCount(); ++row) {
    THistoryEntry entry;
    entry.Id = history.ValueAt(row, idColumn).toLongLong();
    if (whenColumn >= 0) entry.When = history.ValueAt(row, whenColumn).toDateTime();
    entry.FileName = history.TextAt(row, nameColumn);
    entry.Erreur = history.TextAt(row, errorColumn).trimmed();
    if (destinationColumn >= 0) entry.Destination = history.TextAt(row, destinationColumn).trimmed();
    if (entry.Destination.isEmpty()) entry.Destination = DestinationInError(entry.Erreur);
    rows << entry;
  }
  return rows;
}

QVector<THistoryVerdict> JudgeHistory(const QVector<THistoryEntry> &rows) {
  QVector<THistoryVerdict> verdicts(rows.size());
  // Each file's rows, newest first: a row's verdict rests only on rows after it.
  QHash<QString, QVector<int>> byFile;
  for (int i = 0; i < rows.size(); ++i) byFile[rows[i].FileName] << i;
  for (QVector<int> &indexes : byFile) {
    std::sort(indexes.begin(), indexes.end(), [&rows](int a, int b) { return rows[a].Id > rows[b].Id; });
    for (qsizetype k = 0; k < indexes.size(); ++k) {
      const THistoryEntry &row = rows[indexes[k]];
      THistoryVerdict &verdict = verdicts[indexes[k]];
      if (row.Erreur.isEmpty()) continue;  // Sent
      verdict.State = THistoryState::Failed;
      if (!row.Destination.isEmpty()) {
        // The next row about this destination, or about the whole file, settles it.
        for (qsizetype later = k - 1; later >= 0; --later) {
          const THistoryEntry &next = rows[indexes[later]];
          if (!next.Destination.isEmpty() && next.Destination != row.Destination) continue;
          verdict.State = next.Erreur.isEmpty() ? THistoryState::Resolved : THistoryState::Retried;
          verdict.By = indexes[later];
          break;
        }
        continue;
      }
      // No destination could be tried: settled by what the later attempts left.
      if (k == 0) continue;
      int failure = -1;
      for (qsizetype later = k - 1; later >= 0; --later)
        if (verdicts[indexes[later]].State == THistoryState::Failed) failure = indexes[later];
      verdict.State = failure >= 0 ? THistoryState::Retried : THistoryState::Resolved;
      verdict.By = failure >= 0 ? failure : indexes[0];
    }
  }
  return verdicts;
}

std::optional<QStringList> TTransfertHistory::MissingDestinations(const QString &fileName) const {
  const QVector<THistoryEntry> rows = Entries(FHistory);
  const QVector<THistoryVerdict> verdicts = JudgeHistory(rows);
  QStringList missing;
  for (int i = 0; i < rows.size(); ++i) {
    if (rows[i].FileName != fileName || verdicts[i].State != THistoryState::Failed) continue;
    if (rows[i].Destination.isEmpty()) return std::nullopt;
    if (!missing.contains(rows[i].Destination)) missing << rows[i].Destination;
  }
  return missing;
}
