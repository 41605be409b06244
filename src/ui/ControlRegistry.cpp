/*
 * Copies one control's state to or from one registry value, choosing the value's type by testing
 * the control's class at run time. Saving and loading go through the same chain of casts in the
 * same order, so a kind added or changed in one must be changed alike in the other, or its value
 * would be read back as another type. RadioItems is asked first and recognises a radio group as a
 * whole; SetChecked does the switching of radio buttons on loading. Nothing is kept between calls:
 * each one opens the key again.
 */
#include "ui/ControlRegistry.h"

#include "system/Registry.h"
#include "system/SystemHelpers.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextEdit>
#include <QTimer>

namespace {

// The radio buttons that are direct children of a group box, in their order; empty when
// the box is not a radio group.
QList<QRadioButton *> RadioItems(QObject *control) {
  auto *group = qobject_cast<QGroupBox *>(control);
  if (!group) return {};
  return group->findChildren<QRadioButton *>(Qt::FindDirectChildrenOnly);
}

// An exclusive radio button cannot be unchecked directly; the stored state may be "none".
void SetChecked(QAbstractButton *button, bool checked) {
  if (checked || !button->isChecked()) {
    button->setChecked(checked);
    return;
  }
  // Qt ignores setChecked(false) on the checked button of an exclusive set, so exclusivity is
  // lifted for that one call. The former setting is put back, not simply true, so a button that
  // was not exclusive stays so.
  const bool exclusive = button->autoExclusive();
  button->setAutoExclusive(false);
  button->setChecked(false);
  button->setAutoExclusive(exclusive);
}

} // namespace

void SaveControlToRegistry(QObject *control) {
  if (!control) return;
  TRegistry reg(TRootKey::CurrentUser);
  if (!reg.OpenKey(AppRegistryKey(), true)) return;
  const QString name = control->objectName();

  // A group box without radio buttons gives an empty list, matches none of the later casts and is
  // left alone.
  if (const QList<QRadioButton *> items = RadioItems(control); !items.isEmpty()) {
    int index = -1;
    for (int i = 0; i < items.size(); ++i)
      if (items[i]->isChecked()) index = i;
    reg.WriteInteger(name, index);
  } else if (auto *check = qobject_cast<QCheckBox *>(control)) {
    reg.WriteBool(name, check->isChecked());
  } else if (auto *radio = qobject_cast<QRadioButton *>(control)) {
    reg.WriteBool(name, radio->isChecked());
  } else if (auto *line = qobject_cast<QLineEdit *>(control)) {
    reg.WriteString(name, line->text());
  } else if (auto *plain = qobject_cast<QPlainTextEdit *>(control)) {
    reg.WriteString(name, plain->toPlainText());
  } else if (auto *rich = qobject_cast<QTextEdit *>(control)) {
    reg.WriteString(name, rich->toPlainText());
  } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
    reg.WriteInteger(name, combo->currentIndex());
  } else if (auto *timer = qobject_cast<QTimer *>(control)) {
    reg.WriteInteger(name, timer->interval());
  }
}

void LoadControlFromRegistry(QObject *control) {
  if (!control) return;
  TRegistry reg(TRootKey::CurrentUser);
  if (!reg.OpenKeyReadOnly(AppRegistryKey())) return;
  const QString name = control->objectName();

  if (const QList<QRadioButton *> items = RadioItems(control); !items.isEmpty()) {
    // Out of range indexes are brought back into the list, as the group's own setter does.
    const int index = qBound(-1, reg.ReadInteger(name), int(items.size()) - 1);
    // With three buttons a stored 7 becomes 2 and a stored -5 becomes -1. Checking one exclusive
    // button unchecks its siblings, so just the "none" case has to visit them all.
    if (index >= 0) SetChecked(items[index], true);
    else
      for (QRadioButton *item : items) SetChecked(item, false);
  } else if (auto *check = qobject_cast<QCheckBox *>(control)) {
    check->setChecked(reg.ReadBool(name));
  } else if (auto *radio = qobject_cast<QRadioButton *>(control)) {
    SetChecked(radio, reg.ReadBool(name));
  } else if (auto *line = qobject_cast<QLineEdit *>(control)) {
    line->setText(reg.ReadString(name));
  } else if (auto *plain = qobject_cast<QPlainTextEdit *>(control)) {
    plain->setPlainText(reg.ReadString(name));
  } else if (auto *rich = qobject_cast<QTextEdit *>(control)) {
    rich->setPlainText(reg.ReadString(name));
  } else if (auto *combo = qobject_cast<QComboBox *>(control)) {
    // The combo must already hold its items: an index past the end of the list leaves nothing
    // selected.
    combo->setCurrentIndex(reg.ReadInteger(name));
  } else if (auto *timer = qobject_cast<QTimer *>(control)) {
    timer->setInterval(reg.ReadInteger(name));
  }
}
