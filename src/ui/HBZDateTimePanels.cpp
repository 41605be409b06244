/*
 * Provides a date picker and a range panel that turns two pickers into an SQL condition and a
 * description. A day picked in either calendar goes out through DateChosen as the panel's
 * OnDateChange; typed dates do not raise it. Leaving the end date runs CheckEndDate, which pulls
 * an end before the start back to the start. Arrange places the children by hand, and sizeHint is
 * read from those positions, so Arrange must run first.
 */
#include "ui/HBZDateTimePanels.h"

#include "system/SystemHelpers.h"
#include "system/UserMessages.h"

#include <QCalendarWidget>
#include <QFocusEvent>
#include <QLabel>
#include <algorithm>

THBZdateEdit::THBZdateEdit(QWidget *parent) : QDateEdit(QDate::currentDate(), parent) {
  setCalendarPopup(true);
  setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
  setFixedWidth(90);
  // The calendar exists from here on, so both ways of picking a day (a click, or the
  // keyboard's Enter) reach us after the edit has taken the date.
  QCalendarWidget *calendar = calendarWidget();
  connect(calendar, &QCalendarWidget::clicked, this, [this](const QDate &date) { emit DateChosen(date); });
  connect(calendar, &QCalendarWidget::activated, this, [this](const QDate &date) { emit DateChosen(date); });
}

void THBZdateEdit::focusOutEvent(QFocusEvent *event) {
  // The base class handles the event first, so the edit has finished its own focus work when
  // Exited goes out.
  QDateEdit::focusOutEvent(event);
  // Opening the calendar or switching windows is not leaving the control.
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
  emit Exited();
}

THBZDateTimePanel::THBZDateTimePanel(QWidget *parent) : QFrame(parent) {}

namespace {

QLabel *MakeWordLabel(const QString &text, int left, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  // A first position only; Arrange sets it again from the real text width.
  label->setGeometry(left, 8, 17, 15);
  label->setFocusPolicy(Qt::NoFocus);
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  label->setPalette(palette);
  return label;
}

} // namespace

THBZDateBetweenPanel::THBZDateBetweenPanel(QWidget *parent) : THBZDateTimePanel(parent) {
  setFrameShape(QFrame::NoFrame);
  FieldLabel = QStringLiteral(" ");

  FLabelDu = MakeWordLabel(QStringLiteral("du"), 7, this);
  FEditDebut = new THBZdateEdit(this);
  FEditDebut->setObjectName(QStringLiteral("EditDebut"));
  FLabelAu = MakeWordLabel(QStringLiteral("au"), 124, this);
  FEditFin = new THBZdateEdit(this);
  FEditFin->setObjectName(QStringLiteral("EditFin"));
  Arrange();
  resize(std::max(240, sizeHint().width()), sizeHint().height());

  connect(FEditDebut, &THBZdateEdit::DateChosen, this, &THBZDateBetweenPanel::OnDateChange);
  connect(FEditFin, &THBZdateEdit::DateChosen, this, &THBZDateBetweenPanel::OnDateChange);
  connect(FEditFin, &THBZdateEdit::Exited, this, &THBZDateBetweenPanel::CheckEndDate);
}

// Each part starts where the one before it ends. With words 17 wide and dates 90 wide, the start
// date is at 30, "au" at 30 + 90 + 4 = 124 and the end date at 124 + 17 - 1 = 140; sizeHint then
// gives 230 + 10 = 240.
void THBZDateBetweenPanel::Arrange() {
  const int designWidth = 90;
  const int width = std::max(designWidth, FEditDebut->sizeHint().width());
  const int wordWidth = std::max(17, std::max(FLabelDu->sizeHint().width(), FLabelAu->sizeHint().width()));
  FLabelDu->setGeometry(7, 8, wordWidth, 15);
  const int height = FEditDebut->sizeHint().height();
  FEditDebut->setFixedSize(width, height);
  FEditFin->setFixedSize(width, height);
  FEditDebut->move(std::max(30, 7 + wordWidth + 6), 5);
  FLabelAu->setGeometry(FEditDebut->x() + width + 4, 8, wordWidth, 15);
  FEditFin->move(FLabelAu->x() + wordWidth - 1, 5);
  updateGeometry();
}

QSize THBZDateBetweenPanel::sizeHint() const {
  // QRect's right() and bottom() are the last pixel inside, hence the + 1 before the margin.
  return {FEditFin->geometry().right() + 1 + 10, std::max(30, FEditFin->geometry().bottom() + 1 + 4)};
}

QSize THBZDateBetweenPanel::minimumSizeHint() const { return sizeHint(); }

void THBZDateBetweenPanel::changeEvent(QEvent *event) {
  THBZDateTimePanel::changeEvent(event);
  // A new font or style changes the widths the texts need, so the places are worked out again.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) Arrange();
}

THBZDateBetweenPanel::~THBZDateBetweenPanel() {
  // The edits outlive this part of the panel and lose the focus while they are destroyed:
  // that is no user leaving the end date.
  disconnect(FEditFin, nullptr, this, nullptr);
  disconnect(FEditDebut, nullptr, this, nullptr);
}

void THBZDateBetweenPanel::CheckEndDate() {
  // The message box takes the focus away from the edit: that must not check again.
  if (FChecking || FEditFin->date() >= FEditDebut->date()) return;
  FChecking = true;
  ShowInfo(QStringLiteral("La date de fin doit être supérieure ou égale à la date de début"));
  // Equal dates pass the check above, so the corrected range, one single day, is valid.
  FEditFin->setDate(FEditDebut->date());
  FEditFin->setFocus(Qt::OtherFocusReason);
  FChecking = false;
}

QString THBZDateBetweenPanel::SQLDateDebut() const { return DateToSQLLiteral(FEditDebut->date()); }

QString THBZDateBetweenPanel::SQLdateFin() const { return DateToSQLLiteral(FEditFin->date()); }

QString THBZDateBetweenPanel::GetSQLCondition(bool withAnd) const {
  QString condition = withAnd ? QStringLiteral(" AND ") : QString();
  // The end is the day after, excluded: 1 to 31 March becomes >= 1 March and < 1 April, so a time
  // late on 31 March still counts.
  condition += "(" + Fieldname + " >= " + SQLDateDebut() + " AND " + Fieldname + " < " +
               DateToSQLLiteral(FEditFin->date().addDays(1)) + ")";
  return condition;
}

QString THBZDateBetweenPanel::GetDescription(const QString &suffix) const {
  // The constructor sets FieldLabel to one space, which is not empty, so Fieldname is used only
  // after the label has been set to an empty text.
  const QString label = FieldLabel.isEmpty() ? Fieldname : FieldLabel;
  return label + " du " + DateToText(FEditDebut->date()) + " au " + DateToText(FEditFin->date()) + suffix;
}
