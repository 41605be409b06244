// The main window as staff use it, on the offscreen platform over a real embedded database:
// every control of the three tabs seen whole at the design size and at 1024 x 768, Enter
// typed in a field starting nothing, the history's chosen row being the one sent again,
// the log sending and the closing timer held off while a run sends, the program's icon, and
// the folder buttons saying why a folder could not be opened.
#include "app/FormTELVExportU.h"
#include "data/DataModuleTELVU.h"
#include "data/ParamsTableU.h"
#include "db/HBZClientDataSet.h"
#include "export/ExportEngine.h"
#include "app/OwnExportFolder.h"
#include "export/ExportTestSupport.h"
#include "transfer/TransferTestSupport.h"
#include "ui/FormTELVRegimesU.h"
#include "ui/HBZCheckBox.h"
#include "ui/HBZDateTimePanels.h"
#include "ui/TransfertHistoryGrid.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOption>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QtTest/QTest>

namespace {

class WindowUse : public ::testing::Test {
protected:
  TOwnExportFolder OwnFolder;
  void SetUp() override {
    env.Exec(MealReference);
    ProgramLog = nullptr;  // the window makes its own
  }
  void TearDown() override {
    FreeDataModuleTELV();
    TParamsTable::ResetShared();
  }
  // Today's meals of guests in both establishments: a meals-by-time-slot run makes two files.
  void TodaysMeals() { env.Exec(TodaysGuestMeals()); }
  void AddDestination(const TUploadServer &ftp, const QString &folder, int hbz) {
    env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, "
                            "REMOTEDIRPASSBORNE, NOTACTIF, HBZ) values ('REGION', '127.0.0.1', ?, ?, ?, ?, ?, 0, ?)",
                            {ftp.User, ftp.Password, ftp.Port, folder + "/REPAS", folder, hbz});
  }

  TExportEnvironment env;
};

// ---------------------------------------------------------------- every control seen whole

// The text a control shows and the width it has for it; an empty text for controls without
// a caption of their own.
struct TCaption {
  QString Text;
  int Room = 0;
};

TCaption CaptionOf(QWidget *w) {
  if (auto *box = qobject_cast<QCheckBox *>(w)) {
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    return {box->text(), box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).width()};
  }
  if (auto *button = qobject_cast<QPushButton *>(w)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    return {button->text(), button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width()};
  }
  if (auto *label = qobject_cast<QLabel *>(w)) return {label->text(), label->contentsRect().width()};
  if (auto *group = qobject_cast<QGroupBox *>(w)) return {group->title(), group->contentsRect().width()};
  if (auto *date = qobject_cast<QDateEdit *>(w)) {
    auto *edit = date->findChild<QLineEdit *>();
    QStyleOptionFrame option;
    option.initFrom(edit);
    // The line edit keeps two pixels each side of its text.
    return {date->text(), edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit).width() - 4};
  }
  return {};
}

void ExpectSeenWhole(QWidget *tab, QWidget *control) {
  SCOPED_TRACE(control->objectName().isEmpty() ? CaptionOf(control).Text.toStdString()
                                               : control->objectName().toStdString());
  EXPECT_TRUE(control->isVisible());
  const QRect inTab(control->mapTo(tab, QPoint(0, 0)), control->size());
  EXPECT_FALSE(inTab.isEmpty()) << inTab.width() << "x" << inTab.height();
  EXPECT_TRUE(tab->rect().contains(inTab)) << "at " << inTab.x() << "," << inTab.y() << " " << inTab.width() << "x"
                                           << inTab.height() << " in a tab of " << tab->width() << "x" << tab->height();
  const TCaption caption = CaptionOf(control);
  if (!caption.Text.isEmpty()) {
    EXPECT_LE(control->fontMetrics().horizontalAdvance(caption.Text), caption.Room) << caption.Text.toStdString();
  }
}

