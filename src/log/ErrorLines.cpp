/*
 * Passes failure lines to the log and to one replaceable sink, so that each call echoes its line
 * at most once. LogMessage echoes lines known by their prefix, and LogError echoes the others
 * itself. The sink and the set of texts already said last for the whole program, until replaced or
 * cleared.
 */
#include "log/ErrorLines.h"

#include "log/Log.h"

#include <QSet>
#include <QStringList>

namespace {
std::function<void(const QString &)> &Sink() {
  static std::function<void(const QString &)> sink;
  return sink;
}

QSet<QString> &Said() {
  static QSet<QString> said;
  return said;
}

// An unset sink is skipped and an exception from it is swallowed, so echoing cannot break the
// caller's own error handling.
void Echo(const QString &text) {
  try {
    if (Sink()) Sink()(text);
  } catch (...) {
  }
}
} // namespace

bool IsErrorLine(const QString &text) {
  static const QStringList prefixes = {QStringLiteral("ERREUR"),         QStringLiteral("Export avorté"),
                                       QStringLiteral("Délai dépassé"),  QStringLiteral("Impossible"),
                                       QStringLiteral("Renommage refusé"), QStringLiteral("Fichier log non envoyé"),
                                       QStringLiteral("Fichier élèves non créé")};
  for (const QString &prefix : prefixes)
    if (text.startsWith(prefix)) return true;
  return false;
}

void SetErrorLineSink(std::function<void(const QString &)> sink) { Sink() = std::move(sink); }

void EchoErrorLine(const QString &text) {
  if (IsErrorLine(text)) Echo(text);
}

void LogError(const QString &text, bool withDate) {
  // Logged as any line; echoed here whatever its words (LogMessage echoes only by prefix).
  LogMessage(text, withDate, 1);
  if (!IsErrorLine(text)) Echo(text);
}

bool LogErrorOnce(const QString &text) {
  if (Said().contains(text)) return false;
  Said().insert(text);
  LogError(text);
  return true;
}

void ForgetErrorsSaid() { Said().clear(); }

// LogMessage would echo a prefixed line without its reason, and the sink would then get it twice.
void LogErrorWithReason(const QString &line, const QString &reason) {
  LogMessageOnly(line, false, 1);
  Echo(reason.isEmpty() ? line : line + " : " + reason);
}
