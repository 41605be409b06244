#pragma once
// The modal dialog "TELv régimes" holding the régime mapping frame.
#include "ui/FormModaleU.h"

class TFrameTELVRegime;

class TFormTELVRegimes : public TFormModale {
  Q_OBJECT
public:
  explicit TFormTELVRegimes(QWidget *parent = nullptr);

  TFrameTELVRegime *FrameTELVRegime1 = nullptr;
};
