#pragma once
// The maker's date controls: a date picker, a panel that filters one date column, and the
// "du ... au ..." date range panel used as the main window's period.
#include "ui/HBZFilterControl.h"

#include <QDate>
#include <QDateEdit>
#include <QFrame>
#include <QString>

class QLabel;

// A date picker with a drop-down calendar, showing today's date when created.
class THBZdateEdit : public QDateEdit {
  Q_OBJECT
public:
  explicit THBZdateEdit(QWidget *parent = nullptr);

signals:
  // A date was chosen in the drop-down calendar.
  void DateChosen(const QDate &date);
  // The keyboard focus left the edit for another control of the window (not for its own
  // calendar, nor because another window became active).
  void Exited();

protected:
  void focusOutEvent(QFocusEvent *event) override;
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
