/*
 * Checks that TTempDir gives back the written bytes, CR LF included.
 */
#include <gtest/gtest.h>
#include "support/TestEnv.h"
TEST(Skeleton, TempDirWrites) {
  TTempDir d;
  EXPECT_EQ(TTempDir::Read(d.Write("a.txt", "x\r\n")), QByteArray("x\r\n"));
}
