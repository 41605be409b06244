#pragma once
// The log lines that tell a failure, and where they go besides the log: an unattended run
// sends them to standard error too, so that a scheduler's journal or mail shows them.
#include <QString>
#include <functional>

// A line that tells a failure: it starts with "ERREUR", "Export avorté", "Délai dépassé",
// "Impossible", "Renommage refusé", "Fichier log non envoyé" or "Fichier élèves non créé".
bool IsErrorLine(const QString &text);

// Receives every error line logged from now on (the line as given, without a date prefix);
// none: error lines go to the log only.
void SetErrorLineSink(std::function<void(const QString &)> sink);
// Hands the line to the sink when it is an error line.
void EchoErrorLine(const QString &text);
// Logs a line that tells a failure whatever its words (an error's own message), at level 1,
// and hands it to the sink.
void LogError(const QString &text, bool withDate = false);
// LogError, unless the same text was said since the last ForgetErrorsSaid: a fault that
// every kind of a run meets (a right the account lacks) is said once. True when said now.
bool LogErrorOnce(const QString &text);
// A new run with a person at the window says its faults again.
void ForgetErrorsSaid();
// Logs the line at level 1 and hands the sink the line with its reason after " : ": the log
// gives the reason on lines of its own (curl's output), standard error on the same line.
void LogErrorWithReason(const QString &line, const QString &reason);
