// The check box filter: one clause per state.
#include "ui/HBZCheckBox.h"

#include <QTest>
#include <gtest/gtest.h>

// The clause follows the tick: SQLclauseTrue when ticked, SQLclauseFalse when not. An empty clause
// or a disabled box gives an empty condition, without even the " and (...) " wrapper, so a caller
// can append the result blindly. The description is the caption plus the given ending, and only an
// enabled, ticked box has one.
TEST(HBZCheckBox, ClauseOfEachState) {
  struct TCase {
    const char *Name;
    bool Ticked, Enabled, WithAnd;
    QString True, False;
    QString Condition, Description;
  };
  const std::vector<TCase> cases = {
      {"ticked", true, true, false, "ACTIF=1", "ACTIF=0", "ACTIF=1", "Actifs seulement."},
      {"ticked with and", true, true, true, "ACTIF=1", "ACTIF=0", " and (ACTIF=1) ", "Actifs seulement."},
      {"unticked with and", false, true, true, "ACTIF=1", "ACTIF=0", " and (ACTIF=0) ", ""},
      {"unticked, no clause", false, true, true, "ACTIF=1", "", "", ""},
      {"disabled", true, false, true, "ACTIF=1", "ACTIF=0", "", ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    THBZCheckBox box(QStringLiteral("Actifs seulement"));
    box.SQLclauseTrue = c.True;
    box.SQLclauseFalse = c.False;
    box.setChecked(c.Ticked);
    box.setEnabled(c.Enabled);
    EXPECT_EQ(box.GetSQLCondition(c.WithAnd), c.Condition);
    EXPECT_EQ(box.GetDescription(QStringLiteral(".")), c.Description);
  }
}

TEST(HBZCheckBox, AddSQLConditionFollowsAnEarlierCondition) {
  THBZCheckBox box(QStringLiteral("Actifs"));
  box.SQLclauseTrue = QStringLiteral("ACTIF=1");
  box.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
  // The key press goes through the widget's own event handling, which is why the window must be
  // exposed first.
  QTest::keyClick(&box, Qt::Key_Space);
  ASSERT_TRUE(box.isChecked());

  QString where;
  box.AddSQLCondition(where);
  EXPECT_EQ(where, QStringLiteral("ACTIF=1"));
  // The string is no longer empty, so the same clause now arrives in its joined form, trailing
  // space included.
  box.AddSQLCondition(where);
  EXPECT_EQ(where, QStringLiteral("ACTIF=1 and (ACTIF=1) "));
}
