#pragma once
// The check command ("TELVExport --etat"): the last unattended run's report read as a
// monitoring system's agent reads a plugin, one line "TELV OK - …" / "TELV WARNING - …" /
// "TELV CRITICAL - …" / "TELV UNKNOWN - …" with performance data after "|", and the status
// 0, 1, 2 or 3. It reads the report and nothing else, and writes nothing.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

struct TRunCheck {
  static constexpr int Ok = 0;
  static constexpr int Warning = 1;
  static constexpr int Critical = 2;
  static constexpr int Unknown = 3;
  // A night's report older than this is a WARNING unless the command line says otherwise.
  static constexpr int DefaultMaxAgeHours = 26;

  int Status = Unknown;
  QString Line;
};

// What the report's bytes say at `now`: CRITICAL for a failed night or one that could not
// start, WARNING for a good night's report older than maxAgeHours, OK otherwise, UNKNOWN for
// a report that cannot be read (path names it in the line).
TRunCheck CheckRunReport(const QByteArray &json, const QString &path, const QDateTime &now, int maxAgeHours);

// The whole command: its options after "--etat" ("--age-max HEURES", "--rapport FICHIER"),
// the report found where the runs leave it, the line on standard output. Returns the status.
int RunCheckCommand(const QStringList &words);
