// The main window on the offscreen platform, in-process on a real embedded database: the
// option boxes at start and their storage, the exclusion of the two counting methods, the
// labels and warning, the buttons forwarded to the export engine, the scheduler's launch and
// the window's arrangement for an unattended run.
#include "app/FormTELVExportU.h"
#include "ui/RunPanel.h"
#include "data/DataModuleTELVU.h"
#include "data/ParamsTableU.h"
#include "export/ExportEngine.h"
#include "app/OwnExportFolder.h"
#include "export/ExportTestSupport.h"
#include "system/Registry.h"
#include "system/SystemHelpers.h"
#include "ui/HBZCheckBox.h"
#include "ui/HBZDateTimePanels.h"
#include "ui/LastNightLine.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBlock>
#include <QThread>
#include <QTimer>
#include <QTimeZone>
#include <QtTest/QTest>

namespace {

// The report the last run left beside the window's log.
QByteArray ReadReportBytes(const TFormTELVExport &form) {
  // The path is worked out from the log's folder and compared with the form's own answer, so a
  // report moved elsewhere is noticed. Tests that expect no report compare the result with an
  // empty array.
  const QString path = QFileInfo(form.LogFileName).absolutePath() + "/derniere-execution.json";
  EXPECT_EQ(path, form.RunReportFileName());
  return TTempDir::Read(path);
}

// Runs the window against the connection and temporary folder held by env, with the meal reference
// rows loaded before each test.
class MainWindow : public ::testing::Test {
protected:
  TOwnExportFolder OwnFolder;
  void SetUp() override {
    env.Exec(MealReference);
    ProgramLog = nullptr;  // the window makes its own
  }
  void TearDown() override {
    // The data module and the parameter table are shared across the process, so they are dropped
    // here to keep one test's state out of the next.
    FreeDataModuleTELV();
    TParamsTable::ResetShared();
  }
  // Puts a value where the window looks for it at start, so it must be called before the form is
  // built. A failed ASSERT leaves only this function, and the calling test goes on.
  static void StoreBox(const char *name, int value) {
    TRegistry reg(TRootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey(AppRegistryKey(), true));
    reg.WriteInteger(name, value);
  }
  // Gives -1 when the key cannot be opened, which no stored box holds, so callers can tell a
  // missing key from an unticked box.
  static int StoredBox(const char *name) {
    TRegistry reg(TRootKey::CurrentUser);
    return reg.OpenKeyReadOnly(AppRegistryKey()) ? reg.ReadInteger(name) : -1;
  }

