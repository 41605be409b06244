#include "system/SystemHelpers.h"

#include "support/TestEnv.h"
#include "system/IniFile.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

TEST(JoinPath, Cases) {
  struct TCase {
    QString dir, name, expected;
  };
  // The separator follows the folder: one written with backslashes gets a backslash, others a
  // slash. One already at the end is not doubled, and an empty folder or name adds none.
  const TCase cases[] = {
      {"", "a.txt", "a.txt"},
      {"/data", "", "/data"},
      {"/data", "a.txt", "/data/a.txt"},
      {"/data/", "a.txt", "/data/a.txt"},
      {"C:\\data\\", "BackUp", "C:\\data\\BackUp"},   // folder from the product's settings
      {"D:\\SOURCES\\VARo2", "Scripts", "D:\\SOURCES\\VARo2\\Scripts"},
      {"", "", ""},
  };
  for (const TCase &c : cases) EXPECT_EQ(JoinPath(c.dir, c.name), c.expected) << c.dir.toStdString();
}

TEST(QuotePath, Cases) {
  struct TCase {
    QString path, expected;
  };
  // The result has one quote at each end whether the path came with both, one or none. An empty
  // path stays empty and does not become a pair of quotes.
  const TCase cases[] = {
      {"", ""},
      {"/opt/TELV FTP/TELV_FTP.exe", "\"/opt/TELV FTP/TELV_FTP.exe\""},
      {"\"/a b/c\"", "\"/a b/c\""},
      {"\"/a b/c", "\"/a b/c\""},
      {"/a b/c\"", "\"/a b/c\""},
  };
  for (const TCase &c : cases) EXPECT_EQ(QuotePath(c.path), c.expected) << c.path.toStdString();
}

TEST(Padding, Cases) {
  struct TCase {
    QString text;
    quint16 width;
    QChar fill;
    QString left, right;
  };
  // Both functions also cut text that is too long, each keeping the side it aligns to: at width 3,
  // "12345" gives "345" from PadLeftTo and "123" from PadRightTo. Width 0 therefore gives an empty
  // text.
  const TCase cases[] = {
      {"7", 3, '0', "007", "700"},
      {"12345", 3, '0', "345", "123"},
      {"abcdef", 3, ' ', "def", "abc"},
      {"abc", 3, ' ', "abc", "abc"},
      {"", 2, '*', "**", "**"},
      {"abc", 0, ' ', "", ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.text.toStdString() + "/" + std::to_string(c.width));
    EXPECT_EQ(PadLeftTo(c.text, c.width, c.fill), c.left);
    EXPECT_EQ(PadRightTo(c.text, c.width, c.fill), c.right);
  }
}

TEST(RoundTo2, HalvesGoToTheEvenNeighbourOfTheStoredValue) {
  struct TCase {
    double value, expected;
  };
  // 2.675 and 1.005 have no exact binary form and are stored slightly below the half, so they go
  // down. 0.125 and 0.375 are exact halves and go to the even last digit: 0.12 and 0.38.
  const TCase cases[] = {
      {2.675, 2.67}, {1.005, 1.0},   {0.125, 0.12},  {0.375, 0.38}, {12.345678, 12.35},
      {-0.125, -0.12}, {-2.5, -2.5}, {3.0, 3.0},     {0.0, 0.0},    {1234567.891, 1234567.89},
  };
  // EXPECT_DOUBLE_EQ accepts a difference of a few units in the last binary place, so the result
  // need not match the literal bit for bit.
  for (const TCase &c : cases) EXPECT_DOUBLE_EQ(RoundTo2(c.value), c.expected) << c.value;
}

TEST(FloatToText, GeneralFormWithComma) {
  struct TCase {
    double value;
    QString expected;
  };
  // 0.1 + 0.2 is slightly more than 0.3, and the excess vanishes at 15 significant digits.
  // 100000000000000 has just 15 digits and stays plain, while 1e15 would need 16 and turns to the
  // exponent form. On the small side the change comes between 0.00001 and 0.000001. The exponent
  // has no plus sign and no leading zeros.
  const TCase cases[] = {
      {2.5, "2,5"},
      {10.0, "10"},
      {0.1 + 0.2, "0,3"},
      {0.125, "0,125"},
      {-3.75, "-3,75"},
      {0.0, "0"},
      {1234567.0, "1234567"}, // no grouping
      {100000000000000.0, "100000000000000"},
      {1e15, "1E15"},
      {0.00001, "0,00001"},
      {0.000001, "1E-6"},
      {1.5e-7, "1,5E-7"},
      {123456789.123456789, "123456789,123457"}, // 15 significant digits
      {2.0 / 3.0, "0,666666666666667"},
  };
  for (const TCase &c : cases) EXPECT_EQ(FloatToText(c.value), c.expected) << c.value;
}

