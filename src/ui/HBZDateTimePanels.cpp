#include "ui/HBZDateTimePanels.h"

#include "system/SystemHelpers.h"
#include "system/TextForms.h"
#include "system/UserMessages.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>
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

namespace {
const int KSectionStart[] = {0, 3, 6};
const int KSectionLength[] = {2, 2, 4};
const QRegularExpression KFullForm(QStringLiteral("^\\d\\d/\\d\\d/\\d{4}$"));

int SectionAt(int position) { return position <= 2 ? 0 : position <= 5 ? 1 : 2; }

bool IsSeparator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('.') || c == QLatin1Char('-'); }
} // namespace

const QString THBZdateEdit::RefusedText =
    QStringLiteral("n'est pas une date : tapez-la sous la forme jj/mm/aaaa, par exemple 20/10/2026");

void THBZdateEdit::keyPressEvent(QKeyEvent *event) {
  QLineEdit *edit = lineEdit();
  const QString text = event->text();
  if (event->matches(QKeySequence::Paste)) {
    Paste(QGuiApplication::clipboard()->text());
    return;
  }
  const Qt::KeyboardModifiers mods = event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
  if (mods == Qt::NoModifier && text.size() == 1 && text[0].isDigit()) {
    TypeDigit(text[0]);
    return;
  }
  if (mods == Qt::NoModifier && text.size() == 1 && IsSeparator(text[0])) {
    TypeSeparator();
    return;
  }
  switch (event->key()) {
  case Qt::Key_Backspace:
  case Qt::Key_Delete: {
    // Deleting makes free text; the date is taken once it is one again.
    QString t = edit->text();
    int c = edit->cursorPosition();
    if (edit->hasSelectedText()) {
      c = edit->selectionStart();
      t.remove(c, edit->selectedText().size());
    } else if (event->key() == Qt::Key_Backspace && c > 0) {
      t.remove(--c, 1);
    } else if (event->key() == Qt::Key_Delete && c < t.size()) {
      t.remove(c, 1);
    }
    SetTyped(t, c, true);
    return;
  }
  case Qt::Key_Return:
  case Qt::Key_Enter:
    if (FPending && !Commit(true)) return;
    break;
  case Qt::Key_Escape:
    if (FPending) {
      Restore();
      return;
    }
    break;
  case Qt::Key_Left:
  case Qt::Key_Right:
  case Qt::Key_Home:
  case Qt::Key_End:
    // Moving the cursor leaves the section being typed; over pending text the keys move the
    // cursor in that text.
    FSection = -1;
    if (FPending) {
      QCoreApplication::sendEvent(edit, event);
      return;
    }
    break;
  default:
    // A key that acts on the date (arrows up and down, page keys) acts on a date taken.
    if (FPending && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down || event->key() == Qt::Key_PageUp ||
                     event->key() == Qt::Key_PageDown) &&
        !Commit(true))
      return;
    break;
  }
  QDateEdit::keyPressEvent(event);
}

void THBZdateEdit::TypeDigit(QChar digit) {
  QLineEdit *edit = lineEdit();
  QString t = edit->text();
  int c = edit->cursorPosition();
  if (edit->hasSelectedText()) {
    const int start = edit->selectionStart(), length = edit->selectedText().size();
    const int section = SectionAt(start);
    const bool oneSection =
        !FFree && KFullForm.match(t).hasMatch() && start == KSectionStart[section] && length == KSectionLength[section];
    if (!oneSection) {
      TypeFree(QString(digit));
      return;
    }
    // A whole section selected: typed afresh from its start.
    c = start;
    FSection = section;
    FTypedInSection = 0;
  }
  if (FFree || !KFullForm.match(t).hasMatch()) {
    TypeFree(QString(digit));
    return;
  }
  if (c < t.size() && t[c] == QLatin1Char('/')) ++c;
  if (c >= t.size()) return;  // past the year: the date is whole
  const int section = SectionAt(c);
  if (section != FSection || c != KSectionStart[section] + FTypedInSection) {
    FSection = section;
    FTypedInSection = c - KSectionStart[section];
  }
  t[c++] = digit;
  if (++FTypedInSection == KSectionLength[section] && section < 2) {
    FSection = section + 1;
    FTypedInSection = 0;
    c = KSectionStart[section + 1];
  }
  SetTyped(t, c, false);
}

