/*
 * Checks TRegistry, a registry of keys and typed values kept in one JSON file per root key, in a
 * folder chosen from environment variables. The fixture gives each test its own store folder, and
 * the tests work on it from two sides: through TRegistry objects, and by writing or reading the
 * files themselves. What one object writes is looked at through another object or on disk, since
 * objects on the same root must agree. The concurrency test goes further and starts this same
 * program twice, with the disabled test at the end as the body of each child process.
 */
#include "system/Registry.h"

#include "settings/ScopedEnv.h"
#include "support/SmallDisk.h"
#include "support/TestEnv.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new fixture object for each test, so FStore is in place before the body
// starts and is destroyed after it ends.
class RegistryTest : public ::testing::Test {
protected:
  TIsolatedRegistry FStore;
};

} // namespace

TEST_F(RegistryTest, StoreFolderFollowsEnvironment) {
  EXPECT_EQ(TRegistry::StoreDir(), FStore.Path());
  EXPECT_EQ(TRegistry::StoreFile(TRootKey::CurrentUser), FStore.Path() + "/HKEY_CURRENT_USER.json");
  EXPECT_EQ(TRegistry::StoreFile(TRootKey::LocalMachine), FStore.Path() + "/HKEY_LOCAL_MACHINE.json");

  // Environment variables belong to the whole process and would leak into later tests, so they are
  // saved here and put back at the end. The checks in between are EXPECT and not ASSERT, which
  // would return before the restore.
  const QByteArray own = qgetenv("TELV_REGISTRY_DIR"), xdg = qgetenv("XDG_CONFIG_HOME");
  // qgetenv gives an empty array for an unset variable as well as for an empty one, so a separate
  // flag has to remember which it was.
  const bool hadXdg = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
  qunsetenv("TELV_REGISTRY_DIR");
  qputenv("XDG_CONFIG_HOME", "/some/config");
  // TELV_REGISTRY_DIR is taken as it is; the two fallbacks, XDG_CONFIG_HOME and then .config in
  // the home folder, get telv-export appended.
  EXPECT_EQ(TRegistry::StoreDir(), "/some/config/telv-export");
  qunsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(TRegistry::StoreDir(), QDir::homePath() + "/.config/telv-export");
  qputenv("TELV_REGISTRY_DIR", own);
  if (hadXdg) qputenv("XDG_CONFIG_HOME", xdg);
}

TEST_F(RegistryTest, ValuesSurviveInANewObject) {
  {
    // This object is gone before the second one is made, so the values below cannot come from the
    // state of a single object.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\software\\CalvoroCSv2", true));
    reg.WriteString("InstallPath", "C:\\CalvoroCSv2 été");
    reg.WriteInteger("Count", -42);
    reg.WriteBool("VieScolaire", true);
    reg.WriteBool("Off", false);
  }
  TRegistry reg;
  // Opened with other capitals and without the leading backslash: both spellings must lead to the
  // same key.
  ASSERT_TRUE(reg.OpenKeyReadOnly("SOFTWARE\\calvorocsv2"));
  EXPECT_EQ(reg.ReadString("installpath"), "C:\\CalvoroCSv2 été");
  EXPECT_EQ(reg.ReadInteger("COUNT"), -42);
  EXPECT_TRUE(reg.ReadBool("VieScolaire"));
  EXPECT_FALSE(reg.ReadBool("Off"));
  EXPECT_EQ(reg.ReadInteger("VieScolaire"), 1); // a boolean is the integer 1 / 0
  EXPECT_EQ(reg.GetDataType("InstallPath"), TRegDataType::String);
  EXPECT_EQ(reg.GetDataType("Count"), TRegDataType::Integer);
  EXPECT_EQ(reg.GetDataType("Nothing"), TRegDataType::None);
  QStringList names = reg.ValueNames();
  // The order of the names is not part of what is checked, hence the sort.
  names.sort();
  EXPECT_EQ(names, QStringList({"Count", "InstallPath", "Off", "VieScolaire"}));
}

TEST_F(RegistryTest, RootsAreSeparate) {
  TRegistry user(TRootKey::CurrentUser);
  ASSERT_TRUE(user.OpenKey("software\\x", true));
  user.WriteString("v", "user");
  TRegistry machine(TRootKey::LocalMachine);
  EXPECT_FALSE(machine.KeyExists("software\\x"));
  EXPECT_FALSE(machine.OpenKeyReadOnly("software\\x"));
  EXPECT_TRUE(QFile::exists(TRegistry::StoreFile(TRootKey::CurrentUser)));
  // Asking about a key, or opening it read-only, must not create the file of that root.
  EXPECT_FALSE(QFile::exists(TRegistry::StoreFile(TRootKey::LocalMachine)));
}

