// The main window's handlers: the export buttons and the unattended run forwarded to the
// export engine, the option boxes and their storage, the dialogs, the scheduler, the tray.
#include "app/FormTELVExportU.h"

#include "app/RunTelling.h"
#include "data/QuotientFamilialTELV.h"
#include "db/HBZClientDataSet.h"
#include "export/ExportEngine.h"
#include "export/TelvFileTypes.h"
#include "log/Log.h"
#include "system/ProcessUtils.h"
#include "system/StopRequest.h"
#include "system/SystemHelpers.h"
#include "system/UserMessages.h"
#include "transfer/DataModuleFTPU.h"
#include "ui/ControlRegistry.h"
#include "ui/DesktopHelpers.h"
#include "ui/FormFTPConfigU.h"
#include "ui/FormTELVRegimesU.h"
#include "ui/FormRichEditInfo.h"
#include "ui/HBZCheckBox.h"
#include "ui/HBZDateTimePanels.h"
#include "ui/LastNightLine.h"
#include "ui/RunPanel.h"
#include "ui/SchedulerHelp.h"
#include "ui/TELVDivisionStatut2.h"
#include "ui/TransfertHistoryGrid.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <utility>

namespace {
const char *const KCloseDuringRunQuestion =
    "Une exportation est en cours.\n\n"
    "Oui : l'exportation s'arrête à sa prochaine étape sûre (le fichier en cours d'envoi n'est pas envoyé, les "
    "suivants ne sont pas créés), puis la fenêtre se ferme.\n"
    "Non : la fenêtre reste ouverte et l'exportation continue.\n\n"
    "Arrêter l'exportation et fermer la fenêtre ?";

// What the message panel calls each kind while it runs.
QString KindCaption(TTELVFileType kind) {
  switch (kind) {
  case telv_file_eleve: return QStringLiteral("Fichiers élèves");
  case telv_file_repas: return QStringLiteral("Repas élèves quotient");
  case telv_file_repas_convives: return QStringLiteral("Repas autres convives");
  case telv_file_repas_res: return QStringLiteral("Resas élèves quotient");
  case telv_file_passborne: return QStringLiteral("Repas par horaires");
  }
  return QString();
}
} // namespace

// Needs the controls made by BuildControls, and has to run before FormCreate restores the boxes,
// since the restored states take effect through the toggled signals connected here.
void TFormTELVExport::ConnectHandlers() {
  // The five meal buttons share one handler, which tells them apart by the captured pointer.
  for (QPushButton *b : {ButtonExportFilesrepas, ButtonExportRepas, ButtonExportRepasConvives, ButtonExportRepasRes,
                         ButtonExportPassBorne})
    connect(b, &QPushButton::clicked, this, [this, b] { ButtonExportRepasClick(b); });
  connect(ButtonExporterEleves, &QPushButton::clicked, this, [this] { ButtonExporterElevesClick(); });
  // Restoring a box at start acts as a click on it, as the stored state must.
  for (QCheckBox *box : {CheckBoxNoSendFTP, CheckBoxMethodeORT, CheckBoxMethodeRegimeIndividu})
    connect(box, &QCheckBox::toggled, this, [this, box] { setLabelsConfigVisible(box); });
  connect(CheckBoxExportAll, &QCheckBox::toggled, this, [this] { CheckBoxExportAllClick(); });
  connect(CheckBoxShowlog, &QCheckBox::toggled, this, [this] { CheckBoxShowlogClick(); });
  connect(ButtonRegimeTelv, &QPushButton::clicked, this, [this] { ButtonRegimeTelvClick(); });
  connect(ButtonDivisionStatut, &QPushButton::clicked, this, [this] { ButtonDivisionStatutClick(); });
  connect(ButtonConfigFTP, &QPushButton::clicked, this, [this] { ButtonConfigFTPClick(); });
  connect(ButtonSendLog, &QPushButton::clicked, this, [this] { ButtonSendLogClick(); });
  connect(ButtonSheduler, &QPushButton::clicked, this, [this] { ButtonShedulerClick(); });
  connect(ButtonTest, &QPushButton::clicked, this, [this] { ButtonTestClick(); });
  connect(ButtonResend, &QPushButton::clicked, this, [this] { ButtonResendClick(); });
  connect(TimerExecTransfert, &QTimer::timeout, this, [this] { TimerExecTransfertTimer(); });
  connect(TimerClose, &QTimer::timeout, this, [this] { TimerCloseTimer(); });

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  ransfertTELV1 = PopupMenu1->addAction("Transfert TELV");
  ransfertTELV1->setObjectName("ransfertTELV1");
  Ouvrir1 = PopupMenu1->addAction("Afficher");
  Ouvrir1->setObjectName("Ouvrir1");
  connect(Ouvrir1, &QAction::triggered, this, [this] { Ouvrir1Click(); });
  // Where the scheduler's program is not found: how the daily run is scheduled here, and
  // the file dialog (OpenDialog1) to choose the program all the same.
  ChooseSchedulerFile = [this]() -> QString { return Unattended ? QString() : TFormSchedulerHelp::Ask(this); };
  RxTrayIcon1 = new QSystemTrayIcon(windowIcon(), this);
  RxTrayIcon1->setObjectName("RxTrayIcon1");
  RxTrayIcon1->setToolTip("TELV : transferts automatiques");
  // Desktops without a notification area simply have no icon.
  if (QSystemTrayIcon::isSystemTrayAvailable()) RxTrayIcon1->show();
}

