#pragma once
// The transfer history: the table TELV_TRANSFERT_FTP, in which the pupils runs record every
// file they produced and the meal runs every upload that failed, created when missing.
#include <QString>

class THBZClientDataSet;

class TTransfertHistory {
public:
  // history: the dataset the history grid shows (CDS_TELV_TRANSFERT_FTP); cds: the window's
  // general-purpose dataset. Both bound to the program's connection by the caller.
  TTransfertHistory(THBZClientDataSet &history, THBZClientDataSet &cds);

  // Opens the history, newest first, creating the table and its generator when missing.
  // Never raises: false (history closed) when it cannot be opened; the grid is attached
  // only on true.
  bool OpenTransfertHistory();
  // Appends a row for the file of the current run (its name without folder) and the
  // current establishment, and writes it to the database at once. Nothing when the history
  // is closed. A row that cannot be written is logged and dropped; never raises.
  void AddTransfertRecord(bool repas, const QString &erreur, const QString &exportFileName, int currentEtabId);

  THBZClientDataSet &History() const { return FHistory; }

  static const QString CreateTableSQL;
  static const QString CreateGeneratorSQL;
  static const QString SelectSQL;

private:
  THBZClientDataSet &FHistory;
  THBZClientDataSet &FCDS;
};
