// Reading a large table the way a file of rows is made: a SELECT opened in the client
// dataset, its rows turned into separated lines by DataSetToFile and written as they come to
// a Windows-1252 file with CR LF. bench/run.sh times it next to isql-fb printing the same rows.
//   fb_read_bench generate DATABASE [ROWS]   makes DATABASE with ROWS passages (1,000,000)
//   fb_read_bench read DATABASE OUTPUT_FILE [USER PASSWORD]
//     (TELV_BENCH_READ_LINES=held: every line held by DataSetToLines, then written whole)
// DATABASE is a file path (embedded engine) or host/port:path (a server).
#include "db/DataSetUtils.h"
#include "db/HBZClientDataSet.h"
#include "system/TextFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The same columns and order as bench/run.sh asks of isql-fb.
const char *const Query = "select ID, INDIVIDU, JOUR, HEURE, NOM, MONTANT from BENCH_PASSAGE order by ID";

void Generate(const QString &path, int rows) {
  CreateFbDatabase(path);
  TFbConnection db;
  db.SetParam("Database", path);
  db.SetParam("User_Name", "SYSDBA");
  db.Execute("create table BENCH_PASSAGE (ID integer not null primary key, INDIVIDU integer, "
             "JOUR timestamp, HEURE time, NOM varchar(40), MONTANT numeric(9,2))");
  // Rows are made inside the engine: the figure of interest is the reading.
  db.Execute(QString("execute block as declare i integer = 0; begin "
                     "while (i < %1) do begin "
                     "insert into BENCH_PASSAGE values (:i, mod(:i, 5000), "
                     "dateadd(mod(:i, 300) day to timestamp '2024-09-02 11:30:00'), "
                     "dateadd(mod(:i, 18000) second to time '10:00:00'), "
                     "'Élève ' || :i || ' Müller-Œuvre', mod(:i, 100000) / 100.0); "
                     "i = i + 1; end end")
                 .arg(rows));
}

struct TClock {
  QElapsedTimer Wall;
  qint64 Cpu = 0;
  TClock() { Restart(); }
  static qint64 CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
  }
  void Restart() {
    Wall.start();
    Cpu = CpuMs();
  }
  // Resident size now, in MB (what the phase's result keeps).
  static long ResidentMb() {
    FILE *statm = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (statm) {
      if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
  }
  // Prints one phase on standard error (standard output is for the figures run.sh reads).
  void Phase(const char *name, const QString &what) {
    std::fprintf(stderr, "  %-8s wall %6lld ms  cpu %6lld ms  resident %5ld MB  %s\n", name, Wall.elapsed(),
                 CpuMs() - Cpu, ResidentMb(), qPrintable(what));
    Restart();
  }
};

int Read(const QString &database, const QString &output, const QString &user, const QString &password) {
  TFbConnection db;
  db.SetParam("Database", database);
  db.SetParam("User_Name", user);
  db.SetParam("Password", password);
  db.Open();
  THBZClientDataSet dataSet(nullptr, &db);
  TClock clock;
  dataSet.OpenSQL(Query);
  clock.Phase("open", QString::number(dataSet.RecordCount()) + " rows in the client dataset");
  if (qgetenv("TELV_BENCH_READ_LINES") == "held") {
    // For comparison: every line held, then the file written whole.
    std::optional<QStringList> lines = DataSetToLines(dataSet, QLatin1Char('|'), 0, 0, false);
    if (!lines) {
      std::fprintf(stderr, "no lines\n");
      return 1;
    }
    clock.Phase("lines", QString::number(lines->size()) + " lines");
    dataSet.Close();
    clock.Phase("close", "rows released");
    SaveLinesToFile(*lines, output);
    clock.Phase("write", output);
  } else {
    // The lines go to the file as they are made, as a caller that only writes them does.
    DataSetToFile(dataSet, QLatin1Char('|'), 0, 0, false, output);
    clock.Phase("file", output);
    dataSet.Close();
    clock.Phase("close", "rows released");
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::fprintf(stderr, "  peak resident %ld kB\n", u.ru_maxrss);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  try {
    if (args.size() >= 3 && args[1] == "generate") {
      QElapsedTimer t;
      t.start();
      const int rows = args.size() > 3 ? args[3].toInt() : 1000000;
      Generate(args[2], rows);
      std::fprintf(stderr, "generated %d rows in %lld ms\n", rows, t.elapsed());
      return 0;
    }
    if (args.size() >= 4 && args[1] == "read")
      return Read(args[2], args[3], args.value(4, "SYSDBA"), args.value(5));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::fprintf(stderr, "usage: fb_read_bench generate DATABASE [ROWS]\n"
                       "       fb_read_bench read DATABASE OUTPUT_FILE [USER PASSWORD]\n");
  return 2;
}
