#pragma once
// The line of the "Exportations" tab that says how the last unattended run went, read from
// its report: staff learn there, without reading any log, that the night's files were not
// all sent, that the run could not start, or that no run has happened for days.
#include <QDateTime>
#include <QLabel>
#include <QString>

class TLastNightLine : public QLabel {
  Q_OBJECT
public:
  enum class TState { Good, Failed, Warning };
  struct TDescription {
    TState State = TState::Warning;
    QString Text;
    QString ToolTip;  // the whole text, with a reason too long for one line
  };

  explicit TLastNightLine(QWidget *parent = nullptr);

  // Reads the report file (missing or unreadable: said so) and shows what it says at `now`.
  void ShowReport(const QString &fileName, const QDateTime &now = QDateTime::currentDateTime());
  TState State() const { return FState; }

  // What a report says at `now`. report: the report file's bytes, empty when there is none.
  static TDescription Describe(const QByteArray &report, const QDateTime &now);
  // Monday to Friday days after `last` up to `today` included.
  static int SchoolDaysSince(const QDate &last, const QDate &today);
  // "lundi 3 janvier à 02:00", with the year when it is not the year of `now`.
  static QString MomentText(const QDateTime &moment, const QDateTime &now);

private:
  TState FState = TState::Warning;
};
