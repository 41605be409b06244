// Reading a large table through TFbConnection into rows, then into separated text lines
// written to a file: the path every export file takes, at a size far above a real run.
//   fb_read_bench DATABASE OUTPUT_FILE [ROWS]
// Creates DATABASE with ROWS passages (default 1,000,000) when it does not exist yet.
#include "db/FbConnection.h"
#include "system/CodePage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <cstdio>
#include <sys/resource.h>

namespace {

// The same columns and order as bench/run.sh asks of isql.
const char *const Query =
    "select ID, INDIVIDU, JOUR, HEURE, NOM, MONTANT from BENCH_PASSAGE order by ID";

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

// Processor time of the process (the embedded engine included): less sensitive than the
// wall clock to other work on the machine.
qint64 CpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

QString Text(const QVariant &v, TFieldType type) {
  if (v.isNull()) return QString();
  switch (type) {
  case TFieldType::TimeStamp: return v.toDateTime().toString("dd/MM/yyyy hh:mm:ss");
  case TFieldType::Time: return v.toTime().toString("hh:mm:ss");
  case TFieldType::Numeric:
  case TFieldType::Float: return QString::number(v.toDouble(), 'g', 15).replace('.', ',');
  default: return v.toString();
  }
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: fb_read_bench DATABASE OUTPUT_FILE [ROWS]\n");
    return 2;
  }
  const QString database = args[1];
  const QString output = args[2];
  const int rows = args.size() > 3 ? args[3].toInt() : 1000000;
  try {
    if (!QFileInfo::exists(database)) {
      QElapsedTimer t;
      t.start();
      Generate(database, rows);
      std::printf("generate  %8lld ms  (%d rows)\n", t.elapsed(), rows);
    }
    TFbConnection db;
    db.SetParam("Database", database);
    db.SetParam("User_Name", "SYSDBA");
    db.Open();

    QElapsedTimer t;
    t.start();
    qint64 cpu = CpuMs();
    TFbResult result = db.Execute(Query);
    const qint64 fetchMs = t.restart();
    const qint64 fetchCpu = CpuMs() - cpu;
    cpu = CpuMs();

    QByteArray bytes;
    bytes.reserve(result.Rows.size() * 64);
    QStringList fields;
    for (const TFbRow &row : result.Rows) {
      fields.clear();
      for (int i = 0; i < row.size(); ++i) fields << Text(row[i], result.Columns[i].Type);
      bytes += ToCp1252(fields.join('|'));
      bytes += "\r\n";
    }
    const qint64 formatMs = t.restart();
    const qint64 formatCpu = CpuMs() - cpu;
    cpu = CpuMs();

    QSaveFile file(output);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
      return 1;
    }
    const qint64 writeMs = t.elapsed();
    const qint64 writeCpu = CpuMs() - cpu;
    std::printf("            wall ms    cpu ms\n");
    std::printf("fetch     %9lld %9lld  (%lld rows into memory)\n", fetchMs, fetchCpu, qint64(result.Rows.size()));
    std::printf("format    %9lld %9lld  (separated lines, Windows-1252)\n", formatMs, formatCpu);
    std::printf("write     %9lld %9lld  (%lld bytes)\n", writeMs, writeCpu, qint64(bytes.size()));
    std::printf("total     %9lld %9lld\n", fetchMs + formatMs + writeMs, fetchCpu + formatCpu + writeCpu);
  } catch (const EDatabaseError &e) {
    std::fprintf(stderr, "%s\n", e.Message().toLocal8Bit().constData());
    return 1;
  }
  return 0;
}