  TExportEnvironment env;
};

TEST_F(MainWindow, FirstStartShowsTheDesignStateOfEveryBox) {
  TFormTELVExport form({});
  // The casts give the list a single element type: two of these boxes are of a class derived from
  // QCheckBox, and mixed pointer types would not compile here.
  for (QCheckBox *box : {static_cast<QCheckBox *>(form.CheckBox2019), form.CheckBoxExportAll,
                         static_cast<QCheckBox *>(form.CheckBoxShowlog), form.CheckBoxEleves,
                         form.CheckBoxRepasElevesQF, form.CheckBoxResasElevesQF, form.CheckBoxrRepasConv,
                         form.CheckBoxPassBorne})
    EXPECT_TRUE(box->isChecked()) << box->objectName().toStdString();
  for (QCheckBox *box : {form.CheckBoxNoSendFTP, form.CheckBoxMethodeORT, form.CheckBoxMethodeRegimeIndividu})
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();
  // isHidden() and not isVisible(): the form is never shown in this test, so isVisible() would be
  // false for every child, whatever its own state.
  EXPECT_TRUE(form.GroupBoxFileToExport->isHidden());
  for (QLabel *label : {form.LabelnoFTP, form.labelMethodeORT, form.LabelMethodeRegimeIndividu})
    EXPECT_TRUE(label->isHidden());
  // The default depends on today's date, so it is compared with the function itself, whose rule is
  // checked on fixed dates in a test of its own.
  EXPECT_EQ(form.DatePanel->EditDebut()->date(), TFormTELVExport::DefaultDateDebut());
  EXPECT_EQ(form.DatePanel->EditFin()->date(), QDate::currentDate());
  // Without the settings' debug flag.
  EXPECT_TRUE(form.ButtonConfigFTP->isHidden());
  EXPECT_FALSE(form.CheckBoxAnneeSuivante->isEnabled());
  EXPECT_FALSE(form.MemoLog->toPlainText().contains("Export avorté"));
}

TEST_F(MainWindow, StoredBoxesComeBackAndTheOldMethodWinsOverOrt) {
  // Both counting methods are stored as ticked, ORT in the registry and the old one in the
  // parameter table, although they exclude each other. The window has to settle the conflict while
  // loading.
  StoreBox("CheckBoxMethodeORT", 1);
  StoreBox("CheckBoxNoSendFTP", 1);
  StoreBox("CheckBoxExportAll", 0);
  StoreBox("CheckBoxPassBorne", 0);
  TParamsTable::WriteParam("TELV", "AncienneMethodeRegimeIndiv", "1");
  // Declared before the form so that a message raised during construction is recorded too.
  TRecordedMessages messages;
  TFormTELVExport form({});
  EXPECT_FALSE(form.CheckBoxMethodeORT->isChecked());
  EXPECT_TRUE(form.CheckBoxMethodeRegimeIndividu->isChecked());
  EXPECT_TRUE(form.labelMethodeORT->isHidden());
  EXPECT_FALSE(form.LabelMethodeRegimeIndividu->isHidden());
  EXPECT_TRUE(form.CheckBoxNoSendFTP->isChecked());
  EXPECT_FALSE(form.LabelnoFTP->isHidden());
  EXPECT_FALSE(form.GroupBoxFileToExport->isHidden());
  EXPECT_FALSE(form.CheckBoxPassBorne->isChecked());
  // Restoring stored values must not set off the messages that a user's click can bring.
  EXPECT_TRUE(messages.Texts.isEmpty());
}

TEST_F(MainWindow, OptionBoxesActAsClicked) {
  TRecordedMessages messages;
  TFormTELVExport form({});
  // The clicks below go to the widgets as real mouse events, so the window is shown first.
  form.show();
  QTest::mouseClick(form.CheckBoxMethodeRegimeIndividu, Qt::LeftButton);
  EXPECT_FALSE(form.LabelMethodeRegimeIndividu->isHidden());
  // Ticking one counting method unticks the other and swaps the two labels. The test goes from the
  // old method to ORT and back, so the exclusion is checked in both directions.
  QTest::mouseClick(form.CheckBoxMethodeORT, Qt::LeftButton);
  EXPECT_TRUE(form.CheckBoxMethodeORT->isChecked());
  EXPECT_FALSE(form.CheckBoxMethodeRegimeIndividu->isChecked());
  EXPECT_TRUE(form.LabelMethodeRegimeIndividu->isHidden());
  EXPECT_FALSE(form.labelMethodeORT->isHidden());
  QTest::mouseClick(form.CheckBoxMethodeRegimeIndividu, Qt::LeftButton);
  EXPECT_FALSE(form.CheckBoxMethodeORT->isChecked());
  EXPECT_TRUE(form.labelMethodeORT->isHidden());

  // Ticking "no send" says nothing; unticking it warns once.
  form.PageControl1->setCurrentIndex(1);
  // The box sits on the page with index 1, which was brought to the front so that the click can
  // reach it.
  QTest::mouseClick(form.CheckBoxNoSendFTP, Qt::LeftButton);
  EXPECT_TRUE(messages.Infos.isEmpty());
  QTest::mouseClick(form.CheckBoxNoSendFTP, Qt::LeftButton);
  EXPECT_EQ(messages.Infos, QStringList{"Attention, les fichiers seront envoyés aux sites ou notActif = 0"});

  // "Tout exporter" hides the kind boxes, whose values stay.
  form.CheckBoxrRepasConv->setChecked(false);
  // Unticked before the group is hidden and shown, to prove that hiding it does not reset a
  // choice.
  form.CheckBoxExportAll->setChecked(false);
  EXPECT_FALSE(form.GroupBoxFileToExport->isHidden());
  form.CheckBoxExportAll->setChecked(true);
  EXPECT_TRUE(form.GroupBoxFileToExport->isHidden());
  EXPECT_FALSE(form.CheckBoxrRepasConv->isChecked());
}

TEST_F(MainWindow, ClosingStoresTheTenBoxes) {
  {
    TFormTELVExport form({});
    form.CheckBoxNoSendFTP->setChecked(true);
    form.CheckBox2019->setChecked(false);
    // Ticked on purpose: the value is missing from the registry below even though the box was
    // changed, so this box really is outside the stored set.
    form.CheckBoxAnneeSuivante->setChecked(true);
    // Closing is what stores the boxes. The block then destroys the form before the registry is
    // read.
    form.close();
  }
  EXPECT_EQ(StoredBox("CheckBoxNoSendFTP"), 1);
  EXPECT_EQ(StoredBox("CheckBox2019"), 0);
  // These eight keep their starting state, so only their presence is checked; with the two above
  // they make up the ten.
  for (const char *name : {"CheckBoxMethodeORT", "CheckBoxShowlog", "CheckBoxExportAll", "CheckBoxEleves",
                           "CheckBoxRepasElevesQF", "CheckBoxResasElevesQF", "CheckBoxrRepasConv", "CheckBoxPassBorne"})
    EXPECT_GE(StoredBox(name), 0) << name;
  TRegistry reg(TRootKey::CurrentUser);
  ASSERT_TRUE(reg.OpenKeyReadOnly(AppRegistryKey()));
  EXPECT_FALSE(reg.ValueExists("CheckBoxAnneeSuivante"));
  EXPECT_FALSE(reg.ValueExists("CheckBoxMethodeRegimeIndividu"));
}

TEST(DefaultDateDebut, FirstOfAugustOfTheSchoolYear) {
  // The year turns on 1 August: 31 July 2025 still belongs to the one begun on 1 August 2024,
  // while five past midnight on 1 August 2025 opens the next. In January the start lies in the
  // previous calendar year, so 3 January 2026 gives 1 August 2025.
  EXPECT_EQ(TFormTELVExport::DefaultDateDebut(QDateTime(QDate(2025, 7, 31), QTime(18, 0))), QDate(2024, 8, 1));
  EXPECT_EQ(TFormTELVExport::DefaultDateDebut(QDateTime(QDate(2025, 8, 1), QTime(0, 5))), QDate(2025, 8, 1));
  EXPECT_EQ(TFormTELVExport::DefaultDateDebut(QDateTime(QDate(2025, 12, 14), QTime(9, 0))), QDate(2025, 8, 1));
  EXPECT_EQ(TFormTELVExport::DefaultDateDebut(QDateTime(QDate(2026, 1, 3), QTime(9, 0))), QDate(2025, 8, 1));
}

TEST_F(MainWindow, ExportButtonsRunTheEngineWithTheBoxes) {
  env.Exec("insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (4, 'Hôte', 1, 1, 4, 1);");
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  // Dated today, so the passage falls inside the window's default period, which ends on the
  // current date.
  env.Connection->Execute("insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED) values (1, 4, '" +
                          today + "', '12:00:00', 1, 2, 0, 0)");
  TRecordedMessages messages;
  TFormTELVExport form({});
  // Keeps the run local, which is why the summary below counts 0 files sent.
  form.CheckBoxNoSendFTP->setChecked(true);
  form.show();
  EXPECT_EQ(form.CurrentEtabId, 0);
  // The night's report, left by an unattended run.
  const QByteArray night = "{\"version_format\": 2, \"statut\": 0, \"mots\": [\"repas\"]}";
  {
    // Written by hand with recognisable content, so that any rewriting of the report by the run
    // would show in the byte comparison further down.
    QFile report(form.RunReportFileName());
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write(night);
  }
  // "Test" before any run: establishment 0, no row, nothing shown.
  QTest::mouseClick(form.ButtonTest, Qt::LeftButton);
  EXPECT_EQ(form.Engine().CDSRepasHor.RecordCount(), 0);
  EXPECT_TRUE(messages.Errors.isEmpty());

  QTest::mouseClick(form.ButtonExportRepasConvives, Qt::LeftButton);
  const QString file = form.ExportDir + "/REPAS_CONV/REC_AUT_CONVIVES_0751234A_" +
                       QDate::currentDate().toString("yyyyMMdd") + "_1.csv";
  // The name carries the day as yyyyMMdd and a counter that starts at 1, while the content has it
  // as ddMMyyyy. The single passage gives NB_REPAS 1, and TOTAL_REC is left empty, hence the
  // closing bar.
  EXPECT_EQ(TTempDir::Read(file), QByteArray("CODE_UAI|DATE_JOUR|CONVIVES|NB_REPAS|TOTAL_REC\r\n0751234A|") +
                                       QDate::currentDate().toString("ddMMyyyy").toLatin1() + "|6_COMMENS|1|\r\n");
  EXPECT_TRUE(form.PanelMessage->isHidden());
  EXPECT_EQ(form.CurrentUAI, "0759999Z");  // the last establishment of the run
  EXPECT_EQ(form.CurrentEtabId, 2);
  // The run goes through both establishments and makes a file for each, so the total is 2 although
  // only the first file is read above.
  EXPECT_TRUE(form.MemoLog->toPlainText().contains("Exportation terminée\nBilan : 2 fichier(s) créé(s), 0 envoyé(s)"))
      << form.MemoLog->toPlainText().toStdString();
  // A run at the window leaves the night's report as it was: the report tells the last
  // unattended run.
  EXPECT_EQ(ReadReportBytes(form), night);

  // "Test" now works on the last establishment, with the window's dates.
  form.DatePanel->EditDebut()->setDate(QDate(2000, 1, 1));
  QTest::mouseClick(form.ButtonTest, Qt::LeftButton);
  EXPECT_TRUE(messages.Errors.isEmpty());
  // The engine takes the establishment left by the export and the start date typed in the window,
  // so a click on the test button passes on the current state and not that of the last run.
  EXPECT_EQ(form.Engine().CurrentEtabId, 2);
  EXPECT_EQ(form.Engine().Options.DateDebut, QDate(2000, 1, 1));
}

TEST_F(MainWindow, TheHistoryOffersToSendAFailedFileAgain) {
  // Makes the details of a test FTP server available as ftp. Its Root folder is read directly
  // below to see what really arrived.
  REQUIRE_FTP(ftp);
  TRecordedMessages messages;
  TFormTELVExport form({});
  form.show();
  QTest::mouseClick(form.ButtonExportPassBorne, Qt::LeftButton);  // no destination: both files fail
  form.PageControl1->setCurrentIndex(2);
  THBZClientDataSet &history = *form.CDS_TELV_TRANSFERT_FTP;
  ASSERT_EQ(history.RecordCount(), 2);
  // The history lists the newest row first, so First() selects the latest transfer. The button's
  // state depends on the selected row.
  history.First();
  EXPECT_TRUE(form.ButtonResend->isEnabled());
  const QString name = history.FieldByName("filename").AsString();

  // Once the file is gone, nothing to send.
  const QString path = form.Engine().ExportedFilePath(name);
  ASSERT_FALSE(path.isEmpty());
  // Kept in memory for two uses: to put the file back after its removal, and to compare with what
  // the server receives.
  const QByteArray content = TTempDir::Read(path);
  QFile::remove(path);
  // Removing the file tells the window nothing. Moving to the last row and back changes the
  // selected row, which makes the button's state be worked out again.
  history.Last();
  history.First();
  EXPECT_FALSE(form.ButtonResend->isEnabled());
  {
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::WriteOnly));
    back.write(content);
  }

  const QString folder = UniqueFolder("renvoi");
  // Added only now, so that the first run had no destination and both files failed. USER is quoted
  // because it is a reserved word in Firebird. NOTACTIF is 0, so the destination is in use.
  env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRPASSBORNE, "
                          "NOTACTIF, HBZ) values ('REGION', '127.0.0.1', ?, ?, ?, ?, 0, 0)",
                          {ftp.User, ftp.Password, ftp.Port, folder});
  history.Last();
  history.First();
  ASSERT_TRUE(form.ButtonResend->isEnabled());
  QTest::mouseClick(form.ButtonResend, Qt::LeftButton);
  EXPECT_EQ(TTempDir::Read(ftp.Root + "/" + folder + "/" + name), content);
  // A new attempt adds a row and leaves the failed one as it was: two failures and one success
  // make three.
  ASSERT_EQ(history.RecordCount(), 3);
  history.First();
  EXPECT_EQ(history.FieldByName("filename").AsString(), name);
  EXPECT_TRUE(history.FieldByName("erreur").AsString().isEmpty());
  EXPECT_FALSE(form.ButtonResend->isEnabled()) << "the new row is a success";
  // Runs at the window leave no report: it is the unattended runs' own.
  EXPECT_EQ(ReadReportBytes(form), QByteArray());
}

