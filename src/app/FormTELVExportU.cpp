#include "app/FormTELVExportU.h"

#include "app/ExportFolder.h"
#include "app/LoggedMessages.h"
#include "app/RunTelling.h"
#include "data/QuotientFamilialTELV.h"
#include "db/FbConnection.h"
#include "export/ExportEngine.h"
#include "export/TelvFileTypes.h"
#include "settings/CalvoroCSv2Ini.h"
#include "settings/Deployment.h"
#include "ui/ControlRegistry.h"
#include "ui/DesktopHelpers.h"
#include "db/HBZClientDataSet.h"
#include "log/ErrorLines.h"
#include "log/Log.h"
#include "system/Errors.h"
#include "system/SystemHelpers.h"
#include "system/UserMessages.h"
#include "transfer/DataModuleFTPU.h"
#include "transfer/TransfertHistory.h"
#include "ui/HBZCheckBox.h"
#include "ui/HBZDateTimePanels.h"
#include "ui/LogMemoView.h"
#include "ui/LastNightLine.h"
#include "ui/ProgramIcon.h"
#include "ui/RunPanel.h"
#include "ui/TransfertHistoryGrid.h"
#include "ui/WindowPlacement.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <unistd.h>

namespace {
const char *const KProductUserKey = "software\\CalvoroCSv2.exe";

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption) {
  auto *b = new QPushButton(caption, parent);
  b->setObjectName(name);
  return b;
}

QCheckBox *MakeCheckBox(QWidget *parent, const char *name, const QString &caption, bool checked) {
  auto *c = new QCheckBox(caption, parent);
  c->setObjectName(name);
  c->setChecked(checked);
  return c;
}

QLabel *MakeBlueLabel(QWidget *parent, const char *name, const QString &caption) {
  auto *l = new QLabel(caption, parent);
  l->setObjectName(name);
  QFont f = l->font();
  f.setPixelSize(13);
  l->setFont(f);
  l->setStyleSheet("color: blue;");
  l->setVisible(false);
  return l;
}
} // namespace

TFormTELVExport::TFormTELVExport(const QStringList &arguments, QWidget *parent)
    : TFormModale(parent, Qt::Window), FEngine(std::make_unique<TExportEngine>(this)) {
  setObjectName("FormTELVExport");
  // The program's icon on this window, its tray icon and every box and dialog it opens.
  setWindowIcon(ProgramIcon());
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance())) QGuiApplication::setWindowIcon(windowIcon());
  BuildControls();
  ConnectHandlers();
  FormCreate(arguments);
  // Staff find the window where they left it; an unattended run keeps the design size.
  if (!Unattended) WindowPlacement::Track(this, "PositionFenetre", QSize(665, 492));
}

TFormTELVExport::~TFormTELVExport() {
  if (DBGrid_CDS_TELV_TRANSFERT_FTP) DBGrid_CDS_TELV_TRANSFERT_FTP->SetDataSet(nullptr);
  FEngine->SetHost(nullptr);
  FEngine->History = nullptr;
  FEngine->ModuleFTP = nullptr;
  FModuleFTP.reset();
  // The log writes its last line now; lines logged later are dropped.
  TLogger *log = ProgramLog;
  ProgramLog = nullptr;
  delete log;
  FLoggedMessages.reset();
}

