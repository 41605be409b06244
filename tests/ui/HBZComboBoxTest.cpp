// The combo boxes: their no-choice and "Aucun" entries, ids beside the items, the
// condition and the description of what the user picked.
#include "ui/HBZComboBox.h"

#include "HBZTestSupport.h"

#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A régime combo filled from a dataset, with the entries asked for.
void Fill(THBZComboBox &combo, bool noChoice, bool none, const std::vector<TListRow> &rows,
          TFieldType idType = TFieldType::Integer) {
  combo.Fieldname = QStringLiteral("ID_REGIME");
  // The flags are set before the load because the load itself puts the extra entries in, ahead of
  // the dataset's rows.
  combo.NoChoiceAllowed = noChoice;
  combo.WithNoneSelection = none;
  // The dataset is destroyed when Fill returns, while the tests go on reading the combo, so the
  // texts and ids must not depend on it staying alive.
  auto ds = MakeListDataSet(rows, idType);
  combo.LoadFromDataSet(ds.get());
}

// The index of a row depends on the entries in front of it: with both extra entries, id 5 is at
// index 2 and id 7 at index 3.
const std::vector<TListRow> Regimes = {{5, QStringLiteral("Demi-pension")}, {7, QStringLiteral("Externe")}};

} // namespace

TEST(HBZComboBox, ClearingAddsTheConfiguredEntries) {
  struct TCase {
    bool NoChoice, None;
    QStringList Texts;
  };
  const std::vector<TCase> cases = {
      {false, false, {}},
      {true, false, {" "}},
      {false, true, {"Aucun"}},
      {true, true, {" ", "Aucun"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Texts.join('|').toStdString());
    THBZComboBox combo;
    // An item with a real id, so that the case expecting no entries fails if Clear leaves old
    // content behind.
    combo.addItem(QStringLiteral("left over"), QStringLiteral("99"));
    combo.NoChoiceAllowed = c.NoChoice;
    combo.WithNoneSelection = c.None;
    combo.Clear();
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i) texts << combo.itemText(i);
    EXPECT_EQ(texts, c.Texts);
    // Both special entries carry an empty id, so the ids keep the same length as the items: two
    // entries give two empty strings.
    EXPECT_EQ(combo.ItemsIDs(), QStringList(c.Texts.size(), QString()));
  }
}

TEST(HBZComboBox, LoadSelectsTheFirstItemAndTheNoChoiceEntryReadsEmpty) {
  THBZComboBox combo;
  Fill(combo, true, true, Regimes);
  EXPECT_EQ(combo.ItemsIDs(), QStringList({"", "", "5", "7"}));
  EXPECT_EQ(combo.currentIndex(), 0);
  EXPECT_EQ(combo.currentText(), QStringLiteral(" "));
  // The entry is shown as one blank, but text() turns it into an empty string, so a caller can
  // test for "nothing chosen" without knowing about the blank.
  EXPECT_EQ(combo.text(), QString());
  EXPECT_EQ(combo.GetSelectedID(), QString());
  EXPECT_EQ(combo.GetSQLCondition(true), QString());
  EXPECT_EQ(combo.GetDescription(QStringLiteral(".")), QString());

  THBZComboBox plain;
  Fill(plain, false, false, Regimes);
  EXPECT_EQ(plain.text(), QStringLiteral("Demi-pension"));
  EXPECT_EQ(plain.GetSelectedID(), QStringLiteral("5"));
}

TEST(HBZComboBox, ConditionOfThePickedEntry) {
  struct TCase {
    const char *Name;
    bool NoChoice;
    // Counted with the extra entries: "Aucun" is at 1 behind the no-choice entry and at 0 without
    // it.
    int Index;
    bool WithAnd;
    bool Enabled;
    QString Expected;
  };
  const std::vector<TCase> cases = {
      {"no-choice entry", true, 0, true, true, ""},
      {"nothing selected", true, -1, false, true, ""},
      {"Aucun after no-choice", true, 1, false, true, "ID_REGIME is null"},
      {"Aucun first", false, 0, true, true, " and ID_REGIME is null"},
      {"an item", true, 2, false, true, "ID_REGIME=5"},
      {"an item with and", true, 3, true, true, " and ID_REGIME=7"},
      {"disabled", true, 3, true, false, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    THBZComboBox combo;
    Fill(combo, c.NoChoice, true, Regimes);
    combo.setCurrentIndex(c.Index);
    // Disabling comes after the pick, so the last case has a valid item selected (id 7) and still
    // gives no condition.
    combo.setEnabled(c.Enabled);
    EXPECT_EQ(combo.GetSQLCondition(c.WithAnd), c.Expected);
  }
}

TEST(HBZComboBox, TextIdsAreQuotedLiterals) {
  THBZComboBox combo;
  Fill(combo, false, false, {{QStringLiteral("O'Neil"), QStringLiteral("O'Neil")}, {QStringLiteral("B"), QStringLiteral("B")}},
       TFieldType::String);
  // Fill has set ID_REGIME; the new name counts without a reload because the condition is built
  // when it is asked for.
  combo.Fieldname = QStringLiteral("CODE");
  combo.StringIdentifiers = true;
  // The load selected the first row, and the apostrophe inside the id is doubled to stay within
  // the literal.
  EXPECT_EQ(combo.GetSQLCondition(false), QStringLiteral("CODE='O''Neil'"));
  // Without the flag, an id that is no number is still not written bare.
  combo.StringIdentifiers = false;
  EXPECT_EQ(combo.GetSQLCondition(false), QStringLiteral("CODE='O''Neil'"));
  combo.setCurrentIndex(1);
  EXPECT_EQ(combo.GetSQLCondition(false), QStringLiteral("CODE='B'"));
}

TEST(HBZComboBox, Description) {
  THBZComboBox combo;
  Fill(combo, true, true, Regimes);
  combo.setCurrentIndex(3);
  combo.FieldLabel = QStringLiteral("Régime");
  EXPECT_EQ(combo.GetDescription(QStringLiteral(" ; ")), QStringLiteral("Régime : Externe ; "));
  combo.FieldLabel.clear();
  // Without a label the " : " goes too, so the text does not start with a stray separator.
  EXPECT_EQ(combo.GetDescription(QStringLiteral(" ; ")), QStringLiteral("Externe ; "));
  combo.setEnabled(false);
  EXPECT_EQ(combo.GetDescription(QStringLiteral(" ; ")), QString());
}

TEST(HBZComboBox, TheUserPicksWithTheKeyboard) {
  THBZDatasetComboBox combo;
  Fill(combo, true, true, Regimes);
  combo.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&combo));
  // The load leaves index 0 selected, so one step down reaches "Aucun" and two more pass id 5 to
  // reach id 7.
  QTest::keyClick(&combo, Qt::Key_Down);
  EXPECT_EQ(combo.text(), QStringLiteral("Aucun"));
  EXPECT_EQ(combo.GetSQLCondition(false), QStringLiteral("ID_REGIME is null"));
  QTest::keyClick(&combo, Qt::Key_Down);
  QTest::keyClick(&combo, Qt::Key_Down);
  EXPECT_EQ(combo.GetSelectedID(), QStringLiteral("7"));
  EXPECT_EQ(combo.GetSQLCondition(false), QStringLiteral("ID_REGIME=7"));
}
