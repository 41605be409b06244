#pragma once
// The program's icon (contrib/icons, built into the program): on its windows, its dialogs,
// its message boxes and its tray icon.
#include <QIcon>

QIcon ProgramIcon();
