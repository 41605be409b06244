#pragma once
// The panel shown while a run is in progress: what it does now (kind, establishment n of m,
// the file and the destination being sent), how long it has taken, and "Arrêter", which
// asks the run to stop at its next safe point.
#include <QElapsedTimer>
#include <QFrame>
#include <QString>

class QLabel;
class QPushButton;
class QTimer;

class TRunPanel : public QFrame {
  Q_OBJECT
public:
  explicit TRunPanel(QWidget *parent = nullptr);

  // A run begins: the clock starts from zero, the stage and the sending are cleared and
  // "Arrêter" is offered again.
  void Begin();
  // The run has ended: the clock stops.
  void End();
  // The stage: a kind's caption and the establishment being processed.
  void SetStage(const QString &kind, int index, int count, const QString &uai);
  // The file being sent and where to.
  void SetSending(const QString &file, const QString &host, const QString &label);
  // "Arrêter" was pressed (or a stop came otherwise): the panel says it, the button is off.
  void ShowStopAsked();

  // "12 s", "1 min 05 s", "1 h 02 min".
  static QString ElapsedText(qint64 ms);

  QLabel *Title() const { return FTitle; }
  QLabel *Stage() const { return FStage; }
  QLabel *SendingLine() const { return FSending; }
  QLabel *Elapsed() const { return FElapsed; }
  QPushButton *ButtonStop() const { return FButtonStop; }
  // Everything the panel says, line by line (the visible lines only).
  QString Text() const;

signals:
  void StopClicked();

private:
  void Tick();

  QLabel *FTitle = nullptr;
  QLabel *FStage = nullptr;
  QLabel *FSending = nullptr;
  QLabel *FElapsed = nullptr;
  QPushButton *FButtonStop = nullptr;
  QTimer *FTicker = nullptr;
  QElapsedTimer FClock;
};
