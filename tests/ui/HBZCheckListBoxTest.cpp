// The check lists: loading from a dataset, the inclusion/exclusion condition, the
// description and the tree view summary, driven through ticks as a user makes them.
#include "ui/HBZCheckListBox.h"

#include "HBZTestSupport.h"

#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Both bounds are included, and from greater than to gives an empty string. Joined(26, 28, true)
// gives '26','27','28'.
QString Joined(int from, int to, bool quoted = false) {
  QStringList ids;
  for (int i = from; i <= to; ++i) ids << (quoted ? QStringLiteral("'%1'").arg(i) : QString::number(i));
  return ids.join(QLatin1Char(','));
}

// Loads count numbered items (plus the "none" entry when asked) and leaves ticked only the
// items for which ticked(index) is true; index 0 is the "none" entry when there is one.
void Prepare(THBZDatasetCheckListBox &list, THBZClientDataSet &ds, bool withNone,
             const std::function<bool(int)> &ticked) {
  // The load has to come first, since it creates the rows that count() walks. Every row is then
  // set explicitly, so the ticks left by the load have no influence on the case.
  list.LoadFromOpenDataSet(&ds, withNone);
  for (int i = 0; i < list.count(); ++i) list.SetChecked(i, ticked(i));
}

// Ticked receives a row index, not an id. Without the "none" entry, row i holds id i + 1, so i <
// 25 ticks ids 1 to 25. With it, row 0 holds -1 and row i holds id i.
struct TConditionCase {
  const char *Name;
  int Items;
  bool WithNone;
  bool StringIds;
  bool WithAnd;
  std::function<bool(int)> Ticked;
  QString Expected;
};

} // namespace

// A majority of ticks is not enough to switch to exclusion: 20 of 30 is still written as an
// inclusion, while 25 of 30 lists the 5 unticked ids. The "none" entry stands for null, which
// SQL's in and not in never match, so it needs its own "is null" or "is not null" test beside the
// -1 in the list. All or no rows ticked gives an empty string, even when "and" is requested.
TEST(HBZDatasetCheckListBox, ConditionIsAnInclusionOrAnExclusionList) {
  const std::vector<TConditionCase> cases = {
      {"25 of 30 ticked: the 5 others excluded", 30, false, false, false, [](int i) { return i < 25; },
       " (ID_DIV not in (26,27,28,29,30)) "},
      {"20 of 30 ticked: included", 30, false, false, false, [](int i) { return i < 20; },
       " (ID_DIV in (" + Joined(1, 20) + ")) "},
      {"21 of 42 ticked: as many unticked, included", 42, false, false, false, [](int i) { return i < 21; },
       " (ID_DIV in (" + Joined(1, 21) + ")) "},
      {"with and", 3, false, false, true, [](int i) { return i == 1; }, " and  (ID_DIV in (2)) "},
      {"only the none entry ticked", 3, true, false, false, [](int i) { return i == 0; },
       " (ID_DIV in (-1) or ID_DIV is null) "},
      {"none entry unticked, two items", 3, true, false, false, [](int i) { return i == 1 || i == 2; },
       " (ID_DIV in (1,2)) "},
      {"exclusion, none entry ticked", 30, true, false, false, [](int i) { return i < 28; },
       " (ID_DIV not in (28,29,30) or ID_DIV is null ) "},
      {"exclusion, none entry unticked and listed", 30, true, false, false, [](int i) { return i > 0 && i < 29; },
       " (ID_DIV not in (-1,29,30) and ID_DIV is not null ) "},
      {"text ids, exclusion", 30, false, true, false, [](int i) { return i < 25; },
       " (ID_DIV not in (" + Joined(26, 30, true) + ")) "},
      {"text ids, inclusion with the none entry", 3, true, true, false, [](int i) { return i < 2; },
       " (ID_DIV in ('-1','1') or ID_DIV is null) "},
      {"every item ticked", 30, true, false, true, [](int) { return true; }, ""},
      {"no item ticked", 30, true, false, true, [](int) { return false; }, ""},
  };
  for (const TConditionCase &c : cases) {
    SCOPED_TRACE(c.Name);
    auto ds = MakeListDataSet(NumberedRows(c.Items));
    THBZDatasetCheckListBox list;
    list.Fieldname = QStringLiteral("ID_DIV");
    list.StringIdentifiers = c.StringIds;
    Prepare(list, *ds, c.WithNone, c.Ticked);
    EXPECT_EQ(list.GetSQLCondition(c.WithAnd), c.Expected);
  }
}