TEST_F(WindowUse, EveryControlOfEveryTabIsSeenWholeAtTheDesignSizeAndAt1024x768) {
  TRecordedMessages messages;
  TFormTELVExport form({});
  // What the settings show only in some states: "Configuration FTP" in debug mode, the file
  // boxes when not everything is exported, the blue labels with their options.
  form.ButtonConfigFTP->show();
  form.CheckBoxExportAll->setChecked(false);
  form.CheckBoxNoSendFTP->setChecked(true);
  form.show();
  const QList<QWidget *> exportations = {
      form.ButtonExportFilesrepas, form.DatePanel, form.DatePanel->LabelDu(), form.DatePanel->EditDebut(),
      form.DatePanel->LabelAu(), form.DatePanel->EditFin(), form.ButtonExportRepas, form.ButtonExportRepasConvives,
      form.ButtonExportRepasRes, form.ButtonExportPassBorne, form.ButtonExporterEleves, form.CheckBoxAnneeSuivante,
      form.ButtonTest, form.Panel1, form.ButtonRegimeTelv, form.ButtonDivisionStatut, form.ButtonOpenDir,
      form.LabelnoFTP};
  const QList<QWidget *> configuration = {
      form.ButtonSheduler, form.ButtonConfigFTP, form.CheckBoxNoSendFTP, form.CheckBoxMethodeORT,
      form.CheckBoxMethodeRegimeIndividu, form.CheckBox2019, form.ButtonSendLog, form.CheckBoxShowlog,
      form.GroupBox1, form.CheckBoxExportAll, form.GroupBoxFileToExport, form.CheckBoxEleves,
      form.CheckBoxRepasElevesQF, form.CheckBoxResasElevesQF, form.CheckBoxrRepasConv, form.CheckBoxPassBorne};
  const QList<QWidget *> historiques = {form.DBGrid_CDS_TELV_TRANSFERT_FTP, form.ButtonResend};

  QList<int> gridHeights;
  for (const QSize size : {QSize(665, 492), QSize(1024, 768)}) {
    SCOPED_TRACE(size.width());
    form.resize(size);
    // The two counting methods exclude each other: each label is seen with its own box.
    for (QCheckBox *method : {form.CheckBoxMethodeORT, form.CheckBoxMethodeRegimeIndividu}) {
      SCOPED_TRACE(method->objectName().toStdString());
      method->setChecked(true);
      QWidget *label = method == form.CheckBoxMethodeORT ? static_cast<QWidget *>(form.labelMethodeORT)
                                                         : form.LabelMethodeRegimeIndividu;
      const QList<QWidget *> tabs[] = {exportations + QList<QWidget *>{label}, configuration, historiques};
      for (int tab = 0; tab < 3; ++tab) {
        form.PageControl1->setCurrentIndex(tab);
        QApplication::processEvents();
        EXPECT_EQ(form.size(), size) << "the window does not take the size given";
        for (QWidget *control : tabs[tab]) ExpectSeenWhole(form.PageControl1->widget(tab), control);
      }
    }
    gridHeights << form.DBGrid_CDS_TELV_TRANSFERT_FTP->height();
  }
  // The design size keeps the tabs' design height; a taller window gives the history more.
  EXPECT_EQ(form.PageControl1->height(), 254 + (768 - 492) / 2);
  EXPECT_GT(gridHeights[1], gridHeights[0] + 100);
}

// ---------------------------------------------------------------- Enter