TEST(DateTexts, Cases) {
  EXPECT_EQ(DateToText(QDate(2025, 2, 1)), "01/02/2025");
  EXPECT_EQ(DateTimeToText(QDateTime(QDate(2025, 2, 1), QTime(9, 5, 7))), "01/02/2025 09:05:07");
  // A time of exactly midnight is left out; one second later the full time is shown.
  EXPECT_EQ(DateTimeToText(QDateTime(QDate(2025, 2, 1), QTime(0, 0))), "01/02/2025");
  EXPECT_EQ(DateTimeToText(QDateTime(QDate(2025, 2, 1), QTime(0, 0, 1))), "01/02/2025 00:00:01");
  EXPECT_EQ(DateTimeToText(QDateTime(QDate(2025, 2, 1), QTime(23, 59, 59))), "01/02/2025 23:59:59");
  // The month comes first in the SQL form, so 3 December gives 12-03, whereas DateToText puts the
  // day first. The quotes are part of the result.
  EXPECT_EQ(DateToSQLLiteral(QDate(2024, 12, 3)), "'12-03-2024'");
  EXPECT_EQ(FileTimestamp(QDateTime(QDate(2025, 2, 1), QTime(9, 5))), "2025.02.01_09H05");
  // Seconds are dropped, not rounded: 14:07:59 stays 14H07.
  EXPECT_EQ(FileTimestamp(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 59))), "2024.03.05_14H07");
  EXPECT_EQ(YearOfDate(QDateTime(QDate(1999, 12, 31), QTime(23, 0))), 1999);
}

TEST(DateTexts, TypedDates) {
  const struct {
    const char *Text;
    QDate Date;  // invalid: refused
  } cases[] = {
      {"20/10/2026", QDate(2026, 10, 20)}, {"2/1/2026", QDate(2026, 1, 2)},   {" 01.09.2026 ", QDate(2026, 9, 1)},
      {"3-2-27", QDate(2027, 2, 3)},       {"20102026", QDate(2026, 10, 20)}, {"29/02/2028", QDate(2028, 2, 29)},
      {"31/02/2026", QDate()},             {"29/02/2027", QDate()},           {"00/10/2026", QDate()},
      {"20/13/2026", QDate()},             {"2/10", QDate()},                 {"2/10/", QDate()},
      {"20/10-2026", QDate()},             {"20/10/226", QDate()},            {"demain", QDate()},
      {"", QDate()},                       {"01/01/0000", QDate()},
  };
  for (const auto &c : cases) EXPECT_EQ(TextToDate(c.Text), c.Date) << c.Text;
}

TEST(DateTexts, NullMomentMeansNow) {
  // Compare with the moments around the call so a minute change during the test is allowed.
  const QDateTime before = QDateTime::currentDateTime();
  const QString stamp = FileTimestamp();
  const int year = YearOfDate();
  const QDateTime after = QDateTime::currentDateTime();
  // The stamp is precise to the minute, so it could differ from both neighbours only if two minute
  // changes fell within the test.
  EXPECT_TRUE(stamp == FileTimestamp(before) || stamp == FileTimestamp(after)) << stamp.toStdString();
  EXPECT_TRUE(year == before.date().year() || year == after.date().year());
}

TEST(QuotedStr, DoublesInnerQuotes) {
  struct TCase {
    QString text, expected;
  };
  // Each inner quote is doubled and one is added at each end, so a lone quote becomes four. In the
  // last row the text remains one single literal, whatever quotes it holds.
  const TCase cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"l'école", "'l''école'"},
      {"'", "''''"},
      {"x' OR '1'='1", "'x'' OR ''1''=''1'"},
  };
  for (const TCase &c : cases) EXPECT_EQ(QuotedStr(c.text), c.expected) << c.text.toStdString();
}

