// Files written whole or not at all: a full disk (a small tmpfs) or a file size limit
// met before, at or in the middle of the bytes leaves no empty or cut file under the name,
// no temporary beside it, and an error with the system's reason.
#include <gtest/gtest.h>

#include "support/SmallDisk.h"
#include "support/TestEnv.h"
#include "system/Errors.h"
#include "system/TextFile.h"

#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace {

// Lines of a file of about `bytes` bytes: CR LF after each.
QStringList LinesOf(qint64 bytes) {
  QStringList lines;
  for (qint64 size = 0; size < bytes; size += 100) lines << QString(98, QLatin1Char('x'));
  return lines;
}

// The file's lines written whole, or line by line as they come.
using TWriteLines = std::function<void(const QStringList &, const QString &)>;
void StreamLines(const QStringList &lines, const QString &file) {
  TLineFileWriter writer(file);
  for (const QString &line : lines) writer.AddLine(line);
  writer.Commit();
}
const struct {
  const char *Name;
  TWriteLines Write;
} Writers[] = {{"whole", SaveLinesToFile}, {"line by line", StreamLines}};

QString FailureOf(const std::function<void()> &write) {
  try {
    write();
  } catch (const ETelvError &e) {
    return e.Message();
  }
  return QStringLiteral("no error");
}

struct TDiskCase {
  const char *Name;
  qint64 Free;      // bytes left free on the disk
  qint64 FileSize;  // bytes of the file to write
  bool Earlier;     // an earlier file is under the name
};

