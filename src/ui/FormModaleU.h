#pragma once
// Common base of the program's own windows (the main window and the mapping dialogs), so
// that they can be handled alike; it adds no behaviour to the toolkit's dialog.
#include <QDialog>

class TFormModale : public QDialog {
  Q_OBJECT
public:
  explicit TFormModale(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
  ~TFormModale() override;
};
