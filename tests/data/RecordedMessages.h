#pragma once
// Records the message boxes of the layers without windows instead of showing them, for the
// lifetime of the object.
#include "system/UserMessages.h"

#include <QStringList>

class TRecordedMessages : public IUserMessages {
public:
  TRecordedMessages() { FPrevious = SetUserMessages(this); }
  ~TRecordedMessages() override { SetUserMessages(FPrevious); }
  TRecordedMessages(const TRecordedMessages &) = delete;
  TRecordedMessages &operator=(const TRecordedMessages &) = delete;
  void ShowInfo(const QString &text) override { Texts << text; }
  void ShowTimedMessage(const QString &text, int) override { Texts << text; }
  bool AskYesNo(const QString &text, bool defaultYes) override {
    Texts << text;
    return defaultYes;
  }
  void ShowError(const QString &text) override { Texts << text; }
  QStringList Texts;

private:
  IUserMessages *FPrevious = nullptr;
};
