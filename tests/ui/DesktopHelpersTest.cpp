// The busy pointer asked of the desktop.
#include "ui/DesktopHelpers.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QTimer>
#include <gtest/gtest.h>

TEST(BusyCursor, SetsAndClearsAtOnce) {
  ASSERT_NE(qobject_cast<QGuiApplication *>(QCoreApplication::instance()), nullptr);
  bool pendingRan = false;
  QTimer::singleShot(0, [&] { pendingRan = true; });
  BusyCursorOn();
  EXPECT_TRUE(pendingRan); // pending events are handled inside
  ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
  BusyCursorOn();
  BusyCursorOff(); // one call is enough, however many times it was set
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  BusyCursorOff();
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}
