// Where a window opens: a first size that suits the screen, then the size and place the
// user left it at, per user.
#include "ui/WindowPlacement.h"

#include "support/TestEnv.h"
#include "system/SystemHelpers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

TEST(WindowPlacement, TheFirstSizeSuitsTheScreen) {
  const struct {
    QSize Available;
    QSize Expected;
  } cases[] = {
      {{800, 600}, {665, 492}},     // a small screen: the design size
      {{1024, 740}, {682, 592}},    // 1024 x 768 less a panel
      {{1920, 1050}, {1280, 840}},  // a large screen: a good share of it, not all
      {{600, 400}, {600, 400}},     // smaller than the design: never beyond the screen
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Available.width());
    EXPECT_EQ(WindowPlacement::FirstSize(QSize(665, 492), c.Available), c.Expected);
  }
}

TEST(WindowPlacement, TheWindowOpensWhereTheUserLeftIt) {
  TIsolatedRegistry registry;
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  QRect left;
  {
    QWidget window;
    WindowPlacement::Track(&window, "PositionEssai", QSize(300, 200));
    // First time: the first size, centred.
    EXPECT_EQ(window.size(), WindowPlacement::FirstSize(QSize(300, 200), room.size()));
    EXPECT_LE(std::abs(window.geometry().center().x() - room.center().x()), 1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setGeometry(40, 30, 420, 310);
    left = window.geometry();
    window.close();
  }
  EXPECT_FALSE(ReadAppRegistryString(true, "PositionEssai", QString()).isEmpty());
  {
    QWidget window;
    WindowPlacement::Track(&window, "PositionEssai", QSize(300, 200));
    EXPECT_EQ(window.geometry(), left);
  }
  // A damaged value is as none.
  WriteAppRegistryString(true, "PositionEssai", "pas une position");
  QWidget window;
  WindowPlacement::Track(&window, "PositionEssai", QSize(300, 200));
  EXPECT_EQ(window.size(), WindowPlacement::FirstSize(QSize(300, 200), room.size()));
}

// Left partly below the bottom of the screen, the window comes back whole on it, at its size.
TEST(WindowPlacement, AWindowLeftPartlyOffTheScreenReopensWholeOnIt) {
  TIsolatedRegistry registry;
  const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
  {
    QWidget window;
    WindowPlacement::Track(&window, "PositionEssai", QSize(300, 200));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.setGeometry(40, room.bottom() - 100, 420, 310);
    window.close();
  }
  QWidget window;
  WindowPlacement::Track(&window, "PositionEssai", QSize(300, 200));
  EXPECT_EQ(window.size(), QSize(420, 310));
  EXPECT_TRUE(room.contains(window.geometry())) << window.geometry().y() << " " << window.geometry().height();
}

} // namespace