TEST(BoolTo01, Cases) {
  EXPECT_EQ(BoolTo01(true), "1");
  EXPECT_EQ(BoolTo01(false), "0");
}

TEST(CopyFileTo, CreatesTheFolderAndCopies) {
  TTempDir d;
  const QString src = d.Write("src.txt", "data\r\n");
  const QString dest = d.File("a/b/c/dest.txt");
  // The folders a, b and c do not exist yet and must be made by the copy. Passing false for
  // overwriting does not matter while the destination is absent.
  CopyFileTo(src, dest, false);
  EXPECT_EQ(TTempDir::Read(dest), QByteArray("data\r\n"));
  EXPECT_EQ(TTempDir::Read(src), QByteArray("data\r\n"));
}

TEST(CopyFileTo, OverwriteOrNot) {
  TTempDir d;
  const QString src = d.Write("src.txt", "new");
  const QString dest = d.Write("dest.txt", "old");
  // Without permission to overwrite, an existing destination is an error and keeps its content;
  // the same call with true then replaces it.
  try {
    CopyFileTo(src, dest, false);
    ADD_FAILURE() << "no error raised";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "Impossible de copier le fichier " + src + " vers " + dest);
  }
  EXPECT_EQ(TTempDir::Read(dest), QByteArray("old"));
  CopyFileTo(src, dest, true);
  EXPECT_EQ(TTempDir::Read(dest), QByteArray("new"));
  // The listing includes hidden files, to show that replacing the destination left nothing else in
  // the folder.
  EXPECT_EQ(QDir(d.Path()).entryList(QDir::Files | QDir::Hidden), QStringList({"dest.txt", "src.txt"}));
}

TEST(CopyFileTo, Failures) {
  TTempDir d;
  const QString src = d.Write("src.txt", "x");
  const QString blocker = d.Write("blocker", "b");
  // Serves twice: it makes the folder used as a destination below, and its content shows
  // afterwards that the failed copy did not touch that folder.
  d.Write("folder/keep.txt", "k");
  struct TCase {
    const char *what;
    QString source, dest;
  };
  const TCase cases[] = {
      {"missing source", d.File("absent.txt"), d.File("out.txt")},
      {"folder cannot be made", src, blocker + "/out.txt"},
      {"destination is a folder", src, d.File("folder")},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // Overwriting is allowed here, so the refusals come from the paths themselves and not from
      // an existing destination.
      CopyFileTo(c.source, c.dest, true);
      ADD_FAILURE() << "no error raised";
    } catch (const ETelvError &e) {
      EXPECT_EQ(e.Message(), "Impossible de copier le fichier " + c.source + " vers " + c.dest);
    }
  }
  // A missing source must not leave an empty destination behind.
  EXPECT_FALSE(QFile::exists(d.File("out.txt")));
  EXPECT_EQ(TTempDir::Read(d.File("folder/keep.txt")), QByteArray("k"));
}

TEST(FileSizeOf, Cases) {
  TTempDir d;
  // 0 stands for an empty file, an empty path, an absent file and a folder alike, so a caller
  // cannot tell these apart by the size.
  EXPECT_EQ(FileSizeOf(d.Write("f.bin", QByteArray(1234, 'x'))), 1234);
  EXPECT_EQ(FileSizeOf(d.Write("empty.bin", "")), 0);
  EXPECT_EQ(FileSizeOf(""), 0);
  EXPECT_EQ(FileSizeOf(d.File("absent")), 0);
  EXPECT_EQ(FileSizeOf(d.Path()), 0);
}

TEST(ProgramIdentity, NamesComeFromTheRunningFile) {
  const QFileInfo self(QCoreApplication::applicationFilePath());
  EXPECT_EQ(AppExeName(), self.fileName());
  // AppDir ends with a slash, so a file name can be appended to it directly.
  EXPECT_EQ(AppDir(), self.absolutePath() + "/");
  EXPECT_EQ(AppFile("log"), self.absolutePath() + "/log");
  // The key uses the full file name, extension included, so renaming the program file leads to
  // another key.
  EXPECT_EQ(AppRegistryKey(), "software\\" + self.fileName());
  // The kernel's own value serves as the reference; it ends with a line feed, hence the trim.
  // Where the file cannot be opened, only the check for a non-empty name remains.
  QFile hostname("/proc/sys/kernel/hostname");
  if (hostname.open(QIODevice::ReadOnly)) {
    EXPECT_EQ(GetComputerNameText(), QString::fromLocal8Bit(hostname.readAll().trimmed()).left(255));
  }
  EXPECT_FALSE(GetComputerNameText().isEmpty());
}