TEST_F(MainWindow, SchedulerIsLookedForThenStartedWithShow) {
  TRecordedMessages messages;
  TFormTELVExport form({});
  int asked = 0;
  // Takes the place of the file dialog; an empty string stands for a dialog closed without a
  // choice.
  form.ChooseSchedulerFile = [&] {
    ++asked;
    return QString();
  };
  // The stored path names a file that does not exist, which forces the window to ask for another.
  WriteAppRegistryString(true, "TELV_FTP", env.Dir.File("disparu/TELV_FTP.exe"));
  form.ButtonShedulerClick();
  EXPECT_EQ(asked, 1);
  // Closed without a choice: the help said it all, no box flashes after it; the log says it.
  EXPECT_TRUE(messages.Texts.isEmpty()) << messages.Texts.join("\n").toStdString();
  EXPECT_TRUE(form.MemoLog->toPlainText().contains(
      "le programme de lancement automatique des transferts TELV (\"TELV_FTP.exe\") n'existe pas"));

  // A chosen file in a folder with blanks is stored and started with " -show".
  const QString marker = env.Dir.File("lance.txt");
  const QString script = env.Dir.Write("avec des blancs/TELV_FTP.exe", ("#!/bin/sh\necho \"$@\" > '" + marker + "'\n").toUtf8());
  // A file just written is not executable, and starting the script needs that permission.
  QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
  form.ChooseSchedulerFile = [&] { return script; };
  form.ButtonShedulerClick();
  EXPECT_EQ(ReadAppRegistryString(true, "TELV_FTP", QString()), script);
  // The script runs as a separate process, so its output is awaited for at most 100 turns of 50
  // ms, about 5 seconds. The newline in the expected text comes from echo.
  for (int i = 0; i < 100 && TTempDir::Read(marker).isEmpty(); ++i) QThread::msleep(50);
  EXPECT_EQ(TTempDir::Read(marker), QByteArray("-show\n"));
}