TEST_F(RegistryTest, OpeningKeys) {
  TRegistry reg;
  EXPECT_FALSE(reg.KeyExists("software\\a\\b"));
  EXPECT_FALSE(reg.OpenKey("software\\a\\b", false));
  EXPECT_FALSE(QFile::exists(TRegistry::StoreFile(TRootKey::CurrentUser))); // nothing created
  ASSERT_TRUE(reg.OpenKey("software\\a\\b", true));
  EXPECT_EQ(reg.CurrentPath(), "software\\a\\b");
  // the key is stored at once, without any value
  TRegistry other;
  EXPECT_TRUE(other.KeyExists("\\Software\\A\\B"));
  EXPECT_TRUE(other.KeyExists("software\\a")); // a parent exists through its child
  // Differs from the stored software\a\b by one missing backslash only: separators count when
  // paths are compared.
  EXPECT_FALSE(other.KeyExists("software\\ab"));
  EXPECT_TRUE(other.OpenKey("software\\a", false));
  reg.CloseKey();
  EXPECT_EQ(reg.CurrentPath(), "");
}

TEST_F(RegistryTest, MissingValuesAndWrongKinds) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("k", true));
  reg.WriteString("Text", "abc");
  reg.WriteInteger("Number", 7);

  EXPECT_EQ(reg.ReadString("Absent"), ""); // an absent string reads as empty
  // Each row holds a read that must throw and its exact message. The lambdas capture reg by
  // reference and run only in the loop below, inside the try.
  struct TCase {
    const char *what;
    std::function<void()> read;
    QString message;
  };
  const TCase cases[] = {
      {"absent integer", [&] { reg.ReadInteger("Absent"); }, "Valeur de registre absente : Absent"},
      {"absent bool", [&] { reg.ReadBool("Absent"); }, "Valeur de registre absente : Absent"},
      {"bool of a string", [&] { reg.ReadBool("Text"); }, "Type de données incorrect pour la valeur Text"},
      {"integer of a string", [&] { reg.ReadInteger("Text"); }, "Type de données incorrect pour la valeur Text"},
      {"string of an integer", [&] { reg.ReadString("Number"); }, "Type de données incorrect pour la valeur Number"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.read();
      // Reached only when the read returned normally; the failure is recorded and the remaining
      // rows still run.
      ADD_FAILURE() << "no error raised";
    } catch (const ERegistryError &e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(RegistryTest, RewritingAValueChangesItsKindAndKeepsItsName) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("k", true));
  reg.WriteString("MyValue", "x");
  // The name is matched without regard to case, so this replaces the string "x" by the integer 5
  // in the same entry. The first spelling, MyValue, stays the one listed.
  reg.WriteInteger("MYVALUE", 5);
  EXPECT_EQ(reg.ReadInteger("myvalue"), 5);
  EXPECT_EQ(reg.ValueNames(), QStringList({"MyValue"}));
  EXPECT_TRUE(reg.DeleteValue("myValue"));
  EXPECT_FALSE(reg.ValueExists("MyValue"));
  // Nothing is left to delete, which is reported by the result and not by an exception.
  EXPECT_FALSE(reg.DeleteValue("MyValue"));
}

TEST_F(RegistryTest, WritesNeedAWritableOpenKey) {
  TRegistry reg;
  EXPECT_THROW(reg.WriteString("v", "x"), ERegistryError); // no key open
  ASSERT_TRUE(reg.OpenKey("k", true));
  reg.WriteInteger("v", 1);
  TRegistry ro;
  ASSERT_TRUE(ro.OpenKeyReadOnly("k"));
  EXPECT_THROW(ro.WriteInteger("v", 2), ERegistryError);
  // A refused write throws, but a refused delete only returns false. The read after it shows that
  // neither changed the value.
  EXPECT_FALSE(ro.DeleteValue("v"));
  EXPECT_EQ(ro.ReadInteger("v"), 1);
}

TEST_F(RegistryTest, EveryReadSeesTheLatestWrite) {
  TRegistry a, b;
  ASSERT_TRUE(a.OpenKey("shared", true));
  // Both objects have the key open before any value exists, so a view of the values taken at
  // opening time would fail the reads below.
  ASSERT_TRUE(b.OpenKey("shared", false));
  a.WriteString("v", "first");
  EXPECT_EQ(b.ReadString("v"), "first");
  b.WriteString("v", "second");
  b.WriteString("w", "other");
  EXPECT_EQ(a.ReadString("v"), "second");
  EXPECT_EQ(a.ReadString("w"), "other");
}

