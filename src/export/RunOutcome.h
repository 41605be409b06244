#pragma once
// What a run did, file by file and destination by destination. The history rows, the
// summary line, the run report and the exit status are all read from this one record.
#include "data/TelvFileType.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// One destination a file was sent to, or could not be sent to.
struct TDestinationOutcome {
  QString Label;  // UAIETAB of the destination's row
  QString Host;
  bool Sent = false;
  QString Error;  // why it was not sent (the log's line and curl's reason or the limit)
};

// One file a run had to make.
struct TFileOutcome {
  TTELVFileType Kind = telv_file_repas;
  int EtabId = 0;
  QString UAI;
  QString FileName;   // without folder; empty when the file could not even be named
  int NumOrdre = 0;
  bool Made = false;  // every byte written and flushed, then named
  // Sending switched off by "Ne pas envoyer le fichier par FTP ": not a failure.
  bool SendSwitchedOff = false;
  // Why the file was not made, or why it could not be sent at all (no upload
  // configuration, every destination inactive, a database error); empty otherwise.
  QString Error;
  QList<TDestinationOutcome> Destinations;
  // Why the file's history row could not be written; empty when it was, or needed none.
  QString HistoryError;

  // Made, and either sending switched off or sent to at least one destination and
  // refused by none.
  bool Complete() const;
};

class TRunOutcome {
public:
  // Exit statuses of an unattended run.
  static constexpr int ExitSuccess = 0;    // every file made and sent (or sending off)
  static constexpr int ExitFailed = 1;     // a file not made or not sent, a kind stopped
  static constexpr int ExitNotStarted = 2; // settings, database, export folder, usage

  QDateTime Start;
  QDateTime End;
  QStringList Words;  // the command-line words of the run
  QList<TFileOutcome> Files;
  // A kind's run that stopped before its end, or could not begin ("telv_file_repas : …").
  QStringList Failures;
  // Why the run could not start at all; empty when it started.
  QString StartError;

  void Begin(const QStringList &words);
  void Finish();
  // A new file of the run; the reference stays valid until the next AddFile.
  TFileOutcome &AddFile(TTELVFileType kind, int etabId, const QString &uai);
  TFileOutcome *LastFile() { return Files.isEmpty() ? nullptr : &Files.last(); }
  void KindFailed(TTELVFileType kind, const QString &message);
  void CouldNotStart(const QString &message);

  int ExitStatus() const;
  // One log line: files made, files sent, files not made or not sent, files whose history
  // row could not be written (named).
  QString SummaryLine() const;
  // The run report: start, end, words, exit status and every file, as JSON.
  QByteArray ReportJson() const;
};
