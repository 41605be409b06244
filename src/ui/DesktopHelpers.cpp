#include "ui/DesktopHelpers.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

namespace {

bool HasGuiApplication() { return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr; }

} // namespace

void BusyCursorOn() {
  if (!HasGuiApplication()) return;
  if (QGuiApplication::overrideCursor()) QGuiApplication::changeOverrideCursor(QCursor(Qt::WaitCursor));
  else QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  QCoreApplication::processEvents();
}

void BusyCursorOff() {
  if (!HasGuiApplication()) return;
  // The pointer is set, not stacked: one call brings the default pointer back.
  while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
  QCoreApplication::processEvents();
}

void OpenWithShell(const QString &path) {
  if (!HasGuiApplication()) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}
