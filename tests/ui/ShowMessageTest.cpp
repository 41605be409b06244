// The message dialog in its three forms, shown modally on the offscreen platform.
#include "ui/FormShowMessage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs an action on the modal dialog once it is up. A watchdog closes any dialog still open
// after a few seconds so that a dialog that fails to close ends the test instead of hanging
// it; Expired() tells whether it had to.
class TModalDriver {
public:
  // Build the driver before the call that opens the dialog: that call blocks until the dialog
  // closes, and both timers fire only inside an event loop. The action runs in the middle of
  // ShowInfo or AskYesNo, not after it.
  explicit TModalDriver(std::function<void(QWidget *)> action, int watchdogMs = 8000)
      : FAction(std::move(action)) {
    FPoll.setInterval(10);
    QObject::connect(&FPoll, &QTimer::timeout, [this] {
      QWidget *modal = QApplication::activeModalWidget();
      // Ticks that come before the dialog is up return here, and the next one tries again 10 ms
      // later. Once the action has run, FAction is empty and later ticks stop here too.
      if (!modal || !FAction) return;
      // The action leaves the member before it is called, so a tick arriving from an event loop
      // nested inside the action cannot run it twice. The explicit nullptr is needed because a
      // moved-from std::function is not guaranteed to be empty.
      auto action = std::move(FAction);
      FAction = nullptr;
      action(modal);
    });
    FPoll.start();
    FWatchdog.setSingleShot(true);
    QObject::connect(&FWatchdog, &QTimer::timeout, [this] {
      FExpired = true;
      // done() ends the dialog even when it ignores close requests, as the message form does, and
      // it works for a QMessageBox as well.
      if (auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
        dialog->done(QDialog::Rejected);
    });
    FWatchdog.start(watchdogMs);
  }
  bool Expired() const { return FExpired; }

private:
  // The actions capture locals of the test by reference, so the driver is declared after those
  // locals and destroyed before them.
  std::function<void(QWidget *)> FAction;
  QTimer FPoll;
  QTimer FWatchdog;
  bool FExpired = false;
};

// Finds the button by its object name, not its caption. A failed assertion leaves only this
// function: the dialog then stays open until the watchdog rejects it and Expired() turns true.
void ClickButton(QWidget *dialog, const char *name) {
  auto *button = dialog->findChild<QPushButton *>(name);
  ASSERT_NE(button, nullptr);
  button->click();
}

// Routes the message functions to real dialogs for the length of a test. The previous receiver is
// put back in TearDown, before FDialogs is destroyed, so that no pointer to a dead object stays
// registered.
class ShowMessageTest : public ::testing::Test {
protected:
  void SetUp() override { FPrevious = SetUserMessages(&FDialogs); }
  void TearDown() override { SetUserMessages(FPrevious); }
  TShowMessageDialogs FDialogs;
  IUserMessages *FPrevious = nullptr;
};

} // namespace

struct PlacementCase {
  int Length;
  bool InPanel;
  int Width;
  int Height;
  int PanelWidth;  // checked when InPanel
  int PanelHeight; // checked when > 0
};

class MessagePlacementTest : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(MessagePlacementTest, LongMessagesMoveToThePanelAndGrowTheWindowWithinItsLimits) {
  const PlacementCase c = GetParam();
  TShowMessageForm form;
  const QString text(c.Length, QChar('x'));
  form.SetMessage(text);
  // The form is never shown here, so isVisible() would be false for every child; isVisibleTo()
  // tells whether the panel would appear along with the form.
  EXPECT_EQ(form.Panel1->isVisibleTo(&form), c.InPanel);
  // The text is in one place at a time: moving it to the panel empties the label.
  EXPECT_EQ(form.LabelMsg->text(), c.InPanel ? QString() : text);
  if (c.InPanel) {
    EXPECT_EQ(form.Panel1->text(), text);
    EXPECT_EQ(form.Panel1->width(), c.PanelWidth);
  }
  if (c.PanelHeight > 0) {
    EXPECT_EQ(form.Panel1->height(), c.PanelHeight);
  }
  EXPECT_EQ(form.width(), c.Width);
  EXPECT_EQ(form.height(), c.Height);
  // The button stays inside the window whatever its size.
  EXPECT_LE(form.Valider->geometry().bottom(), form.height());
}