TEST_F(WindowUse, EnterTypedInAFieldStartsNothingAndAFocusedButtonStillAnswers) {
  TodaysMeals();
  TRecordedMessages messages;
  TFormTELVExport form({});
  form.CheckBoxNoSendFTP->setChecked(true);
  form.show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  // A dialog opened by a stray Enter would wait for an answer: close it and count it.
  int dialogsOpened = 0;
  QTimer closer;
  QObject::connect(&closer, &QTimer::timeout, [&] {
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != &form) {
      ++dialogsOpened;
      modal->close();
    }
  });
  closer.start(50);

  const auto ticks = [&] {
    QStringList states;
    for (QCheckBox *box : form.findChildren<QCheckBox *>())
      states << box->objectName() + (box->isChecked() ? "=1" : "=0");
    states.sort();
    return states;
  };
  // The order counters, and whatever else a run would change in the settings row.
  const auto counters = [&] {
    QStringList values;
    for (const QVariant &value : env.Connection->Execute("select * from PARAMETRES_GENERAUX").Rows.at(0))
      values << value.toString();
    return values;
  };
  const QStringList ticksBefore = ticks();
  const QStringList countersBefore = counters();
  const QDate start = form.DatePanel->EditDebut()->date();

  const struct {
    int Tab;
    QWidget *Control;
  } fields[] = {
      {0, form.DatePanel->EditDebut()}, {0, form.DatePanel->EditFin()},   {1, form.CheckBoxNoSendFTP},
      {1, form.CheckBoxMethodeORT},     {1, form.CheckBox2019},          {1, form.CheckBoxShowlog},
      {1, form.CheckBoxExportAll},      {2, form.DBGrid_CDS_TELV_TRANSFERT_FTP},
  };
  const struct {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
  } keys[] = {{Qt::Key_Return, Qt::NoModifier}, {Qt::Key_Enter, Qt::KeypadModifier}};
  for (const auto &field : fields) {
    for (const auto &key : keys) {
      SCOPED_TRACE(field.Control->objectName().toStdString() + (key.Key == Qt::Key_Return ? " Return" : " Enter"));
      form.PageControl1->setCurrentIndex(field.Tab);
      field.Control->setFocus(Qt::TabFocusReason);
      QWidget *focused = QApplication::focusWidget();
      ASSERT_TRUE(focused == field.Control || field.Control->isAncestorOf(focused));
      QTest::keyClick(focused, key.Key, key.Modifiers);
      QApplication::processEvents();
      EXPECT_EQ(counters(), countersBefore);
      EXPECT_EQ(ticks(), ticksBefore);
      EXPECT_FALSE(form.MemoLog->toPlainText().contains("Exportation terminée"));
    }
  }
  EXPECT_EQ(dialogsOpened, 0);
  EXPECT_EQ(form.DatePanel->EditDebut()->date(), start);

  // The button that has the focus answers Enter, then Space.
  form.PageControl1->setCurrentIndex(0);
  const QString stem = form.ExportDir + "/PASS_BORNE/REC_PASSBORNE_0751234A_" + QDate::currentDate().toString("yyyyMMdd");
  form.ButtonExportPassBorne->setFocus(Qt::TabFocusReason);
  QTest::keyClick(form.ButtonExportPassBorne, Qt::Key_Return);
  EXPECT_TRUE(QFileInfo::exists(stem + "_1.csv"));
  QTest::keyClick(form.ButtonExportPassBorne, Qt::Key_Space);
  EXPECT_TRUE(QFileInfo::exists(stem + "_2.csv"));
  EXPECT_EQ(dialogsOpened, 0);
}

// ---------------------------------------------------------------- resend

// The grid row showing a file name.
int GridRowOf(TTransfertHistoryGrid *grid, const QString &fileName) {
  const QAbstractItemModel *model = grid->model();
  for (int column = 0; column < model->columnCount(); ++column) {
    if (model->headerData(column, Qt::Horizontal).toString() != "FILENAME") continue;
    for (int row = 0; row < model->rowCount(); ++row)
      if (model->index(row, column).data().toString() == fileName) return row;
  }
  return -1;
}

void ClickRow(TTransfertHistoryGrid *grid, int row) {
  const QRect cell = grid->visualRect(grid->model()->index(row, grid->horizontalHeader()->logicalIndex(0)));
  ASSERT_TRUE(cell.isValid()) << "row " << row << " is not shown";
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
}