void THBZdateEdit::TypeSeparator() {
  QLineEdit *edit = lineEdit();
  QString t = edit->text();
  if (FFree || edit->hasSelectedText() || !KFullForm.match(t).hasMatch()) {
    // A separator just after another one (one that came by itself) adds nothing.
    const int c = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    if (!edit->hasSelectedText() && c > 0 && t[c - 1] == QLatin1Char('/')) return;
    TypeFree(QStringLiteral("/"));
    return;
  }
  const int c = edit->cursorPosition();
  const int section = SectionAt(c);
  if (section == 2) return;
  // "5/" typed in a day or month: the one digit is the whole number.
  if (FSection == section && FTypedInSection == 1) {
    const int start = KSectionStart[section];
    t[start + 1] = t[start];
    t[start] = QLatin1Char('0');
  }
  FSection = section + 1;
  FTypedInSection = 0;
  SetTyped(t, KSectionStart[section + 1], false);
}

void THBZdateEdit::TypeFree(const QString &inserted) {
  QLineEdit *edit = lineEdit();
  QString t = edit->text();
  int c = edit->cursorPosition();
  if (edit->hasSelectedText()) {
    c = edit->selectionStart();
    t.remove(c, edit->selectedText().size());
  }
  t.insert(c, inserted);
  c += inserted.size();
  // The separator after a two-digit day or month comes by itself when typing at the end.
  static const QRegularExpression needsSeparator(QStringLiteral("^(\\d\\d|\\d{1,2}/\\d\\d)$"));
  if (c == t.size() && inserted.size() == 1 && inserted[0].isDigit() && needsSeparator.match(t).hasMatch()) {
    t += QLatin1Char('/');
    ++c;
  }
  FSection = -1;
  SetTyped(t, c, true);
}

void THBZdateEdit::Paste(const QString &pasted) {
  const QString text = pasted.trimmed();
  QLineEdit *edit = lineEdit();
  // A date pasted without a selection replaces the whole date.
  if (!edit->hasSelectedText() && TextToDate(text).isValid()) edit->selectAll();
  TypeFree(text);
  // A paste is a whole action: a date is taken at once, in any of its typed forms.
  if (FPending && TextToDate(edit->text()).isValid()) Commit(false);
}

void THBZdateEdit::SetTyped(const QString &text, int cursor, bool free) {
  QLineEdit *edit = lineEdit();
  PutText(text, cursor);
  FFree = free;
  MarkPending(true);
  if (KFullForm.match(text).hasMatch() && TextToDate(text).isValid()) {
    Commit(false);
    edit->setCursorPosition(cursor);
  }
}

bool THBZdateEdit::Commit(bool say) {
  if (!FPending) return true;
  QLineEdit *edit = lineEdit();
  const QString typed = edit->text();
  const QDate date = TextToDate(typed);
  if (!date.isValid() || date < minimumDate() || date > maximumDate()) {
    if (say) {
      Restore();
      ShowInfo("« " + typed + " » " + RefusedText);
      selectAll();
    }
    return false;
  }
  MarkPending(false);
  FFree = false;
  setDate(date);
  // The same date as before changes nothing in the edit: its text is put back in full form.
  const QString full = date.toString(displayFormat());
  PutText(full, std::min(edit->cursorPosition(), int(full.size())));
  return true;
}

void THBZdateEdit::Restore() {
  MarkPending(false);
  FFree = false;
  FSection = -1;
  PutText(date().toString(displayFormat()), 0);
}

void THBZdateEdit::PutText(const QString &text, int cursor) {
  QLineEdit *edit = lineEdit();
  // The edit's own parser must not see the text: its correction would put another date in
  // its place (31/02 becomes 28/02, 3/2/ becomes 3/02/).
  const QSignalBlocker block(edit);
  const QValidator *validator = edit->validator();
  edit->setValidator(nullptr);
  edit->setText(text);
  edit->setCursorPosition(cursor);
  edit->setValidator(validator);
}

void THBZdateEdit::MarkPending(bool pending) {
  if (FPending == pending) return;
  FPending = pending;
  QLineEdit *edit = lineEdit();
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Text, pending ? QColor(Qt::red) : QApplication::palette(edit).color(QPalette::Text));
  edit->setPalette(palette);
  setToolTip(pending ? QStringLiteral("Date à compléter : jj/mm/aaaa") : QString());
}

bool THBZdateEdit::focusNextPrevChild(bool next) { return QWidget::focusNextPrevChild(next); }

void THBZdateEdit::focusInEvent(QFocusEvent *event) {
  QDateEdit::focusInEvent(event);
  // Reached with Tab or Shift+Tab, the date is selected whole (not its first or last
  // section only): what is typed then is a whole date.
  if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) {
    FSection = -1;
    selectAll();
  }
}

void THBZdateEdit::focusOutEvent(QFocusEvent *event) {
  if (FPending) {
    if (event->reason() == Qt::ActiveWindowFocusReason) {
      // Another window came forward in the middle of the typing: it goes on on return.
      QWidget::focusOutEvent(event);
      return;
    }
    if (event->reason() == Qt::PopupFocusReason) Restore();  // the calendar chooses instead
    else Commit(true);
  }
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
