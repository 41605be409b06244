#include "ui/FormModaleU.h"

TFormModale::TFormModale(QWidget *parent, Qt::WindowFlags flags) : QDialog(parent, flags) {}

TFormModale::~TFormModale() = default;