TEST(SaveLinesToFile, AFullDiskLeavesNothingCutUnderTheName) {
  const TDiskCase cases[] = {
      {"no byte free", 0, 1000, false},
      {"no byte free, earlier file kept", 0, 1000, true},
      {"a few KB free, file larger: cut in the middle", 8192, 40000, false},
      {"a few KB free, file larger, earlier file kept", 8192, 40000, true},
  };
  for (const auto &writer : Writers)
  for (const TDiskCase &c : cases) {
    SCOPED_TRACE(std::string(writer.Name) + ": " + c.Name);
    TTempDir dir;
    const TMountedFolder disk = TMountedFolder::SmallDisk(dir.File("disk"), 256 * 1024);
    if (!disk.Error().isEmpty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error().toStdString();
    const QString file = disk.Path() + "/REC_REPASPRIS_0751234A_20240513_1.csv";
    if (c.Earlier) dir.Write("disk/REC_REPASPRIS_0751234A_20240513_1.csv", "earlier\r\n");
    ASSERT_TRUE(disk.LeaveFree(c.Free));

    EXPECT_EQ(FailureOf([&] { writer.Write(LinesOf(c.FileSize), file); }),
              "Impossible d'écrire le fichier " + file + " : No space left on device");
    EXPECT_EQ(TTempDir::FilesUnder(disk.Path()),
              c.Earlier ? QStringList({"REC_REPASPRIS_0751234A_20240513_1.csv", "filler"}) : QStringList({"filler"}));
    if (c.Earlier) {
      EXPECT_EQ(TTempDir::Read(file), "earlier\r\n");
    }
    // The space taken by the failed write is given back.
    EXPECT_EQ(disk.Free(), c.Free);
  }
}

TEST(SaveLinesToFile, AFileThatFitsIsWrittenWholeOnAnAlmostFullDisk) {
  TTempDir dir;
  const TMountedFolder disk = TMountedFolder::SmallDisk(dir.File("disk"), 256 * 1024);
  if (!disk.Error().isEmpty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error().toStdString();
  ASSERT_TRUE(disk.LeaveFree(8192));
  const QString file = disk.Path() + "/f.csv";
  SaveLinesToFile({"a|b", "c"}, file);
  EXPECT_EQ(TTempDir::Read(file), "a|b\r\nc\r\n");
}

// A file size limit stops the write at an exact byte: before the first, or in the middle.
TEST(SaveLinesToFile, AFileSizeLimitLeavesNothingCutUnderTheName) {
  struct TLimitCase {
    const char *Name;
    rlim_t Limit;
    qint64 FileSize;
  } cases[] = {{"limit 0: not a byte", 0, 10000},
               {"limit in the middle of the file", 4500, 10000},
               // Line by line, the first bytes are already written when the limit is met.
               {"limit after several writes of a large file", 300000, 1000000}};
  for (const auto &writer : Writers)
  for (const TLimitCase &c : cases) {
    SCOPED_TRACE(std::string(writer.Name) + ": " + c.Name);
    TTempDir dir;
    const QString file = dir.File("DOS_ELEVE_0751234A_20240513_3.csv");
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = c.Limit;
    setrlimit(RLIMIT_FSIZE, &limited);
    const QString failure = FailureOf([&] { writer.Write(LinesOf(c.FileSize), file); });
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(failure, "Impossible d'écrire le fichier " + file + " : File too large");
    EXPECT_EQ(TTempDir::FilesUnder(dir.Path()), QStringList());
  }
}

TEST(SaveLinesToFile, AFolderThatCannotBeWrittenGivesItsReason) {
  TTempDir dir;
  const TMountedFolder readOnly = TMountedFolder::ReadOnly(dir.File("ro"));
  if (!readOnly.Error().isEmpty()) GTEST_SKIP() << "no read-only mount here: " << readOnly.Error().toStdString();
  const QString file = readOnly.Path() + "/f.csv";
  const QString failure = FailureOf([&] { SaveLinesToFile({"x"}, file); });
  EXPECT_TRUE(failure.startsWith("Impossible d'écrire le fichier " + file + " : ")) << failure.toStdString();
  EXPECT_FALSE(QFileInfo::exists(file));
}

TEST(TLineFileWriter, GivesTheBytesOfTheLinesWrittenWhole) {
  const QString accents = QString::fromUtf8("Élève Müller-Œuvre € ÿ");
  struct TCase {
    const char *Name;
    QStringList Lines;
    QByteArray Expected;
  } cases[] = {
      {"no line", {}, ""},
      {"one empty line", {""}, "\r\n"},
      {"Windows-1252 bytes and a character outside the code page", {accents, QString::fromUtf8("a|β|")},
       "\xC9l\xE8ve M\xFCller-\x8Cuvre \x80 \xFF\r\na|?|\r\n"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    StreamLines(c.Lines, dir.File("f.csv"));
    EXPECT_EQ(TTempDir::Read(dir.File("f.csv")), c.Expected);
  }
  // Many lines of every length: the writer's buffer is emptied many times, never in a
  // line's middle on the disk's side.
  QStringList lines;
  for (int i = 0; i < 30000; ++i) lines << QString(i % 97, QChar(0xE0 + i % 20)) + QString::number(i);
  TTempDir dir;
  SaveLinesToFile(lines, dir.File("whole.csv"));
  StreamLines(lines, dir.File("streamed.csv"));
  const QByteArray whole = TTempDir::Read(dir.File("whole.csv"));
  EXPECT_GT(whole.size(), 1000000);
  EXPECT_EQ(TTempDir::Read(dir.File("streamed.csv")), whole);
}

TEST(TLineFileWriter, NothingIsNamedBeforeTheCommitNorWhenItIsLeft) {
  TTempDir dir;
  const QString file = dir.File("f.csv");
  dir.Write("f.csv", "earlier\r\n");
  {
    TLineFileWriter writer(file);
    for (int i = 0; i < 5000; ++i) writer.AddLine(QString(98, QLatin1Char('x')));
    // Half a megabyte written, not yet committed: the earlier file is still the one named.
    EXPECT_EQ(TTempDir::Read(file), "earlier\r\n");
  }
  // Left without a commit (a read failed): the earlier file stays, no temporary beside it.
  EXPECT_EQ(TTempDir::FilesUnder(dir.Path()), QStringList({"f.csv"}));
  EXPECT_EQ(TTempDir::Read(file), "earlier\r\n");
}

} // namespace
