#pragma once
// What the program asks of the desktop: the busy pointer and opening a folder or document.
// Both do nothing without a graphical application (unattended runs, tests of lower layers).
#include <QString>

#include <functional>

// Hourglass / default pointer, shown at once (pending events are handled).
void BusyCursorOn();
void BusyCursorOff();

// Asks the desktop to open a folder or document; the outcome is ignored.
void OpenWithShell(const QString &path);

// Opens a folder in the desktop's file manager (xdg-open). When that cannot be done (no such
// folder, no xdg-open, no application for folders), Failed is called with the reason, at
// once or once xdg-open has ended.
void OpenFolderInFileManager(const QString &folder, const std::function<void(const QString &why)> &failed);