// One list serves both the loading in FormCreate and the saving in closeEvent, so a box added here
// is restored as well as stored. CheckBoxMethodeRegimeIndividu and CheckBoxAnneeSuivante are left
// out because FormCreate sets them from TQuotientFamilialTELV.
QList<QCheckBox *> TFormTELVExport::StoredBoxes() const {
  return {CheckBoxNoSendFTP, CheckBoxMethodeORT, CheckBoxShowlog,       CheckBox2019,       CheckBoxExportAll,
          CheckBoxEleves,    CheckBoxRepasElevesQF, CheckBoxResasElevesQF, CheckBoxrRepasConv, CheckBoxPassBorne};
}

// Gives the latest 1 August already passed. On 15 March 2025 the result is 1 August 2024; on 2
// September 2025 it is 1 August 2025. The comparison is strict, so exactly midnight on 1 August
// still gives the year before.
QDate TFormTELVExport::DefaultDateDebut(const QDateTime &now) {
  const QDate august(YearOfDate(now), 8, 1);
  return now > QDateTime(august, QTime(0, 0)) ? august : august.addYears(-1);
}

// Takes a copy of the boxes and dates, so that a box changed later reaches the engine only through
// another GiveRunState.
TExportOptions TFormTELVExport::ReadOptions() const {
  TExportOptions o;
  o.DateDebut = DatePanel->EditDebut()->date();
  o.DateFin = DatePanel->EditFin()->date();
  o.MethodeORT = CheckBoxMethodeORT->isChecked();
  o.AncienneMethode = CheckBoxMethodeRegimeIndividu->isChecked();
  o.ExportAll = CheckBoxExportAll->isChecked();
  o.Eleves = CheckBoxEleves->isChecked();
  o.RepasElevesQF = CheckBoxRepasElevesQF->isChecked();
  o.ResasElevesQF = CheckBoxResasElevesQF->isChecked();
  o.RepasConv = CheckBoxrRepasConv->isChecked();
  o.PassBorne = CheckBoxPassBorne->isChecked();
  o.NoSendFTP = CheckBoxNoSendFTP->isChecked();
  o.LogCommand = CheckBoxShowlog->isChecked();
  o.AnneeSuivante = CheckBoxAnneeSuivante->isChecked();
  o.Version2019 = CheckBox2019->isChecked();
  o.Unattended = Unattended;
  return o;
}

void TFormTELVExport::GiveRunState() {
  TExportEngine &e = *FEngine;
  e.Options = ReadOptions();
  e.ExportDir = ExportDir;
  e.AnneeCourante = AnneeCourante;
  e.UserNom = UserNom;
  e.UserPrenom = UserPrenom;
  // During a run the engine's own establishment is left alone: TakeRunState reads it back at the
  // end, and overwriting it midway would lose the engine's position.
  if (!e.Running()) {
    e.CurrentUAI = CurrentUAI;
    e.CurrentEtabId = CurrentEtabId;
  }
}

