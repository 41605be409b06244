// The date range panel: its condition and description, the check of the end date when the
// focus leaves it, and dates picked in the drop-down calendar.
#include "ui/HBZDateTimePanels.h"

#include "HBZTestSupport.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Compared whole with the recorded messages, so a change of wording in the panel breaks the tests.
// An end date equal to the start is allowed, as the text says.
const QString EndBeforeStart = QStringLiteral("La date de fin doit être supérieure ou égale à la date de début");

// The panel in a window beside another control that can take the focus.
struct TPanelWindow {
  // The window is held by value and is the Qt parent of both controls, so destroying this struct
  // deletes them; the two raw pointers own nothing.
  QWidget Window;
  THBZDateBetweenPanel *Panel;
  QLineEdit *Other;

  TPanelWindow() {
    auto *layout = new QVBoxLayout(&Window);
    Panel = new THBZDateBetweenPanel(&Window);
    Panel->setMinimumSize(240, 30);
    Other = new QLineEdit(&Window);
    layout->addWidget(Panel);
    layout->addWidget(Other);
  }
  // Returns false when the window does not become active in time. Focus only moves between widgets
  // of an active window, so the callers assert on this before they test any focus.
  bool Show() {
    Window.show();
    QApplication::setActiveWindow(&Window);
    return QTest::qWaitForWindowActive(&Window);
  }
  // The start date holds 15/10/2026 (the end date far later) and takes the focus from a
  // click at the start of its text; returns that text, null when the edit has none.
  QLineEdit *ClickIntoStartDate() {
    // The end date must stay later than the dates typed in the Tab test: there Shift+Tab leaves
    // the end date, which would trigger its check and keep the focus if the start were later. With
    // 31/12/2030 against dates of 2026 that check stays quiet.
    Panel->EditFin()->setDate(QDate(2030, 12, 31));
    Panel->EditDebut()->setDate(QDate(2026, 10, 15));
    // The inner line edit is looked up as a child because Qt keeps the accessor of a date edit's
    // line edit protected. The tests need it to read the raw text, the selection and the colour,
    // and to place the cursor.
    QLineEdit *text = Panel->EditDebut()->findChild<QLineEdit *>();
    if (text) QTest::mouseClick(text, Qt::LeftButton, {}, QPoint(4, text->height() / 2));
    return text;
  }
};

// Opens the edit's calendar with a click on its drop-down button.
QCalendarWidget *OpenCalendar(THBZdateEdit *edit) {
  // Six pixels from the right edge at mid-height falls on the drop-down button, and not on the
  // text, which would only place the cursor.
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 6, edit->height() / 2));
  QCalendarWidget *calendar = edit->calendarWidget();
  // A calendar that exists but is not on screen also gives null, so a non-null result proves that
  // the click opened it.
  return calendar && calendar->isVisible() ? calendar : nullptr;
}

} // namespace

TEST(HBZDateBetweenPanel, StartsOnTodayWithABlankLabel) {
  THBZDateBetweenPanel panel;
  EXPECT_EQ(panel.EditDebut()->date(), QDate::currentDate());
  EXPECT_EQ(panel.EditFin()->date(), QDate::currentDate());
  EXPECT_TRUE(panel.EditFin()->calendarPopup());
  EXPECT_EQ(panel.FieldLabel, QStringLiteral(" "));
  // The design size, widened only as much as the font needs for the dates to read whole.
  EXPECT_GE(panel.width(), 240);
  EXPECT_GE(panel.height(), 30);
  // Both sides must agree: the start edit grows past 90 exactly when the panel grows past 240. An
  // edit of 104 in a panel still 240 wide would fail, and so would a wider panel whose edit stayed
  // at 90.
  EXPECT_EQ(panel.EditDebut()->width() > 90, panel.width() > 240);
  // A layout relies on the size hint, so a hint short of the end edit's right side would let the
  // end date be cut off.
  EXPECT_GE(panel.sizeHint().width(), panel.EditFin()->geometry().right());
  // Nothing overlaps: "du", start, "au", end, left to right, all inside the panel.
  EXPECT_LE(panel.LabelDu()->geometry().right(), panel.EditDebut()->geometry().left());
  EXPECT_LE(panel.EditDebut()->geometry().right(), panel.LabelAu()->geometry().left());
  EXPECT_LE(panel.LabelAu()->geometry().right(), panel.EditFin()->geometry().left());
  EXPECT_TRUE(panel.rect().contains(panel.EditFin()->geometry()));
  EXPECT_TRUE(panel.rect().contains(panel.EditDebut()->geometry()));
}

