/*
 * Checks how TIniFile reads and changes settings files, mostly by comparing whole files byte for
 * byte. Tests on the fixture start from a fresh copy of one sample file that gathers the awkward
 * forms; the write tests take table rows with the bytes before, the writes and the bytes after.
 * Further tests cover what surrounds a write: the file's identity and mode, the number of real
 * changes, refused writes and writes cut short. The last test gives bytes straight to
 * TIniDocument, with no file involved.
 */
#include "system/IniFile.h"

#include "support/TestEnv.h"

#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The product's settings file as it is found on a workstation: CR LF, a leading comment,
// accents in Windows-1252, a path with backslashes, blanks around "=", a duplicated key,
// a value with trailing blanks, quoted values, a line that means nothing, text after a
// section name, a second block of a section, a trailing comment.
const QByteArray KProductIni = "; fichier de la suite\r\n"
                               "Orphan=before any section\r\n"
                               "[General]\r\n"
                               "BaseName = C:\\data\\data.gdb\r\n"
                               "debug=1\r\n"
                               "DEBUG=0\r\n"
                               "Password=\r\n"
                               "UserName=dupont   \r\n"
                               "\tIndented\t=\t7\t\r\n"
                               ";Commented=5\r\n"
                               "ligne sans signe egal\r\n"
                               "\r\n"
                               "[Affichage] ; r\xE9glages d'affichage\r\n"
                               "Libelle=R\xE9gime \x80 5\r\n"
                               "  Padded  =  12  \r\n"
                               "Double=\"  entre guillemets  \"\r\n"
                               "Simple='x'\r\n"
                               "Unmatched=\"x'\r\n"
                               "Lone=\"\r\n"
                               "Inline=1 ; note\r\n"
                               "[R\xE9glages]\r\n"
                               "\xC9t\xE9=oui\r\n"
                               "[general]\r\n"
                               "SecondBlock=1\r\n"
                               "debug=9\r\n"
                               "; fin du fichier\r\n";

// The members depend on their order: the folder must exist before the file is written into it, and
// the path before TIniFile receives it. GoogleTest builds a new fixture for each test, so a test
// may change the file freely.
class IniFileTest : public ::testing::Test {
protected:
  TTempDir FDir;
  QString FPath = FDir.Write("CalvoroCSv2.ini", KProductIni);
  TIniFile FIni{FPath};
};

// An Expected of nullopt means that the key must not be found, while "" means that it is there
// with an empty value, as Password is.
struct TReadCase {
  const char *Section;
  const char *Key;
  std::optional<QString> Expected;
};

// GoogleTest finds this by its name and argument type. It makes a failing row show as
// "General/debug" instead of a dump of the struct's bytes.
void PrintTo(const TReadCase &c, std::ostream *os) { *os << c.Section << "/" << c.Key; }

} // namespace

// The sample holds debug=1, then DEBUG=0, then debug=9 in a second [general] block, and 1 is the
// answer for all of them: the first block of a section wins, and in it the first spelling of a
// key.
TEST_F(IniFileTest, ReadsKeysAsWindowsDoes) {
  const TReadCase cases[] = {
      {"General", "BaseName", "C:\\data\\data.gdb"}, // blanks around "=" do not count
      {"GENERAL", "basename", "C:\\data\\data.gdb"},
      {"General", "debug", "1"}, // the first of duplicated keys, whatever their case
      {"General", "Password", ""},
      {"General", "UserName", "dupont"},
      {"General", "Indented", "7"},
      {"General", "Commented", std::nullopt},
      {"General", "ligne sans signe egal", std::nullopt},
      {"Affichage", "Libelle", QStringLiteral("Régime € 5")},
      {"affichage", "padded", "12"},
      {"Affichage", "Double", "  entre guillemets  "}, // one pair of quotes comes off
      {"Affichage", "Simple", "x"},
      {"Affichage", "Unmatched", "\"x'"},
      {"Affichage", "Lone", "\""},
      {"Affichage", "Inline", "1 ; note"}, // no comment after a value
      {"Affichage", "Absent", std::nullopt},
      {"NoSection", "BaseName", std::nullopt},
      {"", "Orphan", std::nullopt},
      // Only the first block of a section counts.
      {"General", "SecondBlock", std::nullopt},
  };
  for (const TReadCase &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    // ValueExists tells an empty value from a missing key; ReadString gives "dflt" for the missing
    // key and "" for the empty one.
    EXPECT_EQ(FIni.ValueExists(c.Section, c.Key), c.Expected.has_value());
    EXPECT_EQ(FIni.ReadString(c.Section, c.Key, "dflt"), c.Expected.value_or("dflt"));
  }
  // Accented names compare without regard to case too.
  EXPECT_EQ(FIni.ReadString(QStringLiteral("RÉGLAGES"), QStringLiteral("été"), ""), "oui");
  EXPECT_TRUE(FIni.SectionExists("AFFICHAGE"));
  EXPECT_FALSE(FIni.SectionExists("Options"));
  // Keys come in file order with the spelling of their first appearance. DEBUG is left out as a
  // duplicate, as are the commented line, the line without "=" and the keys of the second block.
  EXPECT_EQ(FIni.ReadSection("general"), QStringList({"BaseName", "debug", "Password", "UserName", "Indented"}));
  EXPECT_TRUE(FIni.ReadSection("Options").isEmpty());
}

