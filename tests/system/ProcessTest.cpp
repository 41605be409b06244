// Running external programs: captured output, exit codes, input, environment, the event
// loop during a wait, detached starts, and finding running programs by name.
#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "system/Errors.h"
#include "system/ProcessUtils.h"
#include "system/StopRequest.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Waits for the program and returns its lines. The list starts empty, so a test can compare the
// complete output, closing exit code line included.
QStringList RunLine(const QString &commandLine) {
  QStringList output;
  RunProcess(commandLine, &output, true, false);
  return output;
}

// The same for a prepared request, used where a test needs a script, standard input, an
// environment or a time limit.
QStringList RunRequest(const TProcessRequest &request) {
  QStringList output;
  RunProcess(request, &output, true);
  return output;
}

// Arguments appended after the script become $0, $1 and so on inside it. Tests rely on this to
// pass a file path as $0 without quoting it into the script text.
TProcessRequest Shell(const QString &script) {
  TProcessRequest request;
  request.Program = QStringLiteral("/bin/sh");
  request.Arguments = {QStringLiteral("-c"), script};
  return request;
}

} // namespace

TEST(RunProcess, SilentProgramGivesOnlyTheExitCodeLine) {
  EXPECT_EQ(RunLine(QStringLiteral("true")), QStringList{"Exit Code =0"});
}

TEST(RunProcess, CapturedLinesAreAppendedAfterEarlierOnes) {
  QStringList output{"earlier"};
  RunProcess(QStringLiteral("echo hello"), &output, true, false);
  EXPECT_EQ(output, (QStringList{"earlier", "hello", "Exit Code =0"}));
}

