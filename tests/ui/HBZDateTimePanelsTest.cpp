// The date range panel: its condition and description, the check of the end date when the
// focus leaves it, and dates picked in the drop-down calendar.
#include "ui/HBZDateTimePanels.h"

#include "HBZTestSupport.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <memory>

namespace {

const QString EndBeforeStart = QStringLiteral("La date de fin doit être supérieure ou égale à la date de début");

// The panel in a window beside another control that can take the focus.
struct TPanelWindow {
  // Window is a plain member and the parent of the panel and the line edit, so its destructor
  // deletes both. The two pointers own nothing and must not be deleted separately.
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
  // Qt gives the keyboard focus only inside the active window, so the focus tests assert this
  // result before they rely on hasFocus().
  bool Show() {
    Window.show();
    QApplication::setActiveWindow(&Window);
    return QTest::qWaitForWindowActive(&Window);
  }
};

// Opens the edit's calendar with a click on its drop-down button.
QCalendarWidget *OpenCalendar(THBZdateEdit *edit) {
  // Six pixels from the right edge at mid-height lands on the drop-down arrow, not in the date
  // text. A null result means the calendar did not open.
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(edit->width() - 6, edit->height() / 2));
  QCalendarWidget *calendar = edit->calendarWidget();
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
  // The start edit is wider than 90 exactly when the panel is wider than 240, so a font that needs
  // more room must widen both together.
  EXPECT_EQ(panel.EditDebut()->width() > 90, panel.width() > 240);
  EXPECT_GE(panel.sizeHint().width(), panel.EditFin()->geometry().right());
  // Nothing overlaps: "du", start, "au", end, left to right, all inside the panel.
  EXPECT_LE(panel.LabelDu()->geometry().right(), panel.EditDebut()->geometry().left());
  EXPECT_LE(panel.EditDebut()->geometry().right(), panel.LabelAu()->geometry().left());
  EXPECT_LE(panel.LabelAu()->geometry().right(), panel.EditFin()->geometry().left());
  EXPECT_TRUE(panel.rect().contains(panel.EditFin()->geometry()));
  EXPECT_TRUE(panel.rect().contains(panel.EditDebut()->geometry()));
}

TEST(HBZDateBetweenPanel, ConditionKeepsTheWholeEndDay) {
  THBZDateBetweenPanel panel;
  panel.Fieldname = QStringLiteral("P.DATEPASSAGE");
  panel.EditDebut()->setDate(QDate(2025, 3, 1));
  panel.EditFin()->setDate(QDate(2025, 3, 31));
  // The literals are written month first: 1 March 2025 becomes 03-01-2025. The description below
  // uses day/month/year instead.
  EXPECT_EQ(panel.SQLDateDebut(), QStringLiteral("'03-01-2025'"));
  EXPECT_EQ(panel.SQLdateFin(), QStringLiteral("'03-31-2025'"));
  // The upper bound is the day after the end date with a strict comparison, so a timestamp such as
  // 31 March 23:59:59 is still included.
  EXPECT_EQ(panel.GetSQLCondition(false),
            QStringLiteral("(P.DATEPASSAGE >= '03-01-2025' AND P.DATEPASSAGE < '04-01-2025')"));
  EXPECT_EQ(panel.GetSQLCondition(true),
            QStringLiteral(" AND (P.DATEPASSAGE >= '03-01-2025' AND P.DATEPASSAGE < '04-01-2025')"));

  // Adding the day must carry into the year: 31 December 2024 gives a bound of 1 January 2025.
  panel.EditFin()->setDate(QDate(2024, 12, 31));
  EXPECT_TRUE(panel.GetSQLCondition(false).endsWith(QStringLiteral("< '01-01-2025')")));
}

TEST(HBZDateBetweenPanel, Description) {
  THBZDateBetweenPanel panel;
  panel.Fieldname = QStringLiteral("DATEPASSAGE");
  panel.EditDebut()->setDate(QDate(2025, 3, 1));
  panel.EditFin()->setDate(QDate(2025, 3, 31));
  // The label starts as a single blank, followed by the blank before "du", hence the two leading
  // spaces.
  EXPECT_EQ(panel.GetDescription(QStringLiteral(".")), QStringLiteral("  du 01/03/2025 au 31/03/2025."));
  panel.FieldLabel = QStringLiteral("Passages");
  EXPECT_EQ(panel.GetDescription(QString()), QStringLiteral("Passages du 01/03/2025 au 31/03/2025"));
  // An empty label falls back to the field name, unlike the blank default, which is used as it is.
  panel.FieldLabel.clear();
  EXPECT_EQ(panel.GetDescription(QString()), QStringLiteral("DATEPASSAGE du 01/03/2025 au 31/03/2025"));
}