TEST_F(RegistryTest, UnreadableStoreIsNeverReplaced) {
  const QString file = TRegistry::StoreFile(TRootKey::CurrentUser);
  // Cut JSON that cannot be parsed. If it were taken for an empty store, the creating open below
  // would save a new store over it, so each way in must throw and the bytes must stay the same.
  const QByteArray garbage = "{ \"keys\": { not json";
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(garbage);
  }
  TRegistry reg;
  EXPECT_THROW(reg.OpenKey("k", true), ERegistryError);
  EXPECT_THROW(reg.KeyExists("k"), ERegistryError);
  EXPECT_THROW(reg.OpenKeyReadOnly("k"), ERegistryError);
  EXPECT_EQ(TTempDir::Read(file), garbage);
}

TEST_F(RegistryTest, StoreInAFolderThatCannotBeCreated) {
  // a regular file where the folder should be: fails for root too
  TTempDir tmp;
  const QString blocker = tmp.Write("blocker", "x");
  qputenv("TELV_REGISTRY_DIR", (blocker + "/store").toLocal8Bit());
  TRegistry reg;
  // A folder that cannot be made gives false here, whereas a store that cannot be parsed throws.
  EXPECT_FALSE(reg.OpenKey("k", true));
  EXPECT_FALSE(reg.KeyExists("k"));
  // No key is open at this point: reading a string then gives an empty one, while writing would
  // throw.
  EXPECT_EQ(reg.ReadString("v"), "");
  qputenv("TELV_REGISTRY_DIR", FStore.Path().toLocal8Bit());
}

namespace {
// Builds by hand a store with one key k holding one string value v. The text goes into the JSON
// without escaping, so it must contain no quote or backslash.
QByteArray StoreWith(const QString &value) {
  return "{ \"keys\": { \"k\": { \"path\": \"k\", \"values\": { \"v\": { \"name\": \"v\", \"type\": "
         "\"string\", \"data\": \"" + value.toUtf8() + "\" } } } } }";
}
} // namespace

// A large store was parsed at every value read: it is read once, and read again only once
// another process changed it; a write starts from the store as it is on disk.
TEST_F(RegistryTest, TheStoreIsReadOnceUntilAnotherProcessChangesIt) {
  const QString file = TRegistry::StoreFile(TRootKey::CurrentUser);
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(StoreWith("one"));
  }
  // The counter is reached through the class and may have been raised by earlier tests, so only
  // the difference from this point is compared.
  const quint64 before = TRegistry::StoreReadCount();
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("k"));
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(reg.ReadString("v"), "one");
    EXPECT_TRUE(reg.ValueExists("v"));
    EXPECT_TRUE(reg.KeyExists("k"));
  }
  TRegistry other;
  ASSERT_TRUE(other.OpenKey("k", false));
  EXPECT_EQ(other.ReadString("v"), "one");
  // 150 lookups in the loop, two opens and a read through a second object together cost a single
  // read of the file.
  EXPECT_EQ(TRegistry::StoreReadCount() - before, 1u);

  // Replaced on disk by another process: read again once.
  {
    // "one" and "two" have the same length, so the new file has the size of the old one and size
    // alone cannot reveal the change.
    QFile f(file + ".other");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(StoreWith("two"));
  }
  // QFile::rename does not replace an existing file, so the old store has to go first.
  ASSERT_TRUE(QFile::remove(file));
  ASSERT_TRUE(QFile::rename(file + ".other", file));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(reg.ReadString("v"), "two");
  EXPECT_EQ(TRegistry::StoreReadCount() - before, 2u);

  // This process's own writes need no read, and every object sees them.
  other.WriteString("w", "mine");
  other.WriteInteger("n", 7);
  EXPECT_EQ(reg.ReadString("v"), "two");
  EXPECT_EQ(reg.ReadString("w"), "mine");
  EXPECT_EQ(reg.ReadInteger("n"), 7);
  EXPECT_EQ(TRegistry::StoreReadCount() - before, 2u);
  // The writes of w and n were added to the "two" store found on disk, not to the "one" store this
  // process read first.
  const QByteArray stored = TTempDir::Read(file);
  EXPECT_TRUE(stored.contains("\"two\"") && stored.contains("\"mine\"")) << stored.toStdString();
}