// The pair 300 and 301 fixes the length at which the panel takes over. The expected widths follow
// half the length, held between 463 and 600: 1000 gives 500, while 1400 would give 700 and stops
// at 600. The panel is 10 narrower than the window, and where its height is checked, 85 shorter:
// 388 - 303 and 400 - 315.
INSTANTIATE_TEST_SUITE_P(
    Lengths, MessagePlacementTest,
    ::testing::Values(PlacementCase{0, false, 463, 238, 0, 0},
                      PlacementCase{300, false, 463, 238, 0, 0},
                      PlacementCase{301, true, 463, 238, 453, 0},   // 150 is below the width
                      PlacementCase{700, true, 463, 388, 453, 303}, // height grows by 150
                      PlacementCase{1000, true, 500, 400, 490, 315},
                      PlacementCase{1400, true, 600, 400, 590, 315}));

TEST(ShowMessageFormTest, HasTheCaptionNoCloseBoxAndStaysOnTop) {
  TShowMessageForm form;
  const Qt::WindowFlags flags = form.windowFlags();
  EXPECT_EQ(form.windowTitle(), "CalvoroCSv2");
  EXPECT_FALSE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(form.size(), QSize(463, 238));
  EXPECT_EQ(form.minimumSize(), QSize(380, 190));
  EXPECT_EQ(form.maximumSize(), QSize(600, 400));
  // This default is what the timed cases with an interval of 0 or -5 fall back on. The timer is
  // stopped in a new form, since an ordinary message waits for its button.
  EXPECT_EQ(form.Timer1->interval(), 2000);
  EXPECT_FALSE(form.Timer1->isActive());
}

// Each carriage return becomes one line feed in the label, so two in a row leave an empty line,
// while Message() returns the string as it was given.
TEST(ShowMessageFormTest, CarriageReturnsShowAsLineBreaksButTheMessageIsKept) {
  TShowMessageForm form;
  form.SetMessage("ligne 1\rligne 2\r\rfin");
  EXPECT_EQ(form.Message(), "ligne 1\rligne 2\r\rfin");
  EXPECT_EQ(form.LabelMsg->text(), "ligne 1\nligne 2\n\nfin");
}

// A QLabel left to detect the format itself would take the tags for rich text and show a bold word
// without them.
TEST(ShowMessageFormTest, MarkupInAMessageIsShownAsText) {
  TShowMessageForm form;
  form.SetMessage("<b>gras</b>");
  EXPECT_EQ(form.LabelMsg->textFormat(), Qt::PlainText);
}

TEST_F(ShowMessageTest, InformationShowsOkAndReturnsWhenItIsPressed) {
  bool okShown = false, groupHidden = false;
  int buttonLeft = -1;
  TModalDriver driver([&](QWidget *dialog) {
    auto *form = qobject_cast<TShowMessageForm *>(dialog);
    ASSERT_NE(form, nullptr);
    okShown = form->Valider->isVisible() && form->Valider->text() == "OK";
    buttonLeft = form->Valider->x();
    groupHidden = !form->RadioGroup->isVisible();
    EXPECT_EQ(form->LabelMsg->text(), "Bonjour");
    ClickButton(dialog, "Valider");
  });
  ShowInfo("Bonjour");
  EXPECT_FALSE(driver.Expired());
  EXPECT_TRUE(okShown);
  EXPECT_TRUE(groupHidden);
  EXPECT_EQ(buttonLeft, 145);
}

TEST_F(ShowMessageTest, EscapeAndCloseRequestsDoNotCloseTheDialog) {
  bool stillOpen = false;
  TModalDriver driver([&](QWidget *dialog) {
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the visibility read below reflects both
    // attempts to close. The click on Valider then has to end the dialog, and Expired() shows that
    // the watchdog did not.
    QApplication::sendEvent(dialog, &escape);
    dialog->close();
    stillOpen = dialog->isVisible();
    ClickButton(dialog, "Valider");
  });
  ShowInfo("Fermeture");
  EXPECT_FALSE(driver.Expired());
  EXPECT_TRUE(stillOpen);
}

