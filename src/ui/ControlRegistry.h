#pragma once
// Keeps the state of a window's controls in the program's own per-user registry key, one
// value per control, named after the control's object name.
#include <QObject>

// Stored kinds, the first that matches deciding: radio group (a group box holding radio
// buttons: index of the checked one, -1 for none), check box (1 / 0), radio button (1 / 0),
// text edit (its text), combo box (current index), timer (interval in ms). Other controls
// are neither written nor read.

// Writes the control's value, creating the key when missing. Raises ERegistryError when the
// store cannot be written.
void SaveControlToRegistry(QObject *control);
// Reads the value back into the control; nothing happens when the key is absent. An absent
// integer or boolean value raises ERegistryError (the control keeps its state); an absent
// text reads as empty. A check box or radio button is set with setChecked, so its toggled
// signal fires when the state changes.
void LoadControlFromRegistry(QObject *control);
