// The program log: bytes in the file, prefixes, levels, buffering, the on-screen copy,
// size rollover, the copy for upload and a folder that cannot be written.
#include <gtest/gtest.h>

#include "log/Log.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"
#include "system/Errors.h"

#include <QDir>

#include <csignal>
#include <functional>
#include <memory>
#include <stdexcept>

#include <sys/resource.h>

namespace {

// An on-screen copy that can be made to fail.
class TFakeView : public ILogView {
public:
  // Throws before the line is stored, so Lines holds only what the view accepted.
  void AddLine(const QString &line) override {
    if (FailAlways)
      throw std::runtime_error("view gone");
    Lines << line;
  }
  // Fails like the other calls, so the log meets the error whichever method it uses first.
  int LineCount() const override {
    if (FailAlways)
      throw std::runtime_error("view gone");
    return int(Lines.size());
  }
  void Clear() override {
    if (FailAlways)
      throw std::runtime_error("view gone");
    Lines.clear();
  }

  QStringList Lines;
  bool FailAlways = false;
};

const QString KLogName = QStringLiteral("DUDADEZIVE_2024.05.13_14H05.log");

class LogTest : public ::testing::Test {
protected:
  // The clock reads Moment at each call, so a test moves time by assigning it, even after the log
  // is made. The log is a local of the test body and goes before the fixture's members, whose
  // folder and clock it still needs to write its stop line.
  std::unique_ptr<TLogger> Make(const QString &name = KLogName, int level = 6) {
    auto log = std::make_unique<TLogger>(nullptr, level, Dir.File(name));
    log->SetClock([this] { return Moment; });
    return log;
  }
  // The program-wide log as the main window sets it up.
  std::unique_ptr<TLogger> MakeProgramLog() {
    // LogMessage and LogLines reach the log through the global ProgramLog, which does not own it.
    // The caller has to keep the returned pointer, as dropping it ends the log at once.
    auto log = Make();
    log->SetMemo(&View);
    log->FlushEveryLine();
    ProgramLog = log.get();
    return log;
  }
  QByteArray Bytes(const QString &name = KLogName) const { return TTempDir::Read(Dir.File(name)); }

  TTempDir Dir;
  TFakeView View;
  // The 123 milliseconds show up in time stamps, while the dated forms stop at the seconds.
  QDateTime Moment{QDate(2024, 5, 13), QTime(14, 5, 9, 123)};
};

} // namespace

TEST_F(LogTest, EveryFlushStartsWithAnEmptyLineAndWritesWindows1252WithCrLf) {
  auto log = MakeProgramLog();
  LogMessage(QStringLiteral("Version application : 1.1.0.0"), false, 1);
  LogMessage(QString(), false, 1);
  LogMessage(QStringLiteral("Élève réservé 5 €"), false, 1);
  // An empty message gives two line ends, one opening the flush and one for the line itself. The
  // euro sign is 0x80 in Windows-1252 and has no place in Latin-1, so it tells the two encodings
  // apart.
  EXPECT_EQ(Bytes(), QByteArray("\r\nVersion application : 1.1.0.0\r\n"
                                "\r\n\r\n"
                                "\r\n\xC9l\xE8ve r\xE9serv\xE9 5 \x80\r\n"));
  EXPECT_TRUE(log->Buffer().isEmpty());
}

TEST_F(LogTest, BufferedLinesWaitForTheFlush) {
  auto log = Make();
  // The third line fills the buffer and writes all three behind one empty line. The fourth starts
  // a new buffer and leaves only with the explicit Flush, behind an empty line of its own.
  log->MaxBufferedLines = 3;
  log->AddLine(QStringLiteral("a"), 1);
  log->AddLine(QStringLiteral("b"), 1);
  EXPECT_FALSE(QFile::exists(log->FileName()));
  log->AddLine(QStringLiteral("c"), 1);
  log->AddLine(QStringLiteral("d"), 1);
  log->Flush();
  EXPECT_EQ(Bytes(), QByteArray("\r\na\r\nb\r\nc\r\n\r\nd\r\n"));
}

