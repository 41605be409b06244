// A run in progress as staff see it: the panel over the tabs says where the run is while the
// log stays visible, "Arrêter" stops it at its next safe point as a stop request does, and
// closing the window meanwhile asks first and never leaves a run going on without a window.
#include "app/FormTELVExportU.h"
#include "app/OwnExportFolder.h"
#include "app/SilentServer.h"
#include "data/DataModuleTELVU.h"
#include "data/ParamsTableU.h"
#include "export/ExportEngine.h"
#include "export/ExportTestSupport.h"
#include "export/RunOutcome.h"
#include "system/StopRequest.h"
#include "transfer/DataModuleFTPU.h"
#include "transfer/TransferTestSupport.h"
#include "ui/HBZDateTimePanels.h"
#include "ui/LastNightLine.h"
#include "ui/RunPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>

namespace {

class RunInProgress : public ::testing::Test {
protected:
  TOwnExportFolder OwnFolder;
  void SetUp() override {
    env.Exec(MealReference);
    ProgramLog = nullptr;  // the window makes its own
    ClearStopRequest();
    // Today's meals of guests in both establishments: a meals-by-time-slot run makes two files.
    env.Exec(TodaysGuestMeals());
  }
  void TearDown() override {
    ClearStopRequest();
    FreeDataModuleTELV();
    TParamsTable::ResetShared();
  }
  // A regional destination that takes the connection and never answers.
  void AddSilentDestination(int port) {
    env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRPASSBORNE, "
                            "NOTACTIF, HBZ) values ('REGION', '127.0.0.1', 'u', 'p', ?, 'depot', 0, 0)",
                            {port});
  }
  void AddDestination(const TUploadServer &ftp, const QString &folder) {
    env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRPASSBORNE, "
                            "NOTACTIF, HBZ) values ('REGION', '127.0.0.1', ?, ?, ?, ?, 0, 0)",
                            {ftp.User, ftp.Password, ftp.Port, folder});
  }
  // Whether an export file of the establishment is in the export folder.
  static bool Made(const TFormTELVExport &form, const char *uai) {
    QDirIterator it(form.ExportDir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
      if (it.next().contains("/PASS_BORNE/") || it.filePath().contains("/REPAS"))
        if (it.fileName().contains(QString("_") + uai + "_")) return true;
    return false;
  }
  static void RemoveFiles(const TFormTELVExport &form) {
    for (const QString &sub : QDir(form.ExportDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
      if (sub != "log") QDir(form.ExportDir + "/" + sub).removeRecursively();
  }
  // Calls `act` once, from the event handling of the run, as soon as `ready` holds.
  static void WhenDuringRun(QObject *owner, std::function<bool()> ready, std::function<void()> act) {
    auto *poll = new QTimer(owner);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, owner, [poll, ready, act] {
      if (!ready()) return;
      poll->stop();
      act();
    });
    poll->start();
  }

  TExportEnvironment env;
};

TEST_F(RunInProgress, ThePanelSaysWhereTheRunIsAndArreterStopsItAtTheNextSafePoint) {
  TSilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  TRecordedMessages messages;
  TFormTELVExport form({});
  AddSilentDestination(silent.Port());  // the window's upload module has made the table's columns
  form.resize(1024, 700);
  form.show();

  QString panelText;
  bool logSeen = false, panelOverTabs = false, stopOffered = false;
  WhenDuringRun(
      &form, [&] { return form.PanelMessage->SendingLine()->isVisible(); },
      [&] {
        panelText = form.PanelMessage->Text();
        logSeen = form.MemoLog->isVisible() && !form.PanelMessage->geometry().intersects(form.MemoLog->geometry()) &&
                  form.MemoLog->toPlainText().contains("CREATION / EXPORTATION");
        panelOverTabs = form.PanelMessage->geometry().contains(form.PageControl1->geometry());
        stopOffered = form.PanelMessage->ButtonStop()->isVisible() && form.PanelMessage->ButtonStop()->isEnabled();
        QTest::mouseClick(form.PanelMessage->ButtonStop(), Qt::LeftButton);
      });
  QTest::mouseClick(form.ButtonExportPassBorne, Qt::LeftButton);

  ASSERT_FALSE(panelText.isEmpty()) << "the upload was never shown";
  const QString day = QDate::currentDate().toString("yyyyMMdd");
  EXPECT_TRUE(panelText.startsWith("Exportation des fichiers en cours ...\n"
                                   "Repas par horaires : établissement 1 sur 2 (0751234A)\n"
                                   "Envoi de REC_PASSBORNE_0751234A_" + day + "_1.csv à 127.0.0.1 (REGION)\n"
                                   "Durée : "))
      << panelText.toStdString();
  EXPECT_TRUE(logSeen) << "the log is hidden during the run";
  EXPECT_TRUE(panelOverTabs) << "the tabs' buttons stay reachable during the run";
  EXPECT_TRUE(stopOffered);

  // Stopped as a stop request stops: the upload ended, the second establishment's file never
  // made, the stop in the log and in the report.
  EXPECT_TRUE(form.PanelMessage->isHidden());
  const QString log = form.MemoLog->toPlainText();
  EXPECT_TRUE(log.contains("Arrêt demandé depuis la fenêtre (\"Arrêter\") : l'exportation s'arrête à sa prochaine "
                           "étape sûre"))
      << log.toStdString();
  EXPECT_TRUE(log.contains("Arrêt demandé : exportation interrompue\nExportation arrêtée avant sa fin"));
  EXPECT_FALSE(log.contains("Exportation terminée"));
  EXPECT_TRUE(Made(form, "0751234A"));
  EXPECT_FALSE(Made(form, "0759999Z"));
  const TRunOutcome &outcome = form.Engine().Outcome;
  EXPECT_EQ(outcome.ExitStatus(), 1);
  ASSERT_EQ(outcome.Files.size(), 1);
  ASSERT_EQ(outcome.Files[0].Destinations.size(), 1);
  EXPECT_TRUE(outcome.Files[0].Destinations[0].Error.contains("Arrêt demandé"))
      << outcome.Files[0].Destinations[0].Error.toStdString();
  EXPECT_EQ(outcome.Failures, QStringList{"telv_file_passborne : arrêt demandé"});

  // The window stays, and the next run is not stopped by the earlier request.
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(StopRequested());
  form.CheckBoxNoSendFTP->setChecked(true);
  QTest::mouseClick(form.ButtonExportPassBorne, Qt::LeftButton);
  EXPECT_TRUE(Made(form, "0759999Z"));
  EXPECT_EQ(form.Engine().Outcome.ExitStatus(), 0);
}

// With the keyboard only: during the run, Tab goes through what can be seen (the log,
// "Arrêter", the log folder's button), never through the controls under the panel, and a
// key typed meanwhile changes no date; afterwards the keyboard is back on the button.
TEST_F(RunInProgress, DuringARunTheKeyboardReachesOnlyWhatCanBeSeen) {
  TSilentServer silent;
  ASSERT_GT(silent.Port(), 0);
  TRecordedMessages messages;
  TFormTELVExport form({});
  AddSilentDestination(silent.Port());
  form.resize(1024, 700);
  form.show();
  QApplication::setActiveWindow(&form);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  const QDate start = form.DatePanel->EditDebut()->date();

  QStringList hidden;  // controls under the panel that took the keyboard
  bool stopReached = false;
  WhenDuringRun(
      &form, [&] { return form.PanelMessage->SendingLine()->isVisible(); },
      [&] {
        QTest::keyClicks(QApplication::focusWidget(), "0101");
        for (int i = 0; i < 12 && !stopReached; ++i) {
          QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
          QWidget *focus = QApplication::focusWidget();
          if (focus && form.PageControl1->isAncestorOf(focus)) hidden << focus->objectName();
          stopReached = focus == form.PanelMessage->ButtonStop();
        }
        if (stopReached) QTest::keyClick(form.PanelMessage->ButtonStop(), Qt::Key_Space);
        else form.PanelMessage->ButtonStop()->click();
      });
  form.ButtonExportPassBorne->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form.ButtonExportPassBorne, Qt::Key_Space);

  EXPECT_TRUE(form.MemoLog->toPlainText().contains("Arrêt demandé depuis la fenêtre"));
  EXPECT_TRUE(hidden.isEmpty()) << hidden.join(", ").toStdString();
  EXPECT_TRUE(stopReached) << "Tab never reached \"Arrêter\"";
  EXPECT_EQ(form.DatePanel->EditDebut()->date(), start);
  EXPECT_TRUE(form.PageControl1->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), form.ButtonExportPassBorne);
}

