/*
 * Turns the box's state into a filter: the clause set for that state, unchanged or wrapped in "
 * and (...) ", and nothing while the box is disabled.
 */
#include "ui/HBZCheckBox.h"

THBZCheckBox::THBZCheckBox(QWidget *parent) : QCheckBox(parent) {}

THBZCheckBox::THBZCheckBox(const QString &caption, QWidget *parent) : QCheckBox(caption, parent) {}

QString THBZCheckBox::GetSQLCondition(bool withAnd) const {
  if (!isEnabled()) return QString();
  const QString clause = isChecked() ? SQLclauseTrue : SQLclauseFalse;
  if (clause.isEmpty() || !withAnd) return clause;
  return " and (" + clause + ") ";
}

QString THBZCheckBox::GetDescription(const QString &suffix) const {
  if (!isEnabled() || !isChecked()) return QString();
  return text() + suffix;
}
