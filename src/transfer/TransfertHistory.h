#pragma once
// The transfer history: the table TELV_TRANSFERT_FTP, in which the pupils runs record every
// file they produced and the meal runs every upload that failed, created when missing.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

class THBZClientDataSet;
struct TOwnObject;

// One row of the history, as read to judge what became of a file.
struct THistoryEntry {
  qlonglong Id = 0;
  QDateTime When;
  QString FileName;
  QString Erreur;
  // The destination the row speaks of (TDataModuleFTP::DestinationName), from the
  // destination column or, for a row written before it, from the error text; empty: the
  // row speaks of the file as a whole (no destination could be tried, or it reached every
  // one).
  QString Destination;
};

// What a row says of its file now, given the rows written after it for the same file.
enum class THistoryState {
  Sent,      // no error
  Failed,    // an error that is still the last word on its destination (or on the file)
  Resolved,  // an error made good: the file reached that destination later
  Retried,   // an error followed by a later attempt that failed too: the later row tells it
};

struct THistoryVerdict {
  THistoryState State = THistoryState::Sent;
  int By = -1;  // Resolved, Retried: the index of the row that did it
};

// The verdict of every row (rows in any order; the ids order them in time). A row about
// one destination is settled by the next row about that destination or about the whole
// file; a row about the whole file is settled once every later row of the file is settled
// without a failure left (Resolved), or by the later failures (Retried).
QVector<THistoryVerdict> JudgeHistory(const QVector<THistoryEntry> &rows);

class TTransfertHistory {
public:
  // history: the dataset the history grid shows (CDS_TELV_TRANSFERT_FTP); cds: the window's
  // general-purpose dataset. Both bound to the program's connection by the caller.
  TTransfertHistory(THBZClientDataSet &history, THBZClientDataSet &cds);

  // Opens the history, newest first, creating the table and its generator when missing and
  // granting them to every account of the product. Never raises: false (history closed)
  // when it cannot be opened; the grid is attached only on true. When the account lacks a
  // right on them, or may not make them, that is said once (log and standard error, with
  // the mend); a database where the table cannot be made at all (no t_bool domain) is
  // left silently without history.
  bool OpenTransfertHistory();
  // Appends a row for the file of the current run (its name without folder) and the
  // current establishment, and writes it to the database at once. Nothing when the history
  // is closed. A row that cannot be written is logged and dropped; never raises. Returns
  // why the row is not in the history: empty when it was written, or when the history is
  // closed with nothing to tell. destination: the destination the row speaks of, kept
  // where the table has the column.
  QString AddTransfertRecord(bool repas, const QString &erreur, const QString &exportFileName, int currentEtabId,
                             const QString &destination = QString());
  // Why the history cannot be used by this account; empty when it can, or when it is
  // closed with nothing to tell.
  const QString &Unavailable() const { return FUnavailable; }

  // The rows of the history dataset, for JudgeHistory.
  static QVector<THistoryEntry> Entries(const THBZClientDataSet &history);
  // Where a file of the history is still missing, as its rows say: nullopt when no
  // destination could be tried for it (every one then misses it), else the destinations
  // whose last row is a failure (empty: none).
  std::optional<QStringList> MissingDestinations(const QString &fileName) const;
  // Whether rows can name their destination (the column was there or could be added).
  bool KeepsDestinations() const;

  THBZClientDataSet &History() const { return FHistory; }

  static const QString CreateTableSQL;
  static const QString CreateGeneratorSQL;
  static const QString SelectSQL;
  static const QString AddDestinationSQL;
  // The table and its generator, granted to every account of the product, and the column
  // the program adds to it naming the destination a row speaks of.
  static const TOwnObject &HistoryTable();
  static const TOwnObject &HistoryGenerator();
  static const TOwnObject &DestinationColumn();

private:
  QString FUnavailable;
  THBZClientDataSet &FHistory;
  THBZClientDataSet &FCDS;
};
