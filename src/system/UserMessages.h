#pragma once
// The three message boxes of the program. Layers without windows call these functions; the
// user interface installs the real dialogs at start. Without an installed handler the texts
// go to the standard error stream and questions take their default answer, so that the
// engine also runs without a display.
#include <QString>

class IUserMessages {
public:
  virtual ~IUserMessages() = default;
  virtual void ShowInfo(const QString &text) = 0;
  virtual void ShowTimedMessage(const QString &text, int intervalMs) = 0;
  virtual bool AskYesNo(const QString &text, bool defaultYes) = 0;
  // The toolkit's standard error box (an error that reaches the window).
  virtual void ShowError(const QString &text) = 0;
};

// Installs a handler (not owned); nullptr restores the default. Returns the previous one.
IUserMessages *SetUserMessages(IUserMessages *handler);
IUserMessages *CurrentUserMessages();

void ShowInfo(const QString &text);
void ShowTimedMessage(const QString &text, int intervalMs);
bool AskYesNo(const QString &text, bool defaultYes);
void ShowErrorMessage(const QString &text);
