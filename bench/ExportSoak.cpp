// Many export runs in one process, through the main window's buttons (offscreen), to show
// whether memory and open file handles stay flat from run to run:
//   export_soak DATABASE WORK_DIR [RUNS]
// DATABASE is copied into WORK_DIR first (the runs add records and history rows). Each run
// clicks "all meal files" and the pupils button, nothing sent; after each run the resident
// size and the number of open file descriptors are read from /proc, and how far the oldest
// active transaction lags behind the next one (a transaction left open would hold every
// older record version of the database). The program folder of
// the window is this program's, so its files and log land in <folder of this program>/TELV.
#include "app/FormTELVExportU.h"
#include "app/LoggedMessages.h"
#include "db/FbConnection.h"
#include "ui/HBZDateTimePanels.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

long ResidentKb() {
  QFile statm("/proc/self/statm");
  if (!statm.open(QIODevice::ReadOnly)) return -1;
  const QList<QByteArray> fields = statm.readAll().split(' ');
  return fields.size() > 1 ? fields[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

int OpenDescriptors() { return QDir("/proc/self/fd").entryList(QDir::Files | QDir::System).size(); }

// How far the oldest transaction still active lags behind the next one: a transaction left
// open from run to run would keep every older record version (and the lag would grow).
QString TransactionLag(TFbConnection &connection) {
  const TFbResult r = connection.Execute(
      "select mon$next_transaction - mon$oldest_active, mon$next_transaction - mon$oldest_transaction "
      "from mon$database");
  if (r.Rows.isEmpty()) return QStringLiteral("?");
  return QString("next - oldest active %1, next - oldest interesting %2")
      .arg(r.Rows[0][0].toLongLong())
      .arg(r.Rows[0][1].toLongLong());
}

} // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: export_soak DATABASE WORK_DIR [RUNS]\n");
    return 2;
  }
  const QString workDir = QFileInfo(args[2]).absoluteFilePath();
  const int runs = args.size() > 3 ? args[3].toInt() : 50;
  QDir().mkpath(workDir);
  // The user's own settings store is left alone.
  QTemporaryDir registry;
  qputenv("TELV_REGISTRY_DIR", QFile::encodeName(registry.path()));
  const QString database = workDir + "/soak.fdb";
  QFile::remove(database);
  if (!QFile::copy(args[1], database)) {
    std::fprintf(stderr, "cannot copy %s\n", qPrintable(args[1]));
    return 1;
  }
  QFile::setPermissions(database, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

  TLoggedMessages messages;  // no dialog waits for an answer
  TFbConnection connection;
  connection.SetParam("Database", database);
  connection.SetParam("User_Name", "SYSDBA");
  connection.SetParam("Password", "masterkey");
  connection.SetParam("SQLDialect", "3");
  SetCurrentConnection(&connection);
  int status = 0;
  {
    TFormTELVExport window({});
    window.CheckBoxNoSendFTP->setChecked(true);
    window.CheckBoxExportAll->setChecked(true);
    window.DatePanel->EditDebut()->setDate(QDate(2024, 9, 1));
    window.DatePanel->EditFin()->setDate(QDate(2024, 9, 30));
    window.show();
    std::printf("%5s %12s %8s %10s\n", "run", "resident KB", "fds", "seconds");
    long firstKb = 0;
    long settledKb = 0;
    int firstFds = 0;
    int settledFds = 0;
    QElapsedTimer clock;
    for (int run = 1; run <= runs; ++run) {
      clock.restart();
      window.ButtonExportFilesrepas->click();
      window.ButtonExporterEleves->click();
      QApplication::processEvents();
      const long kb = ResidentKb();
      const int fds = OpenDescriptors();
      if (run == 1) {
        firstKb = kb;
        firstFds = fds;
      }
      // Caches and pools are filled by the first runs; growth is read from the fifth on.
      if (run == std::min(5, runs)) {
        settledKb = kb;
        settledFds = fds;
      }
      if (run <= 5 || run % 5 == 0 || run == runs)
        std::printf("%5d %12ld %8d %10.2f  %s\n", run, kb, fds, clock.nsecsElapsed() / 1e9,
                    qPrintable(TransactionLag(connection)));
      std::fflush(stdout);
      if (run == runs)
        std::printf("after run 1: %ld KB, %d fds; from run %d to run %d: %+ld KB (%+.1f KB per run), %+d fds\n",
                    firstKb, firstFds, std::min(5, runs), runs, kb - settledKb,
                    runs > 5 ? double(kb - settledKb) / (runs - 5) : 0.0, fds - settledFds);
    }
    const QString log = window.LogFileName;
    std::printf("files and log: %s\n", qPrintable(QFileInfo(log).absolutePath() + "/.."));
    window.close();
  }
  SetCurrentConnection(nullptr);
  connection.Close();
  QFile::remove(database);
  return status;
}
