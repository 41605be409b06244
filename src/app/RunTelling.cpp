/*
 * Opens the program log, writes the run report and prints the summary, all from one TRunOutcome
 * and the global ProgramLog. The report is written before the last summary is built, so the record
 * already holds any report failure by then. TellStartFailure takes the whole path alone, from an
 * empty record to the closed log.
 */
#include "app/RunTelling.h"

#include "log/Log.h"
#include "system/SystemHelpers.h"
#include "system/TextFile.h"
#include "system/Errors.h"

#include <QDir>
#include <QFile>

#include <cstdio>

QString OpenProgramLog(const TExportFolder &folder, ILogView *view) {
  const QString fileName = JoinPath(JoinPath(folder.ExportDir, "log"), "DUDADEZIVE_" + FileTimestamp() + ".log");
  // ProgramLog owns its logger: a second call destroys the first one, and pointers kept to it
  // dangle.
  delete ProgramLog;
  ProgramLog = new TLogger(nullptr, 6, fileName);
  ProgramLog->SetFallbackFileName(TLogger::DefaultFallbackFileName(fileName));
  ProgramLog->SetMemo(view);
  ProgramLog->FlushEveryLine();
  LogMessage("Version application : " + GetAppVersionText(), false, 1);
  if (!folder.Line.isEmpty()) LogMessage(folder.Line, false, 1);
  // This is the name asked for, even if the logger turned to its fallback.
  return fileName;
}

void WriteRunReport(TRunOutcome &outcome, const QString &path) {
  outcome.ReportError.clear();
  try {
    // The JSON is built before the write is tried, so a failure of this write can only reach the
    // log and the summary.
    SaveBytesToFile(outcome.ReportJson(), path);
    return;
  } catch (const ETelvError &e) {
    outcome.ReportError = e.Message();
  }
  // Removing needs no room on the disk: an older night's report never stands for this one.
  if (QFile::exists(path) && !QFile::remove(path))
    outcome.ReportError += " ; l'ancien rapport n'a pas pu être supprimé";
  LogMessage(outcome.ReportError, false, 1);
}

void PrintErrorLine(const QString &line) {
  std::fputs((line + "\n").toLocal8Bit().constData(), stderr);
  std::fflush(stderr);
}

void TellUnattendedOutcome(TRunOutcome &outcome, const QString &reportPath) {
  WriteRunReport(outcome, reportPath);
  // The summary logged before the log was sent did not know of the report; the log ends
  // with the one standard error gets.
  if (!outcome.ReportError.isEmpty()) LogMessage(outcome.SummaryLine(), false, 1);
  PrintErrorLine(outcome.SummaryLine());
}

void TellStartFailure(const QStringList &words, const QString &message) {
  TRunOutcome outcome;
  outcome.Begin(words);
  outcome.CouldNotStart(message);
  const TExportFolder folder = ChooseExportFolder();
  QDir().mkpath(JoinPath(folder.ExportDir, "log"));
  outcome.LogFile = OpenProgramLog(folder);
  LogMessage("Export avorté : " + message, false, 1);
  outcome.LogCopyError = "Fichier log non envoyé par FTP : exécution non démarrée";
  outcome.Finish();
  // TellUnattendedOutcome logs the summary only after a report failure, so it is logged here
  // first.
  LogMessage(outcome.SummaryLine(), false, 1);
  TellUnattendedOutcome(outcome, RunReportIn(JoinPath(folder.ExportDir, "log")));
  TLogger *log = ProgramLog;
  // Cleared before the delete, so that code reached from the logger's destructor finds null
  // instead of a half-destroyed object.
  ProgramLog = nullptr;
  delete log;
}