TEST_F(WindowUse, TheRowClickedIsTheFileSentAgainAndASuccessResolvesItsFailures) {
  REQUIRE_FTP(ftp);
  TodaysMeals();
  TRecordedMessages messages;
  TFormTELVExport form({});
  form.resize(1024, 768);
  form.show();
  QTest::mouseClick(form.ButtonExportPassBorne, Qt::LeftButton);  // no destination yet: both files fail
  form.PageControl1->setCurrentIndex(2);
  TTransfertHistoryGrid *grid = form.DBGrid_CDS_TELV_TRANSFERT_FTP;
  const QString day = QDate::currentDate().toString("yyyyMMdd");
  const QString ampere = "REC_PASSBORNE_0751234A_" + day + "_1.csv";
  const QString zola = "REC_PASSBORNE_0759999Z_" + day + "_1.csv";
  ASSERT_EQ(grid->model()->rowCount(), 2);
  ASSERT_GE(GridRowOf(grid, ampere), 0);
  ASSERT_GE(GridRowOf(grid, zola), 0);
  // The file names read whole: the establishments' codes tell the rows apart.
  for (int column = 0; column < grid->model()->columnCount(); ++column) {
    if (grid->model()->headerData(column, Qt::Horizontal).toString() == "FILENAME") {
      EXPECT_GE(grid->horizontalHeader()->sectionSize(column), grid->fontMetrics().horizontalAdvance(ampere) + 6);
    }
  }
  // Both failures stand out.
  for (const QString &name : {ampere, zola}) {
    const QModelIndex cell = grid->model()->index(GridRowOf(grid, name), 0);
    EXPECT_TRUE(cell.data(Qt::FontRole).value<QFont>().bold()) << name.toStdString();
    EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(170, 0, 0));
  }

  const QString folder = UniqueFolder("choisi");
  AddDestination(ftp, folder, 0);
  // Whichever row the dataset stood on, the one clicked is sent: each establishment in turn.
  for (const QString &name : {zola, ampere}) {
    SCOPED_TRACE(name.toStdString());
    ClickRow(grid, GridRowOf(grid, name));
    EXPECT_EQ(form.CDS_TELV_TRANSFERT_FTP->FieldByName("filename").AsString(), name);
    ASSERT_TRUE(form.ButtonResend->isEnabled());
    QTest::mouseClick(form.ButtonResend, Qt::LeftButton);
    EXPECT_FALSE(TTempDir::Read(ftp.Root + "/" + folder + "/" + name).isEmpty());
  }
  // Each file reached the server once, and only after its own row was chosen.
  EXPECT_EQ(QDir(ftp.Root + "/" + folder).entryList(QDir::Files), QStringList({ampere, zola}));

  // Four rows: the two failures, now shown resolved, and the two successes.
  ASSERT_EQ(grid->model()->rowCount(), 4);
  int resolved = 0;
  for (int row = 0; row < 4; ++row) {
    const QModelIndex cell = grid->model()->index(row, 0);
    if (grid->RowState(row) != TTransfertHistoryGrid::TRowState::Resolved) continue;
    ++resolved;
    EXPECT_FALSE(cell.data(Qt::FontRole).value<QFont>().bold());
    // When, and where to: the destination that had missed it; then the old error.
    const QString tip = cell.data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.startsWith("<qt><b>Fichier renvoyé avec succès le " + QDate::currentDate().toString("dd/MM/yyyy") +
                               " à "))
        << tip.toStdString();
    EXPECT_TRUE(tip.contains(" vers 127.0.0.1 - Etab : REGION</b><br>ERREUR : ")) << tip.toStdString();
    ClickRow(grid, row);
    EXPECT_FALSE(form.ButtonResend->isEnabled()) << "a failure made good is not offered again";
  }
  EXPECT_EQ(resolved, 2);
}

TEST_F(WindowUse, AFailedFileOfAnotherFileNameStaysFailingAfterAnotherIsSent) {
  REQUIRE_FTP(ftp);
  TodaysMeals();
  TRecordedMessages messages;
  TFormTELVExport form({});
  form.show();
  QTest::mouseClick(form.ButtonExportPassBorne, Qt::LeftButton);
  form.PageControl1->setCurrentIndex(2);
  TTransfertHistoryGrid *grid = form.DBGrid_CDS_TELV_TRANSFERT_FTP;
  const QString day = QDate::currentDate().toString("yyyyMMdd");
  const QString ampere = "REC_PASSBORNE_0751234A_" + day + "_1.csv";
  const QString zola = "REC_PASSBORNE_0759999Z_" + day + "_1.csv";
  AddDestination(ftp, UniqueFolder("un"), 0);
  ClickRow(grid, GridRowOf(grid, ampere));
  QTest::mouseClick(form.ButtonResend, Qt::LeftButton);
  ClickRow(grid, GridRowOf(grid, zola));
  EXPECT_EQ(grid->CurrentRowState(), TTransfertHistoryGrid::TRowState::Failed);
  EXPECT_TRUE(form.ButtonResend->isEnabled());
}

// ---------------------------------------------------------------- during a run

