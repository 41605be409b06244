// Test runner: a QApplication on the offscreen platform, then every test of the program.
#include "system/SystemHelpers.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
  // As the program does first thing: a write past the file size limit fails instead of
  // ending the process.
  IgnoreFileSizeSignal();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
