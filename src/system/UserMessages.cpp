/*
 * Passes each message to the handler held in GHandler or, while that is null, prints it to
 * standard error as one tagged line.
 */
#include "system/UserMessages.h"

#include <cstdio>

namespace {
IUserMessages *GHandler = nullptr;

void ToStdErr(const char *kind, const QString &text) {
  // The toUtf8() temporary lives until the call ends, so its pointer must not be kept beyond this
  // statement.
  std::fprintf(stderr, "[%s] %s\n", kind, text.toUtf8().constData());
}
} // namespace

IUserMessages *SetUserMessages(IUserMessages *handler) {
  IUserMessages *previous = GHandler;
  GHandler = handler;
  return previous;
}

IUserMessages *CurrentUserMessages() { return GHandler; }

void ShowInfo(const QString &text) {
  if (GHandler) GHandler->ShowInfo(text);
  else ToStdErr("info", text);
}

void ShowTimedMessage(const QString &text, int intervalMs) {
  if (GHandler) GHandler->ShowTimedMessage(text, intervalMs);
  else ToStdErr("info", text);
}

bool AskYesNo(const QString &text, bool defaultYes) {
  if (GHandler) return GHandler->AskYesNo(text, defaultYes);
  ToStdErr("question", text);
  // Returns without waiting for input: defaultYes = false prints the question and yields false.
  return defaultYes;
}

void ShowErrorMessage(const QString &text) {
  if (GHandler) GHandler->ShowError(text);
  else ToStdErr("error", text);
}
