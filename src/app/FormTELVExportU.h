#pragma once
// The program's main window: the exports, their options and the history on three tabs,
// the program log beneath them, a tray icon. It holds the start-up state and the run state
// and forwards the work to the export engine.
#include "export/ExportHost.h"
#include "export/ExportOptions.h"
#include "ui/FormModaleU.h"

#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class QTabWidget;
class QPlainTextEdit;
class QLabel;
class QPushButton;
class QCheckBox;
class QGroupBox;
class QFrame;
class QTimer;
class QSystemTrayIcon;
class QMenu;
class QAction;
class THBZClientDataSet;
class THBZCheckBox;
class THBZDateBetweenPanel;
class TLogMemoView;
class TTransfertHistory;
class TTransfertHistoryGrid;
class TTransfertHistoryDetail;
class TDataModuleFTP;
class TExportEngine;
class TLoggedMessages;
class TRunPanel;
class TLastNightLine;

class TFormTELVExport : public TFormModale, public IExportHost {
  Q_OBJECT
public:
  // Builds the window and runs the start-up sequence with the given command-line words
  // (the program's arguments without its own path).
  explicit TFormTELVExport(const QStringList &arguments, QWidget *parent = nullptr);
  ~TFormTELVExport() override;

  // Writes one line of the program log; with WithDate the date and time go in front.
  void AddLog(const QString &text, bool withDate = false);

  // Start-up state.
  QString ExportDir;
  QString LogFileName;
  // The folder the "log" button opens: the program's own "log" folder, or the export
  // folder's when the deployment sets the export folder.
  QString LogFolderShown;
  bool CmdRepas = false;
  bool CmdEleves = false;
  bool CmdDebug = false;
  bool Unattended = false;
  int AnneeCourante = 0;
  QString UserNom;
  QString UserPrenom;

  // Run state shared by the runs (the engine's, copied back after each run).
  int CurrentEtabId = 0;
  QString CurrentUAI;
  QString ExportFileName;

  // The export engine: the window fills its options from the boxes and forwards its buttons.
  TExportEngine &Engine() { return *FEngine; }
  // The options of a run, as the boxes and the date range stand now.
  TExportOptions ReadOptions() const;

  // ---- Handlers (named as users and the stored settings know the controls) ----
  void ButtonExportRepasClick(QPushButton *sender);
  void ButtonExporterElevesClick();
  void ExportFilesRepas();
  void setLabelsConfigVisible(QCheckBox *clicked);
  void CheckBoxExportAllClick();
  void CheckBoxShowlogClick();
  void ButtonRegimeTelvClick();
  void ButtonDivisionStatutClick();
  void ButtonConfigFTPClick();
  void ButtonSendLogClick();
  void ButtonShedulerClick();
  void ButtonTestClick();
  void Ouvrir1Click();
  // A later start of the program asked for this window: shown, restored and raised where
  // the desktop allows it, and said in the log.
  void BringForward();
  // Opens a folder in the file manager; logs the folder and the reason when none can.
  void OpenFolder(const QString &folder);
  void ButtonResendClick();
  // The resend button is offered for a failed row whose file is still in the export folder.
  void UpdateResendButton();
  void TimerExecTransfertTimer();
  void TimerCloseTimer();
  // The program's exit status after an unattended run, from the run's outcome; a run that
  // ended before telling its outcome (stopped from outside) is told now, as failed.
  int UnattendedExitStatus();
  // Where each run leaves its report: "derniere-execution.json" beside the log.
  QString RunReportFileName() const;
  // Reads the last unattended run's report into the line of the "Exportations" tab.
  void ShowLastNight(const QDateTime &now = QDateTime::currentDateTime());
  // A stop request (termination signal): once the run in progress has ended at its next
  // safe point, the closing step runs as at the end of an unattended run.
  void StopOnRequest();
  // "Arrêter" of the run panel: the run stops at its next safe point, recorded as a stop
  // request is. Unattended, the closing step follows as after a stop signal; otherwise the
  // window stays and the next run starts afresh.
  void ButtonStopClick();
  void ExecTransfert();
  // The kinds an unattended run is to make, in order: the pupils for "eleves", then the
  // selected meal kinds for "repas".
  QList<TTELVFileType> PlannedKinds() const;
  // 1 August of this year from that day on, else of last year.
  static QDate DefaultDateDebut(const QDateTime &now = QDateTime::currentDateTime());
  // The ten boxes kept in the per-user settings, by name.
  QList<QCheckBox *> StoredBoxes() const;
  // Chooses the scheduler's program file when none is found; replaceable in tests.
  std::function<QString()> ChooseSchedulerFile;

  // IExportHost: the message panel, the busy pointer, the progress, the dialogs.
  void RunStarted() override;
  void RunEnded() override;
  void Progress(TTELVFileType kind, int index, int count, const QString &uai) override;
  void ShowDataSetListing(THBZClientDataSet &dataSet, const QString &title, const QString &message) override;
  void ShowRegimesDialog() override;
  void ShowDivisionStatutDialog() override;

  // Raises, after saying it on standard error and recording that the run could not start,
  // when the export folder or one of its files' sub-folders cannot take a file.
  void CheckExportFolder();
  // Transfer history (tab "Historiques"): opened at start, creating its table when missing.
  void OpenTransfertHistory();
  // Appends a history row for the current file and establishment; never raises.
  void AddTransfertRecord(bool repas, const QString &erreur);
  // The upload module; raises the error met while loading it when it could not be loaded.
  TDataModuleFTP &ModuleFTP();
  bool HasModuleFTP() const { return FModuleFTP != nullptr; }