// The upper bound is the day after the end date, compared with "<", so a passage at 18:00 on 31
// March still falls inside a range ending that day. The dates are written month first, unlike the
// day-first form shown to the user.
TEST(HBZDateBetweenPanel, ConditionKeepsTheWholeEndDay) {
  THBZDateBetweenPanel panel;
  panel.Fieldname = QStringLiteral("P.DATEPASSAGE");
  panel.EditDebut()->setDate(QDate(2025, 3, 1));
  panel.EditFin()->setDate(QDate(2025, 3, 31));
  EXPECT_EQ(panel.SQLDateDebut(), QStringLiteral("'03-01-2025'"));
  EXPECT_EQ(panel.SQLdateFin(), QStringLiteral("'03-31-2025'"));
  EXPECT_EQ(panel.GetSQLCondition(false),
            QStringLiteral("(P.DATEPASSAGE >= '03-01-2025' AND P.DATEPASSAGE < '04-01-2025')"));
  // With true the condition starts with " AND ", ready to be appended to an existing one; the rest
  // is the same.
  EXPECT_EQ(panel.GetSQLCondition(true),
            QStringLiteral(" AND (P.DATEPASSAGE >= '03-01-2025' AND P.DATEPASSAGE < '04-01-2025')"));

  // The extra day has to carry into the month and the year: 31/12/2024 gives the bound 01-01-2025.
  panel.EditFin()->setDate(QDate(2024, 12, 31));
  EXPECT_TRUE(panel.GetSQLCondition(false).endsWith(QStringLiteral("< '01-01-2025')")));
}

TEST(HBZDateBetweenPanel, Description) {
  THBZDateBetweenPanel panel;
  panel.Fieldname = QStringLiteral("DATEPASSAGE");
  panel.EditDebut()->setDate(QDate(2025, 3, 1));
  panel.EditFin()->setDate(QDate(2025, 3, 31));
  // The two leading spaces are the default label, a single blank, followed by the separator before
  // "du". The argument is put at the very end.
  EXPECT_EQ(panel.GetDescription(QStringLiteral(".")), QStringLiteral("  du 01/03/2025 au 31/03/2025."));
  panel.FieldLabel = QStringLiteral("Passages");
  EXPECT_EQ(panel.GetDescription(QString()), QStringLiteral("Passages du 01/03/2025 au 31/03/2025"));
  // Only an empty label falls back to the field name; the default blank counts as a label, as the
  // first expectation shows.
  panel.FieldLabel.clear();
  EXPECT_EQ(panel.GetDescription(QString()), QStringLiteral("DATEPASSAGE du 01/03/2025 au 31/03/2025"));
}

TEST(HBZDateBetweenPanel, LeavingAnEndDateBeforeTheStartPutsItBack) {
  TRecordedMessages messages;
  TPanelWindow w;
  ASSERT_TRUE(w.Show());
  w.Panel->EditDebut()->setDate(QDate(2025, 3, 1));
  // The check runs when the focus leaves the end date, so the edit must hold the focus before the
  // wrong date is set.
  w.Panel->EditFin()->setFocus();
  ASSERT_TRUE(w.Panel->EditFin()->hasFocus());
  w.Panel->EditFin()->setDate(QDate(2025, 2, 28));

  QTest::mouseClick(w.Other, Qt::LeftButton);
  // Leaving with 28/02 against a start of 01/03 gives one message, moves the end date up to the
  // start and brings the focus back to the edit, so the click on the other control does not win.
  EXPECT_EQ(messages.Infos, QStringList(EndBeforeStart));
  EXPECT_EQ(w.Panel->EditFin()->date(), QDate(2025, 3, 1));
  EXPECT_TRUE(w.Panel->EditFin()->hasFocus());

  // The same day as the start is accepted.
  QTest::mouseClick(w.Other, Qt::LeftButton);
  EXPECT_EQ(messages.Infos.size(), 1);
  EXPECT_TRUE(w.Other->hasFocus());
}

