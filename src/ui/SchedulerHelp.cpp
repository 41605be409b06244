/*
 * Shows how to schedule the daily run and lets the user pick a program file instead. The choice
 * travels through Chosen: the button fills it from ChooseFile and accepts the dialog if it is not
 * empty, and Ask hands it to the caller. ChooseFile is looked up at the click, so it can be
 * replaced once the dialog is built.
 */
#include "ui/SchedulerHelp.h"

#include "system/SystemHelpers.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

// The cron line "30 14 * * 1-5" means 14:30 from Monday to Friday, the same moment as the timer
// described above it; the two are changed together. The systemctl line is repeated in the
// constructor, where it is measured.
QString TFormSchedulerHelp::HelpText() {
  return QStringLiteral(
      "Aucun programme d'envoi automatique (TELV_FTP.exe) n'est installé.\n\n"
      "Sur ce système, l'exportation quotidienne est lancée par le minuteur systemd fourni avec le "
      "programme (chaque jour de classe à 14h30). Pour l'activer, en tant qu'utilisateur :\n\n"
      "    loginctl enable-linger\n"
      "    systemctl --user enable --now telv-export.timer\n\n"
      "ou bien par cron (crontab -e), avec la ligne :\n\n"
      "    30 14 * * 1-5 TELVExport eleves repas >/dev/null\n\n"
      "(cron envoie par courrier ce que le programme écrit sur sa sortie d'erreur : le bilan "
      "et les erreurs de chaque exécution).\n\n"
      "Le fichier README du programme donne le détail (autre heure, copie du programme dans un "
      "autre dossier).");
}

TFormSchedulerHelp::TFormSchedulerHelp(QWidget *parent) : TFormModale(parent) {
  setObjectName(QStringLiteral("FormSchedulerHelp"));
  setWindowTitle(QStringLiteral("Transfert automatique"));
  ChooseFile = [](QWidget *owner) {
    QFileDialog dialog(owner, QStringLiteral("Fichier TELV_FTP.exe"), AppDir(),
                       QStringLiteral("TELV_FTP.exe (*TELV_FTP.exe*);;tous les fichiers (*)"));
    dialog.setObjectName(QStringLiteral("OpenDialog1"));
    dialog.setDefaultSuffix(QStringLiteral("exe"));
    // A name that does not exist is refused by the file dialog, so the preselected TELV_FTP.exe is
    // no more than a proposal.
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.selectFile(QStringLiteral("TELV_FTP.exe"));
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first()
                                                                                  : QString();
  };

  LabelHelp = new QLabel(HelpText(), this);
  LabelHelp->setObjectName(QStringLiteral("LabelHelp"));
  LabelHelp->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // The prose wraps; the command lines are short enough to stay whole. The dialog then fits
  // a 1024 x 768 screen with its buttons.
  LabelHelp->setWordWrap(true);
  // Word wrap would also cut a command, so the minimum width is taken from the systemctl line, its
  // four leading spaces included, plus a margin of 40 pixels, or from 80 average characters if
  // that is wider.
  const int commands =
      LabelHelp->fontMetrics().horizontalAdvance(QStringLiteral("    systemctl --user enable --now telv-export.timer"));
  LabelHelp->setMinimumWidth(std::max(commands + 40, LabelHelp->fontMetrics().averageCharWidth() * 80));
  // Keeps the maximum from falling below the minimum: a minimum of 500 may grow to 640, while a
  // large font that needs 900 fixes the width at 900.
  LabelHelp->setMaximumWidth(std::max(LabelHelp->minimumWidth(), 640));
  ButtonChoose = new QPushButton(QStringLiteral("Choisir le programme TELV_FTP.exe..."), this);
  ButtonChoose->setObjectName(QStringLiteral("ButtonChoose"));
  ButtonClose = new QPushButton(QStringLiteral("Fermer"), this);
  ButtonClose->setObjectName(QStringLiteral("ButtonClose"));

  auto *buttons = new QHBoxLayout;
  buttons->addWidget(ButtonChoose);
  buttons->addStretch(1);
  buttons->addWidget(ButtonClose);
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(LabelHelp);
  layout->addLayout(buttons);

  connect(ButtonClose, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonChoose, &QPushButton::clicked, this, [this] {
    // Calling an empty std::function would throw, so it counts as no choice. After a cancelled
    // choice the dialog stays open, and the user can read on or try again.
    Chosen = ChooseFile ? ChooseFile(this) : QString();
    if (!Chosen.isEmpty()) accept();
  });
}

QString TFormSchedulerHelp::Ask(QWidget *parent) {
  TFormSchedulerHelp dialog(parent);
  return dialog.exec() == QDialog::Accepted ? dialog.Chosen : QString();
}