// Call it after the engine returns: sending the log uses the establishment code kept here, and
// AddTransfertRecord uses the file name and establishment id.
void TFormTELVExport::TakeRunState() {
  CurrentUAI = FEngine->CurrentUAI;
  CurrentEtabId = FEngine->CurrentEtabId;
  ExportFileName = FEngine->ExportFileName;
}

// ---------------------------------------------------------------- runs

void TFormTELVExport::ButtonExportRepasClick(QPushButton *sender) {
  if (FEngine->Running()) {
    AddLog("Une exportation est déjà en cours");
    return;
  }
  GiveRunState();
  if (sender == ButtonExportFilesrepas) FEngine->ExportFilesRepas();
  else if (sender == ButtonExportRepas) FEngine->ExportFileType(telv_file_repas);
  else if (sender == ButtonExportRepasConvives) FEngine->ExportFileType(telv_file_repas_convives);
  else if (sender == ButtonExportRepasRes) FEngine->ExportFileType(telv_file_repas_res);
  else if (sender == ButtonExportPassBorne) FEngine->ExportFileType(telv_file_passborne);
  TakeRunState();
}

void TFormTELVExport::ExportFilesRepas() { ButtonExportRepasClick(ButtonExportFilesrepas); }

void TFormTELVExport::ButtonExporterElevesClick() {
  if (FEngine->Running()) {
    AddLog("Une exportation est déjà en cours");
    return;
  }
  GiveRunState();
  FEngine->ExportEleves();
  TakeRunState();
}

void TFormTELVExport::ExecTransfert() {
  // A stop request keeps every kind not begun from beginning; the closing step names them.
  if (CmdEleves && !StopRequested()) ButtonExporterElevesClick();
  if (CmdRepas && !StopRequested()) ExportFilesRepas();
}

QList<TTELVFileType> TFormTELVExport::PlannedKinds() const {
  QList<TTELVFileType> kinds;
  if (CmdEleves) kinds << telv_file_eleve;
  if (CmdRepas)
    for (TTELVFileType kind : {telv_file_repas, telv_file_repas_convives, telv_file_repas_res, telv_file_passborne})
      if (FEngine->IsFileTypeSelected(kind)) kinds << kind;
  return kinds;
}

