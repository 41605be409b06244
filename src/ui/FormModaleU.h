#pragma once
// Common base of the program's own windows (the main window and its dialogs). Enter typed in
// a field never presses a button here: a date being typed, a ticked line or a cell being
// read must not start an export or apply a choice. A button with the focus still answers
// Space and Enter.
#include <QDialog>

class TFormModale : public QDialog {
  Q_OBJECT
public:
  explicit TFormModale(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~TFormModale() override;

  void setVisible(bool visible) override;

protected:
  void keyPressEvent(QKeyEvent *event) override;
};

// Takes the default-button role away from every push button of a window: none becomes the
// button Enter presses when the focus is elsewhere.
void ClearDefaultButtons(QWidget *window);