TEST(HBZDateBetweenPanel, OpeningTheCalendarIsNotLeavingTheEndDate) {
  TRecordedMessages messages;
  TPanelWindow w;
  ASSERT_TRUE(w.Show());
  QSignalSpy changed(w.Panel, &THBZDateBetweenPanel::OnDateChange);
  w.Panel->EditDebut()->setDate(QDate(2025, 3, 10));
  // The end date is before the start on purpose. If the popup taking the focus counted as leaving,
  // the message would show and the date would move to 10 March; Down would then lead to the 17th,
  // not the 12th.
  w.Panel->EditFin()->setDate(QDate(2025, 3, 5));
  w.Panel->EditFin()->setFocus();

  QCalendarWidget *calendar = OpenCalendar(w.Panel->EditFin());
  ASSERT_NE(calendar, nullptr);
  EXPECT_TRUE(messages.Infos.isEmpty());

  // Seven days on with the keyboard, then Enter: the date the user wanted.
  QWidget *grid = QApplication::focusWidget();
  // The popup's day grid takes the focus when it opens, so the keys are sent to whichever widget
  // holds it.
  ASSERT_NE(grid, nullptr);
  QTest::keyClick(grid, Qt::Key_Down);
  QTest::keyClick(grid, Qt::Key_Return);
  EXPECT_EQ(w.Panel->EditFin()->date(), QDate(2025, 3, 12));
  // One signal for the whole test: the two setDate calls above and the move with Down must not add
  // to it, only the choice made with Enter.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(messages.Infos.isEmpty());
}

TEST(HBZDateBetweenPanel, PickingAStartDateInTheCalendarNotifies) {
  TPanelWindow w;
  ASSERT_TRUE(w.Show());
  // The spy is attached before the first setDate, so a signal sent for a date set by the program
  // would show up in the counts below.
  QSignalSpy changed(w.Panel, &THBZDateBetweenPanel::OnDateChange);
  w.Panel->EditDebut()->setDate(QDate(2025, 3, 10));
  w.Panel->EditDebut()->setFocus();
  ASSERT_NE(OpenCalendar(w.Panel->EditDebut()), nullptr);
  QWidget *grid = QApplication::focusWidget();
  QTest::keyClick(grid, Qt::Key_Left);
  QTest::keyClick(grid, Qt::Key_Return);
  EXPECT_EQ(w.Panel->EditDebut()->date(), QDate(2025, 3, 9));
  EXPECT_EQ(changed.count(), 1);

  // Typing a date is not a choice in the calendar.
  w.Panel->EditDebut()->setDate(QDate(2025, 1, 1));
  EXPECT_EQ(changed.count(), 1);
}

TEST(HBZDateBetweenPanel, ClosingTheWindowIsNotLeavingTheEndDate) {
  TRecordedMessages messages;
  // Held by pointer so that the window can be destroyed while the messages are still being
  // recorded.
  auto w = std::make_unique<TPanelWindow>();
  ASSERT_TRUE(w->Show());
  w->Panel->EditDebut()->setDate(QDate(2025, 3, 1));
  w->Panel->EditFin()->setDate(QDate(2025, 2, 1));
  w->Panel->EditFin()->setFocus();
  ASSERT_TRUE(w->Panel->EditFin()->hasFocus());
  // The end date has the focus and is a month before the start, so the check would have something
  // to report if the focus lost during destruction counted as leaving.
  w.reset();
  EXPECT_TRUE(messages.Infos.isEmpty());
}

// ---------------------------------------------------------------- typing a date

namespace {

// What a user does in the start date, key by key.
using TTyping = std::function<void(THBZdateEdit *edit, QLineEdit *text)>;

// Sends one press and release per character to the date edit itself rather than to its inner line
// edit, so the edit's own key handling is what gets tested.
void Keys(THBZdateEdit *edit, const QString &keys) { QTest::keyClicks(edit, keys); }
void SelectAll(THBZdateEdit *edit) { QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier); }
void Paste(THBZdateEdit *edit, const QString &text) {
  // The clipboard is filled just before each paste, so a case never depends on what an earlier one
  // left there.
  QGuiApplication::clipboard()->setText(text);
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

} // namespace

