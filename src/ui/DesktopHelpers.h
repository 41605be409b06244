#pragma once
// What the program asks of the desktop: the busy pointer and opening a folder or document.
// Both do nothing without a graphical application (unattended runs, tests of lower layers).
#include <QString>

// Hourglass / default pointer, shown at once (pending events are handled).
void BusyCursorOn();
void BusyCursorOff();

// Asks the desktop to open a folder or document; the outcome is ignored.
void OpenWithShell(const QString &path);