TEST_F(MainWindow, AWindowLeftOpenTellsTheNightThatCameMeanwhile) {
  TRecordedMessages messages;
  TFormTELVExport form({});
  form.show();
  ASSERT_TRUE(form.TimerLastNight->isActive());
  EXPECT_EQ(form.TimerLastNight->interval(), 60000);
  // Kept as the reference for the wait below, which ends as soon as the label's text differs from
  // it.
  const QString before = form.LabelLastNight->text();
  // The night's run, beside the open window, leaves its report.
  const QDateTime night(QDate::currentDate(), QTime(2, 0), QTimeZone::systemTimeZone());
  {
    QFile report(form.RunReportFileName());
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    // One file created but not sent, with statut 1: this is what gives "1 fichier non envoyé" and
    // the Failed state checked at the end.
    report.write("{\"version_format\": 2, \"statut\": 1, \"mots\": [\"repas\"], \"debut\": \"" +
                 night.toString(Qt::ISODate).toUtf8() +
                 "\", \"fichiers\": [{\"fichier\": \"REC_REPASPRIS_0751234A_1.csv\", \"cree\": true, "
                 "\"envoye\": false}], \"arrets\": []}");
  }
  // The minute, made short: the line is read again on the timer's tick.
  form.TimerLastNight->start(1);
  // qWaitFor runs the event loop while it waits, without which the timer could not fire. The 10
  // seconds are an upper limit, not a fixed delay.
  EXPECT_TRUE(QTest::qWaitFor([&] { return form.LabelLastNight->text() != before; }, 10000));
  EXPECT_TRUE(form.LabelLastNight->text().startsWith("Dernière exécution automatique : ")) << form.LabelLastNight->text().toStdString();
  // Only the beginning and the end of the line are compared, so the check does not depend on how
  // the day between them is written.
  EXPECT_TRUE(form.LabelLastNight->text().endsWith("à 02:00 — 1 fichier non envoyé (voir Historiques)"))
      << form.LabelLastNight->text().toStdString();
  EXPECT_EQ(form.LabelLastNight->State(), TLastNightLine::TState::Failed);
}

