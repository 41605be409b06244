#pragma once
// Shown by "Transfert automatique" where no companion scheduler program is found: how the
// daily run is scheduled on this system (a systemd timer, or a cron line), with the choice of
// the scheduler program still offered.
#include "ui/FormModaleU.h"

#include <functional>

class QLabel;
class QPushButton;

class TFormSchedulerHelp : public TFormModale {
  Q_OBJECT
public:
  explicit TFormSchedulerHelp(QWidget *parent = nullptr);

  // The text shown: the timer's commands and the cron line.
  static QString HelpText();

  // Asks for the scheduler program; a file dialog unless replaced. Empty: none chosen.
  std::function<QString(QWidget *parent)> ChooseFile;
  // The program chosen with the button (empty when the dialog was closed without one).
  QString Chosen;

  QLabel *LabelHelp = nullptr;
  QPushButton *ButtonChoose = nullptr;
  QPushButton *ButtonClose = nullptr;

  // Shows the dialog; returns the program chosen, or the empty text.
  static QString Ask(QWidget *parent);
};
