#pragma once
// The program's message box, in its three forms: an information closed with "OK", a message
// that closes itself after an interval, and a "oui"/"non" question. TShowMessageDialogs is
// the user-message handler that the window layer installs so that every layer's messages
// show in it.
#include "system/UserMessages.h"

#include <QDialog>
#include <QString>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QTimer;

class TShowMessageForm : public QDialog {
  Q_OBJECT
public:
  explicit TShowMessageForm(QWidget *parent = nullptr);
  ~TShowMessageForm() override;

  // Places the message: in the label up to 300 characters, in the panel beyond, the window
  // growing with the message's length within its size limits.
  void SetMessage(const QString &text);
  const QString &Message() const { return FMessage; }

  // Self-closing form: no button, the dialog closes IntervalMs after it is shown (the
  // timer's own interval when IntervalMs is not positive).
  void SetAutoClose(int intervalMs);
  bool AutoClose() const { return FAutoClose; }

  // Question form: the "oui"/"non" group preset to the default answer, the button captioned
  // "Valider".
  void SetQuestion(bool defaultYes);
  // True when "oui" is the selected choice.
  bool YesSelected() const;

  QLabel *LabelMsg = nullptr;
  QLabel *Panel1 = nullptr;
  QPushButton *Valider = nullptr;
  QGroupBox *RadioGroup = nullptr;
  QRadioButton *RadioOui = nullptr;
  QRadioButton *RadioNon = nullptr;
  QTimer *Timer1 = nullptr;

  // Client size at creation and the window's size limits.
  static constexpr int DesignWidth = 463;
  static constexpr int DesignHeight = 238;
  static constexpr int MinWidth = 380;
  static constexpr int MaxWidth = 600;
  static constexpr int MinHeight = 190;
  static constexpr int MaxHeight = 400;
  // Messages longer than this go to the panel.
  static constexpr int LabelMaxLength = 300;

public slots:
  // The dialog closes only through its button or its timer: Escape does nothing.
  void reject() override;

protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;

private:
  void ArrangeBottomControls();
  void CloseByTimer();

  QString FMessage;
  bool FAutoClose = false;
  bool FQuestion = false;
};

// The user-message handler that shows every message in a TShowMessageForm (and errors in
// the toolkit's critical message box). Install it with SetUserMessages.
class TShowMessageDialogs : public IUserMessages {
public:
  void ShowInfo(const QString &text) override;
  void ShowTimedMessage(const QString &text, int intervalMs) override;
  bool AskYesNo(const QString &text, bool defaultYes) override;
  void ShowError(const QString &text) override;
};