TEST_F(RunInProgress, ClosingTheWindowDuringARunAsksAndNeverLeavesTheRunWithoutAWindow) {
  REQUIRE_FTP(ftp);
  const struct {
    const char *Name;
    QStringList Words;
    bool Answer;
    bool Asked;
    bool Stops;
    bool ByButton = false;  // "Arrêter" instead of closing
  } cases[] = {
      {"kept open", {}, false, true, false},
      {"stopped then closed", {}, true, true, true},
      // Nobody is asked in an unattended run: the closing is a stop request.
      {"unattended", {"repas"}, true, false, true},
      // Unattended, "Arrêter" is a stop signal: the closing step follows.
      {"unattended, Arrêter", {"repas"}, true, false, true, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    ClearStopRequest();
    const QString folder = UniqueFolder("fermeture");
    TRecordedMessages messages;
    messages.Answers << c.Answer;
    TFormTELVExport form(c.Words);
    env.Connection->Execute("delete from TELV_FTP_CONFIG");
    AddDestination(ftp, folder);
    RemoveFiles(form);
    form.show();
    bool visibleAfterQuestion = false;
    WhenDuringRun(
        &form, [&] { return form.Engine().Running(); },
        [&] {
          if (c.ByButton) QTest::mouseClick(form.PanelMessage->ButtonStop(), Qt::LeftButton);
          else form.close();
          visibleAfterQuestion = form.isVisible();
        });
    if (c.Words.isEmpty()) QTest::mouseClick(form.ButtonExportPassBorne, Qt::LeftButton);
    else ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 60000));

    EXPECT_EQ(messages.Questions.size(), c.Asked ? 1 : 0);
    if (c.Asked) {
      EXPECT_TRUE(messages.Questions.value(0).endsWith("Arrêter l'exportation et fermer la fenêtre ?"));
    }
    // Unattended, a question would have gone to the log.
    EXPECT_FALSE(TTempDir::Read(form.LogFileName).contains(ToCp1252("fermer la fenêtre ?")));
    EXPECT_TRUE(visibleAfterQuestion) << "the window went while its run went on";
    const auto sentSecond = [&] {
      return !QDir(ftp.Root + "/" + folder).entryList({"*_0759999Z_*"}, QDir::Files).isEmpty();
    };
    if (c.Stops) {
      // Closed once the run has stopped, and the rest of the run never done.
      EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 30000));
      EXPECT_FALSE(Made(form, "0759999Z"));
      EXPECT_FALSE(sentSecond());
      EXPECT_TRUE(TTempDir::Read(form.LogFileName).contains(ToCp1252("Arrêt demandé : exportation interrompue")));
      EXPECT_EQ(form.Engine().Outcome.ExitStatus(), 1);
    } else {
      EXPECT_TRUE(form.isVisible());
      EXPECT_TRUE(sentSecond()) << "the run did not go on to its end";
      EXPECT_EQ(form.Engine().Outcome.ExitStatus(), 0);
      // Once the run is over the window closes without a question.
      form.close();
      EXPECT_FALSE(form.isVisible());
      EXPECT_EQ(messages.Questions.size(), 1);
    }
  }
}

