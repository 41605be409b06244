#include "system/IniFile.h"

#include "support/TestEnv.h"

#include <gtest/gtest.h>

namespace {

// The product's settings file as it is found on a workstation: CR LF, comments, accents in
// Windows-1252, a path with backslashes, a key with an empty value.
const QByteArray KProductIni = "; fichier de la suite\r\n"
                               "[General]\r\n"
                               "BaseName=C:\\data\\data.gdb\r\n"
                               "debug=1\r\n"
                               "Password=\r\n"
                               "; reglages d'affichage\r\n"
                               "[Affichage]\r\n"
                               "Libelle=R\xE9gime \x80 5\r\n"
                               "  Padded  =  12  \r\n";

class IniFileTest : public ::testing::Test {
protected:
  TTempDir FDir;
  QString FPath = FDir.Write("CalvoroCSv2.ini", KProductIni);
  TIniFile FIni{FPath};
};

} // namespace

TEST_F(IniFileTest, ReadsValuesRawAndWithoutRegardToCase) {
  EXPECT_EQ(FIni.ReadString("General", "BaseName", "x"), "C:\\data\\data.gdb");
  EXPECT_EQ(FIni.ReadString("GENERAL", "basename", "x"), "C:\\data\\data.gdb");
  EXPECT_EQ(FIni.ReadString("affichage", "libelle", "x"), QStringLiteral("Régime € 5"));
  EXPECT_EQ(FIni.ReadString("Affichage", "Padded", "x"), "12");
  EXPECT_EQ(FIni.ReadString("Affichage", "Absent", "dflt"), "dflt");
  EXPECT_EQ(FIni.ReadString("NoSection", "BaseName", "dflt"), "dflt");
  EXPECT_TRUE(FIni.SectionExists("AFFICHAGE"));
  EXPECT_FALSE(FIni.SectionExists("Options"));
  EXPECT_EQ(FIni.ReadSection("general"), QStringList({"BaseName", "debug", "Password"}));
  EXPECT_TRUE(FIni.ReadSection("Options").isEmpty());
}

TEST_F(IniFileTest, AbsentKeyAndEmptyValueDiffer) {
  EXPECT_TRUE(FIni.ValueExists("General", "Password"));
  EXPECT_EQ(FIni.ReadString("General", "Password", "dflt"), "");
  EXPECT_FALSE(FIni.ValueExists("General", "UserName"));
  EXPECT_EQ(FIni.ReadString("General", "UserName", "dflt"), "dflt");
}

TEST_F(IniFileTest, NumbersAndFlags) {
  struct TCase {
    QByteArray stored;
    int integer;  // default 99
    bool flag;    // default true
  };
  const TCase cases[] = {
      {"1", 1, true}, {"0", 0, false}, {" 42 ", 42, true}, {"-7", -7, true},
      {"2", 2, true}, {"x", 99, true}, {"", 99, true},     {"1.5", 99, true},
      {"0x10", 99, true},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    FDir.Write("n.ini", "[S]\r\nk=" + c.stored + "\r\n");
    TIniFile ini(FDir.File("n.ini"));
    EXPECT_EQ(ini.ReadInteger("S", "k", 99), c.integer);
    EXPECT_EQ(ini.ReadBool("S", "k", true), c.flag);
  }
  EXPECT_EQ(FIni.ReadInteger("General", "absent", 3), 3);
  EXPECT_FALSE(FIni.ReadBool("General", "absent", false));
}

