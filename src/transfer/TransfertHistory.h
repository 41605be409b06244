#pragma once
// The transfer history: the table TELV_TRANSFERT_FTP, in which the pupils runs record every
// file they produced and the meal runs every upload that failed, created when missing.
#include <QString>

class THBZClientDataSet;
struct TOwnObject;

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
  // closed with nothing to tell.
  QString AddTransfertRecord(bool repas, const QString &erreur, const QString &exportFileName, int currentEtabId);
  // Why the history cannot be used by this account; empty when it can, or when it is
  // closed with nothing to tell.
  const QString &Unavailable() const { return FUnavailable; }

  THBZClientDataSet &History() const { return FHistory; }

  static const QString CreateTableSQL;
  static const QString CreateGeneratorSQL;
  static const QString SelectSQL;
  // The table and its generator, granted to every account of the product.
  static const TOwnObject &HistoryTable();
  static const TOwnObject &HistoryGenerator();

private:
  QString FUnavailable;
  THBZClientDataSet &FHistory;
  THBZClientDataSet &FCDS;
};