// The whole value has to be a decimal integer once blanks and one pair of quotes are off: " 42 "
// gives 42 and "3" in quotes gives 3, but 1.5, 0x10 and an empty value give the default. As a
// flag, 0 is false and the other numbers here are true, -7 included.
TEST_F(IniFileTest, NumbersAndFlags) {
  struct TCase {
    QByteArray stored;
    int integer;  // default 99
    bool flag;    // default true
  };
  const TCase cases[] = {
      {"1", 1, true}, {"0", 0, false}, {" 42 ", 42, true}, {"-7", -7, true},
      {"2", 2, true}, {"x", 99, true}, {"", 99, true},     {"1.5", 99, true},
      {"0x10", 99, true}, {"\"3\"", 3, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    FDir.Write("n.ini", "[S]\r\nk=" + c.stored + "\r\n");
    TIniFile ini(FDir.File("n.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "k", 99), c.integer);
    EXPECT_EQ(ini.ReadBool("S", "k", true), c.flag);
  }
  // An absent key gives the default as well. The flag's default is false here because the table
  // above uses true throughout.
  EXPECT_EQ(FIni.ReadInteger("General", "absent", 3), 3);
  EXPECT_FALSE(FIni.ReadBool("General", "absent", false));
}

namespace {

// A null Before, QByteArray(), stands for a file that does not exist yet; an empty but non-null
// array would create an empty file.
struct TWriteCase {
  // Also becomes part of the test's name, so it may hold only letters, digits and underscores and
  // must differ from the other rows.
  const char *Name;
  QByteArray Before;
  QList<TIniEntry> Writes;
  QByteArray After;
};

void PrintTo(const TWriteCase &c, std::ostream *os) { *os << c.Name; }

class IniWriteTest : public ::testing::TestWithParam<TWriteCase> {};

} // namespace

// Every byte other than the lines of the written keys stays as it was.
TEST_P(IniWriteTest, ChangesOnlyTheLinesOfTheKeysWritten) {
  const TWriteCase &c = GetParam();
  TTempDir dir;
  // For a null Before this is only a path; the write itself has to create the file.
  const QString path = c.Before.isNull() ? dir.File("new.ini") : dir.Write("CalvoroCSv2.ini", c.Before);
  TIniFile ini(path);
  ini.WriteStrings(c.Writes);
  EXPECT_EQ(TTempDir::Read(path), c.After);
  // Reads each value back through the same object, which shows that quoting, code page and section
  // lookup agree between writing and reading.
  for (const TIniEntry &e : c.Writes) EXPECT_EQ(ini.ReadString(e.Section, e.Key, "(absent)"), e.Value) << e.Key.toStdString();
}

// A changed line keeps what stands before its value and loses the blanks after it: "  Padded  =
// 12  " becomes "  Padded  =  13". A new key goes below the last key of the section's first block,
// so b lands under a and above "odd", which has no "=". A new section goes to the end after a
// blank line, except at the top of a new file. Added lines take the file's own line end, CR LF for
// a new file, and its encoding: Windows-1252, or UTF-8 after a byte-order mark.
INSTANTIATE_TEST_SUITE_P(
    Files, IniWriteTest,
    ::testing::Values(
        TWriteCase{"existing_keys_keep_their_spelling_and_blanks",
                   KProductIni,
                   {{"general", "basename", "D:\\autre.gdb"}, {"Affichage", "Padded", "13"}, {"General", "Password", ""}},
                   QByteArray(KProductIni)
                       .replace("BaseName = C:\\data\\data.gdb\r\n", "BaseName = D:\\autre.gdb\r\n")
                       .replace("  Padded  =  12  \r\n", "  Padded  =  13\r\n")},
        TWriteCase{"the_first_of_duplicated_keys_is_written",
                   KProductIni,
                   {{"General", "debug", "0"}},
                   QByteArray(KProductIni).replace("debug=1\r\n", "debug=0\r\n")},
        TWriteCase{"a_new_key_follows_the_last_key_of_the_first_block",
                   KProductIni,
                   {{"General", "newpass", "1"}, {"Affichage", "NoSkinOnMainForm", "0"}},
                   QByteArray(KProductIni)
                       .replace("\tIndented\t=\t7\t\r\n", "\tIndented\t=\t7\t\r\nnewpass=1\r\n")
                       .replace("Inline=1 ; note\r\n", "Inline=1 ; note\r\nNoSkinOnMainForm=0\r\n")},
        TWriteCase{"a_new_section_goes_at_the_end",
                   KProductIni,
                   {{"Options", "logLevel", "3"}, {"Options", "logPath", ""}},
                   KProductIni + "\r\n[Options]\r\nlogLevel=3\r\nlogPath=\r\n"},
        TWriteCase{"a_leading_comment_gets_no_blank_line",
                   "; commentaire\r\n[S]\r\na=1\r\n",
                   {{"S", "a", "2"}},
                   "; commentaire\r\n[S]\r\na=2\r\n"},
        TWriteCase{"a_section_without_keys",
                   "[S]\r\n; rien\r\n[T]\r\nb=1\r\n",
                   {{"S", "a", "1"}},
                   "[S]\r\na=1\r\n; rien\r\n[T]\r\nb=1\r\n"},
        TWriteCase{"lf_line_ends_stay_lf",
                   "; c\n[S]\na = 1\nodd\n",
                   {{"S", "a", "2"}, {"S", "b", "3"}, {"T", "c", "4"}},
                   "; c\n[S]\na = 2\nb=3\nodd\n\n[T]\nc=4\n"},
        TWriteCase{"a_last_line_without_line_end",
                   "[S]\r\na=1",
                   {{"S", "b", "2"}},
                   "[S]\r\na=1\r\nb=2\r\n"},
        TWriteCase{"a_last_key_changed_keeps_its_missing_line_end",
                   "[S]\na=1",
                   {{"S", "a", "2"}},
                   "[S]\na=2"},
        TWriteCase{"text_in_the_code_page",
                   "[S]\r\n",
                   {{QStringLiteral("Réglages"), QStringLiteral("Intitulé"), QStringLiteral("Œuvre « été » ’")}},
                   "[S]\r\n\r\n[R\xE9glages]\r\nIntitul\xE9=\x8Cuvre \xAB \xE9t\xE9 \xBB \x92\r\n"},
        TWriteCase{"cr_only_line_ends_stay_cr",
                   "; c\r[S]\ra = 1\r\r[T]\rz=0\r",
                   {{"S", "a", "2"}, {"S", "b", "3"}, {"U", "c", "4"}},
                   "; c\r[S]\ra = 2\rb=3\r\r[T]\rz=0\r\r[U]\rc=4\r"},
        TWriteCase{"a_utf8_byte_order_mark_stays_and_texts_are_utf8",
                   "\xEF\xBB\xBF[General]\r\nBaseName=/d\xC3\xA9j\xC3\xA0.gdb\r\n",
                   {{"General", "UserName", QStringLiteral("élève")}, {"General", "BaseName", "/x.gdb"}},
                   "\xEF\xBB\xBF[General]\r\nBaseName=/x.gdb\r\nUserName=\xC3\xA9l\xC3\xA8ve\r\n"},
        TWriteCase{"a_missing_file_is_created_with_cr_lf",
                   QByteArray(),
                   {{"S", "a", "1"}, {"T", "b", "2"}},
                   "[S]\r\na=1\r\n\r\n[T]\r\nb=2\r\n"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(IniFileTest, TypedWrites) {
  FIni.WriteInteger("CartePuce", "BadgeCartePuceDelaiMemeBadge_ms", -3000);
  FIni.WriteBool("General", "newpass", true);
  FIni.WriteBool("General", "debug", false);
  const QByteArray after = TTempDir::Read(FPath);
  EXPECT_TRUE(after.contains("\r\nBadgeCartePuceDelaiMemeBadge_ms=-3000\r\n"));
  EXPECT_TRUE(after.contains("\r\nnewpass=1\r\n"));
  // The line break at the front ties each match to the start of a line. Here the first debug line
  // has changed and the duplicate below it has not.
  EXPECT_TRUE(after.contains("\r\ndebug=0\r\nDEBUG=0\r\n"));
}

// The file is replaced behind the back of an object that has already read it. The write must then
// start from the new content; with a remembered copy the old sample would come back to the disk.
TEST_F(IniFileTest, NoCacheBetweenCalls) {
  EXPECT_EQ(FIni.ReadString("General", "debug", ""), "1");
  FDir.Write("CalvoroCSv2.ini", "[General]\r\ndebug=0\r\n"); // the product changes the file
  EXPECT_EQ(FIni.ReadString("General", "debug", ""), "0");
  FIni.WriteString("General", "newpass", "1");
  EXPECT_EQ(TTempDir::Read(FPath), QByteArray("[General]\r\ndebug=0\r\nnewpass=1\r\n"));
}

// The file is written in place: it stays the same file, with its owner, group and mode,
// and a link to it stays a link.
TEST_F(IniFileTest, TheFileKeepsItsOwnerModeAndIdentity) {
  const bool root = geteuid() == 0;
  // Root can hand the file to foreign ids, so a file created anew, which would belong to root, is
  // noticed. Other users can name only themselves here, and for them the inode check below carries
  // the proof.
  const uid_t owner = root ? 4242 : geteuid();
  const gid_t group = root ? 4343 : getegid();
  ASSERT_EQ(::chown(QFile::encodeName(FPath).constData(), owner, group), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(FPath).constData(), 0664), 0);
  const QString link = FDir.File("lien.ini");
  ASSERT_TRUE(QFile::link(FPath, link));
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(FPath).constData(), &before), 0);

  // Written through the link. Saving to a second file and renaming it over this name would turn
  // the link into a regular file.
  TIniFile(link).WriteStrings({{"General", "debug", "0"}, {"Options", "logLevel", "3"}});

  struct stat after {};
  ASSERT_EQ(::stat(QFile::encodeName(FPath).constData(), &after), 0);
  // The same inode means that the file was rewritten and not replaced by another of the same name.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, owner);
  EXPECT_EQ(after.st_gid, group);
  // The mask drops the file type bits, which st_mode holds beside the permissions.
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(FIni.ReadString("Options", "logLevel", ""), "3");
}

TEST_F(IniFileTest, OnlyARealChangeWritesTheFile) {
  // The counter belongs to the class and not to one object, so the test compares with its value at
  // the start instead of with zero.
  const quint64 before = TIniFile::FileChangeCount();
  FIni.WriteString("General", "debug", "1"); // already so
  FIni.WriteStrings({});
  EXPECT_EQ(TIniFile::FileChangeCount(), before);
  EXPECT_EQ(TTempDir::Read(FPath), KProductIni);
  // Two keys in one section and a new section still make one change, because a WriteStrings call
  // writes the file once.
  FIni.WriteStrings({{"General", "debug", "0"}, {"General", "newpass", "1"}, {"Options", "logLevel", "3"}});
  EXPECT_EQ(TIniFile::FileChangeCount(), before + 1);
}

// A missing file answers like an empty one, and reading must not create it.
TEST_F(IniFileTest, MissingFileReadsAsEmpty) {
  TIniFile ini(FDir.File("absent.ini"));
  EXPECT_FALSE(ini.SectionExists("General"));
  EXPECT_FALSE(ini.ValueExists("General", "debug"));
  EXPECT_EQ(ini.ReadString("General", "debug", "d"), "d");
  EXPECT_FALSE(QFile::exists(FDir.File("absent.ini")));
}

TEST_F(IniFileTest, WriteThatCannotBeDoneRaises) {
  // A regular file in place of the folder: refused for every user, root included.
  const QString blocker = FDir.Write("blocker", "x");
  const QString inside = blocker + "/CalvoroCSv2.ini";
  // Uses try and catch instead of EXPECT_THROW because the text of the message is checked too;
  // ADD_FAILURE covers the case where nothing is thrown.
  try {
    TIniFile(inside).WriteString("General", "debug", "1");
    ADD_FAILURE() << "no error raised";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "Impossible d'écrire dans le fichier " + inside);
  }
  EXPECT_EQ(TTempDir::Read(blocker), QByteArray("x"));
  // A value on two lines would add a line of its own.
  EXPECT_THROW(FIni.WriteString("General", "debug", "1\r\n[Autre]"), ETelvError);
  EXPECT_THROW(FIni.WriteString("General", "a\nb", "1"), ETelvError);
  EXPECT_EQ(TTempDir::Read(FPath), KProductIni);
}

// The system lets root open such a file for writing, so for this test to pass as root too, the
// refusal has to come from a look at the file's mode and not from a failed open.
TEST_F(IniFileTest, ReadOnlyFileIsLeftAlone) {
  ASSERT_TRUE(QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup));
  EXPECT_THROW(FIni.WriteString("General", "debug", "0"), ETelvError);
  EXPECT_EQ(TTempDir::Read(FPath), KProductIni);
}

// A write that the system stops midway (here: the file size limit of the process, as a
// full disk would) leaves the file as it was, not half written.
TEST_F(IniFileTest, AWriteStoppedMidwayLeavesTheFileWhole) {
  // 4096 bytes do not fit in the 100 that the limit leaves above the sample's size, while the old
  // content still fits and can be put back.
  const QByteArray longValue(4096, 'x');
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // Lowers the soft limit alone. The hard limit stays, so the process may raise the soft one again
  // afterwards. Going past it makes the write fail, since the test runner ignores the signal.
  limited.rlim_cur = rlim_t(KProductIni.size() + 100);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The outcome is kept in a flag so that the limit, which holds for every file the process
  // writes, is lifted before anything is reported.
  bool raised = false;
  try {
    FIni.WriteStrings({{"General", "debug", "0"}, {"Options", "long", QString::fromLatin1(longValue)}});
  } catch (const ETelvError &) {
    raised = true;
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_TRUE(raised);
  EXPECT_EQ(TTempDir::Read(FPath), KProductIni);

  // A new file that cannot be written whole is not left behind.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // EXPECT and not ASSERT: the test has to go on to the next line, which restores the limit, even
  // when this check fails.
  EXPECT_THROW(TIniFile(FDir.File("new.ini")).WriteString("S", "long", QString::fromLatin1(longValue)), ETelvError);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(QFile::exists(FDir.File("new.ini")));
}

// Files saved by an editor: with a UTF-8 byte-order mark, or with CR alone after each line.
TEST(IniDocumentForms, ByteOrderMarkAndCrOnlyFilesReadAsTheirSections) {
  const struct {
    const char *Name;
    QByteArray Bytes;
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[General]\r\nBaseName=/d\xC3\xA9j\xC3\xA0.gdb\r\ndebug=1\r\n"},
      {"CR only", "[General]\rBaseName=/d\xE9j\xE0.gdb\rdebug=1\r"},
      {"byte-order mark and CR only", "\xEF\xBB\xBF[General]\rBaseName=/d\xC3\xA9j\xC3\xA0.gdb\rdebug=1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TIniDocument document(c.Bytes);
    EXPECT_TRUE(document.SectionExists("General"));
    // The same path comes from two encodings: é is C3 A9 in the files with a mark and E9 in the
    // one without.
    EXPECT_EQ(document.Value("General", "BaseName"), std::optional<QString>(QStringLiteral("/déjà.gdb")));
    EXPECT_EQ(document.Integer("General", "debug", 0), 1);
    EXPECT_EQ(document.Keys("General"), (QStringList{"BaseName", "debug"}));
    // The document gives back exactly the bytes it was made from, with the mark, the line ends and
    // the missing last line end. Writes that leave other lines untouched rest on this.
    EXPECT_EQ(document.Bytes(), c.Bytes);
  }
}
