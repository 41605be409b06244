// The export runs on a large catering database, each next to isql running the statements the
// run is built on, on the same database:
//   export_bench DATABASE WORK_DIR [FIGURES]
// FIGURES is a comma-separated list of eleves, repas, convives, res, borne, meals (default:
// all; meals is the unattended "repas" run, the four meal kinds one after the other). Each meal
// figure adds a line "<figure>/grp": isql-fb's grouped read of the range's passages (by
// establishment and day) on the same copy, and the program's run against it.
// DATABASE is never written: every figure works on a fresh copy of it in WORK_DIR (the pupils
// run adds records, the reservations run its work table). For each figure the whole run goes
// through TExportEngine (files written, nothing sent) and is timed; the connection is then
// closed, and isql-fb runs a script of the same statements for every establishment, output to
// /dev/null: the reference statements the meal files are defined by, then (line "<figure>+own")
// the statements the builders run in their place. The embedded engine lets one process at a time open a file: the two sides never
// overlap.
// Environment:
//   TELV_BENCH_REPEAT=N          each figure N times (fresh copy each), medians printed
//   TELV_BENCH_REFERENCE_REPEAT=M  the reference statements in the first M of those runs only
//                                (default N; 0: never): at full size they take many times the
//                                program's run, and their median is over the runs that had them
//   TELV_BENCH_SERVER=host/port  through a Firebird server instead of the embedded engine; the
//   TELV_BENCH_SERVER_DIR=DIR    copies go to DIR, a folder the server reads and writes
//   TELV_BENCH_USER, TELV_BENCH_PASSWORD   the account (SYSDBA / masterkey)
//   TELV_BENCH_SERVER_PID=PID    the server's process: its processor time during each side is
//                                added to that side's (over a server the engine works there)
// The last line gives the peak resident size of this process (run one figure per process to
// read it per run) next to isql's largest and the largest file written.
#include "data/DataModuleTELVU.h"
#include "data/ParamsTableU.h"
#include "data/QuotientFamilialTELV.h"
#include "db/FbConnection.h"
#include "export/ExportEngine.h"
#include "export/MealStatements.h"
#include "export/TelvFileTypes.h"
#include "log/Log.h"
#include "system/CodePage.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QCryptographicHash>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// The whole school year of the generated database, both ends included.
const QDate YearStart(2024, 9, 1);
const QDate YearEnd(2025, 8, 31);

struct TFigure {
  const char *Name;
  TTELVFileType Kind;
  bool AllMeals = false;  // the unattended "repas" run: the four meal kinds one after the other
};

const TFigure Figures[] = {
    {"eleves", telv_file_eleve},           {"repas", telv_file_repas},         {"convives", telv_file_repas_convives},
    {"res", telv_file_repas_res},          {"borne", telv_file_passborne},     {"meals", telv_file_repas, true},
};
const TTELVFileType MealKinds[] = {telv_file_repas, telv_file_repas_convives, telv_file_repas_res, telv_file_passborne};

// What one meal run cannot do in less: the passages of the range read once, grouped by
// establishment and day, with the individual of each.
QString GroupedRead() {
  return "select i.etablissement, cast(p.jour as date), count(*) from passage p join individu i on i.id = p.individu "
         "where p.jour >= timestamp '" + YearStart.toString("MM-dd-yyyy") + "' and p.jour < timestamp '" +
         YearEnd.addDays(1).toString("MM-dd-yyyy") + "' group by 1, 2";
}

struct TTimes {
  double Wall = 0;  // seconds
  double Cpu = 0;   // user + system seconds of the process that did the work
};

// Where the databases are and who opens them.
struct TTarget {
  QString Server;     // empty: embedded
  QString ServerDir;  // the server's folder for the copies
  QString User = "SYSDBA";
  QString Password = "masterkey";
  // The connection string of a file of the work folder (or of the server's folder).
  QString Database(const QString &workDir, const QString &name) const {
    return Server.isEmpty() ? workDir + "/" + name : Server + ":" + ServerDir + "/" + name;
  }
  QString FilePath(const QString &workDir, const QString &name) const {
    return (Server.isEmpty() ? workDir : ServerDir) + "/" + name;
  }
};
TTarget Target;
pid_t ServerPid = 0;

