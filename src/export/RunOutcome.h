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
  // A file not made or not sent, a kind stopped, a stop request, the report not written.
  static constexpr int ExitFailed = 1;
  static constexpr int ExitNotStarted = 2; // settings, database, export folder, usage
  // The run report's "version_format": raised whenever a field changes its meaning or goes.
  static constexpr int ReportFormatVersion = 2;

  QDateTime Start;
  QDateTime End;
  QStringList Words;  // the command-line words of the run
  QList<TFileOutcome> Files;
  // A kind's run that stopped before its end, or could not begin ("telv_file_repas : …").
  QStringList Failures;
  // Why the run could not start at all; empty when it started.
  QString StartError;
  // Command-line words that are none of the program's, and were ignored.
  QStringList IgnoredWords;
  // The kinds whose run began, in order.
  QList<TTELVFileType> KindsBegun;
  // A stop request (a termination signal) ended the run before its closing step, and the
  // kinds it kept from beginning.
  bool StopAsked = false;
  QList<TTELVFileType> KindsSkipped;
  // The log file of the run, and whether its copy reached the maker's destinations.
  QString LogFile;
  bool LogCopyTried = false;
  bool LogCopySent = false;
  QString LogCopyError;
  // Why the run report could not be written; empty when it was (or was not tried yet).
  QString ReportError;

  void Begin(const QStringList &words);
  void Finish();
  // A new file of the run; the reference stays valid until the next AddFile.
  TFileOutcome &AddFile(TTELVFileType kind, int etabId, const QString &uai);
  TFileOutcome *LastFile() { return Files.isEmpty() ? nullptr : &Files.last(); }
  void KindFailed(TTELVFileType kind, const QString &message);
  void CouldNotStart(const QString &message);
  void KindBegun(TTELVFileType kind);
  // A stop request reached the run: the planned kinds not begun are skipped, and the run
  // counts as stopped ("arrets" names it) even where nothing was cut.
  void Stopped(const QList<TTELVFileType> &planned);

  int ExitStatus() const;
  // One log line: files made, files sent, files not made or not sent, files whose history
  // row could not be written (named).
  QString SummaryLine() const;
  // The run report: start, end, words, exit status and every file, as JSON.
  QByteArray ReportJson() const;
  // A moment as the report writes it: ISO 8601 with its offset from UTC, "+01:00" (never
  // "Z"); empty for an invalid moment.
  static QString ReportTime(const QDateTime &moment);
};