TEST(FileVersion, ReadFromTheFile) {
  // Built in pieces: a whole marker in this source would be one more in the test program.
  const QByteArray marker = QByteArray("TELV-FILE-") + "VERSION:";
  // Made with a length, because "\0" appended as a C string would add nothing.
  const QByteArray nul(1, '\0');
  TTempDir d;
  // An absent file gives a text of its own, while a file without a version gives an empty one.
  EXPECT_EQ(GetFileVersionText(d.File("absent.exe")), "File not found");
  EXPECT_EQ(GetFileVersionText(d.Write("plain.exe", QByteArray(5000, '\x90'))), "");
  EXPECT_EQ(GetFileVersionText(d.Write("empty.exe", "")), "");
  // The zero bytes in front must not stop the search, whereas the one after the version ends it:
  // "tail" is not part of the result.
  EXPECT_EQ(GetFileVersionText(d.Write("v.exe", QByteArray(300, '\0') + marker + "9.8.7.65432" + nul + "tail")),
            "9.8.7.65432");
  // a mention of the marker that is not followed by a version is passed over
  EXPECT_EQ(GetFileVersionText(d.Write("two.exe", marker + nul + marker + "2.0.1.3" + nul)), "2.0.1.3");
  EXPECT_EQ(GetFileVersionText(d.Write("bad.exe", marker + "1.2.x" + nul)), "");
}

TEST(FileVersion, ProgramsCarryTheBuildVersion) {
  // The version given by the running code and the one found in the bytes of a program file must
  // both equal the build's text.
  EXPECT_EQ(GetAppVersionText(), TELV_VERSION_TEXT);
  EXPECT_EQ(GetFileVersionText(TELV_PROGRAM_PATH), TELV_VERSION_TEXT);
}