TEST_F(MainWindow, UnattendedRunArrangesTheWindow) {
  {
    // The block ends this form's life before the second one is built, so the two never share the
    // log or the tray at the same time.
    TFormTELVExport form({"repas"});
    EXPECT_TRUE(form.Unattended);
    EXPECT_TRUE(form.PageControl1->isHidden());
    EXPECT_FALSE(form.PanelMessage->isHidden());
    EXPECT_EQ(form.RxTrayIcon1->contextMenu(), form.PopupMenu1);
    EXPECT_EQ(form.RxTrayIcon1->toolTip(), "TELV : transferts automatiques");
    // A message box of an unattended run is a log line.
    ShowInfo("Un message pour personne");
    // An unattended run has nobody to close a message box, which would hold it up for good, so the
    // text has to land in the log.
    EXPECT_TRUE(form.MemoLog->toPlainText().contains("Un message pour personne"));

    // Opened from the tray during the run, the window shows the panel above the log view,
    // which holds every line of the run and scrolls back to the first.
    form.show();
    // Stopped before the events are processed, since processing them could let the timer fire and
    // start a real export.
    form.TimerExecTransfert->stop();  // the run itself is not this test's
    QCoreApplication::processEvents();
    form.showNormal();
    form.resize(665, 492);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.MemoLog->isVisible());
    EXPECT_FALSE(form.PanelMessage->geometry().intersects(form.MemoLog->geometry()))
        << "the panel covers the log view";
    EXPECT_GT(form.MemoLog->height(), 200);
    // Far more lines than the view can show at once, so a cap on the number of lines kept would
    // lose the first ones and fail the check below.
    for (int i = 0; i < 2000; ++i) LogMessage("ERREUR : Fichier non envoyé par FTP " + QString::number(i), false, 1);
    QCoreApplication::processEvents();
    QScrollBar *bar = form.MemoLog->verticalScrollBar();
    bar->setValue(bar->minimum());
    QCoreApplication::processEvents();
    // Finds the text block at the top left corner of the view. With the bar at its minimum this
    // must be the version line, the first one written.
    EXPECT_TRUE(form.MemoLog->cursorForPosition(QPoint(2, 2)).block().text().startsWith("Version application : "));
  }
  // With "debug" added the window keeps its pages, shows no panel and gives the tray icon no menu,
  // although "repas" is still among the words.
  TFormTELVExport form({"repas", "debug"});
  EXPECT_TRUE(form.CmdDebug);
  EXPECT_FALSE(form.PageControl1->isHidden());
  EXPECT_TRUE(form.PanelMessage->isHidden());
  EXPECT_EQ(form.RxTrayIcon1->contextMenu(), nullptr);
}

} // namespace
