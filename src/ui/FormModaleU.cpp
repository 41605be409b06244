#include "ui/FormModaleU.h"

#include "ui/ProgramIcon.h"

#include <QKeyEvent>
#include <QPushButton>

TFormModale::TFormModale(QWidget *parent, Qt::WindowFlags flags) : QDialog(parent, flags) {
  setWindowIcon(ProgramIcon());
}

TFormModale::~TFormModale() = default;

void ClearDefaultButtons(QWidget *window) {
  if (!window) return;
  for (QPushButton *button : window->findChildren<QPushButton *>()) {
    button->setDefault(false);
    button->setAutoDefault(false);
  }
}

void TFormModale::setVisible(bool visible) {
  // Before the toolkit picks the first auto-default button as the window's default.
  if (visible) ClearDefaultButtons(this);
  QDialog::setVisible(visible);
}

void TFormModale::keyPressEvent(QKeyEvent *event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter) {
    QDialog::keyPressEvent(event);
    return;
  }
  // Only the button that has the focus answers Enter; Enter anywhere else does nothing.
  auto *button = qobject_cast<QPushButton *>(focusWidget());
  if (button && button->isEnabled() && button->isVisible() && button->window() == this) button->click();
  event->accept();
}
