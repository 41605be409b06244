#pragma once
// The maker's check box: a fixed SQL clause for each of its two states.
#include "ui/HBZFilterControl.h"

#include <QCheckBox>

class THBZCheckBox : public QCheckBox, public IHBZFilterControl {
  Q_OBJECT
public:
  explicit THBZCheckBox(QWidget *parent = nullptr);
  explicit THBZCheckBox(const QString &caption, QWidget *parent = nullptr);

  QString SQLclauseTrue;
  QString SQLclauseFalse;

  QString GetSQLCondition(bool withAnd) const override;
  QString GetDescription(const QString &suffix) const override;
};