TEST(RunProcess, OutputAndErrorAreMergedInTheOrderWritten) {
  struct Case {
    const char *name;
    const char *script;
    QStringList expected;
  };
  // The doubled backslashes leave the escapes to the shell's printf. In the third case CR LF
  // counts as one line end, a lone CR also ends a line, and "last" is delivered although nothing
  // ends it.
  const Case cases[] = {
      {"error only", "echo failed >&2", {"failed", "Exit Code =0"}},
      {"interleaved", "echo one; echo two >&2; echo three; echo four >&2",
       {"one", "two", "three", "four", "Exit Code =0"}},
      // A progress meter redraws its line with a lone CR; a last line may lack its end.
      {"line ends", "printf 'a\\r\\nb\\rc\\nlast'", {"a", "b", "c", "last", "Exit Code =0"}},
      {"empty lines kept", "printf 'x\\n\\ny\\n'", {"x", "", "y", "Exit Code =0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RunRequest(Shell(QString::fromUtf8(c.script))), c.expected);
  }
}

TEST(RunProcess, OutputIsReadAsUtf8WhenValidElseAsWindows1252) {
  struct Case {
    const char *name;
    const char *script;
    QString expected;
  };
  // printf takes octal: \303\251 is C3 A9, é in UTF-8. \351 \200 is E9, a blank, 80; E9 would need
  // continuation bytes after it, so the text is not valid UTF-8 and is read as é and € of
  // Windows-1252.
  const Case cases[] = {
      {"utf-8", "printf 'caf\\303\\251\\n'", QStringLiteral("café")},
      {"windows-1252", "printf 'caf\\351 \\200\\n'", QStringLiteral("café €")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList output = RunRequest(Shell(QString::fromUtf8(c.script)));
    // Must stop the test when the size is wrong, since output[0] is read next.
    ASSERT_EQ(output.size(), 2);
    EXPECT_EQ(output[0], c.expected);
  }
}

TEST(RunProcess, ExitCodeIsTheResultAndTheLastLine) {
  struct Case {
    const char *script;
    quint32 code;
  };
  // A child killed by a signal must never look like a success: 128 + the signal number.
  const Case cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -9 $$", 137}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    QStringList output;
    EXPECT_EQ(RunProcess(Shell(QString::fromUtf8(c.script)), &output, true), c.code);
    EXPECT_EQ(output, QStringList{QStringLiteral("Exit Code =%1").arg(c.code)});
    // The output list is optional; without one the result must be the same.
    EXPECT_EQ(RunProcess(Shell(QString::fromUtf8(c.script)), nullptr, true), c.code);
  }
}

TEST(RunProcess, CommandLineIsSplitWithDoubleQuotesAndNoShell) {
  // A shell would expand the variable and obey the semicolon; here both stay text.
  EXPECT_EQ(RunLine(QStringLiteral(R"(printf "%s|%s|%s\n" "a b" c "$HOME;x")")),
            (QStringList{"a b|c|$HOME;x", "Exit Code =0"}));
}

TEST(RunProcess, ProgramThatCannotStartRaisesAndLeavesOutputAlone) {
  struct Case {
    const char *name;
    QString commandLine;
    QString workingDir;
  };
  const TTempDir dir;
  const Case cases[] = {
      {"missing program", QStringLiteral("telv_no_such_program -T \"x y\""), QString()},
      {"empty command line", QString(), QString()},
      {"missing working folder", QStringLiteral("true"), dir.File("absent")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The list starts with a line so that the test sees both that it survives and that a failed
    // start adds nothing, not even an exit code line.
    QStringList output{"earlier"};
    try {
      RunProcess(c.commandLine, &output, true, false, c.workingDir);
      ADD_FAILURE() << "no error raised";
    } catch (const ETelvError &e) {
      EXPECT_EQ(e.Message(), "Impossible de lancer le process " + c.commandLine);
    }
    EXPECT_EQ(output, QStringList{"earlier"});
  }
}

TEST(RunProcess, StartFailureShowsTheDisplayedCommandLineOnly) {
  TProcessRequest request;
  request.Program = QStringLiteral("telv_no_such_curl");
  request.Arguments = {QStringLiteral("-u"), QStringLiteral("user:secret")};
  // When set, this text takes the place of the program and its arguments in the error message,
  // which keeps the password argument out of it.
  request.DisplayCommandLine = QStringLiteral("curl -u user:*****");
  try {
    RunProcess(request, nullptr, true);
    ADD_FAILURE() << "no error raised";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "Impossible de lancer le process curl -u user:*****");
  }
}

TEST(RunProcess, WorkingFolderIsTheChildsCurrentFolder) {
  const TTempDir dir;
  const QStringList output = RunLine(QStringLiteral("pwd"));
  QStringList inDir;
  RunProcess(QStringLiteral("pwd"), &inDir, true, false, dir.Path());
  ASSERT_EQ(inDir.size(), 2);
  // Both sides are made canonical because a path through a symbolic link and its resolved form
  // name the same folder.
  EXPECT_EQ(QDir(inDir[0]).canonicalPath(), QDir(dir.Path()).canonicalPath());
  EXPECT_EQ(QDir(output[0]).canonicalPath(), QDir::current().canonicalPath());
}

TEST(RunProcess, StandardInputReachesTheChildAndIsClosed) {
  // curl reads its options, password included, from its input: it must see them and
  // then the end of the input, or it would wait for ever.
  TProcessRequest request;
  // timeout bounds the test: if the input stayed open, cat would be stopped after 10 seconds and
  // the exit code would no longer be 0, so the test fails instead of hanging.
  request.Program = QStringLiteral("timeout");
  request.Arguments = {QStringLiteral("10"), QStringLiteral("cat")};
  request.StandardInput = "user = \"a:p\xc3\xa9\"\nurl = \"ftp://127.0.0.1/\"\n";
  EXPECT_EQ(RunRequest(request),
            (QStringList{"user = \"a:pé\"", "url = \"ftp://127.0.0.1/\"", "Exit Code =0"}));

  // With nothing to send, the input must still be closed, for a request as well as for a plain
  // command line.
  request.StandardInput.clear();
  EXPECT_EQ(RunRequest(request), QStringList{"Exit Code =0"});
  EXPECT_EQ(RunLine(QStringLiteral("timeout 10 cat")), QStringList{"Exit Code =0"});
}

TEST(RunProcess, EnvironmentReachesTheChild) {
  qputenv("TELV_INHERITED", "from parent");
  TProcessRequest inherited = Shell(QStringLiteral("echo \"$TELV_INHERITED\""));
  EXPECT_EQ(RunRequest(inherited), (QStringList{"from parent", "Exit Code =0"}));

  TProcessRequest added = Shell(QStringLiteral("echo \"$TELV_INHERITED/$CURL_HOME\""));
  // Starts from a copy of the parent's environment, so the inherited variable stays beside the
  // added one. The double slash in the expected text is the script's separator followed by the
  // first character of the path.
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("CURL_HOME"), QStringLiteral("/tmp/telv curl"));
  added.Environment = env;
  EXPECT_EQ(RunRequest(added), (QStringList{"from parent//tmp/telv curl", "Exit Code =0"}));
  // The variable belongs to the whole test process and would otherwise reach programs started by
  // later tests.
  qunsetenv("TELV_INHERITED");
}

TEST(RunProcess, TimersFireWhileWaiting) {
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(50);
  EXPECT_EQ(RunProcess(QStringLiteral("sleep 1"), nullptr, true, false), 0u);
  timer.stop();
  // A 50 ms timer could fire about 20 times in one second. Asking for 2 leaves room for a slow
  // machine and still fails if the wait blocks the event loop.
  EXPECT_GE(ticks, 2);
}

namespace {

// Whether a process is still alive; a zombie waiting for its parent counts as ended.
bool Alive(qint64 pid) {
  // The entry disappears once the process has been reaped, and the empty read then means ended.
  const QByteArray stat = TTempDir::Read(QStringLiteral("/proc/%1/stat").arg(pid));
  if (stat.isEmpty())
    return false;
  // The line has the form "42 (name) S ...", and the name may itself hold blanks and brackets. The
  // last ")" is therefore the one that closes it, and the state letter stands two characters
  // further on.
  const qsizetype close = stat.lastIndexOf(')');
  return close < 0 || stat.mid(close + 2, 1) != "Z";
}

// Looks every 20 ms and once more after the limit, so a process that ends during the last sleep
// still counts as ended.
bool EndsWithin(qint64 pid, int ms) {
  const QDeadlineTimer limit(ms);
  while (Alive(pid) && !limit.hasExpired())
    QThread::msleep(20);
  return !Alive(pid);
}

} // namespace

TEST(RunProcess, ADeadlineEndsTheProgramAndSaysSo) {
  struct Case {
    const char *name;
    const char *script;
    qint64 deadlineMs;
    quint32 code;
    QStringList expected;
  };
  // The limit of 500 ms is shown in seconds with a decimal comma, and the program by its file
  // name, sh for /bin/sh.
  const QString stopped = QStringLiteral("Délai dépassé : le programme sh a été arrêté après 0,5 s");
  const QString killed = QStringLiteral("Le programme sh n'a pas répondu à la demande d'arrêt : il a été tué");
  // A deadline of 0 means no limit. The code 256 lies above the 0 to 255 that a program can
  // return, so a timeout cannot be mistaken for the program's own failure. With trap '' TERM the
  // shell and the sleep it starts both ignore the request to stop, which forces the kill and adds
  // the second message.
  const Case cases[] = {
      {"ends in time", "sleep 0.1; echo fini", 10000, 0, {"fini", "Exit Code =0"}},
      {"own failure in time", "exit 3", 10000, 3, {"Exit Code =3"}},
      {"stopped on request, its lines kept", "echo avant; sleep 30; echo jamais", 500, KProcessDeadlineExitCode,
       {"avant", stopped, "Exit Code =256"}},
      {"ignores the request", "trap '' TERM; echo avant; sleep 30; echo jamais", 500, KProcessDeadlineExitCode,
       {"avant", stopped, killed, "Exit Code =256"}},
      {"no deadline", "sleep 0.3", 0, 0, {"Exit Code =0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TProcessRequest request = Shell(QString::fromUtf8(c.script));
    request.DeadlineMs = c.deadlineMs;
    QStringList output;
    EXPECT_EQ(RunProcess(request, &output, true), c.code);
    EXPECT_EQ(output, c.expected);
    EXPECT_EQ(RunProcess(request, nullptr, true), c.code);
  }
}

TEST(RunProcess, ADeadlineAlsoEndsWhatTheProgramStarted) {
  // The shell ends on the request to stop; the program it started in the background
  // ignores it and must not be left running.
  const TTempDir dir;
  const QString pidFile = dir.File("pid");
  // exec turns the background subshell into sleep under the same process id, so $! names the sleep
  // itself, and an ignored TERM stays ignored across exec. The id is written to a temporary name
  // and then moved, so the file appears complete. wait keeps the shell alive until the deadline.
  TProcessRequest request =
      Shell(QStringLiteral("(trap '' TERM; exec sleep 30) & echo $! > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; wait"));
  request.Arguments << pidFile;
  request.DeadlineMs = 500;
  QStringList output;
  EXPECT_EQ(RunProcess(request, &output, true), KProcessDeadlineExitCode);
  // No line about a kill: the shell itself obeyed the request, and that is the program the
  // messages speak of.
  EXPECT_EQ(output, (QStringList{"Délai dépassé : le programme sh a été arrêté après 0,5 s", "Exit Code =256"}));
  const qint64 pid = TTempDir::Read(pidFile).trimmed().toLongLong();
  ASSERT_GT(pid, 0);
  // The background process may take a moment to disappear after RunProcess returns, hence the
  // grace of 5 seconds.
  EXPECT_TRUE(EndsWithin(pid, 5000)) << "background sleep " << pid << " still running";
  if (Alive(pid))
    QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-9"), QString::number(pid)});
}

namespace {

// A stop request (a termination signal) made while a program runs, once the program has
// written its marker file; taken back at the end.
class RunProcessStop : public ::testing::Test {
protected:
  // The stop request is shared by the whole test process. Left set, it would keep later tests from
  // starting their programs, so it is cleared on both sides of each test.
  void SetUp() override { ClearStopRequest(); }
  void TearDown() override { ClearStopRequest(); }
  // Runs the request, asking to stop as soon as the marker file exists.
  quint32 RunAndStopAtMarker(const TProcessRequest &request, const QString &marker, QStringList *output) {
    // The timer can fire because RunProcess keeps the event loop running while it waits. It goes
    // on firing, so the request may be repeated until the program has ended.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (QFile::exists(marker)) RequestStop();
    });
    poll.start(20);
    return RunProcess(request, output, true);
  }
  const TTempDir dir;
  const QString marker = dir.File("marker");
};

} // namespace

TEST_F(RunProcessStop, AStopRequestEndsTheProgramUnlessItIsGivenTime) {
  struct Case {
    const char *name;
    const char *script;  // $0: the marker file
    qint64 deadlineMs;
    qint64 timeOnStopMs;
    quint32 code;
    QStringList expected;
  };
  const QString stopped = QStringLiteral("Arrêt demandé : le programme sh a été arrêté");
  // With no time given, the stop applies at once, whatever the deadline. Given 10000 ms, a script
  // with 0.3 s left ends normally with code 0; given 300 ms, one with 30 s left is stopped.
  // "avant" is written before the marker is touched, so that line must be in the output.
  const Case cases[] = {
      {"ended at once", "echo avant; touch \"$0\"; sleep 30; echo jamais", 0, 0, KProcessStoppedExitCode,
       {"avant", stopped, "Exit Code =257"}},
      {"ended at once, deadline or not", "echo avant; touch \"$0\"; sleep 30; echo jamais", 60000, 0,
       KProcessStoppedExitCode, {"avant", stopped, "Exit Code =257"}},
      {"given time, it ends in it", "touch \"$0\"; sleep 0.3; echo fini", 60000, 10000, 0, {"fini", "Exit Code =0"}},
      {"given time, it does not end in it", "touch \"$0\"; sleep 30; echo jamais", 60000, 300,
       KProcessStoppedExitCode, {stopped, "Exit Code =257"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ClearStopRequest();
    // The cases share one marker path. A file left by the previous case would trigger the stop
    // before the new script had done anything.
    QFile::remove(marker);
    TProcessRequest request = Shell(QString::fromUtf8(c.script));
    request.Arguments << marker;
    request.DeadlineMs = c.deadlineMs;
    request.TimeOnStopMs = c.timeOnStopMs;
    QStringList output;
    EXPECT_EQ(RunAndStopAtMarker(request, marker, &output), c.code);
    EXPECT_EQ(output, c.expected);
  }
}

TEST_F(RunProcessStop, AStopRequestAlsoEndsWhatTheProgramStarted) {
  // With a deadline or without one: a program ended at once has its children ended too,
  // the one that ignores the request and the one that does not.
  struct Case {
    const char *name;
    const char *child;
    qint64 deadlineMs;
  };
  const Case cases[] = {
      {"deadline, child ignores the request", "(trap '' TERM; exec sleep 30)", 60000},
      {"no deadline, child ignores the request", "(trap '' TERM; exec sleep 30)", 0},
      {"no deadline, plain child", "sleep 30", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const QString pidFile = dir.File(QStringLiteral("pid-%1").arg(&c - cases));
    TProcessRequest request =
        Shell(QString::fromUtf8(c.child) + QStringLiteral(" & echo $! > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; wait"));
    request.Arguments << pidFile;
    request.DeadlineMs = c.deadlineMs;
    ClearStopRequest();
    QStringList output;
    EXPECT_EQ(RunAndStopAtMarker(request, pidFile, &output), KProcessStoppedExitCode);
    const qint64 pid = TTempDir::Read(pidFile).trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(EndsWithin(pid, 5000)) << "background sleep " << pid << " still running";
    if (Alive(pid))
      QProcess::execute(QStringLiteral("kill"), {QStringLiteral("-9"), QString::number(pid)});
  }
}

TEST_F(RunProcessStop, AfterAStopRequestNoProgramStartsUnlessGivenTime) {
  RequestStop();
  TProcessRequest request = Shell(QStringLiteral("touch \"$0\""));
  request.Arguments << marker;
  QStringList output;
  // The request to stop is already there, so the script must not run at all; the missing marker
  // proves it, and the message says not started instead of stopped.
  EXPECT_EQ(RunProcess(request, &output, true), KProcessStoppedExitCode);
  EXPECT_EQ(output, (QStringList{"Arrêt demandé : le programme sh n'a pas été lancé", "Exit Code =257"}));
  EXPECT_FALSE(QFile::exists(marker));
  // The log's copy, sent while the program closes, is given a few seconds.
  request.TimeOnStopMs = 10000;
  EXPECT_EQ(RunProcess(request, &output, true), 0u);
  EXPECT_TRUE(QFile::exists(marker));
}

TEST(RunProcess, DeadlineMessageNamesTheProgramAndTheLimit) {
  // The folder is dropped from the program's path. 90000 ms reads "90 s" without decimals, while
  // 1500 ms below reads "1,5 s".
  EXPECT_EQ(ProcessDeadlineMessage(QStringLiteral("/usr/bin/curl"), 90000),
            "Délai dépassé : le programme curl a été arrêté après 90 s");
  EXPECT_EQ(ProcessDeadlineMessage(QStringLiteral("curl"), 1500), "Délai dépassé : le programme curl a été arrêté après 1,5 s");
}

TEST(RunProcess, WithoutWaitStartsOnItsOwnAndReturnsZero) {
  const TTempDir dir;
  const QString pidFile = dir.File("pid");
  // exec keeps the shell's process id, so the $$ written to the file is the id of the sleep that
  // follows.
  TProcessRequest request = Shell(QStringLiteral("echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 30"));
  request.Arguments << pidFile;
  EXPECT_EQ(RunProcess(request, nullptr, false), 0u);
  const QDeadlineTimer deadline(10000);
  // The call returns before the script has run, so the file is awaited for up to 10 seconds.
  while (!QFile::exists(pidFile) && !deadline.hasExpired())
    QThread::msleep(20);
  const qint64 pid = TTempDir::Read(pidFile).trimmed().toLongLong();
  ASSERT_GT(pid, 0);
  // Still running: the call returned without waiting for it.
  EXPECT_TRUE(QFile::exists(QStringLiteral("/proc/%1/cmdline").arg(pid)));
  QProcess::execute(QStringLiteral("kill"), {QString::number(pid)});

  // A program that cannot start raises an error even when the caller does not wait for it.
  EXPECT_THROW(RunProcess(QStringLiteral("telv_no_such_program"), nullptr, false, true), ETelvError);
}

// Copies of a long sleeper started under chosen file names, killed at the end.
class RunningProgramsTest : public ::testing::Test {
protected:
  // Copies the system's sleep under the wanted file name, so that the running process has that
  // name as its executable. A second start under the same name reuses the copy.
  qint64 Start(const QString &exeName) {
    const QString path = FDir.File(exeName);
    if (!QFile::exists(path))
      QFile::copy(QStringLiteral("/bin/sleep"), path);
    auto *process = new QProcess;
    // The fixture owns the process object until TearDown; destroying a QProcess kills its program,
    // so it must outlive the test body.
    FProcesses.push_back(process);
    process->start(path, {QStringLiteral("60")});
    EXPECT_TRUE(process->waitForStarted(5000)) << exeName.toStdString();
    return process->processId();
  }
  void TearDown() override {
    for (QProcess *process : FProcesses) {
      process->kill();
      // Waits for the end of the program before the object is deleted and the folder with its
      // executable goes away.
      process->waitForFinished(5000);
      delete process;
    }
  }

  TTempDir FDir;
  std::vector<QProcess *> FProcesses;
};

TEST_F(RunningProgramsTest, ListHoldsTheExecutableNameWithItsProcessId) {
  const qint64 pid = Start(QStringLiteral("TELV_FTP_OLD.exe"));
  // Unlike the output of RunProcess, which is added to, the lists here are replaced, so this entry
  // must be gone.
  QStringList names{"stale"};
  QList<qint64> pids;
  TProcessUtils::GetProcessList(&names, &pids);
  ASSERT_EQ(names.size(), pids.size());
  const qsizetype at = pids.indexOf(pid);
  ASSERT_GE(at, 0);
  // The name has 16 characters, one more than Linux keeps in a process's short name. Taken from
  // there it would read "TELV_FTP_OLD.ex", so this checks that the full name is found.
  EXPECT_EQ(names[at], "TELV_FTP_OLD.exe");
  EXPECT_FALSE(names.contains("stale"));
  EXPECT_TRUE(pids.contains(QCoreApplication::applicationPid()));
}

TEST_F(RunningProgramsTest, FindsAProgramByNameWithOrWithoutExeInAnyCase) {
  // The process table is the whole machine's: the names carry this test's process id, so that
  // another test's program (a window test starts a "TELV_FTP.exe" of its own) is never seen.
  const QString base = "TELV_FTP" + QString::number(QCoreApplication::applicationPid());
  Start(base + "_OLD.exe");
  EXPECT_FALSE(TProcessUtils::IsProcessRunning(base));

  Start(base + ".EXE");
  for (const QString &name : {base, base.toLower(), base + ".exe", base + "_OLD"})
    EXPECT_TRUE(TProcessUtils::IsProcessRunning(name)) << name.toStdString();
  EXPECT_FALSE(TProcessUtils::IsProcessRunning(base.chopped(1)));
}

TEST_F(RunningProgramsTest, AnEndedProgramNotYetReapedIsNotRunning) {
  const QString name = "TELV_Z" + QString::number(QCoreApplication::applicationPid()) + ".exe";
  const QString path = FDir.File(name);
  ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/true"), path));
  const QByteArray file = QFile::encodeName(path);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl(file.constData(), file.constData(), static_cast<char *>(nullptr));
    ::_exit(127);
  }
  // Left unreaped: the kernel keeps it as a zombie under its short name.
  const auto state = [&] {
    const QByteArray stat = TTempDir::Read(QStringLiteral("/proc/%1/stat").arg(child));
    const qsizetype close = stat.lastIndexOf(')');
    return close > 0 && close + 2 < stat.size() ? stat.at(close + 2) : '?';
  };
  // Waits for its end and leaves it unreaped (WNOWAIT).
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, id_t(child), &ended, WEXITED | WNOWAIT), 0);
  ASSERT_EQ(state(), 'Z');
  EXPECT_EQ(TTempDir::Read(QStringLiteral("/proc/%1/comm").arg(child)).trimmed(), QFile::encodeName(name).left(15));
  EXPECT_FALSE(TProcessUtils::IsProcessRunning(name));
  QList<qint64> pids;
  QStringList names;
  TProcessUtils::GetProcessList(&names, &pids);
  EXPECT_FALSE(pids.contains(child));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
}