TEST_F(RunInProgress, TheNextWindowTellsHowTheLastUnattendedRunWentEvenAfterARunByHand) {
  {
    TRecordedMessages messages;
    TFormTELVExport first({});
    EXPECT_EQ(first.LabelLastNight->text(),
              "Aucune exécution automatique enregistrée : vérifiez que le transfert automatique est programmé");
    EXPECT_EQ(first.LabelLastNight->State(), TLastNightLine::TState::Warning);
  }
  {
    // The night: the region's server is down.
    TFormTELVExport night({"repas"});
    env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, "
                            "REMOTEDIRPASSBORNE, NOTACTIF, HBZ) values ('REGION', '127.0.0.1', 'u', 'p', ?, 'r', 'p', 0, 0)",
                            {ClosedLoopbackPort()});
    night.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !night.isVisible(); }, 60000));
    ASSERT_TRUE(QFileInfo::exists(night.RunReportFileName()));
  }
  {
    // In the day, a good run by hand, sent nowhere: the night's report stays.
    TRecordedMessages messages;
    TFormTELVExport day({});
    const QByteArray night = TTempDir::Read(day.RunReportFileName());
    day.CheckBoxNoSendFTP->setChecked(true);
    QTest::mouseClick(day.ButtonExportPassBorne, Qt::LeftButton);
    ASSERT_EQ(day.Engine().Outcome.ExitStatus(), 0);
    EXPECT_EQ(TTempDir::Read(day.RunReportFileName()), night);
  }
  TRecordedMessages messages;
  TFormTELVExport next({});
  static const QRegularExpression failed(
      "^Dernière exécution automatique : [a-z]+ \\d{1,2} [a-zéû]+ à \\d\\d:\\d\\d — \\d+ fichiers non envoyés "
      "\\(voir Historiques\\)$");
  EXPECT_TRUE(failed.match(next.LabelLastNight->text()).hasMatch()) << next.LabelLastNight->text().toStdString();
  EXPECT_EQ(next.LabelLastNight->State(), TLastNightLine::TState::Failed);
}

} // namespace