void TFormTELVExport::BuildControls() {
  setWindowTitle("Exportations TELV");
  resize(665, 492);
  QFont base = font();
  base.setPixelSize(11);
  setFont(base);

  auto *root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);

  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName("PageControl1");
  PageControl1->setFixedHeight(254);
  PageControl1->setMinimumWidth(632);
  root->addWidget(PageControl1);

  // Tab "Exportations".
  TabSheet1 = new QWidget(PageControl1);
  TabSheet1->setObjectName("TabSheet1");
  PageControl1->addTab(TabSheet1, "Exportations");
  {
    auto *g = new QGridLayout(TabSheet1);
    ButtonExportFilesrepas = MakeButton(TabSheet1, "ButtonExportFilesrepas", "Exporter les fichiers repas configurés");
    DatePanel = new THBZDateBetweenPanel(TabSheet1);
    DatePanel->setObjectName("DatePanel");
    ButtonExportRepas = MakeButton(TabSheet1, "ButtonExportRepas", "Exporter les repas");
    ButtonExportRepasConvives = MakeButton(TabSheet1, "ButtonExportRepasConvives", "Exporter les repas des convives");
    ButtonExportRepasRes = MakeButton(TabSheet1, "ButtonExportRepasRes", "Exporter les repas réservés");
    ButtonExportPassBorne = MakeButton(TabSheet1, "ButtonExportPassBorne", "Exporter les repas par horaire");
    ButtonExporterEleves = MakeButton(TabSheet1, "ButtonExporterEleves", "Exporter les élèves");
    CheckBoxAnneeSuivante = MakeCheckBox(TabSheet1, "CheckBoxAnneeSuivante", "Année suivante", false);
    ButtonTest = MakeButton(TabSheet1, "ButtonTest", "Test");
    QFont big = ButtonExportRepas->font();
    big.setPixelSize(13);
    for (QPushButton *b : {ButtonExportFilesrepas, ButtonExportRepas, ButtonExportRepasConvives,
                           ButtonExportRepasRes, ButtonExportPassBorne, ButtonExporterEleves})
      b->setFont(big);

    Panel1 = new QFrame(TabSheet1);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameShape(QFrame::StyledPanel);
    auto *p = new QVBoxLayout(Panel1);
    ButtonRegimeTelv = MakeButton(Panel1, "ButtonRegimeTelv", "Régimes TELV");
    ButtonDivisionStatut = MakeButton(Panel1, "ButtonDivisionStatut", "Statut des divisions");
    ButtonOpenDir = MakeButton(Panel1, "ButtonOpenDir", "Ouvrir dossier des fichiers");
    p->addWidget(ButtonRegimeTelv);
    p->addWidget(ButtonDivisionStatut);
    p->addWidget(ButtonOpenDir);

    LabelnoFTP = MakeBlueLabel(TabSheet1, "LabelnoFTP", "Les fichiers ne sont pas envoyés par FTP");
    labelMethodeORT = MakeBlueLabel(TabSheet1, "labelMethodeORT", "Calcul des repas par la méthode ORT");
    LabelMethodeRegimeIndividu = MakeBlueLabel(
        TabSheet1, "LabelMethodeRegimeIndividu",
        "Calcul des repas par ancienne méthode : régime de l'individu au lieu de régime du passage");

    // The date range takes the whole top row beside its button, so both dates read whole;
    // the panel of settings buttons sits under its right end.
    g->addWidget(ButtonExportFilesrepas, 0, 0);
    g->addWidget(DatePanel, 0, 1, 1, 2, Qt::AlignLeft);
    g->addWidget(Panel1, 1, 2, 4, 1);
    g->addWidget(ButtonExportRepas, 1, 0);
    g->addWidget(ButtonExportRepasConvives, 2, 0);
    g->addWidget(ButtonExportRepasRes, 3, 0);
    g->addWidget(ButtonExportPassBorne, 4, 0);
    g->addWidget(ButtonTest, 4, 1, Qt::AlignLeft);
    auto *eleves = new QHBoxLayout;
    eleves->addWidget(ButtonExporterEleves);
    eleves->addWidget(CheckBoxAnneeSuivante);
    eleves->addStretch();
    g->addLayout(eleves, 5, 0, 1, 2);
    // The two method labels never show together (the methods exclude each other); the long
    // one takes a line of its own so that it reads whole beside the "no send" label.
    auto *labels = new QHBoxLayout;
    labels->addWidget(LabelnoFTP);
    labels->addStretch();
    labels->addWidget(labelMethodeORT);
    g->addLayout(labels, 6, 0, 1, 3);
    g->addWidget(LabelMethodeRegimeIndividu, 7, 0, 1, 3);
    LabelLastNight = new TLastNightLine(TabSheet1);
    g->addWidget(LabelLastNight, 8, 0, 1, 3);
    g->setVerticalSpacing(4);
    g->setContentsMargins(8, 6, 8, 6);
  }

  // Tab "Configuration".
  TabSheet2 = new QWidget(PageControl1);
  TabSheet2->setObjectName("TabSheet2");
  PageControl1->addTab(TabSheet2, "Configuration");
  {
    auto *g = new QGridLayout(TabSheet2);
    ButtonSheduler = MakeButton(TabSheet2, "ButtonSheduler", "Transfert automatique ");
    ButtonConfigFTP = MakeButton(TabSheet2, "ButtonConfigFTP", "Configuration FTP");
    CheckBoxNoSendFTP = MakeCheckBox(TabSheet2, "CheckBoxNoSendFTP", "Ne pas envoyer le fichier par FTP ", false);
    CheckBoxMethodeORT = MakeCheckBox(TabSheet2, "CheckBoxMethodeORT", "Méthode ORT", false);
    CheckBoxMethodeRegimeIndividu = MakeCheckBox(
        TabSheet2, "CheckBoxMethodeRegimeIndividu",
        "Ancienne méthode : régime de l'individu au lieu de régime du passage", false);
    CheckBox2019 = MakeCheckBox(TabSheet2, "CheckBox2019", "Version 2019", true);
    ButtonSendLog = MakeButton(TabSheet2, "ButtonSendLog", "Envoyer le log");
    CheckBoxShowlog = new THBZCheckBox(TabSheet2);
    CheckBoxShowlog->setObjectName("CheckBoxShowlog");
    CheckBoxShowlog->setText("Enregistrer le log du transfert FTP");
    CheckBoxShowlog->setChecked(true);

    GroupBox1 = new QGroupBox("Fichiers à exporter", TabSheet2);
    GroupBox1->setObjectName("GroupBox1");
    auto *gb = new QVBoxLayout(GroupBox1);
    CheckBoxExportAll = MakeCheckBox(GroupBox1, "CheckBoxExportAll", "Tout exporter", true);
    GroupBoxFileToExport = new QGroupBox(GroupBox1);
    GroupBoxFileToExport->setObjectName("GroupBoxFileToExport");
    auto *files = new QVBoxLayout(GroupBoxFileToExport);
    CheckBoxEleves = MakeCheckBox(GroupBoxFileToExport, "CheckBoxEleves", "Elèves", true);
    CheckBoxRepasElevesQF = MakeCheckBox(GroupBoxFileToExport, "CheckBoxRepasElevesQF", "Repas élèves quotient", true);
    CheckBoxResasElevesQF = MakeCheckBox(GroupBoxFileToExport, "CheckBoxResasElevesQF", "Resas élèves quotient", true);
    CheckBoxrRepasConv = MakeCheckBox(GroupBoxFileToExport, "CheckBoxrRepasConv", "Repas autres convives", true);
    CheckBoxPassBorne = MakeCheckBox(GroupBoxFileToExport, "CheckBoxPassBorne", "Repas par horaires", true);
    for (QCheckBox *c : {CheckBoxEleves, CheckBoxRepasElevesQF, CheckBoxResasElevesQF, CheckBoxrRepasConv, CheckBoxPassBorne})
      files->addWidget(c);
    gb->addWidget(CheckBoxExportAll);
    gb->addWidget(GroupBoxFileToExport);
    gb->addStretch(1);
    GroupBoxFileToExport->setVisible(!CheckBoxExportAll->isChecked());

    g->addWidget(ButtonSheduler, 0, 0);
    g->addWidget(ButtonConfigFTP, 1, 0);
    g->addWidget(CheckBoxNoSendFTP, 2, 0);
    g->addWidget(CheckBoxMethodeORT, 3, 0);
    g->addWidget(CheckBoxMethodeRegimeIndividu, 4, 0);
    g->addWidget(CheckBox2019, 5, 0);
    g->addWidget(ButtonSendLog, 6, 0);
    g->addWidget(CheckBoxShowlog, 7, 0);
    g->addWidget(GroupBox1, 0, 1, 8, 1);
    // The options stay together at the top however tall the tab is.
    g->setRowStretch(8, 1);
  }

  // Tab "Historiques": the history grid takes the whole tab.
  TabSheetHisto = new QWidget(PageControl1);
  TabSheetHisto->setObjectName("TabSheetHisto");
  PageControl1->addTab(TabSheetHisto, "Historiques");
  auto *histo = new QVBoxLayout(TabSheetHisto);
  histo->setContentsMargins(0, 0, 0, 0);
  DBGrid_CDS_TELV_TRANSFERT_FTP = new TTransfertHistoryGrid(TabSheetHisto);
  histo->addWidget(DBGrid_CDS_TELV_TRANSFERT_FTP);
  LabelHistoryDetail = new TTransfertHistoryDetail(DBGrid_CDS_TELV_TRANSFERT_FTP, TabSheetHisto);
  histo->addWidget(LabelHistoryDetail);
  auto *histoButtons = new QHBoxLayout;
  ButtonResend = MakeButton(TabSheetHisto, "ButtonResend", "Envoyer de nouveau le fichier");
  ButtonResend->setEnabled(false);
  histoButtons->addStretch();
  histoButtons->addWidget(ButtonResend);
  histo->addLayout(histoButtons);

  MemoLog = new QPlainTextEdit(this);
  MemoLog->setObjectName("MemoLog");
  MemoLog->setReadOnly(true);
  MemoLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  root->addWidget(MemoLog, 1);

  auto *bottom = new QHBoxLayout;
  LabelVersion = new QLabel(this);
  LabelVersion->setObjectName("LabelVersion");
  Button1 = MakeButton(this, "Button1", "Ouvrir le dossier \"log\"");
  bottom->addWidget(LabelVersion);
  bottom->addStretch();
  bottom->addWidget(Button1);
  root->addLayout(bottom);

  // Shown over the tabs while a run is in progress; the log below stays readable.
  PanelMessage = new TRunPanel(this);
  PanelMessage->setVisible(false);
  connect(PanelMessage, &TRunPanel::StopClicked, this, [this] { ButtonStopClick(); });

  TimerExecTransfert = new QTimer(this);
  TimerExecTransfert->setObjectName("TimerExecTransfert");
  TimerExecTransfert->setSingleShot(true);
  TimerExecTransfert->setInterval(200);
  TimerClose = new QTimer(this);
  TimerClose->setObjectName("TimerClose");
  TimerClose->setSingleShot(true);
  TimerClose->setInterval(500);
  TimerLastNight = new QTimer(this);
  TimerLastNight->setObjectName("TimerLastNight");
  TimerLastNight->setInterval(60 * 1000);
  connect(TimerLastNight, &QTimer::timeout, this, [this] { ShowLastNight(); });

  connect(Button1, &QPushButton::clicked, this, [this] { OpenFolder(LogFolderShown); });
  connect(ButtonOpenDir, &QPushButton::clicked, this, [this] { OpenFolder(ExportDir); });
}