  // Controls. Their object names are those users and the stored options know.
  QTabWidget *PageControl1 = nullptr;
  QWidget *TabSheet1 = nullptr;
  QWidget *TabSheet2 = nullptr;
  QWidget *TabSheetHisto = nullptr;
  QPlainTextEdit *MemoLog = nullptr;
  QLabel *LabelVersion = nullptr;
  // Over the tabs while a run is in progress, the log staying visible below it.
  TRunPanel *PanelMessage = nullptr;
  QPushButton *Button1 = nullptr;
  TTransfertHistoryGrid *DBGrid_CDS_TELV_TRANSFERT_FTP = nullptr;
  // Under the history grid: the chosen row's whole error text.
  TTransfertHistoryDetail *LabelHistoryDetail = nullptr;
  // Sends again the file of the history row chosen, when it failed and is still on disk.
  QPushButton *ButtonResend = nullptr;

  // Tab "Exportations".
  // How the last unattended run went, read from its report at start.
  TLastNightLine *LabelLastNight = nullptr;
  QPushButton *ButtonExportFilesrepas = nullptr;
  THBZDateBetweenPanel *DatePanel = nullptr;
  QPushButton *ButtonExportRepas = nullptr;
  QPushButton *ButtonExportRepasConvives = nullptr;
  QPushButton *ButtonExportRepasRes = nullptr;
  QPushButton *ButtonExportPassBorne = nullptr;
  QPushButton *ButtonExporterEleves = nullptr;
  QCheckBox *CheckBoxAnneeSuivante = nullptr;
  QPushButton *ButtonTest = nullptr;
  QFrame *Panel1 = nullptr;
  QPushButton *ButtonRegimeTelv = nullptr;
  QPushButton *ButtonDivisionStatut = nullptr;
  QPushButton *ButtonOpenDir = nullptr;
  QLabel *LabelnoFTP = nullptr;
  QLabel *labelMethodeORT = nullptr;
  QLabel *LabelMethodeRegimeIndividu = nullptr;

  // Tab "Configuration".
  QPushButton *ButtonSheduler = nullptr;
  QPushButton *ButtonConfigFTP = nullptr;
  QCheckBox *CheckBoxNoSendFTP = nullptr;
  QCheckBox *CheckBoxMethodeORT = nullptr;
  QCheckBox *CheckBoxMethodeRegimeIndividu = nullptr;
  QCheckBox *CheckBox2019 = nullptr;
  QPushButton *ButtonSendLog = nullptr;
  THBZCheckBox *CheckBoxShowlog = nullptr;
  QGroupBox *GroupBox1 = nullptr;
  QCheckBox *CheckBoxExportAll = nullptr;
  QGroupBox *GroupBoxFileToExport = nullptr;
  QCheckBox *CheckBoxEleves = nullptr;
  QCheckBox *CheckBoxRepasElevesQF = nullptr;
  QCheckBox *CheckBoxResasElevesQF = nullptr;
  QCheckBox *CheckBoxrRepasConv = nullptr;
  QCheckBox *CheckBoxPassBorne = nullptr;

  // Timers of an unattended run.
  QTimer *TimerExecTransfert = nullptr;
  QTimer *TimerClose = nullptr;
  // Reads the last unattended run's report again every minute while the window is open: a
  // window left open over night then tells the morning how that night went, and the warning
  // after days without a run comes when they have passed.
  QTimer *TimerLastNight = nullptr;

  // Tray icon and its menu (the menu only in an unattended run without "debug").
  QSystemTrayIcon *RxTrayIcon1 = nullptr;
  QMenu *PopupMenu1 = nullptr;
  QAction *ransfertTELV1 = nullptr;
  QAction *Ouvrir1 = nullptr;

  // Client datasets of the window: the engine's, and the history's own.
  THBZClientDataSet *CDS = nullptr, *CDSQF = nullptr, *CDSEtab = nullptr, *CDSEleve = nullptr,
                    *CDSRepasConv = nullptr, *CDSRepasRes = nullptr;
  std::unique_ptr<THBZClientDataSet> CDS_TELV_TRANSFERT_FTP;

protected:
  void FormCreate(const QStringList &arguments);
  void keyPressEvent(QKeyEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void contextMenuEvent(QContextMenuEvent *event) override;

private:
  void BuildControls();
  void ConnectHandlers();
  void ArrangeForRun();
  void ArrangeHeights();
  // While a run keeps the window busy the panel covers it; for a whole unattended run it is
  // a band at the top, and the log view below it stays readable and scrollable.
  void PlaceMessagePanel();
  // Engine state into the window after a run, window state into the engine before one.
  void TakeRunState();
  void GiveRunState();
  // The end of an unattended run, once: its report written whole, its summary line on
  // standard error. A run at the window tells nothing here (its summary is in the log).
  void TellRunOutcome();
  bool FRunTold = false;
  std::unique_ptr<TExportEngine> FEngine;
  std::unique_ptr<TLoggedMessages> FLoggedMessages;
  bool FShown = false;
  bool FInTransfert = false;  // the unattended run's work under way
  bool FClosing = false;      // the unattended closing step under way
  bool FPanelForWholeRun = false;
  // The control of the tabs that had the keyboard when a run began, given it back after.
  QPointer<QWidget> FFocusBeforeRun;
  // The stop under way came from "Arrêter" in an interactive run: taken back once the run
  // has ended, so that the next run is not stopped too.
  bool FStopFromButton = false;
  bool FAskingToClose = false;  // the closing question is open
  std::unique_ptr<TLogMemoView> FMemoView;
  std::unique_ptr<TTransfertHistory> FHistory;
  std::unique_ptr<TDataModuleFTP> FModuleFTP;
  QString FModuleFTPError;
};
