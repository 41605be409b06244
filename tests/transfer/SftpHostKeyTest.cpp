// SFTP host keys as the administrator accepts them: fingerprints as ssh-keygen lists them,
// what the known-hosts file says of a key (known, unknown, changed), and the refusal to
// record a key that replaces another one.
#include "transfer/DataModuleFTPU.h"

#include "system/Errors.h"
#include "transfer/TransferTestSupport.h"

#include <QProcess>
#include <sys/resource.h>
#include <gtest/gtest.h>

namespace {

// Runs ssh-keygen and returns its standard output, trimmed.
QString SshKeygen(const QStringList &arguments) {
  // A failure is added to the running test without stopping it, and the caller receives an empty
  // text. Callers that build on the result have to check for that themselves.
  QProcess process;
  process.start("ssh-keygen", arguments);
  if (!process.waitForFinished(60000) || process.exitCode() != 0) {
    ADD_FAILURE() << "ssh-keygen " << arguments.join(' ').toStdString() << ": "
                  << process.readAllStandardError().toStdString();
    return QString();
  }
  return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

// A fresh public key line ("type base64 comment").
QString NewPublicKey(const TTempDir &dir, const QString &name, const QStringList &typeAndBits,
                     const QString &comment = "cle d'essai") {
  // ssh-keygen writes the private key to this name and the public one beside it with ".pub". The
  // name must be new in the folder, since ssh-keygen asks before it overwrites a key. The empty -N
  // passphrase avoids another question.
  const QString key = dir.File(name);
  SshKeygen(QStringList{"-q", "-N", "", "-C", comment, "-f", key} + typeAndBits);
  return QString::fromLatin1(TTempDir::Read(key + ".pub")).trimmed();
}

// Keeps the first two fields, so "ssh-ed25519 AAAA root@vm" becomes "ssh-ed25519 AAAA".
QString TypeAndBlob(const QString &keyLine) { return keyLine.section(' ', 0, 1); }

TEST(SftpHostKeyTest, FingerprintsReadAsSshKeygenListsThem) {
  TTempDir dir;
  const struct {
    const char *Name;
    QStringList Arguments;
    QString Comment;
  } keys[] = {
      {"ed25519", {"-t", "ed25519"}, "cle d'essai"},
      {"ed25519 without comment", {"-t", "ed25519"}, ""},
      {"ecdsa 256", {"-t", "ecdsa", "-b", "256"}, "serveur@depot"},
      {"ecdsa 384", {"-t", "ecdsa", "-b", "384"}, "serveur@depot"},
      {"ecdsa 521", {"-t", "ecdsa", "-b", "521"}, "serveur@depot"},
      // A modulus whose top byte is not full, and one that is.
      {"rsa 1025", {"-t", "rsa", "-b", "1025"}, "root@vm"},
      {"rsa 2048", {"-t", "rsa", "-b", "2048"}, "root@vm"},
  };
  int n = 0;
  for (const auto &k : keys) {
    SCOPED_TRACE(k.Name);
    // The counter moves on here and is read again on the next line, so both name the same file,
    // and the two ed25519 cases do not collide.
    const QString file = dir.File(QString("cle%1").arg(++n));
    const QString line = NewPublicKey(dir, QString("cle%1").arg(n), k.Arguments, k.Comment);
    ASSERT_FALSE(line.isEmpty());
    const QString listed = SshKeygen({"-l", "-E", "sha256", "-f", file + ".pub"});
    // The listed line starts with the key size, so the size has to be counted in bits. A modulus
    // of 1025 bits fills 129 bytes with a single bit in the top one, and counting whole bytes
    // would give 1032.
    EXPECT_EQ(TSftpKnownHosts::FingerprintText(line), listed);
    // In "2048 SHA256:... root@vm (RSA)" the field at index 1 is the hash.
    EXPECT_EQ(TSftpKnownHosts::Fingerprint(line), listed.section(' ', 1, 1));
    // The hash is of the key alone.
    EXPECT_EQ(TSftpKnownHosts::Fingerprint(TypeAndBlob(line)), listed.section(' ', 1, 1));
  }
  // Three ways to be malformed: no key data at all, data that is not base64, and an ed25519 key
  // announced as ssh-rsa, where the type in front disagrees with the one encoded inside.
  for (const QString &bad : {QString("ssh-ed25519"), QString("ssh-ed25519 pas*du*base64"),
                             QString("ssh-rsa ") + TypeAndBlob(NewPublicKey(dir, "autre", {"-t", "ed25519"})).section(' ', 1)}) {
    SCOPED_TRACE(bad.toStdString());
    EXPECT_THROW(TSftpKnownHosts::Fingerprint(bad), ETelvError);
    EXPECT_THROW(TSftpKnownHosts::FingerprintText(bad), ETelvError);
  }
}

// Key is the one looked up, Other has the same type but differs, and OtherType is an ecdsa key.
// Comparing them with the file's entries gives the three statuses.
class KnownHostsLookupTest : public ::testing::Test {
protected:
  void SetUp() override {
    Key = TypeAndBlob(NewPublicKey(Dir, "serveur", {"-t", "ed25519"}));
    Other = TypeAndBlob(NewPublicKey(Dir, "autre", {"-t", "ed25519"}));
    OtherType = TypeAndBlob(NewPublicKey(Dir, "ecdsa", {"-t", "ecdsa"}));
  }
  // The path has to match the one KnownHosts derives from its "curl" folder, or Lookup would find
  // no file and answer Unknown.
  void WriteFile(const QString &content) { Dir.Write("curl/.ssh/known_hosts", content.toLatin1()); }

  TTempDir Dir;
  // Built from Dir, which therefore has to be declared before it.
  TSftpKnownHosts KnownHosts{Dir.File("curl")};
  QString Key, Other, OtherType;
};

TEST_F(KnownHostsLookupTest, TellsKnownUnknownAndChangedKeys) {
  using S = TSftpKnownHosts::TStatus;
  // A missing file is no error: it simply knows no key.
  EXPECT_EQ(KnownHosts.Lookup("127.0.0.1", 2222, Key), S::Unknown) << "no file yet";

  // An entry counts when its host and port fit. The same key then gives Known, even after a line
  // with a different one. Changed needs an entry of the same type and no match, so an ecdsa entry
  // leaves an ed25519 key Unknown.
  const struct {
    const char *Name;
    QString File;
    int Port;
    S Expected;
  } cases[] = {
      {"empty file", "", 2222, S::Unknown},
      {"the key for host and port", "[127.0.0.1]:2222 " + Key + "\n", 2222, S::Known},
      {"another key of the same type", "[127.0.0.1]:2222 " + Other + "\n", 2222, S::Changed},
      {"both keys: one matches", "[127.0.0.1]:2222 " + Other + "\n[127.0.0.1]:2222 " + Key + "\n", 2222, S::Known},
      {"only a key of another type", "[127.0.0.1]:2222 " + OtherType + "\n", 2222, S::Unknown},
      {"another port", "[127.0.0.1]:2223 " + Other + "\n", 2222, S::Unknown},
      {"another host", "[127.0.0.2]:2222 " + Other + "\n", 2222, S::Unknown},
      // curl's SSH library also reads the entries of the bare host for any port.
      {"bare host, same key", "127.0.0.1 " + Key + "\n", 2222, S::Known},
      {"bare host, other key", "127.0.0.1 " + Other + "\n", 2222, S::Changed},
      {"port 22 is the bare host", "127.0.0.1 " + Key + "\n", 22, S::Known},
      {"one name among several", "depot,[127.0.0.1]:2222 " + Other + " commentaire\n", 2222, S::Changed},
      {"comment line", "# [127.0.0.1]:2222 " + Other + "\n", 2222, S::Unknown},
      {"revoked key marker", "@revoked [127.0.0.1]:2222 " + Other + "\n", 2222, S::Unknown},
      {"no final line end, blanks", "  [127.0.0.1]:2222\t" + Key, 2222, S::Known},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    WriteFile(c.File);
    // One KnownHosts object serves all the cases, so Lookup has to read the file again at each
    // call.
    EXPECT_EQ(KnownHosts.Lookup("127.0.0.1", c.Port, Key), c.Expected);
  }
}

TEST_F(KnownHostsLookupTest, ReadsHashedHostNames) {
  using S = TSftpKnownHosts::TStatus;
  for (const auto &[stored, expected] : {std::pair{Key, S::Known}, std::pair{Other, S::Changed}}) {
    WriteFile("[127.0.0.1]:2222 " + stored + "\n");
    // ssh-keygen -H rewrites the file in place, replacing each host name by a salted hash. The
    // name cannot be read back, so a lookup has to hash the name it seeks with the entry's own
    // salt.
    SshKeygen({"-H", "-f", KnownHosts.FileName()});
    const QString hashed = QString::fromLatin1(TTempDir::Read(KnownHosts.FileName()));
    // Makes sure the names really are hashed. With plain names the checks below would pass without
    // testing anything new.
    ASSERT_TRUE(hashed.startsWith("|1|")) << hashed.toStdString();
    EXPECT_EQ(KnownHosts.Lookup("127.0.0.1", 2222, Key), expected);
    EXPECT_EQ(KnownHosts.Lookup("127.0.0.1", 2223, Key), S::Unknown);
  }
}

TEST_F(KnownHostsLookupTest, AChangedKeyIsNeverRecorded) {
  KnownHosts.AddHostKey("127.0.0.1", 2222, Other);
  const QByteArray before = TTempDir::Read(KnownHosts.FileName());
  try {
    // The comment after the key must not hide the clash. The error has to carry the fingerprint of
    // the key being offered, not of the one on file.
    KnownHosts.AddHostKey("127.0.0.1", 2222, Key + " commentaire");
    ADD_FAILURE() << "the changed key was recorded";
  } catch (const ETelvError &e) {
    EXPECT_TRUE(e.Message().startsWith("La clé du serveur SFTP [127.0.0.1]:2222 a changé")) << e.what();
    EXPECT_TRUE(e.Message().contains(TSftpKnownHosts::Fingerprint(Key))) << e.what();
  }
  // Compared byte for byte: the refusal comes before anything is written.
  EXPECT_EQ(TTempDir::Read(KnownHosts.FileName()), before);
  EXPECT_EQ(KnownHosts.Lookup("127.0.0.1", 2222, Key), TSftpKnownHosts::TStatus::Changed);

  // Another type, or another port, is a new key, not a changed one.
  KnownHosts.AddHostKey("127.0.0.1", 2222, OtherType);
  // Port 2223 has no entry yet, so the very key refused for 2222 is accepted here.
  KnownHosts.AddHostKey("127.0.0.1", 2223, Key);
  EXPECT_EQ(KnownHosts.Lookup("127.0.0.1", 2222, OtherType), TSftpKnownHosts::TStatus::Known);
  EXPECT_EQ(KnownHosts.Lookup("127.0.0.1", 2223, Key), TSftpKnownHosts::TStatus::Known);
}

// A key added where the disk cannot take the whole file (here the process's file size
// limit, a few bytes above the file) leaves the keys accepted before, not a cut line.
TEST_F(KnownHostsLookupTest, AKeyThatCannotBeWrittenWholeLeavesTheFileAsItWas) {
  KnownHosts.AddHostKey("127.0.0.1", 2222, Other);
  const QByteArray before = TTempDir::Read(KnownHosts.FileName());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = rlim_t(before.size() + 10);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // Stays in place if nothing is thrown, so the comparison below fails with a readable text. The
  // limit holds for the whole process, so the message is just kept here and checked once the limit
  // is restored.
  QString failure = "no error";
  try {
    KnownHosts.AddHostKey("127.0.0.1", 2223, Key);
  } catch (const ETelvError &e) {
    failure = e.Message();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(failure, "Impossible d'écrire le fichier " + KnownHosts.FileName() + " : File too large");
  EXPECT_EQ(TTempDir::Read(KnownHosts.FileName()), before);
  // No partly written temporary file may stay beside the real one.
  EXPECT_EQ(TTempDir::FilesUnder(Dir.File("curl/.ssh")), QStringList{"known_hosts"});
}

TEST(SftpHostKeyServerTest, TheScannedKeyIsTheServersAndIsListedAsSshKeygenListsTheFile) {
  REQUIRE_SFTP(sftp);
  TTempDir dir;
  const QStringList keys = TSftpKnownHosts::ScanHostKeys("127.0.0.1", sftp.Port);
  ASSERT_EQ(keys.size(), 1);
  const QString serverFile = SshKeygen({"-l", "-E", "sha256", "-f", sftp.HostKey});
  // Compares the key received over the network with the server's own public key file, so a scan
  // that returned some other key would fail.
  EXPECT_EQ(TSftpKnownHosts::Fingerprint(keys[0]), serverFile.section(' ', 1, 1));

  TSftpKnownHosts knownHosts(dir.File("curl"));
  EXPECT_EQ(knownHosts.Lookup("127.0.0.1", sftp.Port, keys[0]), TSftpKnownHosts::TStatus::Unknown);
  knownHosts.AddHostKey("127.0.0.1", sftp.Port, keys[0]);
  EXPECT_EQ(knownHosts.Lookup("127.0.0.1", sftp.Port, keys[0]), TSftpKnownHosts::TStatus::Known);
  // ssh-keygen lists a known-hosts entry with its host as the comment.
  const QString server = TSftpKnownHosts::HostField("127.0.0.1", sftp.Port);
  // The server's name is appended as a comment to the scanned key. The file holds a single entry,
  // so ssh-keygen prints one line to compare with.
  EXPECT_EQ(TSftpKnownHosts::FingerprintText(keys[0] + " " + server),
            SshKeygen({"-l", "-E", "sha256", "-f", knownHosts.FileName()}));
}

} // namespace
