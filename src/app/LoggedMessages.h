#pragma once
// Message boxes of an unattended run: nobody is there to read or answer them, so every text
// goes to the program log and every question takes its preset answer. Texts raised before
// the log exists (settings, connections) are kept and written as soon as it does.
#include "system/UserMessages.h"

#include <QStringList>

class TLoggedMessages : public IUserMessages {
public:
  // Installs itself in place of the current handler; the destructor puts the previous back.
  TLoggedMessages();
  ~TLoggedMessages() override;
  TLoggedMessages(const TLoggedMessages &) = delete;
  TLoggedMessages &operator=(const TLoggedMessages &) = delete;

  void ShowInfo(const QString &text) override;
  void ShowTimedMessage(const QString &text, int intervalMs) override;
  bool AskYesNo(const QString &text, bool defaultYes) override;
  void ShowError(const QString &text) override;

  // Writes the texts kept while there was no log (nothing when there is still none).
  void FlushPending();

  // True when the program's words ask for an unattended run ("eleves" or "repas").
  static bool IsUnattended(const QStringList &words);

private:
  void Log(const QString &text);
  QStringList FPending;
  IUserMessages *FPrevious = nullptr;
};
