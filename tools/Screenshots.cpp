// Takes pictures of the main window's three tabs, of the last night's line (good and failed),
// of the FTP configuration dialog (as opened, and after "Tester"), of the régime, division and
// scheduler help dialogs, of a run in progress with its "Arrêter" button and of the question
// when the window is closed meanwhile, and of the history after a failed upload with its
// error read under the grid, as a user sees them on a real X
// display (Xvfb in scripts/screenshots.sh), over a copy of a database (its upload table is
// emptied for the last picture). With TELV_FTP_PORT, TELV_FTP_USER and TELV_FTP_PASSWORD
// set, the destinations on 127.0.0.1 are pointed at that FTP server first.
//   telv_screenshots DATABASE OUTPUT_FOLDER
#include "app/FormTELVExportU.h"
#include "db/FbConnection.h"
#include "export/RunOutcome.h"
#include "ui/FormShowMessage.h"
#include "ui/RunPanel.h"
#include "system/UserMessages.h"
#include "ui/FormFTPConfigU.h"
#include "ui/TransfertHistoryGrid.h"
#include "ui/FormTELVRegimesU.h"
#include "ui/SchedulerHelp.h"
#include "ui/TELVDivisionStatut2.h"

#include <QLabel>
#include <QPushButton>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSaveFile>
#include <QScreen>
#include <QTcpServer>
#include <QTimer>
#include <QTabWidget>
#include <QThread>
#include <cstdio>

namespace {
// Lets the window settle (layout, painting) before it is pictured.
void Settle() {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 400) {
    QApplication::processEvents();
    QThread::msleep(20);
  }
}

bool Picture(QWidget &widget, const QString &file) {
  Settle();
  // The window as it paints itself (a screen grab may catch it before a resize is painted).
  const QPixmap shot = widget.grab();
  const bool saved = !shot.isNull() && shot.save(file, "PNG");
  std::printf("%s %s\n", saved ? "written" : "FAILED", qPrintable(file));
  return saved;
}

// The whole screen: a dialog over its window.
bool PictureScreen(const QString &file) {
  Settle();
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
  const bool saved = !shot.isNull() && shot.save(file, "PNG");
  std::printf("%s %s\n", saved ? "written" : "FAILED", qPrintable(file));
  return saved;
}