void TFormTELVExport::OpenFolder(const QString &folder) {
  // Where no file manager answers, the log at least says where the folder is.
  OpenFolderInFileManager(folder, [folder](const QString &why) {
    LogMessage("Impossible d'ouvrir le dossier " + folder + " : " + why, false, 1);
  });
}

void TFormTELVExport::ArrangeHeights() {
  // The tabs keep their design height at the design size; a taller window shares its extra
  // height between the tabs (the history grid) and the log.
  const int extra = std::max(0, height() - 492);
  PageControl1->setFixedHeight(254 + extra / 2);
}

void TFormTELVExport::AddLog(const QString &text, bool withDate) { LogMessage(text, withDate, 1); }

void TFormTELVExport::FormCreate(const QStringList &arguments) {
  // The outcome of an unattended run covers the whole program run, its start included.
  FEngine->Outcome.Begin(arguments);
  QString version;
  try {
    // 1. Version.
    version = GetAppVersionText();
    LabelVersion->setText("version : " + version);

    // 2. Export folder: the one the deployment sets (an installed program's folder is
    // not the user's to write in), else the program's folder when its path names TELV,
    // else its TELV folder; where the user cannot write that one, the user's ~/TELV. The
    // log says which of the other two holds the files.
    const TExportFolder folder = ChooseExportFolder();
    ExportDir = folder.ExportDir;
    LogFolderShown = folder.LogFolderShown;
    const QString folderLine = folder.Line;
    if (!QDir().mkpath(JoinPath(ExportDir, "log"))) {
      const QString message = "Impossible de créer le dossier " + JoinPath(ExportDir, "log");
      FEngine->Outcome.CouldNotStart(message);
      AddLog(message);
    }

    // 3. The program log, one file per start (two starts in the same minute share it).
    FMemoView = std::make_unique<TLogMemoView>(MemoLog);
    LogFileName = OpenProgramLog(folder, FMemoView.get());
    FEngine->Outcome.LogFile = LogFileName;
    // A file whose writing a kill cut short leaves its temporary beside it.
    for (const QString &file : TExportEngine::RemoveLeftTemporaries(ExportDir))
      AddLog("Fichier temporaire d'une exécution interrompue supprimé : " + file);

    // 4. First tab, with how the last unattended run went.
    PageControl1->setCurrentIndex(0);
    ShowLastNight();
    TimerLastNight->start();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }

  // 5. From here on a failure ends the sequence with one log line.
  try {
    // 6. The window's datasets work on the program-wide connection.
    FEngine->SetConnection(CurrentConnection());
    CDS = &FEngine->CDS;
    CDSQF = &FEngine->CDSQF;
    CDSEtab = &FEngine->CDSEtab;
    CDSEleve = &FEngine->CDSEleve;
    CDSRepasConv = &FEngine->CDSRepasConv;
    CDSRepasRes = &FEngine->CDSRepasRes;
    CDS_TELV_TRANSFERT_FTP = std::make_unique<THBZClientDataSet>();
    CDS_TELV_TRANSFERT_FTP->setObjectName("CDS_TELV_TRANSFERT_FTP");
    CDS_TELV_TRANSFERT_FTP->SetConnection(CurrentConnection());
    connect(CDS_TELV_TRANSFERT_FTP.get(), &THBZClientDataSet::CurrentRowChanged, this, [this] { UpdateResendButton(); });
    connect(CDS_TELV_TRANSFERT_FTP.get(), &THBZClientDataSet::DataSetReset, this, [this] { UpdateResendButton(); });
    FEngine->ExportDir = ExportDir;

    // 7. The option boxes as the user left them; a value never stored keeps the design state.
    for (QCheckBox *box : StoredBoxes()) {
      try {
        LoadControlFromRegistry(box);
      } catch (const std::exception &) {
      }
    }
    // 8. The file boxes only when not everything is exported.
    CheckBoxExportAllClick();
    // 9. The counting method shared by every workstation.
    CheckBoxMethodeRegimeIndividu->setChecked(TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());
    // 10. Option labels.
    setLabelsConfigVisible(nullptr);
    // 11. Transfer history.
    OpenTransfertHistory();
    // 12. Date range: from the start of the school year to today.
    DatePanel->EditDebut()->setDate(DefaultDateDebut());
    DatePanel->EditFin()->setDate(QDate::currentDate());
    // 13. Upload module: a failure to load it is met again, with its message, by the first
    //     run or log sending that needs it; the sequence goes on.
    try {
      FModuleFTP = std::make_unique<TDataModuleFTP>();
      FModuleFTP->LogCommand = CheckBoxShowlog->isChecked();
      FModuleFTP->Sending = [this](const QString &file, const QString &host, const QString &label) {
        PanelMessage->SetSending(file, host, label);
      };
    } catch (const std::exception &e) {
      FModuleFTPError = ErrorMessage(e);
    }
    FEngine->ModuleFTP = [this]() -> TDataModuleFTP & { return ModuleFTP(); };

    // 14. Command-line words: exact, case-sensitive, whole argument.
    for (const QString &a : arguments) {
      if (a == "repas") CmdRepas = true;
      else if (a == "eleves") CmdEleves = true;
      else if (a == "debug") CmdDebug = true;
      else FEngine->Outcome.IgnoredWords << a;
    }
    Unattended = CmdRepas || CmdEleves;
    // Any other word is ignored, and said: a mistyped "repa" would otherwise leave its kind
    // out without a word.
    for (const QString &word : FEngine->Outcome.IgnoredWords)
      LogError("Mot ignoré sur la ligne de commande : " + word + " (mots reconnus : eleves, repas, debug)");
    // Nobody answers a box in an unattended run: its texts go to the log.
    if (Unattended && !dynamic_cast<TLoggedMessages *>(CurrentUserMessages()))
      FLoggedMessages = std::make_unique<TLoggedMessages>();
    if (auto *logged = dynamic_cast<TLoggedMessages *>(CurrentUserMessages())) logged->FlushPending();
    // 14b. An export folder that cannot take the files ends an unattended run before its
    //      first file: it would otherwise find nothing written and say nothing.
    if (Unattended) CheckExportFolder();

    // 15. Window arranged for an interactive or an unattended run.
    ArrangeForRun();
    // 16. "Configuration FTP" only in debug mode.
    ButtonConfigFTP->setVisible(IsDebugMode());

    // 17. School year; "Année suivante" after it, changeable only in debug mode.
    AnneeCourante = CDS->IntValueOf("select anneecourante from parametres_generaux");
    CheckBoxAnneeSuivante->setChecked(TQuotientFamilialTELV::IsAnneeSuivante(AnneeCourante));
    CheckBoxAnneeSuivante->setEnabled(IsDebugMode());

    // 18. First establishment with a code.
    try {
      CDSEtab->OpenSQL("select numero, id, designation from etablissement where numero is not null and numero > '0'");
      if (!CDSEtab->IsEmpty()) CurrentUAI = CDSEtab->Fields(0).AsString();
    } catch (const std::exception &) {
    }

    // 19. Names written as author into the records the program makes.
    UserNom = ReadRegistryString(TRootKey::CurrentUser, KProductUserKey, "TELV_NOM_USER", "HBZ");
    UserPrenom = ReadRegistryString(TRootKey::CurrentUser, KProductUserKey, "TELV_PRENOM_USER", "Systèmes");
    GiveRunState();
  } catch (const std::exception &e) {
    AddLog("Export avorté : " + ErrorMessage(e));
    FEngine->Outcome.CouldNotStart(ErrorMessage(e));
    // An unattended run that cannot start sends its log and ends.
    if (Unattended) TimerClose->start();
  }
}