// The lower bounds sit 10 ms under the expected delay: 650 gives 640, and the default of 2000
// gives 1990.
struct TimedCase {
  int IntervalMs;
  int LowerBoundMs; // the dialog must not close before this
};

// WithParamInterface adds GetParam() to a fixture that already derives from Test; TestWithParam
// would bring in a second Test base.
class TimedMessageTest : public ShowMessageTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimedMessageTest, ClosesItselfAfterItsInterval) {
  const TimedCase c = GetParam();
  bool buttonHidden = false;
  // This action only looks and closes nothing, so the form has to close by its own timer. The
  // upper limit on the delay is the watchdog's 8 seconds.
  TModalDriver driver([&](QWidget *dialog) {
    auto *form = qobject_cast<TShowMessageForm *>(dialog);
    ASSERT_NE(form, nullptr);
    buttonHidden = !form->Valider->isVisible();
  });
  QElapsedTimer clock;
  clock.start();
  ShowTimedMessage("Patientez", c.IntervalMs);
  const qint64 elapsed = clock.elapsed();
  EXPECT_FALSE(driver.Expired()) << "the dialog did not close by itself";
  EXPECT_TRUE(buttonHidden);
  EXPECT_GE(elapsed, c.LowerBoundMs);
}

INSTANTIATE_TEST_SUITE_P(Intervals, TimedMessageTest,
                         ::testing::Values(TimedCase{650, 640}, TimedCase{0, 1990},
                                           TimedCase{-5, 1990}));

struct QuestionCase {
  bool DefaultYes;
  const char *Click; // radio button clicked before confirming, or nullptr
  bool Expected;
};

class QuestionTest : public ShowMessageTest, public ::testing::WithParamInterface<QuestionCase> {};

TEST_P(QuestionTest, ReturnsTheChoiceSelectedWhenValiderIsPressed) {
  const QuestionCase c = GetParam();
  QString caption;
  int pointSize = 0;
  bool groupShown = false;
  TModalDriver driver([&](QWidget *dialog) {
    auto *form = qobject_cast<TShowMessageForm *>(dialog);
    ASSERT_NE(form, nullptr);
    caption = form->Valider->text();
    pointSize = form->Valider->font().pointSize();
    groupShown = form->RadioGroup->isVisible();
    // With nullptr nothing is selected, and the answer must be the default the question was opened
    // with.
    if (c.Click) form->findChild<QRadioButton *>(c.Click)->click();
    ClickButton(dialog, "Valider");
  });
  const bool answer = AskYesNo("Continuer ?", c.DefaultYes);
  EXPECT_FALSE(driver.Expired());
  EXPECT_EQ(answer, c.Expected);
  EXPECT_EQ(caption, "Valider");
  EXPECT_EQ(pointSize, 10);
  EXPECT_TRUE(groupShown);
}

// Both defaults are tried untouched and overridden: a default of yes followed by a click on
// RadioNon must give false.
INSTANTIATE_TEST_SUITE_P(Answers, QuestionTest,
                         ::testing::Values(QuestionCase{true, nullptr, true},
                                           QuestionCase{false, nullptr, false},
                                           QuestionCase{true, "RadioNon", false},
                                           QuestionCase{false, "RadioOui", true}));

// Errors use a standard QMessageBox instead of the message form, so the button is found by its
// standard role and not by an object name.
TEST_F(ShowMessageTest, ErrorsShowInTheCriticalMessageBox) {
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  TModalDriver driver([&](QWidget *dialog) {
    auto *box = qobject_cast<QMessageBox *>(dialog);
    ASSERT_NE(box, nullptr);
    text = box->text();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  ShowErrorMessage("Erreur de connexion");
  EXPECT_FALSE(driver.Expired());
  EXPECT_EQ(text, "Erreur de connexion");
  EXPECT_EQ(icon, QMessageBox::Critical);
}
