// The options that answer at once and the start without a display: the real program
// started as a process, its status and output, and nothing of the installation touched.
#include "app/ProgramFolder.h"
#include "support/TestEnv.h"

#include <QDirIterator>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Every entry under a folder with its size and time, to see that a start changed nothing.
QStringList Snapshot(const QString &root) {
  QStringList entries;
  for (QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
       it.hasNext();) {
    const QFileInfo info(it.next());
    entries << info.filePath().mid(root.size()) + " " + QString::number(info.size()) + " " +
                   QString::number(info.lastModified().toMSecsSinceEpoch());
  }
  entries.sort();
  return entries;
}

TEST(ProgramOptions, AnswerAtOnceAndTouchNothing) {
  TTempDir data;
  // The database does not exist: a start that reached it would say so.
  TProgramFolder folder("programme", data.File("absente.fdb"));
  const QString usageStart = "Usage : TELVExport [eleves] [repas] [debug]\n";
  const struct {
    const char *Name;
    QStringList Words;
    bool Display;
    int Status;
    QString Stdout;         // whole, or its beginning when the usage follows
    QString StderrStart;
  } cases[] = {
      {"help", {"--help"}, true, 0, usageStart, ""},
      {"short help", {"-h"}, true, 0, usageStart, ""},
      {"help wins over the run words", {"eleves", "repas", "--help"}, true, 0, usageStart, ""},
      {"version", {"--version"}, true, 0, "TELVExport " TELV_VERSION_TEXT "\n", ""},
      {"version without a display", {"--version"}, false, 0, "TELVExport " TELV_VERSION_TEXT "\n", ""},
      {"unknown option", {"--nuit"}, true, 2, "", "Option inconnue : --nuit\n\n" + usageStart},
      {"unknown option beside a run word", {"repas", "-x"}, true, 2, "", "Option inconnue : -x\n\n" + usageStart},
      {"no display, no run word", {}, false, 2, "",
       "La fenêtre de TELVExport a besoin d'un affichage (DISPLAY ou WAYLAND_DISPLAY), et il n'y en a pas.\n"
       "La tâche quotidienne s'exécute sans affichage : TELVExport eleves repas\n"},
      {"no display, debug only", {"debug"}, false, 2, "",
       "La fenêtre de TELVExport a besoin d'un affichage"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir home;
    TTempDir registry;
    TTempDir runtime;
    const QStringList before = Snapshot(folder.Dir());
    QProcessEnvironment env;
    env.insert("HOME", home.Path());
    env.insert("PATH", "/usr/bin:/bin");
    // A session's runtime folder: without one the toolkit makes /tmp/runtime-<user>.
    env.insert("XDG_RUNTIME_DIR", runtime.Path());
    env.insert("TELV_REGISTRY_DIR", registry.Path());
    if (c.Display) env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const char *sanitizer : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (qEnvironmentVariableIsSet(sanitizer)) env.insert(sanitizer, qEnvironmentVariable(sanitizer));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(folder.Program(), c.Words);
    ASSERT_TRUE(p.waitForStarted(10000));
    const bool ended = p.waitForFinished(20000);
    if (!ended) {
      p.kill();
      p.waitForFinished(5000);
    }
    ASSERT_TRUE(ended) << "the program did not answer at once";
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.Status);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    if (c.Stdout.isEmpty()) EXPECT_EQ(out, "");
    else EXPECT_TRUE(out.startsWith(c.Stdout)) << out.toStdString();
    if (c.StderrStart.isEmpty()) EXPECT_EQ(err, "");
    else EXPECT_TRUE(err.startsWith(c.StderrStart)) << err.toStdString();
    // Nothing of the installation was read into being: no export or log folder, the
    // settings file as it was, no per-user settings, nothing in the home folder.
    EXPECT_EQ(Snapshot(folder.Dir()), before);
    EXPECT_FALSE(QFileInfo::exists(folder.Dir() + "/TELV"));
    EXPECT_TRUE(TTempDir::FilesUnder(registry.Path()).isEmpty());
    EXPECT_TRUE(Snapshot(home.Path()).isEmpty()) << Snapshot(home.Path()).join('\n').toStdString();
  }
}

TEST(ProgramOptions, TheUsageNamesTheWordsTheExitCodesAndTheLog) {
  QProcess p;
  p.start(TELV_PROGRAM_PATH, {"--help"});
  ASSERT_TRUE(p.waitForFinished(20000));
  const QString usage = QString::fromUtf8(p.readAllStandardOutput());
  for (const char *text : {"  eleves ", "  repas ", "  debug ", "Tâche quotidienne : TELVExport eleves repas",
                           "  0  chaque fichier créé et envoyé", "  1  un fichier non créé ou non envoyé",
                           "  2  exécution non démarrée", "~/TELV/log", "DUDADEZIVE_<date>.log",
                           "derniere-execution.json", "sortie d'erreur"})
    EXPECT_TRUE(usage.contains(QString::fromUtf8(text))) << text << "\n" << usage.toStdString();
}

} // namespace