void TFormTELVExport::CheckExportFolder() {
  QStringList folders{ExportDir};
  for (TTELVFileType kind : {telv_file_eleve, telv_file_repas, telv_file_repas_convives, telv_file_repas_res,
                             telv_file_passborne})
    folders << JoinPath(ExportDir, QString::fromLatin1(FileTypeInfo(kind).SubDir));
  QString error;
  for (const QString &folder : folders) {
    // A sub-folder not made yet is made by the run, in the export folder checked first.
    if (folder != ExportDir && !QFileInfo::exists(folder)) continue;
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
      error = "ERREUR : impossible de créer le dossier d'exportation " + folder;
      break;
    }
    QTemporaryFile probe(JoinPath(folder, ".telv-export-XXXXXX"));
    if (!probe.open()) {
      error = "ERREUR : le dossier d'exportation " + folder + " ne peut pas être écrit : " + probe.errorString();
      break;
    }
  }
  if (error.isEmpty()) return;
  // Standard error gets it with the log's "Export avorté" line, even when no log file can
  // be written.
  FEngine->Outcome.CouldNotStart(error);
  throw ETelvError(error);
}

void TFormTELVExport::OpenTransfertHistory() {
  DBGrid_CDS_TELV_TRANSFERT_FTP->SetDataSet(nullptr);
  FEngine->History = nullptr;
  FHistory = std::make_unique<TTransfertHistory>(*CDS_TELV_TRANSFERT_FTP, *CDS);
  FEngine->History = FHistory.get();
  if (FHistory->OpenTransfertHistory()) DBGrid_CDS_TELV_TRANSFERT_FTP->SetDataSet(CDS_TELV_TRANSFERT_FTP.get());
  UpdateResendButton();
}

void TFormTELVExport::AddTransfertRecord(bool repas, const QString &erreur) {
  if (FHistory) FHistory->AddTransfertRecord(repas, erreur, ExportFileName, CurrentEtabId);
}

TDataModuleFTP &TFormTELVExport::ModuleFTP() {
  if (!FModuleFTP) throw ETelvError(FModuleFTPError.isEmpty() ? QString("Il n'y a pas de configuration FTP") : FModuleFTPError);
  return *FModuleFTP;
}

void TFormTELVExport::keyPressEvent(QKeyEvent *event) {
  // A main window does not close on Escape.
  if (event->key() == Qt::Key_Escape) {
    event->ignore();
    return;
  }
  TFormModale::keyPressEvent(event);
}