// A night's report as an unattended run leaves it: every file made, `notSent` of them not
// sent to the region's server.
void WriteNightReport(const QString &path, int notSent) {
  TRunOutcome night;
  night.Begin({"eleves", "repas"});
  night.Start = QDateTime(QDate::currentDate(), QTime(2, 0));
  const char *uais[] = {"0751234A", "0759999Z"};
  int n = 0;
  for (TTELVFileType kind : {telv_file_eleve, telv_file_repas, telv_file_repas_convives, telv_file_repas_res,
                             telv_file_passborne})
    for (const char *uai : uais) {
      TFileOutcome &f = night.AddFile(kind, 1, uai);
      f.Made = true;
      f.Destinations << TDestinationOutcome{"REGION", "ftp.region.example", n++ >= notSent, {}};
    }
  night.End = night.Start.addSecs(94);
  QSaveFile file(path);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(night.ReportJson());
    file.commit();
  }
}
} // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s DATABASE OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[2]);
  QDir().mkpath(out);
  TFbConnection connection;
  connection.SetParam("Database", QString::fromLocal8Bit(argv[1]));
  connection.SetParam("User_Name", "SYSDBA");
  connection.SetParam("SQLDialect", "3");
  SetCurrentConnection(&connection);
  bool ok = true;
  {
    TFormTELVExport window({});
    window.show();
    const char *names[] = {"exportations", "configuration", "historiques"};
    for (int tab = 0; tab < 3; ++tab) {
      window.PageControl1->setCurrentIndex(tab);
      ok = Picture(window, out + "/fenetre-" + names[tab] + ".png") && ok;
    }
    // How the last night went, as the tab says it at start: a good night, then a failed one.
    WriteNightReport(window.RunReportFileName(), 0);
    window.ShowLastNight();
    window.PageControl1->setCurrentIndex(0);
    ok = Picture(window, out + "/derniere-nuit-bonne.png") && ok;
    WriteNightReport(window.RunReportFileName(), 2);
    window.ShowLastNight();
    ok = Picture(window, out + "/derniere-nuit-echec.png") && ok;
    // The next pictures' runs are no night's: the tool leaves no report of its own behind.
    QFile::remove(window.RunReportFileName());
    window.ShowLastNight();
    if (qEnvironmentVariableIsSet("TELV_FTP_PORT"))
      connection.Execute("update TELV_FTP_CONFIG set PORT = ?, \"USER\" = ?, PASS = ? where HOST = '127.0.0.1'",
                         {qEnvironmentVariableIntValue("TELV_FTP_PORT"), qEnvironmentVariable("TELV_FTP_USER"),
                          qEnvironmentVariable("TELV_FTP_PASSWORD")});
    {
      TFormTELVFTPConfig dialog(&window, window.CurrentUAI);
      dialog.show();
      ok = Picture(dialog, out + "/configuration-ftp.png") && ok;
      // The first destination tried: what its folders hold, or why it cannot be reached.
      dialog.ButtonTest->click();
      ok = Picture(dialog, out + "/configuration-ftp-tester.png") && ok;
    }
    {
      TFormTELVRegimes dialog(&window);
      dialog.show();
      ok = Picture(dialog, out + "/regimes-telv.png") && ok;
    }
    {
      TFormTelvDivisionStatut2 dialog(&window);
      dialog.show();
      ok = Picture(dialog, out + "/statut-des-divisions.png") && ok;
    }
    {
      // What "Transfert automatique" shows where no scheduler program is installed.
      TFormSchedulerHelp dialog(&window);
      dialog.show();
      ok = Picture(dialog, out + "/transfert-automatique.png") && ok;
    }
    // A run in progress while the region's server takes the connection and says nothing: the
    // panel over the tabs, the log below it. Then the window is closed meanwhile: the
    // question; kept open, the run is stopped with "Arrêter".
    {
      TShowMessageDialogs dialogs;
      IUserMessages *previous = SetUserMessages(&dialogs);
      QTcpServer silent;
      silent.listen(QHostAddress::LocalHost);
      connection.Execute("delete from TELV_FTP_CONFIG");
      connection.Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRPASSBORNE, "
                         "NOTACTIF, HBZ) values ('REGION', '127.0.0.1', 'telv', 'secret', " +
                         QString::number(silent.serverPort()) + ", 'depot', 0, 0)");
      const QRect before = window.geometry();
      window.resize(window.screen()->availableSize());
      window.move(0, 0);
      window.PageControl1->setCurrentIndex(0);
      auto *poll = new QTimer(&window);
      poll->setInterval(50);
      QObject::connect(poll, &QTimer::timeout, &window, [&] {
        if (!window.PanelMessage->SendingLine()->isVisible()) return;
        poll->stop();
        // A few seconds on the clock, as a silent server gives them.
        QTimer::singleShot(3000, &window, [&] {
        ok = Picture(window, out + "/exportation-en-cours.png") && ok;
        QTimer::singleShot(600, &window, [&] {
          if (QWidget *question = QApplication::activeModalWidget()) {
            ok = PictureScreen(out + "/fermeture-pendant-exportation.png") && ok;
            // "non", the answer offered: the window stays and the run goes on.
            if (auto *valider = question->findChild<QPushButton *>("Valider")) valider->click();
          } else {
            ok = false;
            std::printf("FAILED no question on closing\n");
          }
        });
        window.close();
        window.PanelMessage->ButtonStop()->click();
        });
      });
      poll->start();
      window.ButtonExportPassBorne->click();
      delete poll;
      SetUserMessages(previous);
      window.setGeometry(before);
    }

    // Uploads that fail (this copy of the database has no destination any more): their rows
    // stand out, and the chosen one's whole error reads under the grid at the window's own
    // size.
    connection.Execute("delete from TELV_FTP_CONFIG");
    window.PageControl1->setCurrentIndex(0);
    window.ButtonExportPassBorne->click();
    window.PageControl1->setCurrentIndex(2);
    TTransfertHistoryGrid *grid = window.DBGrid_CDS_TELV_TRANSFERT_FTP;
    for (int row = 0; grid->model() && row < grid->model()->rowCount(); ++row)
      if (grid->RowState(row) == TTransfertHistoryGrid::TRowState::Failed) {
        grid->selectRow(row);
        break;
      }
    ok = Picture(window, out + "/historique-echec.png") && ok;
    window.close();
  }
  SetCurrentConnection(nullptr);
  return ok ? 0 : 1;
}