// Builds the data of the per-time meals without exporting, so no run state is taken back and no
// outcome is told.
void TFormTELVExport::ButtonTestClick() {
  if (FEngine->Running()) return;
  GiveRunState();
  try {
    FEngine->BuildPassBorneDataSet();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TFormTELVExport::RunStarted() {
  PanelMessage->Begin();
  // A stop asked before this run began (between the kinds of an unattended run) shows.
  if (StopRequested()) PanelMessage->ShowStopAsked();
  PlaceMessagePanel();
  PanelMessage->show();
  PanelMessage->raise();
  if (!FPanelForWholeRun) {
    // The tabs lie under the panel while the run goes: out of the keyboard's reach too, so
    // that Tab does not walk through controls nobody sees, nor a key typed there change a
    // date unseen. The keyboard waits in the log; Tab reaches "Arrêter".
    QWidget *focus = QApplication::focusWidget();
    FFocusBeforeRun = focus && PageControl1->isAncestorOf(focus) ? focus : nullptr;
    PageControl1->setEnabled(false);
    if (FFocusBeforeRun) MemoLog->setFocus(Qt::OtherFocusReason);
  }
  ButtonSendLog->setEnabled(false);
  BusyCursorOn();
}

void TFormTELVExport::RunEnded() {
  ButtonSendLog->setEnabled(true);
  BusyCursorOff();
  PanelMessage->End();
  // "Arrêter" stopped this run only: the next one the user starts runs whole. A stop
  // that closes the window (a signal, the closing question) stays.
  if (std::exchange(FStopFromButton, false) && !Unattended) ClearStopRequest();
  if (!FPanelForWholeRun) {
    PanelMessage->hide();
    PageControl1->setEnabled(true);
    // Back where the run was started from, unless the user has gone elsewhere meanwhile.
    QWidget *focus = QApplication::focusWidget();
    if (FFocusBeforeRun && FFocusBeforeRun->isVisible() && FFocusBeforeRun->isEnabled() &&
        (!focus || focus == MemoLog || !focus->isVisible()))
      FFocusBeforeRun->setFocus(Qt::OtherFocusReason);
    FFocusBeforeRun = nullptr;
  }
}

void TFormTELVExport::Progress(TTELVFileType kind, int index, int count, const QString &uai) {
  PanelMessage->SetStage(KindCaption(kind), index, count, uai);
  // Shown at once; clicks meanwhile meet the engine's one-run rule.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TFormTELVExport::ButtonStopClick() {
  if (!FEngine->Running() && !FInTransfert) return;
  if (!StopRequested())
    AddLog("Arrêt demandé depuis la fenêtre (\"Arrêter\") : l'exportation s'arrête à sa prochaine étape sûre");
  RequestStop();
  PanelMessage->ShowStopAsked();
  if (Unattended) StopOnRequest();
  else FStopFromButton = true;
}

// The leading :: below reaches the free function, which this member of the same name hides.
void TFormTELVExport::ShowDataSetListing(THBZClientDataSet &dataSet, const QString &title, const QString &message) {
  if (Unattended) return;
  ::ShowDataSetListing(&dataSet, title, message, false);
}

// ---------------------------------------------------------------- unattended run

void TFormTELVExport::showEvent(QShowEvent *event) {
  TFormModale::showEvent(event);
  // Showing the window again, for example from the tray menu, must not start the transfers a
  // second time.
  if (FShown) return;
  FShown = true;
  // FormShow: a failed start already runs TimerClose; an interactive start waits.
  if (TimerClose->isActive() || !Unattended) return;
  try {
    // The zero delay lets this show event finish before the window is minimised. With the debug
    // word the window stays open.
    if (!CmdDebug) QTimer::singleShot(0, this, [this] { showMinimized(); });
    TimerExecTransfert->start();
  } catch (const std::exception &e) {
    AddLog(ErrorMessage(e));
  }
}

void TFormTELVExport::TimerExecTransfertTimer() {
  TimerExecTransfert->stop();
  // Covers the whole of ExecTransfert, including the moment between the two exports when the
  // engine is not running. Without it StopOnRequest could close the window between them.
  FInTransfert = true;
  try {
    ExecTransfert();
  } catch (const std::exception &e) {
    AddLog(ErrorMessage(e));
  }
  FInTransfert = false;
  // Reached after a failure too, because the exception is caught above; an unattended program
  // therefore still goes on to its closing step.
  if (Unattended) TimerClose->start();
}

void TFormTELVExport::StopOnRequest() {
  if (FClosing) return;
  // Asked from the event handling of a run in progress: the run ends at its next safe
  // point, and the closing step comes after it.
  if (FEngine->Running() || FInTransfert) {
    PanelMessage->ShowStopAsked();
    QTimer::singleShot(100, this, [this] { StopOnRequest(); });
    return;
  }
  TimerExecTransfert->stop();
  if (Unattended) TimerCloseTimer();
  else close();
}

void TFormTELVExport::TimerCloseTimer() {
  TimerClose->stop();
  // The log and the window wait for the run in progress to end.
  if (FEngine->Running()) {
    TimerClose->start();
    return;
  }
  if (FClosing) return;
  FClosing = true;
  if (Unattended) {
    TRunOutcome &outcome = FEngine->Outcome;
    if (StopRequested() && outcome.StartError.isEmpty()) {
      outcome.Stopped(PlannedKinds());
      if (!outcome.KindsSkipped.isEmpty()) {
        QStringList names;
        for (TTELVFileType kind : outcome.KindsSkipped) names << TelvFileTypeName(kind);
        AddLog("Arrêt demandé : fichiers non exportés : " + names.join(", "));
      } else if (outcome.Failures.endsWith("arrêt demandé")) {
        AddLog("Arrêt demandé : l'exécution s'arrête avant sa fin");
      }
    }
    outcome.Finish();
    // Logged before the log is sent, so that the copy sent ends with it.
    AddLog(outcome.SummaryLine());
    outcome.LogCopyTried = true;
    try {
      if (ModuleFTP().SendLog(CurrentUAI) > 0) {
        outcome.LogCopySent = true;
        AddLog("Fichier log envoyé par FTP");
      } else {
        outcome.LogCopyError = "Fichier log non envoyé par FTP : aucune destination active ne le reçoit (hbz = 1)";
        AddLog(outcome.LogCopyError);
      }
    } catch (const std::exception &e) {
      // Nobody to tell but the local log and the report: the program ends all the same.
      outcome.LogCopyError = "Fichier log non envoyé par FTP : " + ErrorMessage(e);
      AddLog(outcome.LogCopyError);
    }
    // A stop that came while the log's copy was sent cut the closing step: the night was
    // stopped too, and the log ends with the summary that says so.
    if (StopRequested() && !outcome.StopAsked && outcome.StartError.isEmpty()) {
      outcome.Stopped(PlannedKinds());
      outcome.Finish();
      AddLog(outcome.SummaryLine());
    }
    TellRunOutcome();
  }
  close();
}

QString TFormTELVExport::RunReportFileName() const {
  const QString logDir = LogFileName.isEmpty() ? JoinPath(ExportDir, "log") : QFileInfo(LogFileName).absolutePath();
  return RunReportIn(logDir);
}

void TFormTELVExport::TellRunOutcome() {
  // Only an unattended run leaves the report: a run at the window in the morning never
  // replaces the night's.
  if (!Unattended || FRunTold) return;
  FRunTold = true;
  TellUnattendedOutcome(FEngine->Outcome, RunReportFileName());
}

void TFormTELVExport::ShowLastNight(const QDateTime &now) {
  // Only unattended runs write the report; one from an older version may still be a run's
  // at the window, which says nothing of the night.
  const QString path = RunReportFileName();
  QFile report(path);
  if (report.open(QIODevice::ReadOnly)) {
    const QJsonObject r = QJsonDocument::fromJson(report.readAll()).object();
    const QJsonArray words = r.value("mots").toArray();
    if (r.contains("mots") && !words.contains(QJsonValue("eleves")) && !words.contains(QJsonValue("repas"))) {
      LabelLastNight->ShowReport(QString(), now);
      return;
    }
  }
  LabelLastNight->ShowReport(path, now);
}

int TFormTELVExport::UnattendedExitStatus() {
  if (!FRunTold) {
    TRunOutcome &outcome = FEngine->Outcome;
    outcome.Failures << "exécution interrompue avant sa fin";
    Unattended = true;
    outcome.Finish();
    AddLog(outcome.SummaryLine());
    TellRunOutcome();
  }
  return FEngine->Outcome.ExitStatus();
}

void TFormTELVExport::ArrangeForRun() {
  // Depends on the command-line words, so FormCreate calls it after reading them. An unattended
  // run with the debug word keeps the interactive layout.
  if (!Unattended || CmdDebug) {
    PanelMessage->hide();
    FPanelForWholeRun = false;
    RxTrayIcon1->setContextMenu(nullptr);
  } else {
    FPanelForWholeRun = true;
    PanelMessage->show();
    PanelMessage->raise();
    PageControl1->hide();
    RxTrayIcon1->setContextMenu(PopupMenu1);
  }
  PlaceMessagePanel();
}

void TFormTELVExport::resizeEvent(QResizeEvent *event) {
  TFormModale::resizeEvent(event);
  PlaceMessagePanel();
  ArrangeHeights();
}

void TFormTELVExport::PlaceMessagePanel() {
  if (!FPanelForWholeRun) {
    // Over the tabs only: their buttons cannot start a second run, and the log below
    // shows what the run does.
    PanelMessage->setGeometry(PageControl1->geometry());
    return;
  }
  // Room for the run message, its progress lines and "Arrêter".
  const int band = std::max(PanelMessage->sizeHint().height(), PanelMessage->fontMetrics().lineSpacing() * 4 + 16);
  PanelMessage->setGeometry(0, 0, width(), band);
  if (QLayout *root = layout()) {
    const QMargins margins = root->contentsMargins();
    root->setContentsMargins(margins.left(), band + 8, margins.right(), margins.bottom());
  }
}

void TFormTELVExport::contextMenuEvent(QContextMenuEvent *event) {
  if (FPanelForWholeRun) PopupMenu1->popup(event->globalPos());
}

void TFormTELVExport::Ouvrir1Click() { showNormal(); }

void TFormTELVExport::BringForward() {
  AddLog("Le programme a été lancé une deuxième fois : cette fenêtre est mise au premier plan");
  if (isMinimized() || isHidden()) showNormal();
  raise();
  activateWindow();
}

void TFormTELVExport::closeEvent(QCloseEvent *event) {
  // The window never goes while a run goes on without it: the run stops at its next safe
  // point first, or the window stays.
  if ((FEngine->Running() || FInTransfert) && !FClosing) {
    event->ignore();
    if (FAskingToClose) return;
    if (Unattended || StopRequested()) {
      // Nobody is asked in an unattended run; a stop under way is simply followed.
      if (!StopRequested()) AddLog("Fenêtre fermée pendant l'exportation : arrêt à la prochaine étape sûre");
      RequestStop();
      PanelMessage->ShowStopAsked();
      StopOnRequest();
      return;
    }
    FAskingToClose = true;
    const bool stop = AskYesNo(QString::fromUtf8(KCloseDuringRunQuestion), false);
    FAskingToClose = false;
    if (!stop) return;
    if (!FEngine->Running() && !FInTransfert) {
      // The run ended while the question was open.
      close();
      return;
    }
    AddLog("Fermeture demandée pendant l'exportation : arrêt à la prochaine étape sûre, puis la fenêtre se ferme");
    RequestStop();
    PanelMessage->ShowStopAsked();
    StopOnRequest();
    return;
  }
  // FormClose: the boxes as the user leaves them, each on its own.
  for (QCheckBox *box : StoredBoxes()) {
    try {
      SaveControlToRegistry(box);
    } catch (const std::exception &) {
    }
  }
  TFormModale::closeEvent(event);
}

// ---------------------------------------------------------------- options

void TFormTELVExport::setLabelsConfigVisible(QCheckBox *clicked) {
  // The label still shows the previous state here, so the warning appears only when the box goes
  // from checked to unchecked; this test must stay ahead of the update of the label. isHidden
  // reads the label's own flag, whereas isVisible would be false whenever the other tab is in
  // front, as it is when the user clicks this box.
  if (!CheckBoxNoSendFTP->isChecked() && !LabelnoFTP->isHidden())
    ShowInfo("Attention, les fichiers seront envoyés aux sites ou notActif = 0");
  // The method just checked clears the other one. Clearing it calls this handler again for a box
  // that is now unchecked, so neither branch applies and the calls end. FormCreate passes null to
  // refresh the labels alone.
  if (clicked == CheckBoxMethodeORT && CheckBoxMethodeORT->isChecked())
    CheckBoxMethodeRegimeIndividu->setChecked(false);
  else if (clicked == CheckBoxMethodeRegimeIndividu && CheckBoxMethodeRegimeIndividu->isChecked())
    CheckBoxMethodeORT->setChecked(false);
  LabelnoFTP->setVisible(CheckBoxNoSendFTP->isChecked());
  labelMethodeORT->setVisible(CheckBoxMethodeORT->isChecked());
  LabelMethodeRegimeIndividu->setVisible(CheckBoxMethodeRegimeIndividu->isChecked());
}

// Hides the file boxes without changing their states. FormCreate also calls it directly, since
// toggled is not emitted when a restored state equals the current one.
void TFormTELVExport::CheckBoxExportAllClick() { GroupBoxFileToExport->setVisible(!CheckBoxExportAll->isChecked()); }

void TFormTELVExport::CheckBoxShowlogClick() {
  // The module does not exist yet while FormCreate restores the boxes; the setting is copied when
  // it is created.
  if (FModuleFTP) FModuleFTP->LogCommand = CheckBoxShowlog->isChecked();
}

// ---------------------------------------------------------------- buttons

void TFormTELVExport::ButtonSendLogClick() {
  // The upload module holds the run's file and destination while a run sends.
  if (FEngine->Running()) {
    AddLog("Envoi du log impossible pendant une exportation : réessayez une fois l'exportation terminée");
    return;
  }
  try {
    ModuleFTP().SendLog(CurrentUAI);
    ShowInfo("Le fichier log a été envoyé par FTP");
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TFormTELVExport::ButtonShedulerClick() {
  if (TProcessUtils::IsProcessRunning("TELV_FTP") && !Unattended)
    ShowTimedMessage("Le programme d'envoi TELV est déjà lancé, veuillez ouvrir son interface depuis l'icone à côté de "
                     "la date",
                     650);
  QString path = ReadAppRegistryString(true, "TELV_FTP", QString());
  if (path.isEmpty() || !QFileInfo(path).isFile()) {
    path = AppFile("TELV_FTP.exe");
    if (!QFileInfo(path).isFile()) path = JoinPath(AppFile("TELV"), "TELV_FTP.exe");
  }
  bool helpShown = false;
  if (!QFileInfo(path).isFile()) {
    helpShown = !Unattended && ChooseSchedulerFile;
    const QString chosen = ChooseSchedulerFile ? ChooseSchedulerFile() : QString();
    if (!chosen.isEmpty()) {
      path = chosen;
      try {
        WriteAppRegistryString(true, "TELV_FTP", path);
      } catch (const std::exception &) {
      }
    }
  }
  if (QFileInfo(path).isFile()) {
    try {
      RunProcess(QuotePath(path) + " -show", nullptr, false, true);
    } catch (const std::exception &e) {
      ShowErrorMessage(ErrorMessage(e));
    }
  } else if (helpShown) {
    // The help the user just closed said so already: a box flashing now would only swallow
    // the next click. The log keeps it.
    AddLog("le programme de lancement automatique des transferts TELV (\"TELV_FTP.exe\") n'existe pas");
  } else {
    ShowTimedMessage("le programme de lancement automatique des transferts TELV (\"TELV_FTP.exe\") n'existe pas", 650);
  }
}

void TFormTELVExport::ButtonRegimeTelvClick() { ShowRegimesDialog(); }

void TFormTELVExport::ButtonDivisionStatutClick() { ShowDivisionStatutDialog(); }

void TFormTELVExport::ButtonConfigFTPClick() {
  TFormTELVFTPConfig dialog(this, CurrentUAI);
  dialog.exec();
}

void TFormTELVExport::ShowRegimesDialog() {
  // A modal dialog would wait for an answer that nobody gives in an unattended run.
  if (Unattended) return;
  try {
    TFormTELVRegimes dialog(this);
    dialog.exec();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TFormTELVExport::ShowDivisionStatutDialog() {
  if (Unattended) return;
  try {
    TFormTelvDivisionStatut2 dialog(this);
    dialog.exec();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TFormTELVExport::UpdateResendButton() {
  THBZClientDataSet &history = *CDS_TELV_TRANSFERT_FTP;
  bool failed = false;
  try {
    // The order matters: the fields are read only once the dataset is known to be open and not
    // empty. The row needs an error text, the failed state in the grid and an exported file that
    // the engine still finds.
    failed = history.Active() && !history.IsEmpty() && history.State() == TDataSetState::Browse &&
             !history.FieldByName("erreur").AsString().isEmpty() &&
             DBGrid_CDS_TELV_TRANSFERT_FTP->CurrentRowState() == TTransfertHistoryGrid::TRowState::Failed &&
             !FEngine->ExportedFilePath(history.FieldByName("filename").AsString()).isEmpty();
  } catch (const std::exception &) {
  }
  // An exception above leaves the value false, so a row that cannot be checked cannot be sent
  // again.
  ButtonResend->setEnabled(failed);
}

void TFormTELVExport::ButtonResendClick() {
  THBZClientDataSet &history = *CDS_TELV_TRANSFERT_FTP;
  if (!history.Active() || history.IsEmpty() || FEngine->Running()) return;
  // Both values are copied before the engine starts, because its history works on this same
  // dataset and the current row may move.
  const QString fileName = history.FieldByName("filename").AsString();
  const int etabId = history.FieldByName("etabID").AsInteger();
  GiveRunState();
  FEngine->ResendFile(fileName, etabId);
  TellRunOutcome();
  UpdateResendButton();
}