// Processor seconds the server process has used so far (0 without a server).
double ServerCpu() {
  if (ServerPid <= 0) return 0;
  QFile stat(QString("/proc/%1/stat").arg(ServerPid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // The fields after the command name (which may hold blanks, within parentheses).
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

long IsqlPeakKb = 0;  // largest resident size of an isql run

double Seconds(const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Processor time of this process, the embedded engine's threads included.
double OwnCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return Seconds(u.ru_utime) + Seconds(u.ru_stime);
}

// Runs isql-fb on a script, its output thrown away; its own processor time from wait4.
// Returns false when isql could not be started or reported an error.
bool RunIsql(const QString &script, const QString &errorFile, TTimes &times) {
  const QByteArray scriptPath = QFile::encodeName(script);
  const QByteArray errorPath = QFile::encodeName(errorFile);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.constData(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Started under GNU time, which forks isql from its own small process and writes isql's
  // peak resident size: a process spawned straight from this one would count this one's
  // resident size in its own peak (the memory it ran in before exec).
  const QByteArray peakPath = QFile::encodeName(errorFile + ".peak");
  char *argv[] = {const_cast<char *>("/usr/bin/time"), const_cast<char *>("-f"),
                  const_cast<char *>("%M"),            const_cast<char *>("-o"),
                  const_cast<char *>(peakPath.constData()),
                  const_cast<char *>("isql-fb"),       const_cast<char *>("-q"),
                  const_cast<char *>("-b"),            const_cast<char *>("-i"),
                  const_cast<char *>(scriptPath.constData()),
                  const_cast<char *>("-o"),            const_cast<char *>("/dev/null"), nullptr};
  QElapsedTimer wall;
  wall.start();
  const double serverCpu = ServerCpu();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, "/usr/bin/time", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "cannot start isql-fb under /usr/bin/time (package time)\n");
    return false;
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  times.Wall = wall.nsecsElapsed() / 1e9;
  times.Cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime) + ServerCpu() - serverCpu;
  QFile peak(QFile::decodeName(peakPath));
  if (peak.open(QIODevice::ReadOnly)) IsqlPeakKb = std::max(IsqlPeakKb, peak.readAll().trimmed().toLong());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    QFile errors(errorFile);
    errors.open(QIODevice::ReadOnly);
    std::fprintf(stderr, "isql-fb failed on %s:\n%s\n", qPrintable(script), errors.readAll().constData());
    return false;
  }
  return true;
}

bool WriteScript(const QString &path, const QString &database, const QStringList &statements) {
  QString text = "connect '" + database + "' user '" + Target.User + "' password '" + Target.Password +
                 "';\nset heading off;\n";
  for (const QString &statement : statements) text += statement + ";\n";
  text += "commit;\n";
  QSaveFile file(path);
  const QByteArray bytes = ToCp1252(text);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

struct TEtab {
  QString Uai;
  int Id;
};

// The establishments a run takes, with the run's own condition on the code.
QList<TEtab> Establishments(TFbConnection &db, TTELVFileType kind) {
  const QString condition = kind == telv_file_eleve ? "numero > '0'" : "numero <> ''";
  QList<TEtab> etabs;
  for (const TFbRow &row :
       db.Execute("select numero, id from etablissement where numero is not null and " + condition).Rows)
    etabs << TEtab{row[0].toString(), row[1].toInt()};
  return etabs;
}

// The statements of a run for every establishment, composed by the engine's own functions:
// the reference statements the meal files are defined by (one per slot, one per reserved-meal
// count, days as text), or (own = true) the ones the builders run, which give the same rows.
QStringList IsqlStatements(TExportEngine &engine, TFbConnection &db, TTELVFileType kind, bool own) {
  QStringList statements;
  const bool ancienneMethode = TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv();
  if (own && kind != telv_file_eleve) {
    // The run reads every establishment's rows of its kind in one statement.
    TMealQuery q = engine.MealQuery();
    q.EveryEtab = true;
    switch (kind) {
    case telv_file_repas:
      statements << (engine.Options.MethodeORT ? OnePass::OrtStatement(q)
                                               : OnePass::MealCountStatement(q, ancienneMethode));
      break;
    case telv_file_repas_convives: statements << OnePass::RepasConvStatement(q); break;
    case telv_file_repas_res:
      statements << "delete from TELV_REC_REPASRES" << OnePass::RepasResInsert(q) << OnePass::RepasResSelect
                 << "rollback";
      break;
    case telv_file_passborne: statements << OnePass::PassBorneStatement(q); break;
    case telv_file_eleve: break;
    }
    return statements;
  }
  for (const TEtab &etab : Establishments(db, kind)) {
    engine.CurrentUAI = etab.Uai;
    engine.CurrentEtabId = etab.Id;
    if (kind == telv_file_eleve) {
      statements << engine.BuildElevesSelect(true) + " UNION " + engine.BuildElevesSelect(false);
      continue;
    }
    const TMealQuery q = engine.MealQuery();
    switch (kind) {
    case telv_file_repas:
      statements << (engine.Options.MethodeORT ? OrtStatement(q) : MealCountStatement(q, ancienneMethode));
      break;
    case telv_file_repas_convives: statements << RepasConvStatement(q); break;
    case telv_file_repas_res:
      statements << "delete from TELV_REC_REPASRES";
      for (TRepasResPass pass :
           {TRepasResPass::Reserved, TRepasResPass::Taken, TRepasResPass::TakenWithoutReservation})
        statements << RepasResInsert(q, pass);
      statements << "commit" << RepasResSelect;
      break;
    case telv_file_passborne:
      for (int slot = 0; slot < TimeSlotCount; ++slot) statements << PassBorneStatement(q, slot);
      statements << PassBorneStatement(q, TypeOneSlot);
      break;
    case telv_file_eleve: break;
    }
  }
  return statements;
}

// The statements of a figure: its kind's, or the four meal kinds' one after the other.
QStringList FigureStatements(TExportEngine &engine, TFbConnection &db, const TFigure &figure, bool own) {
  if (!figure.AllMeals) return IsqlStatements(engine, db, figure.Kind, own);
  QStringList statements;
  for (TTELVFileType kind : MealKinds) statements << IsqlStatements(engine, db, kind, own);
  return statements;
}

// Per establishment of the pupils run: its main statement and its listed pupils with more
// than one record of the year (those the product's procedure is asked about; a pupil with
// none or one needs no choice).
struct TEtabPupils {
  TEtab Etab;
  QString Main;
  QList<int> Several;
};

QList<TEtabPupils> PupilsToAsk(TExportEngine &engine, TFbConnection &db) {
  const QString annee = QString::number(engine.ExportAnnee());
  QSet<int> several;
  for (const TFbRow &row : db.Execute("select INDIVIDU from TELV_INDIVIDU where ANNEE = " + annee +
                                      " group by INDIVIDU having count(*) > 1")
                               .Rows)
    several.insert(row[0].toInt());
  QList<TEtabPupils> result;
  for (const TEtab &etab : Establishments(db, telv_file_eleve)) {
    engine.CurrentUAI = etab.Uai;
    engine.CurrentEtabId = etab.Id;
    TEtabPupils pupils{etab, engine.BuildElevesSelect(true) + " UNION " + engine.BuildElevesSelect(false), {}};
    for (const TFbRow &row : db.Execute("select distinct p.INDIVIDU from (" + pupils.Main + ") p").Rows)
      if (several.contains(row[0].toInt())) pupils.Several << row[0].toInt();
    result << pupils;
  }
  return result;
}

// The product's look-up of a pupil's latest record of the year, one statement per pupil.
QStringList PupilLookups(TExportEngine &engine, TFbConnection &db) {
  QStringList statements;
  const QString annee = QString::number(engine.ExportAnnee());
  for (const TEtabPupils &etab : PupilsToAsk(engine, db))
    for (const int pupil : etab.Several)
      statements << "select oi.* from TELV_GET_LAST_TRANCHE_ID(" + QString::number(pupil) + "," + annee +
                        ") og join TELV_INDIVIDU oi on oi.ID = og.TELV_ID";
  return statements;
}

// The pupils run's own reading, as it runs it: for every establishment the main statement,
// the pupils' tranches and records of the year, and the product's procedure asked for the
// listed pupils with several records, a few hundred per statement.
QStringList PupilsOwnStatements(TExportEngine &engine, TFbConnection &db) {
  QStringList statements;
  const int annee = engine.ExportAnnee();
  constexpr int group = TExportEngine::PupilsPerLatestRecordsSelect;
  for (const TEtabPupils &etab : PupilsToAsk(engine, db)) {
    engine.CurrentUAI = etab.Etab.Uai;
    engine.CurrentEtabId = etab.Etab.Id;
    statements << etab.Main << engine.PupilTranchesSelect() << engine.PupilRecordsSelect(annee);
    for (qsizetype from = 0; from < etab.Several.size(); from += group)
      statements << TExportEngine::LatestRecordsSelect(annee, etab.Several.mid(from, group));
  }
  return statements;
}

struct TOutput {
  int Files = 0;
  qint64 Lines = 0;
  qint64 Bytes = 0;
  qint64 Largest = 0;
  // SHA-1 of every file's name and bytes, in the order of their names: two versions of the
  // program that give the same digest wrote the same files.
  QByteArray Digest;
};

TOutput FilesWritten(const QString &dir) {
  TOutput out;
  QStringList names;
  QDirIterator it(dir, {"*.csv"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) names << QDir(dir).relativeFilePath(it.next());
  names.sort();
  QCryptographicHash digest(QCryptographicHash::Sha1);
  for (const QString &name : std::as_const(names)) {
    QFile file(dir + "/" + name);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray bytes = file.readAll();
    ++out.Files;
    out.Lines += bytes.count("\r\n");
    out.Bytes += bytes.size();
    out.Largest = std::max<qint64>(out.Largest, bytes.size());
    digest.addData(name.toUtf8());
    digest.addData(QByteArray(1, '\0'));
    digest.addData(bytes);
  }
  out.Digest = digest.result().toHex().left(12);
  return out;
}

struct TResult {
  TTimes Program;
  TTimes Isql;
  bool HasReference = false;
  TTimes Own;      // meal runs: the builders' own statements, by isql
  bool HasOwn = false;
  TTimes Again;    // pupils run: a second run at once, the quarterly records now all there
  TTimes Lookups;  // pupils run: the product's per-pupil look-ups alone, by isql
  TTimes Grouped;  // meal runs: the grouped read of the range's passages, by isql
  bool HasGrouped = false;
  int LookupCount = 0;
  TOutput Output;
  int Etabs = 0;
  int Statements = 0;
  qint64 LargestFile = 0;
  bool Ok = false;
};

// One figure: the run through the engine, then isql on the same copy of the database.
TResult RunFigure(const TFigure &figure, const QString &source, const QString &workDir, bool reference) {
  TResult result;
  const QString file = Target.FilePath(workDir, "work.fdb");
  const QString database = Target.Database(workDir, "work.fdb");
  QFile::remove(file);
  if (!QFile::copy(source, file)) {
    std::fprintf(stderr, "cannot copy %s to %s\n", qPrintable(source), qPrintable(file));
    return result;
  }
  QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                  QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther);
  QTemporaryDir exportDir;
  QStringList statements;
  QStringList ownStatements;
  QStringList lookups;
  {
    TFbConnection db;
    db.SetParam("Database", database);
    db.SetParam("User_Name", Target.User);
    db.SetParam("Password", Target.Password);
    db.SetParam("SQLDialect", "3");
    db.Open();
    SetCurrentConnection(&db);
    TLogger log(nullptr, 6, workDir + "/log/" + figure.Name + ".log");
    ProgramLog = &log;
    TParamsTable::ResetShared();
    FreeDataModuleTELV();
    {
      TExportEngine engine;
      engine.SetConnection(&db);
      engine.ExportDir = exportDir.path() + "/TELV";
      engine.Options.DateDebut = YearStart;
      engine.Options.DateFin = YearEnd;
      engine.Options.NoSendFTP = true;
      engine.Options.Unattended = true;
      engine.UserNom = "Bench";
      engine.UserPrenom = "Export";

      QElapsedTimer wall;
      wall.start();
      const double cpu = OwnCpu() + ServerCpu();
      if (figure.AllMeals) engine.Options.ExportAll = true;
      const bool ran = figure.Kind == telv_file_eleve ? engine.ExportEleves()
                       : figure.AllMeals              ? engine.ExportFilesRepas()
                                                      : engine.ExportFileType(figure.Kind);
      result.Program.Wall = wall.nsecsElapsed() / 1e9;
      result.Program.Cpu = OwnCpu() + ServerCpu() - cpu;
      if (!ran) std::fprintf(stderr, "%s: the engine refused the run\n", figure.Name);
      result.Output = FilesWritten(exportDir.path());
      if (figure.Kind == telv_file_eleve) {
        // The first run of a year also writes the pupils' missing quarterly records; every
        // later run finds them. Its files go to a folder of their own, not counted.
        engine.ExportDir = exportDir.path() + "/TELV-again";
        wall.start();
        const double again = OwnCpu() + ServerCpu();
        if (!engine.ExportEleves()) std::fprintf(stderr, "%s: the engine refused the second run\n", figure.Name);
        result.Again.Wall = wall.nsecsElapsed() / 1e9;
        result.Again.Cpu = OwnCpu() + ServerCpu() - again;
      }

      result.Etabs = Establishments(db, figure.Kind).size() * (figure.AllMeals ? 4 : 1);
      statements = FigureStatements(engine, db, figure, false);
      ownStatements = figure.Kind == telv_file_eleve ? PupilsOwnStatements(engine, db)
                                                     : FigureStatements(engine, db, figure, true);
      if (figure.Kind == telv_file_eleve) lookups = PupilLookups(engine, db);
    }
    FreeDataModuleTELV();
    TParamsTable::ResetShared();
    ProgramLog = nullptr;
    SetCurrentConnection(nullptr);
    db.Close();
  }
  result.LargestFile = result.Output.Largest;
  result.Statements = statements.size();
  const QString script = workDir + "/" + figure.Name + ".sql";
  if (!WriteScript(script, database, statements)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(script));
    return result;
  }
  bool isqlOk = true;
  if (reference) {
    result.HasReference = true;
    isqlOk = RunIsql(script, workDir + "/" + figure.Name + ".isql.err", result.Isql);
  }
  if (!ownStatements.isEmpty()) {
    const QString ownScript = workDir + "/" + figure.Name + "-own.sql";
    result.HasOwn = true;
    isqlOk = isqlOk && WriteScript(ownScript, database, ownStatements) &&
             RunIsql(ownScript, workDir + "/" + figure.Name + "-own.isql.err", result.Own);
  }
  if (figure.Kind != telv_file_eleve) {
    const QString groupedScript = workDir + "/" + figure.Name + "-grouped.sql";
    result.HasGrouped = true;
    isqlOk = isqlOk && WriteScript(groupedScript, database, {GroupedRead()}) &&
             RunIsql(groupedScript, workDir + "/" + figure.Name + "-grouped.isql.err", result.Grouped);
  }
  if (!lookups.isEmpty()) {
    const QString lookupScript = workDir + "/" + figure.Name + "-lookups.sql";
    result.LookupCount = lookups.size();
    isqlOk = isqlOk && WriteScript(lookupScript, database, lookups) &&
             RunIsql(lookupScript, workDir + "/" + figure.Name + "-lookups.isql.err", result.Lookups);
  }
  // Every establishment gets its file: fewer means the run stopped on an error (see the log).
  result.Ok = isqlOk && result.Output.Files == result.Etabs;
  if (result.Output.Files != result.Etabs)
    std::fprintf(stderr, "%s: %d files for %d establishments, see %s/log/%s.log\n", figure.Name, result.Output.Files,
                 result.Etabs, qPrintable(workDir), figure.Name);
  return result;
}

double Ratio(double a, double b) { return b > 0 ? a / b : 0; }

double Median(QList<double> values) {
  if (values.isEmpty()) return 0;
  std::sort(values.begin(), values.end());
  const qsizetype n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The median of each measure over the repetitions (each measure on its own).
TResult MedianOf(const QList<TResult> &runs) {
  TResult m = runs.last();
  auto median = [&](auto member) {
    QList<double> values;
    for (const TResult &r : runs) values << member(r);
    return Median(values);
  };
  m.Program.Wall = median([](const TResult &r) { return r.Program.Wall; });
  m.Program.Cpu = median([](const TResult &r) { return r.Program.Cpu; });
  QList<double> referenceWall, referenceCpu;
  for (const TResult &r : runs)
    if (r.HasReference) {
      referenceWall << r.Isql.Wall;
      referenceCpu << r.Isql.Cpu;
    }
  m.Isql.Wall = Median(referenceWall);
  m.Isql.Cpu = Median(referenceCpu);
  m.Own.Wall = median([](const TResult &r) { return r.Own.Wall; });
  m.Own.Cpu = median([](const TResult &r) { return r.Own.Cpu; });
  m.Again.Wall = median([](const TResult &r) { return r.Again.Wall; });
  m.Again.Cpu = median([](const TResult &r) { return r.Again.Cpu; });
  m.Lookups.Wall = median([](const TResult &r) { return r.Lookups.Wall; });
  m.Lookups.Cpu = median([](const TResult &r) { return r.Lookups.Cpu; });
  m.Grouped.Wall = median([](const TResult &r) { return r.Grouped.Wall; });
  m.Grouped.Cpu = median([](const TResult &r) { return r.Grouped.Cpu; });
  for (const TResult &r : runs) {
    m.Ok = m.Ok && r.Ok;
    m.HasReference = m.HasReference || r.HasReference;
  }
  return m;
}

} // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() < 3) {
    std::fprintf(stderr, "usage: export_bench DATABASE WORK_DIR [eleves,repas,convives,res,borne,meals]\n");
    return 2;
  }
  const QString source = QFileInfo(args[1]).absoluteFilePath();
  const QString workDir = QFileInfo(args[2]).absoluteFilePath();
  const QStringList wanted = args.size() > 3 ? args[3].split(',', Qt::SkipEmptyParts) : QStringList();
  const int repeat = std::max(1, qEnvironmentVariableIntValue("TELV_BENCH_REPEAT"));
  const int referenceRepeat = qEnvironmentVariableIsSet("TELV_BENCH_REFERENCE_REPEAT")
                                  ? std::clamp(qEnvironmentVariableIntValue("TELV_BENCH_REFERENCE_REPEAT"), 0, repeat)
                                  : repeat;
  Target.Server = qEnvironmentVariable("TELV_BENCH_SERVER");
  Target.ServerDir = qEnvironmentVariable("TELV_BENCH_SERVER_DIR");
  if (qEnvironmentVariableIsSet("TELV_BENCH_USER")) Target.User = qEnvironmentVariable("TELV_BENCH_USER");
  if (qEnvironmentVariableIsSet("TELV_BENCH_PASSWORD")) Target.Password = qEnvironmentVariable("TELV_BENCH_PASSWORD");
  ServerPid = pid_t(qEnvironmentVariableIntValue("TELV_BENCH_SERVER_PID"));
  if (!Target.Server.isEmpty() && Target.ServerDir.isEmpty()) {
    std::fprintf(stderr, "TELV_BENCH_SERVER needs TELV_BENCH_SERVER_DIR\n");
    return 2;
  }
  if (!QFileInfo::exists(source)) {
    std::fprintf(stderr, "no database %s\n", qPrintable(source));
    return 2;
  }
  for (const QString &name : wanted) {
    bool known = false;
    for (const TFigure &figure : Figures) known = known || name == QLatin1String(figure.Name);
    if (!known) {
      std::fprintf(stderr, "unknown figure %s (eleves, repas, convives, res, borne, meals)\n", qPrintable(name));
      return 2;
    }
  }
  QDir().mkpath(workDir + "/log");

  // What isql costs before any statement: start, attach, detach.
  TTimes start;
  {
    const QString file = Target.FilePath(workDir, "work.fdb");
    const QString database = Target.Database(workDir, "work.fdb");
    QFile::remove(file);
    QFile::copy(source, file);
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther |
                                    QFileDevice::WriteOther | QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    const QString script = workDir + "/start.sql";
    if (!WriteScript(script, database, {"select 1 from rdb$database"}) ||
        !RunIsql(script, workDir + "/start.isql.err", start))
      return 1;
  }
  std::printf("%s, %d run(s) per figure (reference statements in %d), medians\n",
              Target.Server.isEmpty() ? "embedded engine" : qPrintable("server " + Target.Server), repeat,
              referenceRepeat);
  std::printf("isql start and attach: wall %.3f s, cpu %.3f s (included in every isql figure)\n", start.Wall,
              start.Cpu);
  if (!Target.Server.isEmpty())
    std::printf("cpu: %s\n", ServerPid > 0 ? "the client's and the server process's during each side"
                                           : "the client's alone (no TELV_BENCH_SERVER_PID)");
  std::printf("%-9s %10s %10s %10s %10s %7s %7s  %s\n", "figure", "prog wall", "prog cpu", "isql wall", "isql cpu",
              "wall x", "cpu x", "output");
  std::fflush(stdout);

  bool allOk = true;
  qint64 largestFile = 0;
  for (const TFigure &figure : Figures) {
    if (!wanted.isEmpty() && !wanted.contains(QLatin1String(figure.Name))) continue;
    try {
      QList<TResult> runs;
      for (int i = 0; i < repeat; ++i) runs << RunFigure(figure, source, workDir, i < referenceRepeat);
      const TResult r = MedianOf(runs);
      largestFile = std::max(largestFile, r.LargestFile);
      std::printf("%-9s %10.3f %10.3f %10.3f %10.3f %7.2f %7.2f  %d files, %lld lines, %lld bytes, sha1 %s; isql: %d statements%s%s\n",
                  figure.Name, r.Program.Wall, r.Program.Cpu, r.Isql.Wall, r.Isql.Cpu, Ratio(r.Program.Wall, r.Isql.Wall),
                  Ratio(r.Program.Cpu, r.Isql.Cpu), r.Output.Files, r.Output.Lines, r.Output.Bytes,
                  r.Output.Digest.constData(), r.Statements,
                  r.HasReference ? "" : " (not run: TELV_BENCH_REFERENCE_REPEAT=0)", r.Ok ? "" : "  FAILED");
      if (figure.Kind == telv_file_eleve)
        std::printf("%-9s %10.3f %10.3f %10s %10s %7.2f %7.2f  the same run again at once (no quarterly record to "
                    "write), against the main statements\n",
                    "eleves-2", r.Again.Wall, r.Again.Cpu, "", "", Ratio(r.Again.Wall, r.Isql.Wall),
                    Ratio(r.Again.Cpu, r.Isql.Cpu));
      if (r.HasOwn)
        std::printf("%-9s %10s %10s %10.3f %10.3f %7.2f %7.2f  isql: the program's own statements, %s\n",
                    (QByteArray(figure.Name) + "+own").constData(), "", "", r.Own.Wall, r.Own.Cpu,
                    Ratio(figure.Kind == telv_file_eleve ? r.Again.Wall : r.Program.Wall, r.Own.Wall),
                    Ratio(figure.Kind == telv_file_eleve ? r.Again.Cpu : r.Program.Cpu, r.Own.Cpu),
                    figure.Kind == telv_file_eleve ? "the procedure asked as the run asks it (ratio of eleves-2)"
                                                   : "same rows");
      if (r.HasGrouped)
        std::printf("%-9s %10s %10s %10.3f %10.3f %7.2f %7.2f  isql: the grouped read of the range's passages "
                    "(establishment, day), same copy\n",
                    (QByteArray(figure.Name) + "/grp").constData(), "", "", r.Grouped.Wall, r.Grouped.Cpu,
                    Ratio(r.Program.Wall, r.Grouped.Wall), Ratio(r.Program.Cpu, r.Grouped.Cpu));
      if (r.LookupCount > 0)
        std::printf("%-9s %10s %10s %10.3f %10.3f %7.2f %7.2f  isql: main statements + %d per-pupil look-ups of "
                    "the product (look-ups alone: wall %.3f s, cpu %.3f s)\n",
                    "eleves+lk", "", "", r.Isql.Wall + r.Lookups.Wall, r.Isql.Cpu + r.Lookups.Cpu,
                    Ratio(r.Program.Wall, r.Isql.Wall + r.Lookups.Wall), Ratio(r.Program.Cpu, r.Isql.Cpu + r.Lookups.Cpu),
                    r.LookupCount, r.Lookups.Wall, r.Lookups.Cpu);
      allOk = allOk && r.Ok;
    } catch (const std::exception &e) {
      std::printf("%-9s FAILED: %s\n", figure.Name, e.what());
      allOk = false;
    }
    std::fflush(stdout);
  }
  QFile::remove(Target.FilePath(workDir, "work.fdb"));
  rusage self{};
  getrusage(RUSAGE_SELF, &self);
  const double mb = 1024.0 * 1024.0;
  const double programMb = self.ru_maxrss / 1024.0;
  const double isqlMb = IsqlPeakKb / 1024.0;
  const double aimMb = isqlMb + 3 * (largestFile / mb) + 40;
  std::printf("peak memory: program %.1f MB, isql %.1f MB, largest file %.2f MB; aim isql + 3 x file + 40 MB = "
              "%.1f MB: program/aim %.2f\n",
              programMb, isqlMb, largestFile / mb, aimMb, Ratio(programMb, aimMb));
  return allOk ? 0 : 1;
}
