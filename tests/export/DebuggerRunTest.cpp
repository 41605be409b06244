// A meal run under a debugger, as a developer runs the program: the datasets are shown
// before each file is written, and the files are the same "|"-separated files as in any
// other run. The run is made by this test program started again under strace (a tracer is
// what the program takes for a debugger).
#include "export/ExportTestSupport.h"

#include "system/SystemHelpers.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace {

const char *const DebuggedRunOut = "TELV_DEBUGGED_RUN_OUT";

const TTELVFileType KMealKinds[] = {telv_file_repas, telv_file_repas_convives, telv_file_repas_res,
                                    telv_file_passborne};

// Run only as the traced child of DebuggedRun.FilesKeepThePipeSeparator: an interactive
// meal run of every kind; the files of establishment 0751234A are copied where the parent
// reads them, and what the run saw is printed.
TEST(DebuggedRunChild, DISABLED_MakeTheMealFiles) {
  const QString out = qEnvironmentVariable(DebuggedRunOut);
  if (out.isEmpty()) GTEST_SKIP() << "started by DebuggedRun.FilesKeepThePipeSeparator only";
  TExportEnvironment env;
  env.Exec(MealReference);
  env.Exec("insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (1, 'Un', 1, 1, 1, 1);\n"
           "insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (6, 'Six', 1, 1, 4, 1);");
  env.AddPassages({TPassageRow(1, 1, "2024-12-02").At("11:00:00").WithQf("1").WithRegime("1"),
                   TPassageRow(2, 6, "2024-12-03").At("12:00:00"),
                   TPassageRow(3, 1, "2024-12-02").At("08:00:00").Svc(4).WithQf("1").WithRegime("1").ResaDay("'2024-12-02'")});
  struct THost : IExportHost {
    int Listings = 0;
    void ShowDataSetListing(THBZClientDataSet &, const QString &, const QString &) override { ++Listings; }
  } host;
  env.Engine.SetHost(&host);
  env.Engine.Options.Unattended = false;
  env.Engine.ExportFilesRepas();
  env.Engine.SetHost(nullptr);
  for (const TTELVFileType kind : KMealKinds) {
    const QString path = env.FilePath(kind, "0751234A", 1);
    QFile::copy(path, out + "/" + QFileInfo(path).fileName());
  }
  std::printf("DEBUGGER=%d LISTINGS=%d\n", DebuggerAttached() ? 1 : 0, host.Listings);
}

TEST(DebuggedRun, FilesKeepThePipeSeparator) {
  const QString strace = QStandardPaths::findExecutable("strace");
  if (strace.isEmpty()) GTEST_SKIP() << "strace is not installed";
  TTempDir out;
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(DebuggedRunOut, out.Path());
  child.setProcessEnvironment(environment);
  // LeakSanitizer cannot work under a tracer: a sanitizer build's traced run goes without it.
  child.start(strace, {"-f", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", QCoreApplication::applicationFilePath(),
                       "--gtest_filter=DebuggedRunChild.DISABLED_MakeTheMealFiles", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForFinished(240000)) << "the traced run did not end";
  const QByteArray report = child.readAllStandardOutput();
  if (report.isEmpty() && child.exitCode() != 0) GTEST_SKIP() << "tracing is not allowed here";
  ASSERT_EQ(child.exitCode(), 0) << report.toStdString() << child.readAllStandardError().toStdString();
  // Both establishments' datasets were shown: the run knew it was under a debugger.
  EXPECT_TRUE(report.contains("DEBUGGER=1 LISTINGS=8")) << report.toStdString();

  for (const TTELVFileType kind : KMealKinds) {
    const TTELVFileTypeInfo &info = FileTypeInfo(kind);
    SCOPED_TRACE(info.Prefix);
    ExpectPipeSeparatedFile(TTempDir::Read(out.File(QString(info.Prefix) + "_0751234A_20240513_1.csv")),
                            MealFileHeader(kind));
  }
}

} // namespace
