/*
 * Shows a message that the user cannot dismiss by Escape or the window manager: it ends through
 * its button or its timer, both of which call done(). A TShowMessageDialogs function creates a
 * fresh form, sets the text, then the timed or question mode if wanted, and runs it. Short texts
 * go in a label, long ones in a raised panel that makes the window grow. Positions are computed by
 * hand, so the bottom controls are placed again at each resize. Errors use the standard message
 * box instead.
 */
#include "ui/FormShowMessage.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

namespace {
constexpr int ButtonLeft = 145;
constexpr int ButtonWidth = 170;
constexpr int ButtonHeight = 30;
constexpr int RadioGroupHeight = 48;
constexpr int MessageTop = 8;
constexpr int MessageAreaHeight = 130;
// Room kept under a long message for the button row.
constexpr int PanelBottomMargin = 85;

// Messages are composed with carriage returns as line breaks; the label breaks lines only
// on line feeds.
QString DisplayText(const QString &text) {
  QString shown = text;
  // The pair goes first: "a\r\nb" becomes "a\nb", whereas replacing single returns first would
  // leave a blank line between.
  shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return shown;
}
} // namespace

TShowMessageForm::TShowMessageForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint |
                          Qt::WindowStaysOnTopHint) {
  setObjectName("ShowMessageForm");
  setWindowTitle("CalvoroCSv2");
  setMinimumSize(MinWidth, MinHeight);
  setMaximumSize(MaxWidth, MaxHeight);
  resize(DesignWidth, DesignHeight);

  LabelMsg = new QLabel(this);
  LabelMsg->setObjectName("LabelMsg");
  // Characters such as "<" in a message are shown as they are, not read as markup.
  LabelMsg->setTextFormat(Qt::PlainText);
  LabelMsg->setWordWrap(true);
  LabelMsg->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  LabelMsg->setGeometry(8, MessageTop, DesignWidth - 16, MessageAreaHeight);

  Panel1 = new QLabel(this);
  Panel1->setObjectName("Panel1");
  Panel1->setTextFormat(Qt::PlainText);
  Panel1->setWordWrap(true);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setAutoFillBackground(true);
  Panel1->setGeometry(5, MessageTop, DesignWidth - 10, MessageAreaHeight);
  Panel1->hide();

  RadioGroup = new QGroupBox(this);
  RadioGroup->setObjectName("RadioGroup");
  QFont radioFont = RadioGroup->font();
  radioFont.setPointSize(12);
  RadioGroup->setFont(radioFont);
  RadioOui = new QRadioButton("oui", RadioGroup);
  RadioOui->setObjectName("RadioOui");
  RadioNon = new QRadioButton("non", RadioGroup);
  RadioNon->setObjectName("RadioNon");
  auto *columns = new QHBoxLayout(RadioGroup);
  columns->addWidget(RadioOui);
  columns->addWidget(RadioNon);
  RadioGroup->hide();

  Valider = new QPushButton("OK", this);
  Valider->setObjectName("Valider");
  Valider->setDefault(true);
  connect(Valider, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the message must stay up for its whole interval.
  Timer1->setTimerType(Qt::PreciseTimer);
  Timer1->setInterval(2000);
  connect(Timer1, &QTimer::timeout, this, &TShowMessageForm::CloseByTimer);

  // The window is still hidden and has had no resize event, so the first placement is made here.
  ArrangeBottomControls();
}

TShowMessageForm::~TShowMessageForm() = default;

void TShowMessageForm::SetMessage(const QString &text) {
  FMessage = text;
  const QString shown = DisplayText(text);
  // Counts the original text, where a "\r\n" pair weighs two characters.
  const int length = int(text.length());
  if (length <= LabelMaxLength) {
    LabelMsg->setText(shown);
    Panel1->hide();
    return;
  }
  LabelMsg->clear();
  Panel1->setText(shown);
  // The panel covers the label's place and, on a tall window, runs down to height - 77, while the
  // radio group starts at height - 96. The group and the button are therefore raised above it
  // afterwards.
  Panel1->show();
  Panel1->raise();
  RadioGroup->raise();
  Valider->raise();
  // The size limits of the window hold: resize() bounds the size, so every later figure is
  // taken from the size actually reached.
  resize(qMax(width(), length / 2), height());
  Panel1->resize(width() - 10, Panel1->height());
  // A text of 1000 characters asks for a width of at least 500 and for (1000 - 400) / 2 = 300 more
  // pixels of height.
  if (length > 400) {
    resize(width(), height() + (length - 400) / 2);
    Panel1->resize(Panel1->width(), height() - PanelBottomMargin);
  }
}

// Leaves the timer as the way out, since the button is hidden. It is only prepared here: showEvent
// starts it, so the interval runs from the display.
void TShowMessageForm::SetAutoClose(int intervalMs) {
  FAutoClose = true;
  // A non-positive interval would never fire and leave the caller waiting for ever.
  if (intervalMs > 0) Timer1->setInterval(intervalMs);
  Valider->hide();
}

void TShowMessageForm::SetQuestion(bool defaultYes) {
  FQuestion = true;
  Valider->setText("Valider");
  QFont buttonFont = Valider->font();
  buttonFont.setPointSize(10);
  Valider->setFont(buttonFont);
  (defaultYes ? RadioOui : RadioNon)->setChecked(true);
  RadioGroup->show();
  ArrangeBottomControls();
}

bool TShowMessageForm::YesSelected() const { return RadioOui->isChecked(); }

// QDialog calls this on Escape. Left empty, it keeps a question from ending without Valider, as
// AskYesNo could not tell that from an answer.
void TShowMessageForm::reject() {}

void TShowMessageForm::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  if (QScreen *screen = QGuiApplication::primaryScreen()) {
    // move() places the frame's corner, so the centring uses the geometry with the title bar. A
    // timer already running is not restarted by a second show.
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  if (FAutoClose && !Timer1->isActive()) Timer1->start();
}

void TShowMessageForm::closeEvent(QCloseEvent *event) {
  // No close box, and the window manager's close request is refused too.
  event->ignore();
}

void TShowMessageForm::resizeEvent(QResizeEvent *event) {
  QDialog::resizeEvent(event);
  ArrangeBottomControls();
}

// Measured from the bottom edge: at a height of 200 the button covers 160 to 190 and the radio
// group 104 to 152. The group extends 40 pixels beyond the button on both sides.
void TShowMessageForm::ArrangeBottomControls() {
  Valider->setGeometry(ButtonLeft, height() - ButtonHeight - 10, ButtonWidth, ButtonHeight);
  RadioGroup->setGeometry(ButtonLeft - 40, height() - ButtonHeight - 18 - RadioGroupHeight,
                          ButtonWidth + 80, RadioGroupHeight);
}

// Calls done() directly, because reject() does nothing in this class.
void TShowMessageForm::CloseByTimer() { done(QDialog::Rejected); }

void TShowMessageDialogs::ShowInfo(const QString &text) {
  TShowMessageForm form;
  form.SetMessage(text);
  form.exec();
}

void TShowMessageDialogs::ShowTimedMessage(const QString &text, int intervalMs) {
  TShowMessageForm form;
  form.SetMessage(text);
  form.SetAutoClose(intervalMs);
  form.exec();
}

bool TShowMessageDialogs::AskYesNo(const QString &text, bool defaultYes) {
  TShowMessageForm form;
  form.SetMessage(text);
  form.SetQuestion(defaultYes);
  form.exec();
  // The answer is the ticked radio button, not the result of exec(); SetQuestion ticks one
  // beforehand, so there is an answer even if the user just validates.
  return form.YesSelected();
}

void TShowMessageDialogs::ShowError(const QString &text) {
  QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationName(), text);
}