// Each case starts from 15/10/2026 in a new window, with the cursor placed by a mouse click.
// Accepted text becomes the date; refused text and Escape bring 15/10/2026 back. In a section, a
// digit replaces the one after the cursor: 8 typed inside "15" gives 18, and 4 typed before it
// gives 45, which is refused on leaving.
TEST(HBZdateEdit, ADateTypedAsStaffTypeItIsThatDateOrIsRefusedVisibly) {
  const QString refused = " n'est pas une date : tapez-la sous la forme jj/mm/aaaa, par exemple 20/10/2026";
  const struct {
    const char *Name;
    TTyping Typing;
    QDate Expected;
    QString Message;  // the message shown on leaving, none when empty
  } cases[] = {
      {"whole over Ctrl+A", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Keys(e, "20/10/2026"); },
       QDate(2026, 10, 20), {}},
      {"whole over a selection made with the mouse",
       [](THBZdateEdit *e, QLineEdit *t) {
         QTest::mouseDClick(t, Qt::LeftButton, {}, QPoint(t->width() / 2, t->height() / 2));
         t->selectAll();
         Keys(e, "01/09/2025");
       },
       QDate(2025, 9, 1), {}},
      {"digits only over a selection", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Keys(e, "20102026"); },
       QDate(2026, 10, 20), {}},
      // Reached with the keyboard from either side, the date is selected whole.
      {"whole after Shift+Tab into the date",
       [](THBZdateEdit *e, QLineEdit *) {
         // The earlier click already gave the edit the focus, and Qt sends no focus event to a
         // widget that has it. Without this the Backtab reason would never arrive and the date
         // would not be selected.
         e->clearFocus();
         e->setFocus(Qt::BacktabFocusReason);
         Keys(e, "20102026");
       },
       QDate(2026, 10, 20), {}},
      {"whole after Tab into the date",
       [](THBZdateEdit *e, QLineEdit *) {
         e->clearFocus();
         e->setFocus(Qt::TabFocusReason);
         Keys(e, "1/9/2025");
       },
       QDate(2025, 9, 1), {}},
      {"a short form, taken when leaving", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Keys(e, "2/1/26"); },
       QDate(2026, 1, 2), {}},
      {"a short form, taken on Enter",
       [](THBZdateEdit *e, QLineEdit *) {
         // Dots are taken as separators too, and the day still comes first: 3.2.2027 is 3
         // February.
         SelectAll(e);
         Keys(e, "3.2.2027");
         QTest::keyClick(e, Qt::Key_Return);
       },
       QDate(2027, 2, 3), {}},
      {"section by section from the start",
       [](THBZdateEdit *e, QLineEdit *) { QTest::keyClick(e, Qt::Key_Home); Keys(e, "05112025"); },
       QDate(2025, 11, 5), {}},
      {"one-digit day and month ended by a slash",
       [](THBZdateEdit *e, QLineEdit *) { QTest::keyClick(e, Qt::Key_Home); Keys(e, "5/3/2027"); },
       QDate(2027, 3, 5), {}},
      {"a digit with the cursor inside the day",
       [](THBZdateEdit *e, QLineEdit *t) { t->setCursorPosition(1); Keys(e, "8"); }, QDate(2026, 10, 18), {}},
      {"a digit with the cursor inside the year",
       [](THBZdateEdit *e, QLineEdit *) {
         // End followed by two steps left puts the cursor between "20" and "26", so the 3 replaces
         // the tens digit: 2026 becomes 2036.
         QTest::keyClick(e, Qt::Key_End);
         QTest::keyClick(e, Qt::Key_Left);
         QTest::keyClick(e, Qt::Key_Left);
         Keys(e, "3");
       },
       QDate(2036, 10, 15), {}},
      {"pasted over the selection", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Paste(e, "20/10/2026"); },
       QDate(2026, 10, 20), {}},
      {"pasted without a selection", [](THBZdateEdit *e, QLineEdit *t) { t->setCursorPosition(4); Paste(e, " 01.09.2026 "); },
       QDate(2026, 9, 1), {}},
      {"a day that does not exist", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Keys(e, "31/02/2026"); },
       QDate(2026, 10, 15), "« 31/02/2026 »" + refused},
      {"a date left half typed", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Keys(e, "2/10"); },
       QDate(2026, 10, 15), "« 2/10/ »" + refused},
      {"a day over 31 typed in its section",
       [](THBZdateEdit *e, QLineEdit *) { QTest::keyClick(e, Qt::Key_Home); Keys(e, "4"); },
       QDate(2026, 10, 15), "« 45/10/2026 »" + refused},
      {"pasted text that is no date", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Paste(e, "demain"); },
       QDate(2026, 10, 15), "« demain »" + refused},
      {"Escape over half-typed text", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Keys(e, "2/1"); QTest::keyClick(e, Qt::Key_Escape); },
       QDate(2026, 10, 15), {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // Recorder and window are new for each case, so neither a message nor half-typed text carries
    // over to the next.
    TRecordedMessages messages;
    TPanelWindow w;
    ASSERT_TRUE(w.Show());
    THBZdateEdit *edit = w.Panel->EditDebut();
    QLineEdit *text = w.ClickIntoStartDate();
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(edit->hasFocus());
    c.Typing(edit, text);
    // Leaving the date for the next field.
    w.Other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(edit->date(), c.Expected);
    // Checked apart from the date, because refused text could stay on screen while the edit
    // already holds the previous date.
    EXPECT_EQ(text->text(), c.Expected.toString("dd/MM/yyyy")) << "the edit shows another date than it holds";
    // The whole list is compared, so a message shown twice fails as well as a missing one.
    EXPECT_EQ(messages.Infos, c.Message.isEmpty() ? QStringList() : QStringList{c.Message});
    EXPECT_FALSE(edit->HasPendingText());
  }
}