// A write cut by a kill between writing the new store and naming it leaves the temporary
// file beside the store: the next start removes it, and nothing else.
TEST_F(RegistryTest, ATemporaryLeftByAKillIsRemovedAtTheNextStart) {
  // The store's name followed by a dot and six characters is the form of a leftover that must be
  // removed.
  const QString left = FStore.Path() + "/HKEY_CURRENT_USER.json.Ab12Yz";
  {
    QFile f(left);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(StoreWith("half"));
    QFile store(TRegistry::StoreFile(TRootKey::CurrentUser));
    ASSERT_TRUE(store.open(QIODevice::WriteOnly));
    store.write(StoreWith("whole"));
    // Also starts with the store's name, but its ending is not that of a temporary, so it must
    // survive.
    QFile kept(FStore.Path() + "/HKEY_CURRENT_USER.json.bak");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    // A leftover of the other root: using HKEY_CURRENT_USER must not touch it, and it goes only
    // once a LocalMachine object looks for a key.
    QFile machine(FStore.Path() + "/HKEY_LOCAL_MACHINE.json.Ab12Yz");
    ASSERT_TRUE(machine.open(QIODevice::WriteOnly));
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("k"));
  EXPECT_EQ(reg.ReadString("v"), "whole");
  EXPECT_EQ(TTempDir::FilesUnder(FStore.Path()),
            QStringList({"HKEY_CURRENT_USER.json", "HKEY_CURRENT_USER.json.bak", "HKEY_LOCAL_MACHINE.json.Ab12Yz"}));
  TRegistry machine(TRootKey::LocalMachine);
  EXPECT_FALSE(machine.KeyExists("k"));
  EXPECT_EQ(TTempDir::FilesUnder(FStore.Path()), QStringList({"HKEY_CURRENT_USER.json", "HKEY_CURRENT_USER.json.bak"}));
}

// A full disk while the store is written: the store keeps its earlier content, no
// temporary is left, the error gives the system's reason, and the value is not taken.
TEST_F(RegistryTest, AFullDiskLeavesTheStoreAsItWas) {
  // Declared before the environment override and the registry object, so it is destroyed after
  // both, and they never outlive the disk they point to.
  const TMountedFolder disk = TMountedFolder::SmallDisk(FStore.Path() + "/disk", 256 * 1024);
  if (!disk.Error().isEmpty()) GTEST_SKIP() << "no tmpfs can be mounted here: " << disk.Error().toStdString();
  TScopedEnv store("TELV_REGISTRY_DIR", disk.Path().toLocal8Bit());
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("k", true));
  // Stored while there is still room, to have earlier content that the failed write could damage.
  reg.WriteString("v", "one");
  const QByteArray before = TTempDir::Read(TRegistry::StoreFile(TRootKey::CurrentUser));
  ASSERT_TRUE(disk.LeaveFree(8192));
  try {
    // 40000 characters take at least 40000 bytes in the file, against 8192 left free, so the write
    // must fail.
    reg.WriteString("big", QString(40000, QLatin1Char('x')));
    ADD_FAILURE() << "no error";
  } catch (const ERegistryError &e) {
    EXPECT_EQ(e.Message(), "Impossible d'écrire le fichier de registre " + TRegistry::StoreFile(TRootKey::CurrentUser) +
                               " : No space left on device");
  }
  EXPECT_EQ(TTempDir::Read(TRegistry::StoreFile(TRootKey::CurrentUser)), before);
  EXPECT_EQ(TTempDir::FilesUnder(disk.Path()), QStringList({"HKEY_CURRENT_USER.json", "filler"}));
  // The object's own view must drop the value too, or it would show something the disk does not
  // hold.
  EXPECT_FALSE(reg.ValueExists("big"));
  EXPECT_EQ(reg.ReadString("v"), "one");
}

// Two processes changing the same root at once keep each other's values.
TEST_F(RegistryTest, ConcurrentWritersLoseNothing) {
  const QString program = QCoreApplication::applicationFilePath();
  const int perProcess = 30;
  QList<QProcess *> children;
  for (int i = 0; i < 2; ++i) {
    auto *p = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TELV_REGISTRY_DIR", FStore.Path());
    env.insert("TELV_REGISTRY_WRITER", QString::number(i));
    p->setProcessEnvironment(env);
    // Both children are started before either is waited for, so that their writes can overlap.
    p->start(program, {"--gtest_filter=RegistryWriterChild.DISABLED_Write", "--gtest_also_run_disabled_tests"});
    children << p;
  }
  for (QProcess *p : children) {
    // EXPECT lets the loop go on after a failure, so the other child is still waited for and
    // deleted.
    EXPECT_TRUE(p->waitForFinished(60000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardOutput().toStdString();
    delete p;
  }
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKeyReadOnly("race"));
  // Names run from 0_0 to 0_29 and from 1_0 to 1_29, so 60 are expected and each lost write lowers
  // the count. perProcess must stay equal to the 30 written in the child's loop.
  EXPECT_EQ(reg.ValueNames().size(), 2 * perProcess);
}

// Run only as the child of ConcurrentWritersLoseNothing.
TEST(RegistryWriterChild, DISABLED_Write) {
  // This test has no fixture and so no folder of its own: it writes where the inherited
  // TELV_REGISTRY_DIR points. Without this check, a run of all disabled tests would write to
  // whatever store the environment selects.
  if (!qEnvironmentVariableIsSet("TELV_REGISTRY_WRITER")) GTEST_SKIP() << "child process only";
  const QString id = qEnvironmentVariable("TELV_REGISTRY_WRITER");
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("race", true));
  for (int i = 0; i < 30; ++i) reg.WriteInteger(id + "_" + QString::number(i), i);
}
