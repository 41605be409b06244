/*
 * Messages and automatic answers all pass through Log, which writes or queues them depending on
 * ProgramLog; the queue empties on the next message, an explicit flush or destruction.
 */
#include "app/LoggedMessages.h"

#include "log/Log.h"

TLoggedMessages::TLoggedMessages() { FPrevious = SetUserMessages(this); }

TLoggedMessages::~TLoggedMessages() {
  FlushPending();
  // A handler installed since then stays in place.
  if (CurrentUserMessages() == this) SetUserMessages(FPrevious);
}

void TLoggedMessages::Log(const QString &text) {
  // Queued texts go first, so the log keeps the order of arrival.
  FlushPending();
  if (ProgramLog) LogMessage(text, false, 1);
  else FPending << text;
}

void TLoggedMessages::FlushPending() {
  if (!ProgramLog || FPending.isEmpty()) return;
  // Emptied before writing, so a nested call cannot write a text twice.
  const QStringList pending = std::exchange(FPending, {});
  for (const QString &text : pending) LogMessage(text, false, 1);
}

void TLoggedMessages::ShowInfo(const QString &text) { Log(text); }

void TLoggedMessages::ShowTimedMessage(const QString &text, int) { Log(text); }

bool TLoggedMessages::AskYesNo(const QString &text, bool defaultYes) {
  Log(text + (defaultYes ? " : oui" : " : non") + " (réponse automatique)");
  return defaultYes;
}

void TLoggedMessages::ShowError(const QString &text) { Log(text); }

bool TLoggedMessages::IsUnattended(const QStringList &words) {
  return words.contains(QStringLiteral("eleves")) || words.contains(QStringLiteral("repas"));
}
