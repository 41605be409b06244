// Takes pictures of the main window's three tabs, of the FTP configuration dialog (as opened,
// and after "Tester"), of the régime, division and scheduler help dialogs, and of the history
// after a failed upload with its error read under the grid, as a user sees them on a real X
// display (Xvfb in scripts/screenshots.sh), over a copy of a database (its upload table is
// emptied for the last picture). With TELV_FTP_PORT, TELV_FTP_USER and TELV_FTP_PASSWORD
// set, the destinations on 127.0.0.1 are pointed at that FTP server first.
//   telv_screenshots DATABASE OUTPUT_FOLDER
#include "app/FormTELVExportU.h"
#include "db/FbConnection.h"
#include "ui/FormFTPConfigU.h"
#include "ui/TransfertHistoryGrid.h"
#include "ui/FormTELVRegimesU.h"
#include "ui/SchedulerHelp.h"
#include "ui/TELVDivisionStatut2.h"

#include <QPushButton>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScreen>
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