TEST_F(WindowUse, LogSendingAndClosingWaitForTheRunInProgress) {
  REQUIRE_FTP(ftp);
  TodaysMeals();
  TRecordedMessages messages;
  TFormTELVExport form({});
  form.show();
  const QString folder = UniqueFolder("pendant");
  AddDestination(ftp, folder, 1);  // the maker's: "Envoyer le log" sends there

  bool sawRun = false, buttonOffered = true, closedDuringRun = true;
  // Fires while the run shows its progress, between two establishments' uploads.
  QTimer::singleShot(0, &form, [&] {
    sawRun = form.Engine().Running();
    buttonOffered = form.ButtonSendLog->isEnabled();
    form.ButtonSendLogClick();
    form.TimerCloseTimer();
    closedDuringRun = !form.isVisible();
  });
  QTest::mouseClick(form.ButtonExportPassBorne, Qt::LeftButton);
  ASSERT_TRUE(sawRun) << "the timer did not fire during the run";
  EXPECT_FALSE(buttonOffered);
  EXPECT_FALSE(closedDuringRun);
  EXPECT_TRUE(TTempDir::Read(form.LogFileName)
                  .contains(ToCp1252("Envoi du log impossible pendant une exportation : réessayez une fois "
                                     "l'exportation terminée")));
  // Both establishments' files reached the destination whole, and no log went meanwhile.
  const QString day = QDate::currentDate().toString("yyyyMMdd");
  for (const char *uai : {"0751234A", "0759999Z"}) {
    const QString name = QString("REC_PASSBORNE_") + uai + "_" + day + "_1.csv";
    EXPECT_EQ(TTempDir::Read(ftp.Root + "/" + folder + "/" + name), TTempDir::Read(form.ExportDir + "/PASS_BORNE/" + name))
        << uai;
  }
  EXPECT_EQ(QDir(ftp.Root + "/" + folder).entryList(QDir::Files).size(), 2);
  EXPECT_FALSE(QDir(ftp.Root + "/" + folder + "/LOG").exists());
  EXPECT_TRUE(form.ButtonSendLog->isEnabled());
  // The closing asked for during the run happens once it is over.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !form.isVisible(); }, 5000));
}

// ---------------------------------------------------------------- icon and folders

TEST_F(WindowUse, TheProgramIconIsOnTheWindowTheTrayAndTheDialogs) {
  TRecordedMessages messages;
  TFormTELVExport form({});
  EXPECT_FALSE(form.windowIcon().pixmap(32, 32).isNull());
  EXPECT_FALSE(form.RxTrayIcon1->icon().pixmap(16, 16).isNull());
  EXPECT_EQ(QApplication::windowIcon().cacheKey(), form.windowIcon().cacheKey()) << "message boxes take it";
  TFormTELVRegimes regimes(&form);
  EXPECT_FALSE(regimes.windowIcon().pixmap(32, 32).isNull());
}

TEST_F(WindowUse, AFolderThatCannotBeOpenedIsLoggedWithTheReason) {
  TRecordedMessages messages;
  TFormTELVExport form({});
  TTempDir bin;
  const QByteArray path = qgetenv("PATH");
  // Desktops where xdg-open runs but nothing opens folders: what it and the programs it
  // tried wrote stays out of the log, which says which folder and why in French.
  const struct {
    const char *Script;
    QString Why;
  } cases[] = {
      {"echo \"no method available for opening '$1'\" >&2\nexit 3",
       "aucun gestionnaire de fichiers n'est installé sur ce poste (xdg-open, code 3)"},
      {"echo \"/usr/bin/xdg-open: 882: lynx: not found\" >&2\nexit 4",
       "le gestionnaire de fichiers n'a pas pu l'ouvrir (xdg-open, code 4)"},
      {"echo oops\nexit 1", "le bureau a refusé de l'ouvrir (xdg-open, code 1)"},
      {"kill -9 $$", "xdg-open s'est arrêté avant de l'ouvrir"},
  };
  const QString opener = bin.File("xdg-open");
  qputenv("PATH", QFile::encodeName(bin.Path()));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Script);
    form.MemoLog->clear();
    bin.Write("xdg-open", QByteArray("#!/bin/sh\n") + c.Script + "\n");
    QFile::setPermissions(opener, QFile::permissions(opener) | QFileDevice::ExeOwner);
    form.ButtonOpenDir->click();
    const QString failed = "Impossible d'ouvrir le dossier " + form.ExportDir + " : " + c.Why;
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.MemoLog->toPlainText().contains(failed); }, 10000))
        << form.MemoLog->toPlainText().toStdString();
    for (const char *raw : {"lynx", "no method", "oops"}) EXPECT_FALSE(form.MemoLog->toPlainText().contains(raw)) << raw;
  }

  // No xdg-open at all, and a folder that is not there.
  QFile::remove(opener);
  form.ButtonOpenDir->click();
  EXPECT_TRUE(form.MemoLog->toPlainText().contains(
      "Impossible d'ouvrir le dossier " + form.ExportDir +
      " : aucun programme xdg-open n'est installé pour ouvrir un gestionnaire de fichiers"));
  qputenv("PATH", path);
  form.LogFolderShown = env.Dir.File("absent/log");
  form.Button1->click();
  EXPECT_TRUE(form.MemoLog->toPlainText().contains("Impossible d'ouvrir le dossier " + env.Dir.File("absent/log") +
                                                   " : le dossier n'existe pas"));
}

} // namespace