TEST(HBZDateBetweenPanel, LeavingAnEndDateBeforeTheStartPutsItBack) {
  // Declared before the window so that it is destroyed after it, and messages shown while the
  // window goes away are recorded too.
  TRecordedMessages messages;
  TPanelWindow w;
  ASSERT_TRUE(w.Show());
  w.Panel->EditDebut()->setDate(QDate(2025, 3, 1));
  w.Panel->EditFin()->setFocus();
  ASSERT_TRUE(w.Panel->EditFin()->hasFocus());
  // Setting the date moves no focus, so nothing is checked until the click on the other control.
  w.Panel->EditFin()->setDate(QDate(2025, 2, 28));

  QTest::mouseClick(w.Other, Qt::LeftButton);
  EXPECT_EQ(messages.Infos, QStringList(EndBeforeStart));
  EXPECT_EQ(w.Panel->EditFin()->date(), QDate(2025, 3, 1));
  EXPECT_TRUE(w.Panel->EditFin()->hasFocus());

  // The same day as the start is accepted.
  QTest::mouseClick(w.Other, Qt::LeftButton);
  // The end date now equals the start, 1 March, so this second click adds no message and the focus
  // may move on.
  EXPECT_EQ(messages.Infos.size(), 1);
  EXPECT_TRUE(w.Other->hasFocus());
}

TEST(HBZDateBetweenPanel, OpeningTheCalendarIsNotLeavingTheEndDate) {
  TRecordedMessages messages;
  TPanelWindow w;
  ASSERT_TRUE(w.Show());
  QSignalSpy changed(w.Panel, &THBZDateBetweenPanel::OnDateChange);
  w.Panel->EditDebut()->setDate(QDate(2025, 3, 10));
  // The end is deliberately five days before the start: a check run when the popup takes the focus
  // would show a message and spoil the pick.
  w.Panel->EditFin()->setDate(QDate(2025, 3, 5));
  w.Panel->EditFin()->setFocus();

  QCalendarWidget *calendar = OpenCalendar(w.Panel->EditFin());
  ASSERT_NE(calendar, nullptr);
  EXPECT_TRUE(messages.Infos.isEmpty());

  // Seven days on with the keyboard, then Enter: the date the user wanted.
  QWidget *grid = QApplication::focusWidget();
  ASSERT_NE(grid, nullptr);
  QTest::keyClick(grid, Qt::Key_Down);
  QTest::keyClick(grid, Qt::Key_Return);
  // One row down in the grid is a week: 5 March becomes 12 March, which is after the start of 10
  // March.
  EXPECT_EQ(w.Panel->EditFin()->date(), QDate(2025, 3, 12));
  // The spy was already listening during both setDate calls above, so the single signal comes from
  // the calendar pick alone.
  EXPECT_EQ(changed.count(), 1);
  EXPECT_TRUE(messages.Infos.isEmpty());
}

TEST(HBZDateBetweenPanel, PickingAStartDateInTheCalendarNotifies) {
  TPanelWindow w;
  ASSERT_TRUE(w.Show());
  QSignalSpy changed(w.Panel, &THBZDateBetweenPanel::OnDateChange);
  w.Panel->EditDebut()->setDate(QDate(2025, 3, 10));
  w.Panel->EditDebut()->setFocus();
  ASSERT_NE(OpenCalendar(w.Panel->EditDebut()), nullptr);
  QWidget *grid = QApplication::focusWidget();
  // One cell to the left is one day back, from 10 to 9 March.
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
  // Held by pointer so that the window can be destroyed in the middle of the test, while the
  // recorder still listens.
  auto w = std::make_unique<TPanelWindow>();
  ASSERT_TRUE(w->Show());
  w->Panel->EditDebut()->setDate(QDate(2025, 3, 1));
  w->Panel->EditFin()->setDate(QDate(2025, 2, 1));
  w->Panel->EditFin()->setFocus();
  ASSERT_TRUE(w->Panel->EditFin()->hasFocus());
  // The focused edit holds an end date before the start at this moment. Losing the focus through
  // destruction must not run the check, which would show a message over a closing window.
  w.reset();
  EXPECT_TRUE(messages.Infos.isEmpty());
}
