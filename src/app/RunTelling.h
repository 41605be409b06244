#pragma once
// How an unattended run tells its outcome once its closing step is done: the run report,
// the summary line on standard error and the exit status all read the one record.
#include "app/ExportFolder.h"
#include "export/RunOutcome.h"

#include <QString>
#include <QStringList>

class ILogView;

// Opens the program log of a start in the export folder's "log" folder (with its fallback),
// a flush at every line, copied to the view when one is given, and writes its first lines:
// the version and the folder's line. Returns the log's file name.
QString OpenProgramLog(const TExportFolder &folder, ILogView *view = nullptr);

// Writes the run report whole through the checked writer. A report that cannot be written
// is removed, so that no reader takes an older night's for this one; the record and the log
// then say why.
void WriteRunReport(TRunOutcome &outcome, const QString &path);

// Writes one line on standard error.
void PrintErrorLine(const QString &line);

// The end of an unattended run, after its closing step (the summary logged, the log sent):
// the report, then the summary line on standard error.
void TellUnattendedOutcome(TRunOutcome &outcome, const QString &reportPath);

// A run that could not even make its window (the settings file missing or not writable): the
// log opened in the export folder with the failure, the report saying so instead of an
// earlier night's, the summary on standard error.
void TellStartFailure(const QStringList &words, const QString &message);
