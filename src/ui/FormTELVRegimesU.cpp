/*
 * Builds a modal dialog filled edge to edge by one régime mapping frame; the frame loads and saves
 * its own data, so the dialog only hosts it.
 */
#include "ui/FormTELVRegimesU.h"

#include "ui/FrameTELVRegimeU.h"

#include <QVBoxLayout>

TFormTELVRegimes::TFormTELVRegimes(QWidget *parent) : TFormModale(parent) {
  setObjectName(QStringLiteral("FormTELVRegimes"));
  setWindowTitle(QStringLiteral("TELv régimes"));
  resize(420, 352);
  FrameTELVRegime1 = new TFrameTELVRegime(this);
  FrameTELVRegime1->setObjectName(QStringLiteral("FrameTELVRegime1"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FrameTELVRegime1);
}
