#pragma once
// Records the message boxes of the layers without windows instead of showing them, for the
// lifetime of the object: every text in order, and each kind on its own.
#include "system/UserMessages.h"

#include <QStringList>

class TRecordedMessages : public IUserMessages {
public:
  TRecordedMessages() { FPrevious = SetUserMessages(this); }
  ~TRecordedMessages() override { SetUserMessages(FPrevious); }
  TRecordedMessages(const TRecordedMessages &) = delete;
  TRecordedMessages &operator=(const TRecordedMessages &) = delete;

  void ShowInfo(const QString &text) override { Texts << text; Infos << text; }
  void ShowTimedMessage(const QString &text, int) override { Texts << text; Infos << text; }
  bool AskYesNo(const QString &text, bool defaultYes) override {
    Texts << text;
    Questions << text;
    return Answers.isEmpty() ? defaultYes : Answers.takeFirst();
  }
  void ShowError(const QString &text) override { Texts << text; Errors << text; }

  QStringList Texts;     // every message, in order
  QStringList Infos;     // information and self-closing messages
  QStringList Questions;
  QList<bool> Answers;   // the answers given to the next questions; then their defaults
  QStringList Errors;

private:
  IUserMessages *FPrevious = nullptr;
};
