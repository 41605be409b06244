#include "ui/WindowPlacement.h"

#include "system/SystemHelpers.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// Saves the window's geometry when it is hidden.
class TPlacementKeeper : public QObject {
public:
  TPlacementKeeper(QWidget *window, QString name) : QObject(window), FWindow(window), FName(std::move(name)) {}

  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == FWindow && event->type() == QEvent::Hide && !FWindow->isMinimized()) {
      try {
        WriteAppRegistryString(true, FName, QString::fromLatin1(FWindow->saveGeometry().toBase64()));
      } catch (const std::exception &) {
        // A store that cannot be written only loses the place: the window opens centred.
      }
    }
    return false;
  }

private:
  QWidget *FWindow;
  QString FName;
};

} // namespace

QSize WindowPlacement::FirstSize(const QSize &design, const QSize &available) {
  const int width = std::max(design.width(), available.width() * 2 / 3);
  const int height = std::max(design.height(), available.height() * 4 / 5);
  return {std::min(width, available.width()), std::min(height, available.height())};
}

void WindowPlacement::Track(QWidget *window, const QString &name, const QSize &design) {
  if (!window) return;
  QString stored;
  try {
    stored = ReadAppRegistryString(true, name, QString());
  } catch (const std::exception &) {
  }
  const QByteArray geometry = QByteArray::fromBase64(stored.toLatin1());
  // restoreGeometry also brings back onto a screen a window left on one no longer there.
  if (!geometry.isEmpty() && window->restoreGeometry(geometry)) {
    // A window left partly off its screen (or on a screen made smaller since) comes back
    // whole on it, at its size where it fits: its bottom row of buttons must stay reachable.
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen && !window->isMaximized() && !window->isFullScreen()) {
      const QRect room = screen->availableGeometry();
      QRect placed = window->geometry();
      placed.setSize(placed.size().boundedTo(room.size()));
      if (placed.right() > room.right()) placed.moveRight(room.right());
      if (placed.bottom() > room.bottom()) placed.moveBottom(room.bottom());
      if (placed.left() < room.left()) placed.moveLeft(room.left());
      if (placed.top() < room.top()) placed.moveTop(room.top());
      if (placed != window->geometry()) window->setGeometry(placed);
    }
  } else {
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen) {
      const QRect room = screen->availableGeometry();
      QRect frame(QPoint(), FirstSize(design, room.size()));
      frame.moveCenter(room.center());
      window->setGeometry(frame);
    } else {
      window->resize(design);
    }
  }
  window->installEventFilter(new TPlacementKeeper(window, name));
}
