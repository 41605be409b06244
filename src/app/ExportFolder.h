#pragma once
// Where the program keeps its files, its log and its run report: the export folder the
// deployment sets, else the program's folder (or its TELV folder), else the user's ~/TELV
// when the user cannot write in the program's.
#include <QString>
#include <QStringList>

struct TExportFolder {
  QString ExportDir;
  // The folder the window's "log" button opens.
  QString LogFolderShown;
  // The log line that says which folder was taken, when it is not the usual one.
  QString Line;
};

// Chooses the export folder as a start does, making its "log" folder on the way.
TExportFolder ChooseExportFolder();
// The run report of a log folder: "derniere-execution.json".
QString RunReportIn(const QString &logDir);
// Where an unattended run may have left its report, the likeliest first; makes nothing.
QStringList RunReportCandidates();
