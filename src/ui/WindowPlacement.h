#pragma once
// Where a window opens: the size and place the user last left it at, kept per user in the
// program's registry values; the first time, a size that suits the screen (the design size
// on a small screen, a larger share of a large one), centred.
#include <QSize>
#include <QString>

class QWidget;

namespace WindowPlacement {

// The size a window first opens at on a screen of the given available size: at least the
// design size, about two thirds of the width and four fifths of the height of a larger
// screen, never more than the screen.
QSize FirstSize(const QSize &design, const QSize &available);

// Places the window as it was last left (or at its first size, centred) and records its size
// and place each time it is hidden (closed), unless minimised. name: the registry value.
void Track(QWidget *window, const QString &name, const QSize &design);

} // namespace WindowPlacement