TEST_F(LogTest, DatedMessageGetsTheDateTimeTextAndAColon) {
  auto log = MakeProgramLog();
  LogMessage(QStringLiteral("A"), false, 1);
  // The second argument asks for the date on this message alone, followed by " : ". The log's own
  // WithDateTime setting uses " - " instead.
  LogMessage(QStringLiteral("B"), true, 1);
  EXPECT_EQ(Bytes(), QByteArray("\r\nA\r\n\r\n13/05/2024 14:05:09 : B\r\n"));

  // A log that dates every line itself does not date the message twice.
  log->WithDateTime = true;
  LogMessage(QStringLiteral("C"), true, 1);
  EXPECT_TRUE(Bytes().endsWith("\r\n\r\n13/05/2024 14:05:09 - C\r\n"));
}

TEST_F(LogTest, LinePrefixes) {
  struct Case {
    const char *name;
    bool withDateTime;
    bool withTimeStamp;
    QTime time;
    QString expected;
  };
  // The first delta runs from midnight: 14 h is 50,400,000 ms, 5 min 300,000 and 9.123 s 9,123,
  // together 50,709,123. With both settings on, the stamp comes before the date.
  const Case cases[] = {
      {"date-time", true, false, QTime(14, 5, 9, 123), "13/05/2024 14:05:09 - text"},
      {"midnight leaves the time out", true, false, QTime(0, 0), "13/05/2024 - text"},
      {"time stamp measures from midnight", false, true, QTime(14, 5, 9, 123),
       "14.05.09.123. Delta ms : 50709123 - text"},
      {"both", true, true, QTime(8, 0, 0, 5),
       "08.00.00.005. Delta ms : 28800005 - 13/05/2024 08:00:00 - text"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Moment = QDateTime(QDate(2024, 5, 13), c.time);
    // A new log for each case, so no earlier line shortens the delta.
    auto log = Make();
    log->WithDateTime = c.withDateTime;
    log->WithTimeStamp = c.withTimeStamp;
    log->AddLine(QStringLiteral("text"), 1);
    EXPECT_EQ(log->Buffer(), QStringList{c.expected});
  }
}

TEST_F(LogTest, TimeStampDeltaIsTheTimeOfDaySinceThePreviousLine) {
  auto log = Make();
  log->WithTimeStamp = true;
  // The delta compares times of day and ignores the date. The second line gives 86,399,950 -
  // 86,399,900 = 50, and the third, just after midnight, 100 - 86,399,950 = -86,399,850.
  const QDateTime moments[] = {
      QDateTime(QDate(2024, 5, 13), QTime(23, 59, 59, 900)),
      QDateTime(QDate(2024, 5, 13), QTime(23, 59, 59, 950)),
      QDateTime(QDate(2024, 5, 14), QTime(0, 0, 0, 100)),
  };
  for (const QDateTime &moment : moments) {
    Moment = moment;
    log->AddLine(QStringLiteral("x"), 1);
  }
  EXPECT_EQ(log->Buffer(), (QStringList{"23.59.59.900. Delta ms : 86399900 - x",
                                        "23.59.59.950. Delta ms : 50 - x",
                                        "00.00.00.100. Delta ms : -86399850 - x"}));
}

TEST_F(LogTest, HtmlInThePathInExactCaseEndsSingleLinesWithBr) {
  struct Case {
    QString name;
    bool html;
  };
  // Both a folder and an extension can switch HTML on, and upper case does not match.
  const Case cases[] = {
      {"htmlogs/app.log", true},
      {"rapport.htm", true},
      {"HTMLogs/app.log", false},
      {"app.log", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    auto log = Make(c.name);
    EXPECT_EQ(log->Html(), c.html);
    log->AddLine(QStringLiteral("one"), 1);
    log->AddLines({QStringLiteral("two")}, 1);
    // Only AddLine appends the tag. Lines passed as a list go in as they are.
    EXPECT_EQ(log->Buffer(), (QStringList{c.html ? "one<br>" : "one", "two"}));
  }
}

TEST_F(LogTest, LevelFilter) {
  struct Case {
    int logLevel;
    QString expected; // one character per written level
  };
  // A line is kept when its level is at most the log's, so the highest level tried, 7, is dropped
  // even by a log at 6.
  const Case cases[] = {{6, "0123456"}, {0, "0"}, {3, "0123"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.logLevel);
    auto log = Make(KLogName, c.logLevel);
    for (int level = 0; level <= 7; ++level)
      log->AddLine(QString::number(level), level);
    for (int level = 0; level <= 7; ++level)
      log->AddLines({QString::number(level)}, level);
    // The text appears twice because both ways of adding lines apply the same filter: level 3
    // gives "0123" from AddLine and "0123" again from AddLines.
    const QString written = c.expected + c.expected;
    EXPECT_EQ(log->Buffer().join(QString()), written);
  }

  auto log = Make();
  log->Disabled = true;
  log->AddLine(QStringLiteral("dropped"), 1);
  log->AddLines({QStringLiteral("dropped")}, 1);
  EXPECT_TRUE(log->Buffer().isEmpty());
}

TEST_F(LogTest, ProgramLogEntryPointsFilterByLevel) {
  auto log = MakeProgramLog();
  // The level is changed on a live log, and both global functions follow it. A dropped message
  // also causes no flush, so no stray empty line reaches the file.
  log->Level = 2;
  LogMessage(QStringLiteral("kept"), false, 2);
  LogMessage(QStringLiteral("dropped"), false, 3);
  LogLines({QStringLiteral("dropped 1"), QStringLiteral("dropped 2")}, 3);
  EXPECT_EQ(Bytes(), QByteArray("\r\nkept\r\n"));
}

TEST_F(LogTest, LinesListUnderFlushEveryLine) {
  auto log = MakeProgramLog();
  LogMessage(QStringLiteral("start"), false, 1);
  ASSERT_EQ(View.Lines.size(), 1);

  // More lines than the buffer holds: written at once; the view keeps what it showed.
  LogLines({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, 1);
  EXPECT_EQ(Bytes(), QByteArray("\r\nstart\r\n\r\na\r\nb\r\nc\r\n"));
  EXPECT_EQ(View.Lines, (QStringList{"start", "a", "b", "c"}));

  // A single line waits for the next one.
  LogLines({QStringLiteral("x")}, 1);
  // The line is already on screen but still in the buffer, so the file may lag behind the view.
  EXPECT_EQ(Bytes(), QByteArray("\r\nstart\r\n\r\na\r\nb\r\nc\r\n"));
  EXPECT_EQ(View.Lines, (QStringList{"start", "a", "b", "c", "x"}));
  LogMessage(QStringLiteral("B"), false, 1);
  // The waiting x and the new B leave together, behind a single empty line.
  EXPECT_EQ(Bytes(), QByteArray("\r\nstart\r\n\r\na\r\nb\r\nc\r\n\r\nx\r\nB\r\n"));
}

TEST_F(LogTest, LinesListGetsDateAndStampLinesOfTheirOwn) {
  auto log = Make();
  log->SetMemo(&View);
  log->WithDateTime = true;
  log->WithTimeStamp = true;
  log->AddLines({QStringLiteral("out 1"), QStringLiteral("out 2")}, 1);
  const QString stamp = QStringLiteral("14.05.09.123. Delta ms : 50709123");
  // For a list, the date and the stamp become separate lines ahead of the text instead of
  // prefixes. The view gets the stamp line but not the date line.
  EXPECT_EQ(log->Buffer(), (QStringList{"13/05/2024 14:05:09", stamp, "out 1", "out 2"}));
  EXPECT_EQ(View.Lines, (QStringList{stamp, "out 1", "out 2"}));
}

TEST_F(LogTest, ViewReceivesEveryLineOfALongRun) {
  auto log = MakeProgramLog();
  log->WithTimeStamp = true;
  log->AddLine(QStringLiteral("first"), 1);
  // A single stamped line reaches the view as two, the stamp alone and then the whole line. Those
  // are the two lines counted at the end of the loop.
  EXPECT_EQ(View.Lines, (QStringList{"14.05.09.123. Delta ms : 50709123",
                                     "14.05.09.123. Delta ms : 50709123 - first"}));
  log->WithTimeStamp = false;
  // Single lines and blocks of lines (curl's output), well past a thousand lines: the view
  // is never emptied, so the run's first lines stay there to scroll back to.
  for (int i = 0; i < 600; ++i) {
    LogMessage(QStringLiteral("ERREUR %1").arg(i), false, 1);
    LogLines({QStringLiteral("curl %1 a").arg(i), QStringLiteral("curl %1 b").arg(i)}, 1);
  }
  // Each of the 600 turns adds one message and two lines, so 1,800 on top of the first two.
  EXPECT_EQ(View.Lines.size(), 2 + 1800);
  EXPECT_EQ(View.Lines[1], "14.05.09.123. Delta ms : 50709123 - first");
  EXPECT_EQ(View.Lines[2], "ERREUR 0");
  EXPECT_EQ(View.Lines.last(), "curl 599 b");
  EXPECT_EQ(log->Memo(), &View);

  // MemoOff stops the copying without detaching the view, which keeps what it showed.
  log->MemoOff = true;
  log->AddLine(QStringLiteral("hidden"), 1);
  EXPECT_EQ(View.Lines.last(), "curl 599 b");
}

TEST_F(LogTest, FailingViewIsForgottenAndTheFileGoesOn) {
  auto log = MakeProgramLog();

  // A view that fails on every call costs only its copies.
  TFakeView broken;
  broken.FailAlways = true;
  log->SetMemo(&broken);
  LogMessage(QStringLiteral("still written"), false, 1);
  // The first failure detaches the view for good, and the line being logged is written all the
  // same.
  EXPECT_EQ(log->Memo(), nullptr);
  EXPECT_TRUE(Bytes().endsWith("\r\nstill written\r\n"));
}

TEST_F(LogTest, RolloverHappensOnlyAboveTheSizeLimit) {
  // The size is tested before a write and has to exceed the limit. At 1,000,000 bytes A is still
  // appended. Its five bytes bring the file to 1,000,005, and B then starts a new one.
  const QByteArray earlier(1000000, 'x');
  Dir.Write(KLogName, earlier);
  auto log = MakeProgramLog();

  LogMessage(QStringLiteral("A"), false, 1);
  EXPECT_EQ(Bytes(), earlier + "\r\nA\r\n");

  LogMessage(QStringLiteral("B"), false, 1);
  // The suffix is added to the whole name, extension included, and carries the minute of the
  // rollover.
  const QString archive = log->FileName() + QStringLiteral("_2024.05.13_14H05.log");
  EXPECT_EQ(TTempDir::Read(archive), earlier + "\r\nA\r\n");
  // The flush that rolls over writes its line first, without the usual leading empty line, and
  // puts the notice after it. The next flush has its empty line again.
  EXPECT_EQ(Bytes(), "B\r\nLog, maxlines atteind le fichier est sauvegard\xE9 : " + archive.toLocal8Bit() + "\r\n");
  EXPECT_TRUE(log->Buffer().isEmpty());

  LogMessage(QStringLiteral("C"), false, 1);
  EXPECT_TRUE(Bytes().endsWith("\r\n\r\nC\r\n"));
}

TEST_F(LogTest, TwoRolloversInOneMinuteKeepEveryLine) {
  Dir.Write(KLogName, QByteArray(300, 'x'));
  auto log = MakeProgramLog();
  log->MaxFileSize = 100;

  LogMessage(QStringLiteral("first"), false, 1);
  const QString archive1 = log->FileName() + QStringLiteral("_2024.05.13_14H05.log");
  const QByteArray afterFirst = TTempDir::Read(log->FileName());
  ASSERT_TRUE(afterFirst.startsWith("first\r\nLog, maxlines"));
  // The notice names the archive with its full path, which alone takes the new file over the limit
  // of 100. The next message therefore rolls over again.
  ASSERT_GT(afterFirst.size(), 100);

  // 14:05:09 becomes 14:05:29, so the wanted archive name is already taken. The second archive
  // gets "_2" rather than replacing the first.
  Moment = Moment.addSecs(20); // same minute, same archive name wanted
  LogMessage(QStringLiteral("second"), false, 1);
  const QString archive2 = log->FileName() + QStringLiteral("_2024.05.13_14H05_2.log");
  EXPECT_EQ(TTempDir::Read(archive1), QByteArray(300, 'x'));
  EXPECT_EQ(TTempDir::Read(archive2), afterFirst);
  EXPECT_EQ(Bytes(), "second\r\nLog, maxlines atteind le fichier est sauvegard\xE9 : " + archive2.toLocal8Bit() + "\r\n");
}

TEST_F(LogTest, CopyLogRightAfterARolloverWritesTheNoticeOnce) {
  Dir.Write(KLogName, QByteArray(300, 'x'));
  auto log = Make();
  log->MaxFileSize = 200;
  log->AddLine(QStringLiteral("waiting 1"), 1);
  log->AddLine(QStringLiteral("waiting 2"), 1);

  // CopyLog flushes before it copies. That flush finds 300 bytes against a limit of 200 and rolls
  // over, so the copy holds the new file: the two waiting lines, then the notice.
  const QString copy = log->CopyLog();
  EXPECT_EQ(copy, Dir.File("DUDADEZIVE_2024.05.13_14H05.copy..log"));
  const QString archive = log->FileName() + QStringLiteral("_2024.05.13_14H05.log");
  const QByteArray expected = "waiting 1\r\nwaiting 2\r\nLog, maxlines atteind le fichier est sauvegard\xE9 : " +
                              archive.toLocal8Bit() + "\r\n";
  EXPECT_EQ(Bytes(), expected);
  EXPECT_EQ(TTempDir::Read(copy), expected);
  EXPECT_TRUE(log->Buffer().isEmpty());

  // With nothing waiting, a second copy goes to the same path and has the same content.
  EXPECT_EQ(log->CopyLog(), copy);
  EXPECT_EQ(TTempDir::Read(copy), expected);
}

TEST_F(LogTest, CopyLogNamesAndFailure) {
  auto plain = Make(QStringLiteral("journal"));
  plain->AddLine(QStringLiteral("x"), 1);
  // The name is cut at its last dot, ".copy." is added and then the extension with its own dot.
  // That gives two dots before "log", and a trailing dot for a name without extension.
  EXPECT_EQ(plain->CopyLog(), Dir.File("journal.copy."));
  EXPECT_EQ(TTempDir::Read(Dir.File("journal.copy.")), QByteArray("\r\nx\r\n"));

  auto log = Make();
  log->AddLine(QStringLiteral("x"), 1);
  const QString copy = Dir.File("DUDADEZIVE_2024.05.13_14H05.copy..log");
  // A folder holding the copy's name makes the copy fail while the log's own file stays writable,
  // so the error can only come from the copying.
  QDir().mkpath(copy); // a folder where the copy should go
  try {
    log->CopyLog();
    ADD_FAILURE() << "no error raised";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "Impossible de copier le fichier " + log->FileName() + " vers " + copy);
  }
}

TEST(FileNameWithoutExt, CutsAtTheLastDotWherever) {
  const std::pair<QString, QString> cases[] = {
      {"/x/DUDADEZIVE_2024.05.13_14H05.log", "/x/DUDADEZIVE_2024.05.13_14H05"},
      {"/x.d/journal", "/x"},
      {"journal", "journal"},
      {"", ""},
  };
  for (const auto &[path, expected] : cases)
    EXPECT_EQ(FileNameWithoutExt(path), expected) << path.toStdString();
}

TEST_F(LogTest, CreationMakesMissingFolders) {
  auto log = Make(QStringLiteral("export/log/app.log"));
  // Checked before any line is added: the folders are made with the log, not by the first flush.
  EXPECT_TRUE(QFileInfo(Dir.File("export/log")).isDir());
  log->AddLine(QStringLiteral("x"), 1);
  log->Flush();
  EXPECT_EQ(Bytes(QStringLiteral("export/log/app.log")), QByteArray("\r\nx\r\n"));
}

TEST_F(LogTest, UnwritableFolderKeepsLinesUntilAFlushSucceeds) {
  // A file standing where a folder is needed. Creating the log must not throw here, and the
  // failure shows only once lines are written.
  Dir.Write(QStringLiteral("blocker"), "not a folder");
  auto log = Make(QStringLiteral("blocker/log/app.log"));
  log->SetMemo(&View);
  log->FlushEveryLine();
  ProgramLog = log.get();

  LogMessage(QStringLiteral("one"), false, 1);
  LogLines({QStringLiteral("two"), QStringLiteral("three")}, 1);
  log->AddLine(QStringLiteral("four"), 1);
  // A failed flush puts nothing aside and loses nothing, so the buffer grows past its limit. The
  // notice goes to the view alone and not into the buffer.
  EXPECT_EQ(log->Buffer(), (QStringList{"one", "two", "three", "four"}));
  const QString notice = "Le journal ne peut plus être écrit dans " + log->FileName() +
                         " : les lignes sont gardées en mémoire";
  EXPECT_EQ(View.Lines, (QStringList{"one", notice, "two", "three", "four"}));
  // A direct Flush throws, while LogMessage, LogLines and AddLine above keep the failure to
  // themselves.
  EXPECT_THROW(log->Flush(), ETelvError);
  EXPECT_EQ(View.Lines.count(notice), 1);

  QFile::remove(Dir.File(QStringLiteral("blocker")));
  QDir().mkpath(Dir.File(QStringLiteral("blocker/log")));
  LogMessage(QStringLiteral("five"), false, 1);
  // One successful flush carries all five lines, so there is one empty line at the top rather than
  // one for each attempt.
  EXPECT_EQ(Bytes(QStringLiteral("blocker/log/app.log")), QByteArray("\r\none\r\ntwo\r\nthree\r\nfour\r\nfive\r\n"));
}

// Ways a log file stops taking lines while the program runs, each undone afterwards. Root
// writes through any file mode, so the file is taken away or the writes are made to fail.
struct TBlocker {
  // The first letter of the name is also used by the test to recognise the full disk case, so
  // renaming an entry can change what is expected of it.
  const char *Name;
  std::function<void(const QString &file)> Block;
  std::function<void(const QString &file)> Unblock;
};

// A file size limit just above the file's size: the next write stops part-way, as on a
// disk that fills up in the middle of a line.
struct TFileSizeLimit {
  // Only the soft limit is lowered, so the process may raise it back without special rights. There
  // is one saved value: a second Set before Restore would save the lowered limit. The limit covers
  // all files the process writes, and a write starting at it raises SIGXFSZ, which must be ignored
  // or handled for the failure to come back as an error.
  static void Set(rlim_t limit) {
    Saved = {};
    getrlimit(RLIMIT_FSIZE, &Saved);
    rlimit limited = Saved;
    limited.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  static void Restore() {
    setrlimit(RLIMIT_FSIZE, &Saved);
  }
  static inline rlimit Saved{};
};

TEST_F(LogTest, LinesThatCannotBeWrittenWaitInOrderAndTheViewIsToldOnce) {
  // Five bytes of room hold "\r\ntwo" out of the seven in "\r\ntwo\r\n", so the write stops
  // between the text and its line end. The other two entries make the path itself unusable.
  const TBlocker blockers[] = {
      {"disk full in the middle of a line",
       [](const QString &file) { TFileSizeLimit::Set(rlim_t(QFileInfo(file).size() + 5)); },
       [](const QString &) { TFileSizeLimit::Restore(); }},
      {"folder gone",
       [](const QString &file) { QDir().rename(QFileInfo(file).path(), QFileInfo(file).path() + ".away"); },
       [](const QString &file) { QDir().rename(QFileInfo(file).path() + ".away", QFileInfo(file).path()); }},
      {"file replaced by a folder",
       [](const QString &file) {
         // The file is moved aside before the folder takes its name, and the undo runs the other
         // way round. What was written earlier is thus back in place afterwards.
         QFile::rename(file, file + ".away");
         QDir().mkdir(file);
       },
       [](const QString &file) {
         QDir().rmdir(file);
         QFile::rename(file + ".away", file);
       }},
  };
  for (const TBlocker &blocker : blockers) {
    SCOPED_TRACE(blocker.Name);
    // The pointer difference is the entry's index, 0 to 2, which gives each case its own folder.
    const QString name = QStringLiteral("log-%1/app.log").arg(&blocker - blockers);
    auto log = Make(name);
    TFakeView view;
    log->SetMemo(&view);
    log->FlushEveryLine();
    ProgramLog = log.get();
    const QString notice = "Le journal ne peut plus être écrit dans " + log->FileName() +
                           " : les lignes sont gardées en mémoire";

    LogMessage(QStringLiteral("one"), false, 1);
    blocker.Block(log->FileName());
    LogMessage(QStringLiteral("two"), false, 1);
    LogLines({QStringLiteral("three"), QStringLiteral("four")}, 1);
    log->AddLine(QStringLiteral("five"), 1);
    const bool flushFailed = [&] {
      try {
        log->Flush();
        return false;
      } catch (const ETelvError &) {
        return true;
      }
    }();
    // The state is copied while the log is still blocked, and the block is lifted before the
    // checks, because the size limit would also hit other files written by the process.
    const QStringList waiting = log->Buffer();
    const bool failing = log->WriteFailing();
    const QByteArray whileBlocked = Bytes(name);
    blocker.Unblock(log->FileName());

    EXPECT_TRUE(flushFailed);
    EXPECT_TRUE(failing);
    EXPECT_EQ(waiting, (QStringList{"two", "three", "four", "five"}));
    // Nothing of the waiting lines, not even part of one, is in the file yet.
    EXPECT_EQ(whileBlocked, blocker.Name[0] == 'd' ? QByteArray("\r\none\r\n") : QByteArray());
    // The notice follows "two", because a line is shown before the attempt to write it fails.
    EXPECT_EQ(view.Lines, (QStringList{"one", "two", notice, "three", "four", "five"}));

    // The next line takes the waiting ones with it, in order.
    LogMessage(QStringLiteral("six"), false, 1);
    // The lines held back and the new one form a single second flush, so no trace of the failed
    // attempts remains between them.
    EXPECT_EQ(Bytes(name), QByteArray("\r\none\r\n\r\ntwo\r\nthree\r\nfour\r\nfive\r\nsix\r\n"));
    EXPECT_TRUE(log->Buffer().isEmpty());
    EXPECT_FALSE(log->WriteFailing());

    // Once lines were written again, a new failure is told again.
    blocker.Block(log->FileName());
    LogMessage(QStringLiteral("seven"), false, 1);
    blocker.Unblock(log->FileName());
    EXPECT_EQ(view.Lines.count(notice), 2);
    // The view now holds the notice twice, and "seven" stands just before the second one.
    EXPECT_EQ(view.Lines.last(), notice);
    // The waiting line leaves with the stop line, in one flush.
    log.reset();
    EXPECT_TRUE(Bytes(name).endsWith("\r\nsix\r\n\r\nseven\r\n - Arr\xEAt du log - 13/05/2024 14:05:09\r\n"));
  }
}

TEST_F(LogTest, DestructionWritesTheStopLineLast) {
  auto log = MakeProgramLog();
  LogMessage(QStringLiteral("A"), false, 1);
  log.reset();
  EXPECT_EQ(Bytes(), QByteArray("\r\nA\r\n\r\n - Arr\xEAt du log - 13/05/2024 14:05:09\r\n"));
  // The stop line goes to the file and not to the view.
  EXPECT_EQ(View.Lines, QStringList{"A"});

  // Lines logged once the log is gone are dropped without error.
  EXPECT_EQ(ProgramLog, nullptr);
  LogMessage(QStringLiteral("late"), true, 1);
  LogLines({QStringLiteral("late")}, 1);
  EXPECT_EQ(TTempDir::Read(Dir.File(KLogName)).count("late"), 0);
}

// A log whose folder cannot be written: every line still reaches a file outside it, named
// in its first line and on standard error, and the copy for upload holds every line.
TEST_F(LogTest, AFolderThatCannotBeWrittenSendsEveryLineToTheFallbackFile) {
  Dir.Write(QStringLiteral("blocker"), "not a folder");
  auto log = Make(QStringLiteral("blocker/log/app.log"));
  const QString fallback = Dir.File(QStringLiteral("cache/telv-export/log/app.log"));
  // Set before the first line, so the first failed write already has somewhere to go.
  log->SetFallbackFileName(fallback);
  log->FlushEveryLine();
  ProgramLog = log.get();
  const QString first = "Le journal ne peut pas être écrit dans " + log->FileName() +
                        " : ses lignes sont écrites dans " + fallback;

  // The capture covers two failing flushes, while the text expected from it holds the sentence
  // once.
  testing::internal::CaptureStderr();
  LogMessage(QStringLiteral("one"), false, 1);
  LogLines({QStringLiteral("two"), QStringLiteral("trois é")}, 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(QString::fromStdString(said), first + "\n");
  // The fallback opens with the sentence itself, then one empty line, then the lines as they come.
  // Later lines are appended without another empty line, unlike in the log's own file.
  EXPECT_EQ(TTempDir::Read(fallback), ToCp1252(first) + "\r\none\r\ntwo\r\ntrois \xE9\r\n");
  // The lines are still kept for the log's own file.
  EXPECT_EQ(log->Buffer(), (QStringList{"one", "two", "trois é"}));

  const QString copy = log->CopyLog();
  // The copy is made beside the fallback, as the log's own folder cannot take it, and it leaves
  // out the opening sentence.
  EXPECT_EQ(copy, Dir.File(QStringLiteral("cache/telv-export/log/app.copy..log")));
  EXPECT_EQ(TTempDir::Read(copy), QByteArray("\r\none\r\ntwo\r\ntrois \xE9\r\n"));

  // Ending the log adds the stop line to the fallback only. The lines already there are not
  // written a second time, although the buffer still held them.
  log.reset();
  EXPECT_EQ(TTempDir::Read(fallback),
            ToCp1252(first) + "\r\none\r\ntwo\r\ntrois \xE9\r\n - Arr\xEAt du log - 13/05/2024 14:05:09\r\n");
  EXPECT_FALSE(QFileInfo::exists(Dir.File(QStringLiteral("blocker/log"))));
}

// The folder turns read-only while the program runs: the file keeps what it had, the
// fallback receives the lines from then on, and the copy is the file then those lines.
TEST_F(LogTest, AFolderTurnedReadOnlyGivesACopyOfTheFileAndTheKeptLines) {
  QDir().mkpath(Dir.File(QStringLiteral("log")));
  auto log = Make(QStringLiteral("log/app.log"));
  const QString fallback = Dir.File(QStringLiteral("cache/app.log"));
  log->SetFallbackFileName(fallback);
  log->FlushEveryLine();
  ProgramLog = log.get();
  LogMessage(QStringLiteral("one"), false, 1);
  {
    // The mount lasts until the end of this block, so what must be checked while the folder is
    // read-only stays inside it.
    const TMountedFolder readOnly = TMountedFolder::ReadOnly(Dir.File(QStringLiteral("log")));
    if (!readOnly.Error().isEmpty()) GTEST_SKIP() << "no read-only mount here: " << readOnly.Error().toStdString();
    testing::internal::CaptureStderr();
    LogMessage(QStringLiteral("two"), false, 1);
    LogMessage(QStringLiteral("three"), false, 1);
    testing::internal::GetCapturedStderr();
    // The copy joins what the file already had with the kept lines as one more flush, which
    // explains the empty line before "two".
    const QString copy = log->CopyLog();
    EXPECT_EQ(copy, Dir.File(QStringLiteral("cache/app.copy..log")));
    EXPECT_EQ(TTempDir::Read(copy), QByteArray("\r\none\r\n\r\ntwo\r\nthree\r\n"));
    EXPECT_EQ(Bytes(QStringLiteral("log/app.log")), QByteArray("\r\none\r\n"));
    EXPECT_EQ(TTempDir::Read(fallback), ToCp1252("Le journal ne peut pas être écrit dans " + log->FileName() +
                                                 " : ses lignes sont écrites dans " + fallback) +
                                            "\r\ntwo\r\nthree\r\n");
  }
  // Writable again: the kept lines reach the file, the fallback has what it had.
  LogMessage(QStringLiteral("four"), false, 1);
  // The log's own file is tried again at each flush, so "four" takes the two kept lines with it
  // and no line is missing from the file.
  EXPECT_EQ(Bytes(QStringLiteral("log/app.log")), QByteArray("\r\none\r\n\r\ntwo\r\nthree\r\nfour\r\n"));
  // "four" is not in the fallback, which receives lines only while the file refuses them.
  EXPECT_TRUE(TTempDir::Read(fallback).endsWith("\r\ntwo\r\nthree\r\n"));
}

// Neither the file nor the fallback can be written: standard error says so once, and the
// lines wait in memory for either.
TEST_F(LogTest, WithoutAnyFileStandardErrorSaysItOnce) {
  Dir.Write(QStringLiteral("blocker"), "not a folder");
  auto log = Make(QStringLiteral("blocker/log/app.log"));
  // The fallback lies under the same blocking file, so both places fail for the same reason.
  const QString fallback = Dir.File(QStringLiteral("blocker/cache/app.log"));
  log->SetFallbackFileName(fallback);
  log->FlushEveryLine();
  ProgramLog = log.get();
  testing::internal::CaptureStderr();
  LogMessage(QStringLiteral("one"), false, 1);
  LogMessage(QStringLiteral("two"), false, 1);
  EXPECT_EQ(QString::fromStdString(testing::internal::GetCapturedStderr()),
            "Le journal ne peut être écrit ni dans " + log->FileName() + " ni dans " + fallback +
                " : les lignes sont gardées en mémoire\n");
  // Both lines stay in the buffer, in order, and the message on standard error is not among them.
  EXPECT_EQ(log->Buffer(), (QStringList{"one", "two"}));
}
