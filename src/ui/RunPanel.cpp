/*
 * Stacks four text lines beside a stop button and follows a run through calls made by the panel's
 * owner. Begin resets the texts and starts a one-second timer that rewrites the duration; End
 * stops that timer but leaves the last stage and duration readable. SetStage wipes the sending
 * line, so SetSending has to come after the stage it belongs to. The button merely emits
 * StopClicked: nothing is stopped here, and the panel changes its title when ShowStopAsked is
 * called.
 */
#include "ui/RunPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const char *const KRunMessage = "Exportation des fichiers en cours ...";
}

TRunPanel::TRunPanel(QWidget *parent) : QFrame(parent) {
  setObjectName("PanelMessage");
  setAutoFillBackground(true);
  setFrameShape(QFrame::Panel);
  setFrameShadow(QFrame::Raised);

  FTitle = new QLabel(QString::fromUtf8(KRunMessage), this);
  FTitle->setObjectName("LabelRunTitle");
  QFont bold = FTitle->font();
  bold.setBold(true);
  FTitle->setFont(bold);
  FStage = new QLabel(this);
  FStage->setObjectName("LabelRunStage");
  FSending = new QLabel(this);
  FSending->setObjectName("LabelRunSending");
  // A long file name or host never widens the window: the line is cut at the panel's edge.
  FSending->setMinimumWidth(1);
  FStage->setMinimumWidth(1);
  FElapsed = new QLabel(this);
  FElapsed->setObjectName("LabelRunElapsed");
  FButtonStop = new QPushButton(QStringLiteral("Arrêter"), this);
  FButtonStop->setObjectName("ButtonStop");
  FButtonStop->setToolTip(QStringLiteral("Arrête l'exportation à sa prochaine étape sûre : le fichier en cours d'envoi "
                                         "n'est pas envoyé, les suivants ne sont pas créés"));

  auto *lines = new QVBoxLayout;
  lines->addWidget(FTitle);
  lines->addWidget(FStage);
  lines->addWidget(FSending);
  lines->addWidget(FElapsed);
  lines->addStretch(1);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(12, 8, 12, 8);
  row->addLayout(lines, 1);
  row->addWidget(FButtonStop, 0, Qt::AlignTop);

  FTicker = new QTimer(this);
  FTicker->setInterval(1000);
  connect(FTicker, &QTimer::timeout, this, [this] { Tick(); });
  connect(FButtonStop, &QPushButton::clicked, this, [this] { emit StopClicked(); });
  FStage->hide();
  FSending->hide();
  // Offered once a run is under way.
  FButtonStop->setEnabled(false);
}

// Undoes what ShowStopAsked and End leave behind, the changed title and the disabled button, so
// one panel serves run after run.
void TRunPanel::Begin() {
  FTitle->setText(QString::fromUtf8(KRunMessage));
  FStage->clear();
  FStage->hide();
  FSending->clear();
  FSending->hide();
  FButtonStop->setEnabled(true);
  FClock.start();
  // Shows "Durée : 0 s" at once; the timer's first timeout comes a full second later.
  Tick();
  FTicker->start();
}

// FClock itself stays valid, so SetStage or SetSending called after this would still move the
// duration through their own Tick.
void TRunPanel::End() {
  FTicker->stop();
  FButtonStop->setEnabled(false);
  FSending->clear();
  FSending->hide();
}

// The index is printed as given, so callers count from 1: "Repas", 3, 12 and an empty uai give
// "Repas : établissement 3 sur 12".
void TRunPanel::SetStage(const QString &kind, int index, int count, const QString &uai) {
  FStage->setText(kind + " : établissement " + QString::number(index) + " sur " + QString::number(count) +
                  (uai.isEmpty() ? QString() : " (" + uai + ")"));
  FStage->show();
  // A new establishment: nothing is being sent yet.
  FSending->clear();
  FSending->hide();
  Tick();
}

void TRunPanel::SetSending(const QString &file, const QString &host, const QString &label) {
  FSending->setText("Envoi de " + file + " à " + host + (label.isEmpty() ? QString() : " (" + label + ")"));
  FSending->show();
  Tick();
}

void TRunPanel::ShowStopAsked() {
  FTitle->setText(QStringLiteral("Arrêt demandé : l'exportation s'arrête à sa prochaine étape sûre ..."));
  FButtonStop->setEnabled(false);
}

// Fractions are dropped and a negative time counts as 0: 59999 ms gives "59 s", 65000 ms "1 min 05
// s". From one hour on the seconds go too: 3725000 ms is 3725 s, hence 1 h and 62 % 60 = 2, "1 h
// 02 min".
QString TRunPanel::ElapsedText(qint64 ms) {
  const qint64 seconds = std::max<qint64>(0, ms) / 1000;
  if (seconds < 60) return QString::number(seconds) + " s";
  if (seconds < 3600)
    return QString::number(seconds / 60) + " min " + QString::number(seconds % 60).rightJustified(2, '0') + " s";
  return QString::number(seconds / 3600) + " h " + QString::number(seconds / 60 % 60).rightJustified(2, '0') + " min";
}

QString TRunPanel::Text() const {
  QStringList lines;
  // isHidden tells whether the label itself was hidden, unlike isVisible, which is also false
  // while the window is not on screen; the text is thus complete even for a panel not yet shown.
  for (QLabel *l : {FTitle, FStage, FSending, FElapsed})
    if (!l->isHidden() && !l->text().isEmpty()) lines << l->text();
  return lines.join('\n');
}

void TRunPanel::Tick() {
  // The clock is invalid until the first Begin, and its elapsed time would then mean nothing.
  if (!FClock.isValid()) return;
  FElapsed->setText("Durée : " + ElapsedText(FClock.elapsed()));
}
