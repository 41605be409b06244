#pragma once
// The maker's date controls: a date picker, a panel that filters one date column, and the
// "du ... au ..." date range panel used as the main window's period.
#include "ui/HBZFilterControl.h"

#include <QDate>
#include <QDateEdit>
#include <QFrame>
#include <QString>

class QLabel;

// A date picker with a drop-down calendar, showing today's date when created. A date typed
// as staff type it gives that date, or is refused visibly:
// - typed whole over a selection ("20/10/2026", "2/1/26", "20102026"): the separators come
//   by themselves after a two-digit day or month; a date complete in dd/mm/yyyy is taken at
//   once, a shorter form when the edit is left or Enter is pressed;
// - section by section: a digit replaces the one after the cursor, a day or month once
//   complete moves on to the next, and "/" ends a one-digit day or month;
// - pasted: the text replaces the selection, or the whole date.
// Text that is not a date (31/02/2026, 2/10) shows in red; leaving the edit or Enter then
// says why and brings back the date it had.
class THBZdateEdit : public QDateEdit {
  Q_OBJECT
public:
  explicit THBZdateEdit(QWidget *parent = nullptr);

  // Typed text not taken as a date yet.
  bool HasPendingText() const { return FPending; }
  static const QString RefusedText;

signals:
  // A date was chosen in the drop-down calendar.
  void DateChosen(const QDate &date);
  // The keyboard focus left the edit for another control of the window (not for its own
  // calendar, nor because another window became active).
  void Exited();

protected:
  void focusInEvent(QFocusEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;
  void keyPressEvent(QKeyEvent *event) override;
  // Tab and Shift+Tab go to the next or previous field, never to the date's next section:
  // the date's own section move put its last value back over what was being typed.
  bool focusNextPrevChild(bool next) override;

private:
  // Puts text and cursor in the edit as typed, the date taken when it is one in full.
  void SetTyped(const QString &text, int cursor, bool free);
  // Takes the pending text as a date; refuses it (with a message when `say`) otherwise.
  bool Commit(bool say);
  void Restore();
  void PutText(const QString &text, int cursor);
  void MarkPending(bool pending);
  void TypeDigit(QChar digit);
  void TypeSeparator();
  void TypeFree(const QString &inserted);
  void Paste(const QString &text);

  bool FPending = false;
  bool FFree = false;          // the pending text is free text, not the full dd/mm/yyyy form
  int FSection = -1;           // section being typed: 0 day, 1 month, 2 year
  int FTypedInSection = 0;     // digits typed in it so far
};

// A panel filtering one date column: the column and the name used in descriptions.
class THBZDateTimePanel : public QFrame {
  Q_OBJECT
public:
  explicit THBZDateTimePanel(QWidget *parent = nullptr);

  QString Fieldname;
  QString FieldLabel;
};

// Start and end dates; the condition keeps the whole end day.
class THBZDateBetweenPanel : public THBZDateTimePanel, public IHBZFilterControl {
  Q_OBJECT
public:
  explicit THBZDateBetweenPanel(QWidget *parent = nullptr);
  ~THBZDateBetweenPanel() override;

  THBZdateEdit *EditDebut() const { return FEditDebut; }
  THBZdateEdit *EditFin() const { return FEditFin; }
  QLabel *LabelDu() const { return FLabelDu; }
  QLabel *LabelAu() const { return FLabelAu; }

  // The dates as 'mm-dd-yyyy' SQL literals.
  QString SQLDateDebut() const;
  QString SQLdateFin() const;

  QString GetSQLCondition(bool withAnd) const override;
  QString GetDescription(const QString &suffix) const override;

  // The room its words and dates take: a layout gives the panel no less.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

signals:
  void OnDateChange();

protected:
  void changeEvent(QEvent *event) override;

private:
  void CheckEndDate();
  // Places the words and dates left to right at their design places, each date as wide as
  // its text needs at the current font (never narrower than its design width).
  void Arrange();

  THBZdateEdit *FEditDebut = nullptr;
  THBZdateEdit *FEditFin = nullptr;
  QLabel *FLabelDu = nullptr;
  QLabel *FLabelAu = nullptr;
  bool FChecking = false;
};