TEST_F(IniFileTest, WritesKeepTheRestOfTheFile) {
  FIni.WriteString("affichage", "NoSkinOnMainForm", "1"); // same section, other spelling
  FIni.WriteString("General", "debug", "0");
  FIni.WriteString("Options", "logLevel", "3");
  FIni.WriteString("General", "DBConnect", "srv/3050:C:\\db\\data.gdb");
  const QByteArray after = TTempDir::Read(FPath);
  // every line of the product is still there, in its order, with its comments
  const QList<QByteArray> expectedInOrder = {"; fichier de la suite", "[General]", "BaseName=C:\\data\\data.gdb",
                                             "debug=0",               "Password=",
                                             "DBConnect=srv/3050:C:\\db\\data.gdb",
                                             "; reglages d'affichage", "[Affichage]", "Libelle=R\xE9gime \x80 5",
                                             "Padded=12", "NoSkinOnMainForm=1", "[Options]", "logLevel=3"};
  qsizetype from = 0;
  for (const QByteArray &line : expectedInOrder) {
    const qsizetype at = after.indexOf(line + "\r\n", from);
    EXPECT_GE(at, from) << "missing or out of order: " << line.toStdString() << "\n" << after.toStdString();
    if (at >= 0) from = at + line.size();
  }
  EXPECT_EQ(after.count("[Affichage]") + after.count("[affichage]"), 1);
  EXPECT_FALSE(after.contains("\n\n")); // no bare LF on a CR LF file
  EXPECT_EQ(after.count('\n'), after.count("\r\n"));
  EXPECT_EQ(FIni.ReadString("AFFICHAGE", "noskinonmainform", ""), "1");

  // writing the same values again changes nothing: the file does not grow from run to run
  FIni.WriteString("affichage", "NoSkinOnMainForm", "1");
  FIni.WriteString("Options", "logLevel", "3");
  EXPECT_EQ(TTempDir::Read(FPath), after);
}

TEST_F(IniFileTest, WritesTextInTheCodePage) {
  FIni.WriteString("Etats", QStringLiteral("Intitulé"), QStringLiteral("Œuvre « été » ’"));
  EXPECT_TRUE(TTempDir::Read(FPath).contains("Intitul\xE9=\x8Cuvre \xAB \xE9t\xE9 \xBB \x92\r\n"));
  EXPECT_EQ(FIni.ReadString("etats", QStringLiteral("INTITULÉ"), ""), QStringLiteral("Œuvre « été » ’"));
}

TEST_F(IniFileTest, TypedWrites) {
  FIni.WriteInteger("CartePuce", "BadgeCartePuceDelaiMemeBadge_ms", -3000);
  FIni.WriteBool("General", "newpass", true);
  FIni.WriteBool("General", "debug", false);
  const QByteArray after = TTempDir::Read(FPath);
  EXPECT_TRUE(after.contains("BadgeCartePuceDelaiMemeBadge_ms=-3000\r\n"));
  EXPECT_TRUE(after.contains("newpass=1\r\n"));
  EXPECT_TRUE(after.contains("debug=0\r\n"));
}

TEST_F(IniFileTest, NoCacheBetweenCalls) {
  EXPECT_EQ(FIni.ReadString("General", "debug", ""), "1");
  FDir.Write("CalvoroCSv2.ini", "[General]\r\ndebug=0\r\n"); // the product changes the file
  EXPECT_EQ(FIni.ReadString("General", "debug", ""), "0");
  FIni.WriteString("General", "newpass", "1");
  EXPECT_EQ(TTempDir::Read(FPath), QByteArray("[General]\r\ndebug=0\r\nnewpass=1\r\n"));
}

TEST_F(IniFileTest, LineEndsOfTheFileAreKept) {
  const QString unixFile = FDir.Write("unix.ini", "[S]\na=1\n");
  TIniFile(unixFile).WriteString("S", "b", "2");
  EXPECT_EQ(TTempDir::Read(unixFile), QByteArray("[S]\na=1\nb=2\n"));

  const QString fresh = FDir.File("new.ini");
  TIniFile(fresh).WriteString("S", "a", "1");
  TIniFile(fresh).WriteString("T", "b", "2");
  const QByteArray created = TTempDir::Read(fresh);
  EXPECT_TRUE(created.startsWith("[S]\r\na=1\r\n")) << created.toStdString();
  EXPECT_EQ(created.count('\n'), created.count("\r\n"));
}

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
  try {
    TIniFile(inside).WriteString("General", "debug", "1");
    ADD_FAILURE() << "no error raised";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "Impossible d'écrire dans le fichier " + inside);
  }
  EXPECT_EQ(TTempDir::Read(blocker), QByteArray("x"));
}

TEST_F(IniFileTest, ReadOnlyFileIsLeftAlone) {
  ASSERT_TRUE(QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup));
  EXPECT_THROW(FIni.WriteString("General", "debug", "0"), ETelvError);
  EXPECT_EQ(TTempDir::Read(FPath), KProductIni);
}