// The apostrophe in O'Neil is doubled and the comma in x,y stays within its quotes. Code that
// joined the ids and split them again on commas would turn three ids into four.
TEST(HBZDatasetCheckListBox, TextIdsStayInsideTheirLiterals) {
  auto ds = MakeListDataSet({{QStringLiteral("A"), QStringLiteral("a")},
                             {QStringLiteral("O'Neil"), QStringLiteral("o")},
                             {QStringLiteral("x,y"), QStringLiteral("comma")},
                             {QStringLiteral("Z"), QStringLiteral("z")}},
                            TFieldType::String);
  THBZDatasetCheckListBox list;
  list.Fieldname = QStringLiteral("CODE");
  list.StringIdentifiers = true;
  Prepare(list, *ds, false, [](int i) { return i < 3; });
  // One literal per id, whatever the id holds.
  EXPECT_EQ(list.GetSQLCondition(false), QStringLiteral(" (CODE in ('A','O''Neil','x,y')) "));

  // Ids that are not numbers are never written bare, even when the list expects numbers.
  list.StringIdentifiers = false;
  EXPECT_EQ(list.GetSQLCondition(false), QStringLiteral(" (CODE in ('A','O''Neil','x,y')) "));
}

TEST(HBZDatasetCheckListBox, DescriptionListsTheTickedTexts) {
  auto ds = MakeListDataSet({{1, QStringLiteral("6ème A")}, {2, QStringLiteral("6ème B")}, {3, QStringLiteral("5ème A")}});
  THBZDatasetCheckListBox list;
  list.FieldLabel = QStringLiteral("Division");
  Prepare(list, *ds, false, [](int i) { return i != 1; });
  // The label comes first, then the ticked texts in row order, then the given ending once, after
  // the last text.
  EXPECT_EQ(list.GetDescription(QStringLiteral(" ; ")), QStringLiteral("Division : 6ème A,5ème A ; "));
  list.CheckAll();
  // A full selection restricts nothing, so it is described like an empty one. QString() compares
  // equal to any empty string, null or not.
  EXPECT_EQ(list.GetDescription(QStringLiteral(" ; ")), QString());
  list.UnCheckAll();
  EXPECT_EQ(list.GetDescription(QStringLiteral(" ; ")), QString());
}

TEST(HBZDatasetCheckListBox, LoadsItemsIdsAndTheNoneEntry) {
  auto ds = MakeListDataSet({{7, QStringLiteral("Externe")}, {9, QStringLiteral("Demi-pension")}});
  ds->Last();  // a load reads from the first record whatever the position
  THBZDatasetCheckListBox list;
  list.LoadFromOpenDataSet(ds.get(), true);
  // Ids come back as text although the dataset holds integers, and the "none" entry takes the
  // first place with id -1.
  EXPECT_EQ(list.IDs(), QStringList({"-1", "7", "9"}));
  // A plain load leaves every row ticked, the "none" entry included.
  EXPECT_EQ(list.GetCheckedTexts(), QStringList({"Aucun", "Externe", "Demi-pension"}));
  EXPECT_EQ(list.DataSet(), ds.get());
  EXPECT_TRUE(list.WithNone());

  list.SetNoneSelectionDesignation(QStringLiteral("(sans régime)"));
  // The new caption is checked after a reload; the test says nothing about rows already in the
  // list.
  list.LoadFromOpenDataSet(ds.get(), true);
  EXPECT_EQ(list.item(0)->text(), QStringLiteral("(sans régime)"));

  // A reload replaces the rows instead of adding to them, and WithNone() reflects the latest load.
  list.LoadFromOpenDataSet(ds.get(), false);
  EXPECT_EQ(list.IDs(), QStringList({"7", "9"}));
  EXPECT_FALSE(list.WithNone());
}

