// The run panel's clock as it reads during a long run.
#include "ui/RunPanel.h"

#include <gtest/gtest.h>

TEST(RunPanel, ElapsedTimeReadsInSecondsMinutesAndHours) {
  const struct {
    qint64 Ms;
    const char *Text;
  } cases[] = {
      {0, "0 s"},           {59999, "59 s"},          {60000, "1 min 00 s"},       {106000, "1 min 46 s"},
      {3599999, "59 min 59 s"}, {3600000, "1 h 00 min"}, {3725000, "1 h 02 min"},
  };
  for (const auto &c : cases) EXPECT_EQ(TRunPanel::ElapsedText(c.Ms), QString::fromUtf8(c.Text)) << c.Ms;
}