TEST(RegistryStrings, ReadWithDefaults) {
  TIsolatedRegistry store;
  {
    TRegistry reg(TRootKey::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\Borland\\InterBase\\CurrentVersion", true));
    reg.WriteString("ServerDirectory", "D:\\IB\\bin");
    reg.WriteString("Empty", "");
    reg.WriteInteger("Number", 3);
  }
  const QString key = "software\\borland\\interbase\\currentversion";
  struct TCase {
    TRootKey root;
    QString key, name, expected;
  };
  // An empty stored string gives the default just as an absent value does. The last two rows look
  // for the same name under another key and under the other root, where nothing was written.
  const TCase cases[] = {
      {TRootKey::LocalMachine, key, "ServerDirectory", "D:\\IB\\bin"},
      {TRootKey::LocalMachine, key, "Absent", "dflt"},
      {TRootKey::LocalMachine, key, "Empty", "dflt"},
      {TRootKey::LocalMachine, key, "Number", "dflt"}, // wrong kind: no error, the default
      {TRootKey::LocalMachine, "software\\nothing", "ServerDirectory", "dflt"},
      {TRootKey::CurrentUser, key, "ServerDirectory", "dflt"},
  };
  for (const TCase &c : cases)
    EXPECT_EQ(ReadRegistryString(c.root, c.key, c.name, "dflt"), c.expected) << c.name.toStdString();
  TRegistry check(TRootKey::CurrentUser);
  EXPECT_FALSE(check.KeyExists(key)); // reading created nothing

  // A store is read once in a process: the corrupt one is met in a store not read yet.
  TIsolatedRegistry other;
  // An unreadable store makes TRegistry itself throw, but this helper must still answer with the
  // default.
  QFile corrupt(TRegistry::StoreFile(TRootKey::LocalMachine));
  ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
  corrupt.write("not json");
  // Closing sends the buffered bytes to disk before the store is read.
  corrupt.close();
  EXPECT_EQ(ReadRegistryString(TRootKey::LocalMachine, key, "ServerDirectory", "dflt"), "dflt");
}

TEST(RegistryStrings, ProgramKeyRoundTrip) {
  TIsolatedRegistry store;
  // The first argument chooses the root: true for the current user, false for the local machine.
  // The checks below show that a value written under one is not seen under the other.
  EXPECT_EQ(ReadAppRegistryString(true, "TELV_FTP", "none"), "none");
  WriteAppRegistryString(true, "TELV_FTP", "/opt/telv/TELV_FTP.exe");
  EXPECT_EQ(ReadAppRegistryString(true, "telv_ftp", "none"), "/opt/telv/TELV_FTP.exe");
  EXPECT_EQ(ReadAppRegistryString(false, "TELV_FTP", "none"), "none");
  // stored in the program's own key of the current user
  TRegistry reg(TRootKey::CurrentUser);
  ASSERT_TRUE(reg.OpenKeyReadOnly(AppRegistryKey()));
  EXPECT_EQ(reg.ReadString("TELV_FTP"), "/opt/telv/TELV_FTP.exe");

  WriteAppRegistryString(false, "Machine", "m");
  EXPECT_EQ(ReadAppRegistryString(false, "Machine", ""), "m");
  EXPECT_EQ(ReadAppRegistryString(true, "Machine", "none"), "none");
}

TEST(IniReadOrInit, Cases) {
  TTempDir d;
  // Kept byte for byte, so that the comparison below shows that reading values already present
  // does not rewrite the file.
  const QByteArray original = "[General]\r\nBaseName=C:\\data\\data.gdb\r\nDBConnect=\r\n";
  const QString path = d.Write("CalvoroCSv2.ini", original);
  TIniFile ini(path);

  EXPECT_EQ(IniReadOrInit(ini, "general", "basename", "dflt"), "C:\\data\\data.gdb");
  EXPECT_EQ(IniReadOrInit(ini, "General", "DBConnect", "dflt"), "dflt"); // empty: default, nothing written
  EXPECT_EQ(TTempDir::Read(path), original);

  EXPECT_EQ(IniReadOrInit(ini, "General", "UserName", "client"), "client"); // absent: written
  // The line must be in the file while ini is still alive, so the write does not wait for the
  // object's end.
  EXPECT_TRUE(TTempDir::Read(path).contains("UserName=client\r\n"));
  EXPECT_TRUE(ini.ValueExists("General", "UserName"));

  // Neither the section nor the key exists yet, and an empty default still creates both. A later
  // read then finds the key present but empty.
  EXPECT_EQ(IniReadOrInit(ini, "Options", "logPath", ""), ""); // absent, empty default: key written empty
  EXPECT_TRUE(ini.ValueExists("Options", "logPath"));
}

TEST(IniReadOrInit, WriteFailureRaises) {
  TTempDir d;
  // The ini path goes through a regular file, so it cannot be created. The absent value has to be
  // written back, and that failure must be raised instead of quietly returning the default.
  TIniFile ini(d.Write("blocker", "x") + "/CalvoroCSv2.ini");
  EXPECT_THROW(IniReadOrInit(ini, "General", "UserName", "client"), ETelvError);
}

TEST(DebuggerAttached, FollowsTheTracer) {
  // Expects the test program itself not to be traced, so this check fails when the tests are run
  // under a debugger.
  EXPECT_FALSE(DebuggerAttached());
  const QString strace = QStandardPaths::findExecutable("strace");
  if (strace.isEmpty()) GTEST_SKIP() << "strace is not installed";
  QProcess child;
  // strace becomes the tracer of a second run of this program. Its own report goes to /dev/null
  // with -o, and -f also follows processes started by the child.
  child.start(strace, {"-f", "-o", "/dev/null", QCoreApplication::applicationFilePath(),
                       "--gtest_filter=DebuggerAttachedChild.DISABLED_Report", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(child.waitForFinished(60000));
  const QByteArray out = child.readAllStandardOutput();
  // Skips only if nothing at all was printed and the exit code is an error, as when tracing is
  // refused. A child that ran has printed something, so a wrong answer from it still fails below.
  if (out.isEmpty() && child.exitCode() != 0) GTEST_SKIP() << "tracing is not allowed here";
  EXPECT_TRUE(out.contains("DEBUGGER=1")) << out.toStdString();
}

// Run only as the traced child of DebuggerAttached.FollowsTheTracer.
TEST(DebuggerAttachedChild, DISABLED_Report) { std::printf("DEBUGGER=%d\n", DebuggerAttached() ? 1 : 0); }