// The Tab key itself (not a focus set by the program) leaves the date for the next field,
// wherever the cursor is, and takes what was typed; Shift+Tab goes back to the start date.
TEST(HBZdateEdit, TheTabKeyLeavesTheDateWithWhatWasTyped) {
  const struct {
    const char *Name;
    TTyping Typing;
    QDate Expected;
  } cases[] = {
      {"a short form", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Keys(e, "2/1/26"); }, QDate(2026, 1, 2)},
      {"the whole date", [](THBZdateEdit *e, QLineEdit *) { SelectAll(e); Keys(e, "20/10/2026"); }, QDate(2026, 10, 20)},
      {"a digit typed in the day", [](THBZdateEdit *e, QLineEdit *t) { t->setCursorPosition(1); Keys(e, "8"); },
       QDate(2026, 10, 18)},
      {"nothing typed, the cursor in the day", [](THBZdateEdit *, QLineEdit *) {}, QDate(2026, 10, 15)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordedMessages messages;
    TPanelWindow w;
    ASSERT_TRUE(w.Show());
    THBZdateEdit *edit = w.Panel->EditDebut();
    QLineEdit *text = w.ClickIntoStartDate();
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(edit->hasFocus());
    c.Typing(edit, text);
    // Sent to the widget that really has the focus, as a key press from the user would be.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // A Qt date edit can use Tab to step from day to month to year. The case with nothing typed
    // and the cursor in the day would catch that.
    EXPECT_FALSE(edit->hasFocus()) << "Tab stayed in the date, on " << text->text().toStdString();
    EXPECT_TRUE(w.Panel->EditFin()->hasFocus());
    const std::string expected = c.Expected.toString("dd/MM/yyyy").toStdString();
    EXPECT_EQ(edit->date().toString("dd/MM/yyyy").toStdString(), expected);
    EXPECT_EQ(text->text().toStdString(), expected);
    EXPECT_TRUE(messages.Infos.isEmpty()) << messages.Infos.join(" | ").toStdString();
    // Back with Shift+Tab: the start date again, selected whole.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(edit->hasFocus());
    // The selection equals the full text, so the next key typed would replace the whole date and
    // not a single section.
    EXPECT_EQ(text->selectedText().toStdString(), expected);
  }
}

TEST(HBZdateEdit, TextThatIsNoDateYetShowsInRedUntilItIsOne) {
  TPanelWindow w;
  ASSERT_TRUE(w.Show());
  THBZdateEdit *edit = w.Panel->EditDebut();
  edit->setDate(QDate(2026, 10, 15));
  edit->setFocus();
  QLineEdit *text = edit->findChild<QLineEdit *>();
  // Read before any typing, so the last check compares with the colour in use rather than with a
  // fixed one.
  const QColor normal = text->palette().color(QPalette::Text);
  SelectAll(edit);
  Keys(edit, "20/1");
  EXPECT_TRUE(edit->HasPendingText());
  // The text stays exactly as typed. "20/1" must not be completed as January, since the next key
  // turns the month into 11.
  EXPECT_EQ(text->text(), "20/1");
  EXPECT_EQ(text->palette().color(QPalette::Text), QColor(Qt::red));
  EXPECT_EQ(edit->date(), QDate(2026, 10, 15)) << "half a date is no date yet";
  // Appended to "20/1" this gives 20/11/2026. The date is taken as soon as the text is complete,
  // without leaving the edit or pressing Enter, and the colour returns to normal.
  Keys(edit, "1/2026");
  EXPECT_FALSE(edit->HasPendingText());
  EXPECT_EQ(edit->date(), QDate(2026, 11, 20));
  EXPECT_EQ(text->palette().color(QPalette::Text), normal);
}