TEST(HBZDatasetCheckListBox, TicksComeFromTheCheckField) {
  struct TCase {
    const char *Name;
    TFieldType Type;
    // One value per record, in order; a default QVariant is the null case.
    std::vector<QVariant> Values;
    QStringList Expected;  // ids ticked
  };
  // Only true, the integer 1 or the exact text "1" ticks a row. The integer 2 is not taken as
  // true, and "01" is not converted to a number.
  const std::vector<TCase> cases = {
      {"boolean", TFieldType::Boolean, {true, false, QVariant()}, {"1"}},
      {"integer equal to 1", TFieldType::Integer, {1, 2, QVariant()}, {"1"}},
      {"text \"1\"", TFieldType::String, {QStringLiteral("1"), QStringLiteral("01"), QStringLiteral("")}, {"1"}},
      {"integer, several", TFieldType::Integer, {1, 0, 1}, {"1", "3"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TListRow> rows;
    // Ids start at 1, so the value at index 2 belongs to id 3.
    for (int i = 0; i < int(c.Values.size()); ++i) rows.push_back({i + 1, QStringLiteral("L%1").arg(i + 1), c.Values[i]});
    auto ds = MakeListDataSet(rows, TFieldType::Integer, c.Type);
    THBZDatasetCheckListBox list;
    list.LoadFromDataSetWithCheck(ds.get(), QStringLiteral("COCHE"), true);
    EXPECT_EQ(list.CheckFieldName, QStringLiteral("COCHE"));
    // The "none" entry has no record and so no check value, yet it is ticked; the "integer,
    // several" case gives -1, 1, 3.
    EXPECT_EQ(list.GetCheckedIDs(), QStringList("-1") + c.Expected);
  }
}

TEST(HBZDatasetCheckListBox, TheUserTicksWithTheKeyboard) {
  auto ds = MakeListDataSet(NumberedRows(4));
  THBZDatasetCheckListBox list;
  list.Fieldname = QStringLiteral("F");
  list.LoadFromOpenDataSet(ds.get(), false);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  // Attached after the load, so the count covers the key presses alone.
  QSignalSpy changed(&list, &THBZCheckListBox::CheckChanged);

  // Space acts on the current row, here the third one, which holds id 3.
  list.setCurrentRow(2);
  QTest::keyClick(&list, Qt::Key_Space);
  QTest::keyClick(&list, Qt::Key_Space);  // the second press ticks it again
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(list.GetUncheckedIDs(), QStringList());

  QTest::keyClick(&list, Qt::Key_Space);
  EXPECT_EQ(list.GetUncheckedIDs(), QStringList("3"));
  // With 3 of 4 rows ticked the condition is still an inclusion.
  EXPECT_EQ(list.GetSQLCondition(false), QStringLiteral(" (F in (1,2,4)) "));
}

// The summary node exists only while some, but not all, rows are ticked. The steps move between
// full, partial and empty selections and check that the node appears, disappears and leaves the
// other branch in place.
TEST(HBZCheckListBoxTreeView, SummaryNodeFollowsTheTicks) {
  auto ds = MakeListDataSet({{1, QStringLiteral("6B")}, {2, QStringLiteral("5A")}, {3, QStringLiteral("6A")}, {4, QStringLiteral("4C")}});
  // Declared before the list, the tree is destroyed after it, so the pointer given to SetTreeView
  // stays valid for the list's whole life.
  QTreeWidget tree;
  // Items built with a parent belong to it, so the tree frees this branch and its child.
  auto *other = new QTreeWidgetItem(&tree, QStringList(QStringLiteral("Régime")));
  new QTreeWidgetItem(other, QStringList(QStringLiteral("Externe")));
  other->setExpanded(true);

  THBZCheckListBoxTreeView list;
  list.FieldLabel = QStringLiteral("Division");
  list.SetTreeView(&tree);
  // The node is searched for on each call because it is removed and created again as ticks change;
  // a pointer kept from an earlier step could dangle.
  auto node = [&]() -> QTreeWidgetItem * {
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
      if (tree.topLevelItem(i)->text(0) == QStringLiteral("Division")) return tree.topLevelItem(i);
    return nullptr;
  };
  auto children = [](QTreeWidgetItem *n) {
    QStringList texts;
    for (int i = 0; i < n->childCount(); ++i) texts << n->child(i)->text(0);
    return texts;
  };

  list.LoadFromOpenDataSet(ds.get(), false);
  EXPECT_EQ(node(), nullptr) << "every item ticked restricts nothing";

  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  list.setCurrentRow(2);
  QTest::keyClick(&list, Qt::Key_Space);  // 6A unticked
  // ASSERT stops the test here, as the next lines dereference the node.
  ASSERT_NE(node(), nullptr);
  // The children are sorted by text, not kept in load order: 6B, 5A, 4C become 4C, 5A, 6B.
  EXPECT_EQ(children(node()), QStringList({"4C", "5A", "6B"}));
  EXPECT_TRUE(node()->isExpanded());
  // This branch was expanded during the setup, so showing the summary has collapsed it.
  EXPECT_FALSE(other->isExpanded());
  EXPECT_EQ(tree.topLevelItemCount(), 2);

  list.UnCheckAll();
  EXPECT_EQ(node(), nullptr);
  // A tick set from code refreshes the summary just as a key press does.
  list.SetChecked(0, true);
  ASSERT_NE(node(), nullptr);
  EXPECT_EQ(children(node()), QStringList({"6B"}));
  list.CheckAll();
  EXPECT_EQ(node(), nullptr);
  // Only the summary node goes; the Régime branch remains.
  EXPECT_EQ(tree.topLevelItemCount(), 1);

  // A load with partial ticks shows its summary at once.
  auto checks = MakeListDataSet({{1, QStringLiteral("B"), 1}, {2, QStringLiteral("A"), 0}, {3, QStringLiteral("C"), 1}},
                                TFieldType::Integer, TFieldType::Integer);
  // Ids 1 and 3 carry the value 1, so B and C are ticked and A is not, which is already a partial
  // selection.
  list.LoadFromDataSetWithCheck(checks.get(), QStringLiteral("COCHE"), false);
  ASSERT_NE(node(), nullptr);
  EXPECT_EQ(children(node()), QStringList({"B", "C"}));
}
