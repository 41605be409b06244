// Installation settings: locating and reading the product's settings file, the registry
// values, the connection string, the password fallback and the write-back at the end.
#include "settings/CalvoroCSv2Ini.h"
#include "settings/PasswordConnection.h"
#include "ScopedEnv.h"
#include "support/TestEnv.h"
#include "system/IniFile.h"
#include "system/Registry.h"
#include "system/SystemHelpers.h"
#include "support/RecordedMessages.h"
#include "system/UserMessages.h"

#include <QFile>
#include <sys/stat.h>
#include <unistd.h>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>

namespace {

// Cases write an INI file and registry values into temporary stores, create a TCalvoroCSv2Ini, and
// compare its getters with the text left on disk. Creation adds missing keys and destruction
// writes values back, so the point at which a settings object is reset matters wherever saving is
// on. SettingsTest holds the shared state: the passwords below reach the object through a
// deployment file named by an environment variable, and user messages go to a recorder. The mark
// that the password fallback has been tried belongs to the process, not to an object, and is reset
// around the cases. The parameterised suites derive from that fixture and inherit this setup.
const QByteArray CurrentPw = "pw-current";
const QByteArray DbaPw = "pw-dba";
const QByteArray AlternatePw = "pw-alt";
// Contains "password" in lower case, and the fallback cases that use this text go on to the other
// password. A text with "Password" in capitals, or the Unreachable text below, stops after one
// attempt.
const QString Refusal = "Your user name and password are not defined. Ask your database administrator "
                        "to set up a Firebird login.";
// A failure unrelated to the login. The server_down case pairs it with a connection that would
// accept the alternate password, so an unwanted second attempt would connect and show up as a
// difference.
const QString Unreachable = "Unable to complete network request to host \"127.0.0.1\".\n"
                            "-Failed to establish a connection.";



// A database connection that accepts only the given passwords and answers like the engine.
class TFakeConnection : public IPasswordConnection {
public:
  // An empty accepted list refuses whatever password is set. The refusal text is what
  // distinguishes one kind of failure from another, since Open throws the same exception type for
  // both.
  TFakeConnection(QStringList accepted, QString refusal) : FAccepted(std::move(accepted)), FRefusal(std::move(refusal)) {}
  void SetParam(const QString &name, const QString &value) override { FParams[name] = value; }
  QString Param(const QString &name) const override { return FParams.value(name); }
  // Notes the password before judging it, so Tried also lists refused attempts, in order. A
  // refusal throws before FConnected is set, so a connection that has not yet opened stays
  // unconnected.
  void Open() override {
    Tried << Param("Password");
    if (!FAccepted.contains(Param("Password"))) throw ETelvError(FRefusal);
    FConnected = true;
  }
  bool Connected() const override { return FConnected; }
  QStringList Tried;

private:
  QStringList FAccepted;
  QString FRefusal;
  QMap<QString, QString> FParams;
  bool FConnected = false;
};

// Makes a file unwritable even for root (immutable attribute), restored at the end.
class TReadOnlyFile {
public:
  // Dropping the write bits is enough for an ordinary user, but root ignores them, so the file is
  // probed and made immutable if it still opens for writing. FImmutable records success alone:
  // where chattr fails, Active stays false and the callers skip.
  explicit TReadOnlyFile(QString path) : FPath(std::move(path)) {
    QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    if (Writable()) FImmutable = QProcess::execute("chattr", {"+i", FPath}) == 0;
  }
  // The immutable attribute has to go first, because the mode of an immutable file cannot be
  // changed. Write access for the owner then returns, so the file can be rewritten or cleaned up.
  ~TReadOnlyFile() {
    if (FImmutable) QProcess::execute("chattr", {"-i", FPath});
    QFile::setPermissions(FPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  }
  // Probes the file again instead of relying on FImmutable, which stays false when the mode bits
  // alone were sufficient.
  bool Active() const { return !Writable(); }

private:
  bool Writable() const {
    // Append asks for write access without truncating, so the probe leaves the content as it is.
    // It would create an absent file, so the file must exist beforehand.
    QFile f(FPath);
    return f.open(QIODevice::Append);
  }
  QString FPath;
  bool FImmutable = false;
};

// Settings objects are locals of the test bodies and so are destroyed before TearDown. Their
// write-back therefore still meets the isolated registry, the temporary folder and the message
// recorder.
class SettingsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The file gives the three passwords distinct values, so a comparison shows which one was
    // used. A case can override the variable with a TScopedEnv of its own, which ends before this
    // one.
    FDeployment = std::make_unique<TScopedEnv>(
        "TELV_DEPLOYMENT_FILE",
        FDir.Write("deploy.conf", "[Deploiement]\r\nDefaultPassword=" + CurrentPw + "\r\nDefaultDBAPassword=" +
                                      DbaPw + "\r\nAlternateDbPassword=" + AlternatePw + "\r\n")
            .toLocal8Bit());
    FPreviousMessages = SetUserMessages(&FMessages);
    // The fallback runs once per process. Without this reset, a case that opens a connection would
    // stop the fallback in the cases that run after it.
    TCalvoroCSv2Ini::ResetPasswordFallbackForTests();
  }
  void TearDown() override {
    // FMessages is a member of the fixture, so the program-wide pointer must stop referring to it
    // before the fixture is destroyed.
    SetUserMessages(FPreviousMessages);
    TCalvoroCSv2Ini::ResetPasswordFallbackForTests();
  }

  QString IniPath() const { return FDir.File("CalvoroCSv2.ini"); }
  void WriteIni(const QByteArray &content) { FDir.Write("CalvoroCSv2.ini", content); }
  // Saving is off by default, so that destruction changes nothing behind a case's back. The flag
  // is set after construction and does not stop the creation from adding missing defaults to the
  // file. Pass false to exercise the write-back.
  std::unique_ptr<TCalvoroCSv2Ini> Create(bool noSave = true) {
    auto settings = std::make_unique<TCalvoroCSv2Ini>(FDir.Path());
    settings->SetNoSaveOnDestroy(noSave);
    return settings;
  }
  // The stored text of a key, nullopt when the key is absent.
  std::optional<QString> Stored(const QString &section, const QString &key) const {
    // Reads through a new TIniFile, so the answer reflects the file and not the settings object.
    // Existence is asked first because a key stored with an empty value must differ from an absent
    // key: "" against nullopt.
    TIniFile ini(IniPath());
    if (!ini.ValueExists(section, key)) return std::nullopt;
    return ini.ReadString(section, key, QString());
  }
  // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
  // recorded. The same holds for WriteRegistryInteger.
  static void WriteRegistryString(TRootKey root, const QString &key, const QString &name, const QString &value) {
    TRegistry reg(root);
    ASSERT_TRUE(reg.OpenKey(key, true));
    reg.WriteString(name, value);
  }
  // Besides plain integers, this serves to store a value of the wrong kind, such as a number under
  // InstallPath, which is expected to hold text.
  static void WriteRegistryInteger(const QString &name, int value) {
    TRegistry reg(TRootKey::CurrentUser);
    ASSERT_TRUE(reg.OpenKey("\\software\\CalvoroCSv2", true));
    reg.WriteInteger(name, value);
  }
  // A value of the product's registry key: invalid when absent, else a string or an int.
  static QVariant RegistryValue(const QString &name) {
    // The result keeps the stored kind, so a comparison can tell the integer 0 from the text "0".
    // A missing key and a missing value both give an invalid QVariant.
    TRegistry reg(TRootKey::CurrentUser);
    if (!reg.OpenKeyReadOnly("\\software\\CalvoroCSv2")) return {};
    switch (reg.GetDataType(name)) {
    case TRegDataType::String: return reg.ReadString(name);
    case TRegDataType::Integer: return reg.ReadInteger(name);
    default: return {};
    }
  }

  // Members are built in this order and destroyed in reverse: the isolated registry is in place
  // before the rest and goes last, while FDeployment gives the environment variable back before
  // FDir goes.
  TIsolatedRegistry FRegistry;
  TTempDir FDir;
  TRecordedMessages FMessages;
  IUserMessages *FPreviousMessages = nullptr;
  std::unique_ptr<TScopedEnv> FDeployment;
};

} // namespace

// A first run against a settings file holding only the database file: every key gets its
// default written, except the passwords and the numbers read as they are.
TEST_F(SettingsTest, AFreshFileReceivesEveryDefault) {
  WriteIni("[General]\r\nBaseName=/data/cantine/data.gdb\r\n");
  // Supplies the folder expected below under General/ServerExePath.
  // TheDatabaseServerFolderDefaultsWhenTheServerKeyIsAbsent covers the same setting without this
  // key.
  WriteRegistryString(TRootKey::LocalMachine, "SOFTWARE\\Borland\\InterBase\\CurrentVersion", "ServerDirectory",
                      "/srv/firebird/bin");
  auto settings = Create();

  const QString sources = "D:\\SOURCES\\VARo2";
  struct Expected {
    const char *Section;
    const char *Key;
    QString Value;
  };
  // The texts are compared as stored on disk, where switches are 0 or 1 and an empty Value means
  // the key exists with nothing after the sign. Some defaults derive from others: BaseName
  // /data/cantine/data.gdb gives the backup folder /data/cantine/BackUp, and the two Debug paths
  // extend Sourcepath.
  const Expected written[] = {
      {"General", "debug", "0"}, {"General", "BaseName", "/data/cantine/data.gdb"},
      {"General", "SQLDialect", "3"}, {"General", "BaseServer", ""}, {"General", "DBPort", ""},
      {"General", "UserName", "client"}, {"General", "DBAUserName", "SYSDBA"},
      {"General", "MultiCalvoroCSv2", "0"}, {"General", "DBConnect", ""}, {"General", "DBCopy", ""},
      {"General", "CafeteriaMode", "0"}, {"General", "CCSPrintVersion", "0"}, {"General", "sAs", "0"},
      {"Debug", "Sourcepath", sources}, {"Debug", "DebugScriptPath", JoinPath(sources, "Scripts")},
      {"Debug", "DebugEtatPath", JoinPath(sources, "Etats")}, {"Backup", "Disque dur", "/data/cantine/BackUp"},
      {"General", "SauvegardeSimple", "0"}, {"ControleAcces", "WaitSecondesBadgeForceRefus", "60"},
      {"General", "ArrondiVraiRemisePrincipe", "0"}, {"General", "ArrondiVrai", "0"},
      {"Options", "ActiverVisu_EtatCourrier", "0"}, {"Options", "affichePresencePrevue", "0"},
      {"Options", "CheckMaxId", "0"}, {"Options", "versionSpecial1", "0"}, {"Options", "debugLog", "0"},
      {"Options", "LogPassages", "0"}, {"Options", "logPath", ""}, {"Options", "logLevel", "0"},
      {"Options", "LogInDatabase", "0"}, {"Options", "ConsultationSeule", "0"},
      {"CartePuce", "BadgeCartePuce", "0"}, {"CartePuce", "BadgeCartePucePrioritaire", "0"},
      {"CartePuce", "BadgeCartePuceDelaiMemeBadge_ms", "3000"}, {"Scanning", "Scanning_EssaiBadge", "0"},
      {"Scanning", "MultiScanning", "0"}, {"Scanning", "BadgeMalLuAfficher", "0"},
      {"Scanning", "CompteurBase2_dbConnect", ""},
      {"ExportPDA", "PDAOutFileName", "\\Program Files\\CalvoroCSv2Pocket\\CalvoroCSv2Pocket.out"},
      {"Options", "ExportationFiches", "0"}, {"Options", "ImportationFiches", "0"},
      {"Options", "FilenameExportFiches", ""}, {"General", "ServerExePath", "/srv/firebird/bin"},
      {"Options", "IDImprimantePassageRegularise", "0"}, {"Options", "PassageReguleForfaitAdmission", "0"},
      {"Affichage", "BoutonsAccesRapide", "0"}, {"Affichage", "NoSkinOnMainForm", "0"},
      {"Etats", "SaveEtatsValue", "0"}, {"Etats", "SaveCourrier", "0"}, {"Affichage", "DisplayIsBousier", "1"},
      {"Affichage", "DisplayIsBousierMontant", "0"}, {"Options", "CheckDoublonImportPassage", "0"},
      {"log", "logResa", "0"}, {"Reservation", "AutoValideResaClavier", "0"},
      {"Options", "SearchIndivOnPassBadge", "1"}, {"Affichage", "RemboursementAutoDisplayMode", "0"},
      {"Affichage", "TraiterBoursesDeductibleSeparemment", "0"}, {"foreignBase", "connection", ""},
      {"Options", "utiliserClavierVirtuel", "0"}, {"General", "newpass", "0"}, {"General", "newpassCrypt", ""},
  };
  for (const Expected &e : written) {
    SCOPED_TRACE(std::string(e.Section) + "/" + e.Key);
    EXPECT_EQ(Stored(e.Section, e.Key), std::optional<QString>(e.Value));
  }
  // Stored gives nullopt for an absent key alone, so writing even an empty value for one of these
  // keys would fail the comparison.
  const std::pair<const char *, const char *> neverWritten[] = {
      {"General", "Password"}, {"General", "DBAPassword"}, {"Options", "encaissement_maj_toujours_ok"},
      {"Options", "Prox_Badge5_chiffres"}, {"Options", "LecteurChequeComConnected"},
      {"Options", "LecteurChequeComNum"}, {"Options", "LecteurChequeMagtekUSB"},
      {"Options", "EnregistrementBadgesProx"},
  };
  for (const auto &[section, key] : neverWritten) EXPECT_EQ(Stored(section, key), std::nullopt) << key;

  // The object holds the same defaults; the passwords come from the deployment file.
  EXPECT_EQ(settings->Password(), CurrentPw);
  EXPECT_EQ(settings->DBAPassword(), DbaPw);
  EXPECT_EQ(settings->SQLDialect(), "3");
  EXPECT_EQ(settings->UserName(), "client");
  // This key is in the neverWritten list, so the 1 comes from the object's own default and not
  // from the file.
  EXPECT_EQ(settings->LecteurChequeComNum(), 1);
  EXPECT_TRUE(settings->SearchIndivOnPassBadge());
  EXPECT_TRUE(settings->DisplayIsBousier());
  EXPECT_EQ(settings->WaitSecondesBadgeForceRefus(), 60);
  EXPECT_EQ(settings->BadgeCartePuceDelaiMemeBadge_ms(), 3000);
  EXPECT_EQ(settings->DisqueDur(), "/data/cantine/BackUp");
  EXPECT_EQ(settings->DatabasePath(), "/data/cantine/data.gdb");
}

TEST_F(SettingsTest, WithoutDeploymentFileThePasswordsAreEmptyAndNotWritten) {
  // Replaces the fixture's variable with the path of a file that does not exist. It is declared
  // before the settings object, so it outlasts that object.
  TScopedEnv noDeployment("TELV_DEPLOYMENT_FILE", FDir.File("absent.conf").toLocal8Bit());
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  auto settings = Create();
  EXPECT_EQ(settings->Password(), "");
  EXPECT_EQ(settings->AlternatePassword(), "");
  EXPECT_EQ(Stored("General", "Password"), std::nullopt);
}

TEST_F(SettingsTest, TheDatabaseServerFolderDefaultsWhenTheServerKeyIsAbsent) {
  // The isolated registry holds no InterBase key here, so the folder expected below is the
  // built-in default.
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  auto settings = Create();
  EXPECT_EQ(settings->ServerExePath(), "C:\\Program Files\\Borland\\InterBase\\bin");
}

// Read is a plain function pointer, which a lambda without captures converts to. Having it return
// text lets one Expected field serve getters of different types.
struct ValueCase {
  const char *Section;
  const char *Key;
  QByteArray Stored;
  QString (*Read)(const TCalvoroCSv2Ini &);
  QString Expected;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case as
// section/key=value instead of dumping the bytes of the struct. The other PrintTo functions do the
// same for their case types.
void PrintTo(const ValueCase &c, std::ostream *os) { *os << c.Section << "/" << c.Key << "=" << c.Stored.toStdString(); }

class SettingsValueTest : public SettingsTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(SettingsValueTest, StoredTextsConvertToTheirKind) {
  const ValueCase c = GetParam();
  QByteArray content = "[General]\r\nBaseName=/d.gdb\r\n";
  // BaseName has already opened [General], so a second header is added for other sections alone.
  // The key under examination then falls into the right block in both situations.
  if (QByteArray(c.Section) != "General") content += QByteArray("[") + c.Section + "]\r\n";
  content += QByteArray(c.Key) + "=" + c.Stored + "\r\n";
  WriteIni(content);
  auto settings = Create();
  EXPECT_EQ(c.Read(*settings), c.Expected);
}

// Give switches and numbers a text form for the Expected field. "on" and "off" cannot be mistaken
// for the stored 0 and 1.
QString B(bool v) { return v ? "on" : "off"; }
QString N(int v) { return QString::number(v); }

// The rows fix these conversions: blanks around a value are dropped; a switch is on for "1" and
// off for "yes", "true" or "2"; dialect 2 becomes empty, while an empty dialect becomes 3. An
// unreadable number takes its default, and so do 0 for WaitSecondesBadgeForceRefus (60) and 300
// for logLevel (0). An empty password falls back to the deployment file's.
INSTANTIATE_TEST_SUITE_P(
    Conversions, SettingsValueTest,
    ::testing::Values(
        ValueCase{"General", "SQLDialect", " 1 ", [](const TCalvoroCSv2Ini &s) { return s.SQLDialect(); }, "1"},
        ValueCase{"General", "SQLDialect", "2", [](const TCalvoroCSv2Ini &s) { return s.SQLDialect(); }, ""},
        ValueCase{"General", "SQLDialect", "", [](const TCalvoroCSv2Ini &s) { return s.SQLDialect(); }, "3"},
        ValueCase{"General", "debug", "1", [](const TCalvoroCSv2Ini &s) { return B(s.debug()); }, "on"},
        ValueCase{"General", "debug", "yes", [](const TCalvoroCSv2Ini &s) { return B(s.debug()); }, "off"},
        ValueCase{"General", "debug", "true", [](const TCalvoroCSv2Ini &s) { return B(s.debug()); }, "off"},
        ValueCase{"General", "debug", "2", [](const TCalvoroCSv2Ini &s) { return B(s.debug()); }, "off"},
        ValueCase{"ControleAcces", "WaitSecondesBadgeForceRefus", "0",
                  [](const TCalvoroCSv2Ini &s) { return N(s.WaitSecondesBadgeForceRefus()); }, "60"},
        ValueCase{"ControleAcces", "WaitSecondesBadgeForceRefus", "x",
                  [](const TCalvoroCSv2Ini &s) { return N(s.WaitSecondesBadgeForceRefus()); }, "60"},
        ValueCase{"ControleAcces", "WaitSecondesBadgeForceRefus", "45",
                  [](const TCalvoroCSv2Ini &s) { return N(s.WaitSecondesBadgeForceRefus()); }, "45"},
        ValueCase{"Options", "logLevel", "7", [](const TCalvoroCSv2Ini &s) { return N(s.logLevel()); }, "7"},
        ValueCase{"Options", "logLevel", "x", [](const TCalvoroCSv2Ini &s) { return N(s.logLevel()); }, "0"},
        ValueCase{"Options", "logLevel", "300", [](const TCalvoroCSv2Ini &s) { return N(s.logLevel()); }, "0"},
        ValueCase{"CartePuce", "BadgeCartePuceDelaiMemeBadge_ms", "abc",
                  [](const TCalvoroCSv2Ini &s) { return N(s.BadgeCartePuceDelaiMemeBadge_ms()); }, "3000"},
        ValueCase{"Options", "IDImprimantePassageRegularise", "x",
                  [](const TCalvoroCSv2Ini &s) { return N(s.IDImprimantePassageRegularise()); }, "0"},
        ValueCase{"Options", "LecteurChequeComNum", "x",
                  [](const TCalvoroCSv2Ini &s) { return N(s.LecteurChequeComNum()); }, "1"},
        ValueCase{"Options", "LecteurChequeComNum", " 3 ",
                  [](const TCalvoroCSv2Ini &s) { return N(s.LecteurChequeComNum()); }, "3"},
        ValueCase{"Options", "encaissement_maj_toujours_ok", "1",
                  [](const TCalvoroCSv2Ini &s) { return B(s.encaissement_maj_toujours_ok()); }, "on"},
        ValueCase{"Options", "encaissement_maj_toujours_ok", "2",
                  [](const TCalvoroCSv2Ini &s) { return B(s.encaissement_maj_toujours_ok()); }, "off"},
        ValueCase{"General", "UserName", "", [](const TCalvoroCSv2Ini &s) { return s.UserName(); }, "client"},
        ValueCase{"General", "Password", "", [](const TCalvoroCSv2Ini &s) { return s.Password(); }, CurrentPw},
        ValueCase{"General", "Password", "s3cret", [](const TCalvoroCSv2Ini &s) { return s.Password(); },
                  "s3cret"}));

TEST_F(SettingsTest, NamesCompareWithoutCaseAndBlanksAroundValuesAreIgnored) {
  WriteIni("[GENERAL]\r\nbasename = /data/d.gdb\r\nDEBUG=1\r\n  UserName  =  dupont  \r\n[affichage]\r\n"
           "displayisbousier=0\r\n");
  auto settings = Create();
  EXPECT_TRUE(settings->debug());
  EXPECT_EQ(settings->BaseName(), "/data/d.gdb");
  EXPECT_EQ(settings->UserName(), "dupont");
  EXPECT_FALSE(settings->DisplayIsBousier());
  // No second copy of a key that was present under another spelling.
  const QByteArray content = TTempDir::Read(IniPath()).toLower();
  // The text was lowered first, so a second line would be counted whatever its spelling: DEBUG=1
  // followed by an added debug=0 would give 2. The leading line feed keeps longer names ending in
  // "debug" out of the count.
  EXPECT_EQ(content.count("\ndebug="), 1);
  EXPECT_EQ(content.count("displayisbousier="), 1);
  EXPECT_EQ(content.count("[general]"), 1);
}

TEST_F(SettingsTest, TextsAreReadFromTheCodePage) {
  // The byte E9 is é in Windows-1252. The literal is split because the following "e" is a
  // hexadecimal digit and would otherwise join the escape. DatabaseDir, checked below, keeps the
  // final backslash.
  WriteIni("[General]\r\nBaseName=C:\\Donn\xe9" "es\\cantine.gdb\r\n");
  auto settings = Create();
  EXPECT_EQ(settings->BaseName(), QString::fromUtf8("C:\\Données\\cantine.gdb"));
  EXPECT_EQ(settings->DatabaseDir(), QString::fromUtf8("C:\\Données\\"));
}

// The first four fields are written to the file, and the last three are what the getters must
// return.
struct ConnectionCase {
  QByteArray DBConnect, BaseServer, DBPort, BaseName;
  QString Path, Server, Port;
};

void PrintTo(const ConnectionCase &c, std::ostream *os) {
  *os << "DBConnect=" << c.DBConnect.toStdString() << " BaseServer=" << c.BaseServer.toStdString()
      << " DBPort=" << c.DBPort.toStdString();
}

class DatabasePathTest : public SettingsTest, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(DatabasePathTest, BuildsTheConnectionString) {
  const ConnectionCase c = GetParam();
  // The four keys are written even when their value is empty, so an empty DBConnect must count as
  // not set for BaseName to be used.
  WriteIni("[General]\r\nDBConnect=" + c.DBConnect + "\r\nBaseServer=" + c.BaseServer + "\r\nDBPort=" + c.DBPort +
           "\r\nBaseName=" + c.BaseName + "\r\n");
  auto settings = Create();
  EXPECT_EQ(settings->DatabasePath(), c.Path);
  EXPECT_EQ(settings->BaseServer(), c.Server);
  EXPECT_EQ(settings->DBPort(), c.Port);
}

// A DBConnect that is set wins over BaseName, and the parts found in it replace the stored ones:
// srv:/db/data.gdb has no port, so 3051 stays. In srv/12345678:/db the port is cut to its first
// six characters, 123456, while the path keeps the full text. Without a server the path is
// BaseName alone, even when DBPort is filled.
INSTANTIATE_TEST_SUITE_P(
    Forms, DatabasePathTest,
    ::testing::Values(
        // A complete string is used as it is and also taken apart.
        ConnectionCase{"srv/3050:C:\\db\\data.gdb", "", "", "/x.gdb", "srv/3050:C:\\db\\data.gdb", "srv", "3050"},
        ConnectionCase{"srv:/db/data.gdb", "old", "3051", "/x.gdb", "srv:/db/data.gdb", "srv", "3051"},
        ConnectionCase{"srv/12345678:/db", "", "", "/x.gdb", "srv/12345678:/db", "srv", "123456"},
        // A drive letter is not a server.
        ConnectionCase{"C:\\data\\data.gdb", "old", "1", "/x.gdb", "C:\\data\\data.gdb", "old", "1"},
        ConnectionCase{"", "srv", "3051", "D:\\data\\data.gdb", "srv/3051:D:\\data\\data.gdb", "srv", "3051"},
        // A port already in the server name is not repeated.
        ConnectionCase{"", "srv/3050", "3051", "D:\\data\\data.gdb", "srv/3050:D:\\data\\data.gdb", "srv/3050",
                       "3051"},
        ConnectionCase{"", "srv", "", "/db/data.gdb", "srv:/db/data.gdb", "srv", ""},
        ConnectionCase{"", "", "3051", "/db/data.gdb", "/db/data.gdb", "", "3051"}));

TEST_F(SettingsTest, TheFileIsLookedForInTheStartFolderThenTheInstallationFolder) {
  // Both folders get a settings file with a different BaseName, so the value read tells which file
  // was chosen.
  const QString install = FDir.Path() + "/install";
  WriteRegistryString(TRootKey::CurrentUser, "\\software\\CalvoroCSv2", "InstallPath", install);
  FDir.Write("install/CalvoroCSv2.ini", "[General]\r\nBaseName=/from/install.gdb\r\n");
  FDir.Write("start/CalvoroCSv2.ini", "[General]\r\nBaseName=/from/start.gdb\r\n");

  TCalvoroCSv2Ini fromStart(FDir.Path() + "/start");
  fromStart.SetNoSaveOnDestroy(true);
  EXPECT_EQ(fromStart.BaseName(), "/from/start.gdb");
  // Located once: later calls keep the first answer.
  EXPECT_EQ(fromStart.SettingsFileName(install), FDir.Path() + "/start/CalvoroCSv2.ini");

  // Without a start folder, the search goes straight to the InstallPath stored in the registry
  // above.
  TCalvoroCSv2Ini fromInstall;
  fromInstall.SetNoSaveOnDestroy(true);
  EXPECT_EQ(fromInstall.InstallPath(), install);
  EXPECT_EQ(fromInstall.SettingsFileName(), install + "/CalvoroCSv2.ini");
  EXPECT_EQ(fromInstall.BaseName(), "/from/install.gdb");

  // A start folder without the file falls through to the installation folder.
  TCalvoroCSv2Ini emptyStart(FDir.Path() + "/nowhere");
  emptyStart.SetNoSaveOnDestroy(true);
  EXPECT_EQ(emptyStart.BaseName(), "/from/install.gdb");
}

TEST_F(SettingsTest, AMissingSettingsFileEndsTheCreationWithItsPath) {
  const QString install = FDir.Path() + "/install";
  WriteRegistryString(TRootKey::CurrentUser, "\\software\\CalvoroCSv2", "InstallPath", install);
  try {
    // A constructor that throws leaves no object to destroy, so the destructor's write-back does
    // not run. Reaching FAIL means that creation wrongly succeeded.
    TCalvoroCSv2Ini settings;
    FAIL() << "created without a settings file";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "le fichier " + install + "/CalvoroCSv2.ini n'existe pas");
  }
  // Nothing was written back by the failed creation.
  EXPECT_FALSE(QFile::exists(install + "/CalvoroCSv2.ini"));
}

TEST_F(SettingsTest, WithoutRegistryValueTheDefaultFolderIsUsedAndRecordedAtTheEnd) {
  // This case relies on the default folder holding no settings file. On a machine where one exists
  // the first creation would succeed, so the case is skipped.
  if (QFile::exists(TCalvoroCSv2Ini::DefaultInstallPath + "/CalvoroCSv2.ini"))
    GTEST_SKIP() << "a product installation exists on this machine";
  try {
    TCalvoroCSv2Ini settings;
    FAIL() << "created without a settings file";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "le fichier " + TCalvoroCSv2Ini::DefaultInstallPath + "/CalvoroCSv2.ini n'existe pas");
  }
  EXPECT_FALSE(RegistryValue("InstallPath").isValid());

  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  // The file is found in the start folder, while the installation path still takes its default.
  // Destroying the object at once runs the write-back, which records that path in the registry.
  Create(/*noSave*/ false).reset();
  EXPECT_EQ(RegistryValue("InstallPath"), QVariant(TCalvoroCSv2Ini::DefaultInstallPath));
  EXPECT_TRUE(FMessages.Infos.isEmpty()) << FMessages.Infos.join(" | ").toStdString();
}

TEST_F(SettingsTest, AnInstallPathOfTheWrongKindIsReportedAndTheDefaultUsed) {
  // An integer under a name that is read as text: the value exists but cannot be used, unlike the
  // absent value in the case above.
  WriteRegistryInteger("InstallPath", 12);
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  auto settings = Create();
  EXPECT_EQ(settings->InstallPath(), TCalvoroCSv2Ini::DefaultInstallPath);
  ASSERT_EQ(FMessages.Infos.size(), 1);
  const QString message = FMessages.Infos.first();
  EXPECT_TRUE(message.startsWith("Impossible de lire la valeur du chemin d'installation dans la base de registre\r"
                                 "La valeur par défaut est fixée à " +
                                 TCalvoroCSv2Ini::DefaultInstallPath + "\r\r(Erreur : "))
      << message.toStdString();
  // The store's own reason follows.
  const QString reason = message.section("(Erreur : ", 1);
  EXPECT_TRUE(reason.endsWith(")"));
  // The closing bracket alone has length 1, so a greater length proves that a reason was inserted.
  EXPECT_GT(reason.length(), 1);
}

struct VieScolaireCase {
  std::optional<QVariant> Stored; // nullopt: absent
  bool Expected;
  QVariant StoredAfter;
};

void PrintTo(const VieScolaireCase &c, std::ostream *os) {
  *os << (c.Stored ? c.Stored->toString().toStdString() + " (" + c.Stored->typeName() + ")" : "absent");
}

class VieScolaireTest : public SettingsTest, public ::testing::WithParamInterface<VieScolaireCase> {};

TEST_P(VieScolaireTest, IsReadAsAnIntegerAndResetWhenUnreadable) {
  const VieScolaireCase c = GetParam();
  if (c.Stored) {
    // The stored kind matters as much as the value: the text "1" and the integer 1 are expected to
    // give different results.
    if (c.Stored->typeId() == QMetaType::QString)
      WriteRegistryString(TRootKey::CurrentUser, "\\software\\CalvoroCSv2", "VieScolaire", c.Stored->toString());
    else
      WriteRegistryInteger("VieScolaire", c.Stored->toInt());
  }
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  auto settings = Create();
  EXPECT_EQ(settings->VieScolaire(), c.Expected);
  // Checked while the object still exists and with saving off, so the reset to 0 must have
  // happened during creation.
  EXPECT_EQ(RegistryValue("VieScolaire"), c.StoredAfter);
  EXPECT_TRUE(FMessages.Infos.isEmpty());
}

// The integers 1 and 0 are taken as they are and left alone. An absent value and the text "1" both
// read as false and are replaced by the integer 0, without a message to the user.
INSTANTIATE_TEST_SUITE_P(Values, VieScolaireTest,
                         ::testing::Values(VieScolaireCase{QVariant(1), true, QVariant(1)},
                                           VieScolaireCase{QVariant(0), false, QVariant(0)},
                                           VieScolaireCase{std::nullopt, false, QVariant(0)},
                                           VieScolaireCase{QVariant(QString("1")), false, QVariant(0)}));

TEST_F(SettingsTest, AnUnreadableRegistryStoreFallsBackToTheDefaultFolder) {
  QFile store(TRegistry::StoreFile(TRootKey::CurrentUser));
  ASSERT_TRUE(store.open(QIODevice::WriteOnly));
  // Spoils the store as a whole, so the key itself cannot be opened. The message expected below
  // therefore differs from the one for a single value of the wrong kind.
  store.write("{ not json");
  store.close();
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  auto settings = Create();
  EXPECT_EQ(settings->InstallPath(), TCalvoroCSv2Ini::DefaultInstallPath);
  ASSERT_EQ(FMessages.Infos.size(), 1);
  EXPECT_EQ(FMessages.Infos.first(),
            "Impossible d'acceder au chemin d'installation défini dans la base de registre.  Le chemin sera le "
            "chemin par défaut " +
                TCalvoroCSv2Ini::DefaultInstallPath);
}

TEST_F(SettingsTest, ARegistryThatCannotBeWrittenIsReportedAtTheEnd) {
  // The store's folder lies under a plain file, so nothing can be created there.
  const QString blocker = FDir.Write("blocker", "x");
  // A plain file cannot act as a folder, even for root, so this works where removing write
  // permission would not.
  TScopedEnv store("TELV_REGISTRY_DIR", (blocker + "/registry").toLocal8Bit());
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  auto settings = Create(/*noSave*/ false);
  EXPECT_EQ(settings->InstallPath(), TCalvoroCSv2Ini::DefaultInstallPath);
  // Creation passes in silence because a store that does not exist reads as having no value. The
  // message is expected from the write-back alone, which the explicit reset below triggers.
  EXPECT_TRUE(FMessages.Infos.isEmpty());
  settings.reset();
  ASSERT_EQ(FMessages.Infos.size(), 1);
  EXPECT_TRUE(FMessages.Infos.first().startsWith(
      "Impossible d'écrire la valeur du chemin d'installation dans la base de registre\r(Erreur : "))
      << FMessages.Infos.first().toStdString();
  // The settings file was still written back.
  EXPECT_EQ(Stored("General", "debug"), std::optional<QString>("0"));
}

// A complete settings file, as a first run leaves it.
QByteArray CompleteIni(const TTempDir &dir) {
  // The settings class itself completes the file, so the result follows its defaults without a
  // second list to maintain. A subfolder is used so that the CalvoroCSv2.ini of the case under way
  // is not touched. Creation has already written the defaults when the bytes are read.
  const QString path = dir.Write("complete/CalvoroCSv2.ini", "[General]\r\nBaseName=/d.gdb\r\n");
  TCalvoroCSv2Ini first(dir.Path() + "/complete");
  first.SetNoSaveOnDestroy(true);
  return TTempDir::Read(path);
}

// Removes a key's line from an INI text.
QByteArray WithoutKey(QByteArray content, const QByteArray &key) {
  // The line feed before and the sign after make the match exact: "debug" finds neither debugLog
  // nor DebugScriptPath. The search respects letter case and expects no blanks before the sign.
  const qsizetype at = content.indexOf("\n" + key + "=");
  if (at < 0) return content;
  const qsizetype end = content.indexOf('\n', at + 1);
  // Removes the key's line with its own line feed and keeps the one before it. In "a\nk=1\nb", at
  // is 1 and end is 5, so four characters go from position 2 and "a\nb" remains. The line must
  // therefore end with a line feed.
  content.remove(at + 1, end - at);
  return content;
}

struct ReadOnlyCase {
  const char *Name;
  QList<QByteArray> MissingKeys;
  bool Created;
};

void PrintTo(const ReadOnlyCase &c, std::ostream *os) { *os << c.Name; }

class ReadOnlySettingsTest : public SettingsTest, public ::testing::WithParamInterface<ReadOnlyCase> {};

TEST_P(ReadOnlySettingsTest, OnlyTheListedKeysMayMissFromAReadOnlyFile) {
  const ReadOnlyCase c = GetParam();
  QByteArray content = CompleteIni(FDir);
  for (const QByteArray &key : c.MissingKeys) content = WithoutKey(content, key);
  WriteIni(content);
  // Made read-only after WriteIni, which could not write otherwise. The settings object lives
  // inside the try block and is gone before this guard restores the file.
  TReadOnlyFile readOnly(IniPath());
  if (!readOnly.Active()) GTEST_SKIP() << "cannot make a file read-only here";
  try {
    // Saving on destruction is left on here, so the comparison at the end covers the write-back as
    // well as the creation.
    TCalvoroCSv2Ini settings(FDir.Path());
    EXPECT_TRUE(c.Created);
    // The keys that could not be written keep their defaults.
    EXPECT_FALSE(settings.newpass());
    EXPECT_TRUE(settings.DisplayIsBousier());
    EXPECT_EQ(settings.logLevel(), 0);
    EXPECT_EQ(settings.WaitSecondesBadgeForceRefus(), 60);
    // The write-back finds nothing to change and the read-only file stays as it is.
  } catch (const ETelvError &e) {
    EXPECT_FALSE(c.Created) << e.Message().toStdString();
    // Whoever starts the program must learn which file could not be completed, so the path has to
    // appear in the message.
    EXPECT_TRUE(e.Message().contains(IniPath())) << e.Message().toStdString();
  }
  EXPECT_EQ(TTempDir::Read(IniPath()), content);
}

// One missing key outside the tolerated ones is enough to refuse the file, even beside tolerated
// ones, as the last row shows. GoogleTest accepts letters, digits and underscores in these names,
// hence the replaced spaces.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadOnlySettingsTest,
    ::testing::Values(ReadOnlyCase{"complete", {}, true},
                      ReadOnlyCase{"tolerated", {"newpass", "DisplayIsBousier", "logLevel", "WaitSecondesBadgeForceRefus"}, true},
                      ReadOnlyCase{"debug missing", {"debug"}, false},
                      ReadOnlyCase{"user missing", {"UserName"}, false},
                      ReadOnlyCase{"tolerated and debug missing", {"newpass", "SaveCourrier", "debug"}, false}),
    [](const auto &info) { return QString(info.param.Name).replace(' ', '_').toStdString(); });

struct TolerantCase {
  const char *Key;
  QString (*Read)(const TCalvoroCSv2Ini &);
  QString Default;
};

void PrintTo(const TolerantCase &c, std::ostream *os) { *os << c.Key; }

class TolerantKeyTest : public SettingsTest, public ::testing::WithParamInterface<TolerantCase> {};

// Each of these keys may be missing from a settings file that cannot be written: the
// program still starts, with the key's default.
TEST_P(TolerantKeyTest, AReadOnlyFileMayLackTheKey) {
  const TolerantCase c = GetParam();
  // Prox_Badge5_chiffres is not written by a first run, so for that row WithoutKey returns the
  // text unchanged.
  const QByteArray content = WithoutKey(CompleteIni(FDir), c.Key);
  // WithoutKey removes the first match alone. A second line for the same key would still supply a
  // value and hide the default being checked.
  ASSERT_FALSE(content.contains("\n" + QByteArray(c.Key) + "="));
  WriteIni(content);
  TReadOnlyFile readOnly(IniPath());
  if (!readOnly.Active()) GTEST_SKIP() << "cannot make a file read-only here";
  std::unique_ptr<TCalvoroCSv2Ini> settings;
  try {
    settings = Create();
  } catch (const ETelvError &e) {
    FAIL() << e.Message().toStdString();
  }
  EXPECT_EQ(c.Read(*settings), c.Default);
  EXPECT_EQ(TTempDir::Read(IniPath()), content);
}

using S = const TCalvoroCSv2Ini &;

// Two of these switches default to on, DisplayIsBousier and SearchIndivOnPassBadge, so a missing
// key must not simply be read as off.
INSTANTIATE_TEST_SUITE_P(
    Keys, TolerantKeyTest,
    ::testing::Values(
        TolerantCase{"Prox_Badge5_chiffres", [](S s) { return B(s.Prox_Badge5_chiffres()); }, "off"},
        TolerantCase{"CCSPrintVersion", [](S s) { return B(s.CCSPrintVersion()); }, "off"},
        TolerantCase{"sAs", [](S s) { return B(s.sAs()); }, "off"},
        TolerantCase{"WaitSecondesBadgeForceRefus", [](S s) { return N(s.WaitSecondesBadgeForceRefus()); }, "60"},
        TolerantCase{"logLevel", [](S s) { return N(s.logLevel()); }, "0"},
        TolerantCase{"BadgeCartePuceDelaiMemeBadge_ms", [](S s) { return N(s.BadgeCartePuceDelaiMemeBadge_ms()); },
                     "3000"},
        TolerantCase{"IDImprimantePassageRegularise", [](S s) { return N(s.IDImprimantePassageRegularise()); }, "0"},
        TolerantCase{"PassageReguleForfaitAdmission", [](S s) { return B(s.PassageReguleForfaitAdmission()); }, "off"},
        TolerantCase{"BoutonsAccesRapide", [](S s) { return B(s.BoutonsAccesRapide()); }, "off"},
        TolerantCase{"NoSkinOnMainForm", [](S s) { return B(s.NoSkinOnMainForm()); }, "off"},
        TolerantCase{"SaveEtatsValue", [](S s) { return B(s.SaveEtatsValue()); }, "off"},
        TolerantCase{"SaveCourrier", [](S s) { return B(s.SaveCourrier()); }, "off"},
        TolerantCase{"DisplayIsBousier", [](S s) { return B(s.DisplayIsBousier()); }, "on"},
        TolerantCase{"DisplayIsBousierMontant", [](S s) { return B(s.DisplayIsBousierMontant()); }, "off"},
        TolerantCase{"CheckDoublonImportPassage", [](S s) { return B(s.CheckDoublonImportPassage()); }, "off"},
        TolerantCase{"logResa", [](S s) { return B(s.logResa()); }, "off"},
        TolerantCase{"AutoValideResaClavier", [](S s) { return B(s.AutoValideResaClavier()); }, "off"},
        TolerantCase{"SearchIndivOnPassBadge", [](S s) { return B(s.SearchIndivOnPassBadge()); }, "on"},
        TolerantCase{"RemboursementAutoDisplayMode", [](S s) { return B(s.RemboursementAutoDisplayMode()); }, "off"},
        TolerantCase{"TraiterBoursesDeductibleSeparemment",
                     [](S s) { return B(s.TraiterBoursesDeductibleSeparemment()); }, "off"},
        TolerantCase{"utiliserClavierVirtuel", [](S s) { return B(s.utiliserClavierVirtuel()); }, "off"},
        TolerantCase{"newpass", [](S s) { return B(s.newpass()); }, "off"}),
    [](const auto &info) { return std::string(info.param.Key); });

TEST_F(SettingsTest, AStartWritesTheMissingDefaultsInOneChangeOfTheFile) {
  // debug and sAs are present but hold neither 0 nor 1. Creation adds missing keys without
  // correcting these two, which leaves the write-back something to change.
  WriteIni("[General]\r\nBaseName=/d.gdb\r\ndebug=yes\r\nsAs=2\r\n");
  // The counter belongs to the class and runs on across objects and cases, so differences are
  // compared instead of absolute values.
  quint64 changes = TIniFile::FileChangeCount();
  auto settings = Create(/*noSave*/ false);
  EXPECT_EQ(TIniFile::FileChangeCount(), changes + 1);
  // The write-back of the two values normalised at the end is one change too.
  changes = TIniFile::FileChangeCount();
  settings.reset();
  EXPECT_EQ(TIniFile::FileChangeCount(), changes + 1);
  EXPECT_EQ(Stored("General", "debug"), std::optional<QString>("0"));
  EXPECT_EQ(Stored("General", "sAs"), std::optional<QString>("0"));
  // A file that holds every key is not written at all, neither at the start nor at the end.
  const QByteArray complete = TTempDir::Read(IniPath());
  changes = TIniFile::FileChangeCount();
  Create(/*noSave*/ false).reset();
  EXPECT_EQ(TIniFile::FileChangeCount(), changes);
  EXPECT_EQ(TTempDir::Read(IniPath()), complete);
}

class ProductFileTest : public SettingsTest, public ::testing::WithParamInterface<QByteArray> {};

// A whole run of the program (creation, then the write-back at the end) leaves the
// product's file as the product wrote it, except the lines of the keys it rewrites; the
// file keeps its owner and mode.
TEST_P(ProductFileTest, ARunChangesOnlyTheLinesItWrites) {
  const QByteArray eol = GetParam();
  QByteArray product = "; r\xE9glages de la suite\r\n" + CompleteIni(FDir) + "; fin du fichier\r\n";
  // Gives the first debug key blanks and an unusual value, repeats the key with another value, and
  // adds a line that is no key at all. A rewrite that rebuilt the file from parsed keys would lose
  // some of this.
  product.replace("\r\ndebug=0\r\n", "\r\ndebug = yes   \r\ndebug=1\r\nligne sans signe egal\r\n");
  product.replace("\r\nUserName=client\r\n", "\r\nUserName = dupont  \r\n");
  // Done last because the two replacements above search for CR LF. From here the whole text uses
  // the line end under test.
  product.replace("\r\n", eol);
  WriteIni(product);
  const QByteArray path = QFile::encodeName(IniPath());
  const bool root = geteuid() == 0;
  // Root can give the file to another user, which shows whether the owner survives the write. An
  // ordinary user cannot, so the file keeps that user's own id.
  const uid_t owner = root ? 4242 : geteuid();
  ASSERT_EQ(::chown(path.constData(), owner, getegid()), 0);
  ASSERT_EQ(::chmod(path.constData(), 0664), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.constData(), &before), 0);

  auto settings = Create(/*noSave*/ false);
  EXPECT_FALSE(settings->debug()); // the first of the two keys, and "yes" is not "1"
  EXPECT_EQ(settings->UserName(), "dupont");
  // No key is missing, so creation must leave the file untouched to the byte.
  EXPECT_EQ(TTempDir::Read(IniPath()), product);
  settings.reset();
  // The one difference allowed is in the first debug line: "yes" becomes 0, the blanks around the
  // sign stay and those at the end of the line go. The repeated debug=1 and the blanks after
  // dupont must survive.
  EXPECT_EQ(TTempDir::Read(IniPath()), QByteArray(product).replace("debug = yes   " + eol, "debug = 0" + eol));

  struct stat after {};
  ASSERT_EQ(::stat(path.constData(), &after), 0);
  // The same inode shows that the file was written in place and not replaced by a new one, which
  // could have had another owner or mode. The mask below strips the file type from st_mode.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, owner);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ProductFileTest, ::testing::Values(QByteArray("\r\n"), QByteArray("\n")),
                         [](const auto &info) { return info.param == "\n" ? std::string("LF") : std::string("CRLF"); });

// NewPass, Accepted, Refusal and AlternateFirst set up the attempt, and the fields from Tried on
// are the expected outcome. NewPassAfter is the text stored in the file.
struct FallbackCase {
  const char *Name;
  bool NewPass;
  QStringList Accepted;
  QString Refusal;
  bool AlternateFirst;
  QStringList Tried;
  bool Connected;
  QString FinalPassword;
  QString NewPassAfter;
};

void PrintTo(const FallbackCase &c, std::ostream *os) { *os << c.Name; }

class PasswordFallbackTest : public SettingsTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(PasswordFallbackTest, TriesTheOtherPasswordOnlyWhenThePasswordIsRefused) {
  const FallbackCase c = GetParam();
  WriteIni(QByteArray("[General]\r\nBaseName=/d.gdb\r\nnewpass=") + (c.NewPass ? "1" : "0") + "\r\n");
  auto settings = Create();
  TFakeConnection connection(c.Accepted, c.Refusal);
  // The connection starts with the current password, as a caller would leave it. The fallback then
  // changes the parameter itself when it turns to the other password.
  connection.SetParam("Password", settings->CurrentPassword());
  settings->OpenWithPasswordFallback(&connection, c.AlternateFirst);
  EXPECT_EQ(connection.Tried, c.Tried);
  EXPECT_EQ(connection.Connected(), c.Connected);
  EXPECT_EQ(connection.Param("Password"), c.FinalPassword);
  EXPECT_EQ(Stored("General", "newpass"), std::optional<QString>(c.NewPassAfter));
  // Holds for the refused and unreachable rows too: one call uses up the process's single run,
  // whatever its result.
  EXPECT_TRUE(TCalvoroCSv2Ini::PasswordFallbackTried());
  // The password that works is the one tried first from now on.
  if (c.Connected) {
    EXPECT_EQ(settings->CurrentPassword(), c.FinalPassword);
  }
}

const QString Cur = CurrentPw, Alt = AlternatePw;

// With newpass at 0, alternate_accepted tries Cur, is refused, succeeds with Alt and stores 1.
// back_to_the_setting starts from 1, so Alt comes first, and the success of Cur returns the flag
// to 0. After a failure the connection gets Cur back and the flag stays 0. alternate_first_refused
// does not go on to Cur, although Cur would be accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordFallbackTest,
    ::testing::Values(
        FallbackCase{"current_accepted", false, {Cur}, Refusal, false, {Cur}, true, Cur, "0"},
        FallbackCase{"alternate_accepted", false, {Alt}, Refusal, false, {Cur, Alt}, true, Alt, "1"},
        FallbackCase{"back_to_the_setting", true, {Cur}, Refusal, false, {Alt, Cur}, true, Cur, "0"},
        FallbackCase{"both_refused", false, {}, Refusal, false, {Cur, Alt}, false, Cur, "0"},
        FallbackCase{"server_down", false, {Alt}, Unreachable, false, {Cur}, false, Cur, "0"},
        // The engine's text is matched with its letter case.
        FallbackCase{"capital_password", false, {Alt}, "Password incorrect", false, {Cur}, false, Cur, "0"},
        FallbackCase{"alternate_first", false, {Alt}, Refusal, true, {Alt}, true, Alt, "1"},
        FallbackCase{"alternate_first_refused", false, {Cur}, Refusal, true, {Alt}, false, Cur, "0"}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(SettingsTest, ThePasswordFallbackRunsOncePerProcessAndIsRememberedByLaterObjects) {
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  {
    // The first object is destroyed with saving off, so the flag that the second one reads must
    // have been stored during the fallback itself.
    auto first = Create();
    TFakeConnection connection({AlternatePw}, Refusal);
    connection.SetParam("Password", first->CurrentPassword());
    first->OpenWithPasswordFallback(&connection, false);
    ASSERT_TRUE(connection.Connected());
  }
  // The next connection module reads the flag back and opens with the working password.
  auto second = Create();
  EXPECT_TRUE(second->newpass());
  EXPECT_EQ(second->CurrentPassword(), AlternatePw);
  // The two passwords swap roles with the flag: once the alternate is current, the configured one
  // becomes the alternate.
  EXPECT_EQ(second->AlternatePassword(), CurrentPw);
  TFakeConnection refusing({}, Refusal);
  refusing.SetParam("Password", second->CurrentPassword());
  second->OpenWithPasswordFallback(&refusing, false);
  // After the process has used its run, the call returns without an attempt and without an
  // exception. A caller has to look at Connected to learn that nothing was opened.
  EXPECT_TRUE(refusing.Tried.isEmpty());
  EXPECT_FALSE(refusing.Connected());
}

TEST_F(SettingsTest, TheWriteBackNormalisesTheKeysItOwnsAndKeepsTheirText) {
  WriteIni("[General]\r\nBaseName=/d.gdb\r\ndebug=yes\r\nsAs=1\r\n[Debug]\r\nDebugScriptPath=C:\\Donn\xe9"
           "es\\Scripts\r\n[CartePuce]\r\nBadgeCartePuceDelaiMemeBadge_ms=abc\r\n[Affichage]\r\n"
           "DisplayIsBousier=2\r\n");
  auto settings = Create(/*noSave*/ false);
  settings.reset();
  EXPECT_EQ(Stored("General", "debug"), std::optional<QString>("0"));
  EXPECT_EQ(Stored("General", "sAs"), std::optional<QString>("1"));
  // The stored 2 is not 1, so the switch reads as off and is written as 0. The default of 1
  // applies to a missing key, not to a value that is present but odd.
  EXPECT_EQ(Stored("Affichage", "DisplayIsBousier"), std::optional<QString>("0"));
  EXPECT_EQ(Stored("CartePuce", "BadgeCartePuceDelaiMemeBadge_ms"), std::optional<QString>("3000"));
  // The byte E9 must come back as it was, which shows that the accented path was not converted to
  // another encoding.
  EXPECT_TRUE(TTempDir::Read(IniPath()).contains("DebugScriptPath=C:\\Donn\xe9" "es\\Scripts\r\n"));
}

TEST_F(SettingsTest, TheWriteBackKeepsWhatAnotherProgramChangedMeanwhile) {
  WriteIni("[General]\r\nBaseName=/d.gdb\r\ndebug=yes\r\nSauvegardeSimple=0\r\n");
  auto settings = Create(/*noSave*/ false);
  // The catering product changes two of the written-back keys while the tool runs.
  TIniFile product(IniPath());
  // The settings object still holds the 0 it read at creation. Writing that back would undo this
  // change, so the write-back must respect a value that has altered on disk since.
  product.WriteString("General", "SauvegardeSimple", "1");
  product.WriteString("Debug", "DebugEtatPath", "/changed/Etats");
  // InstallPath was absent when the object was created, and the default would normally be recorded
  // at the end. A value that has appeared in the meantime takes precedence.
  WriteRegistryString(TRootKey::CurrentUser, "\\software\\CalvoroCSv2", "InstallPath", "/changed/install");
  settings.reset();
  EXPECT_EQ(Stored("General", "SauvegardeSimple"), std::optional<QString>("1"));
  EXPECT_EQ(Stored("Debug", "DebugEtatPath"), std::optional<QString>("/changed/Etats"));
  EXPECT_EQ(RegistryValue("InstallPath"), QVariant("/changed/install"));
  // Keys left alone by the product are still written back.
  EXPECT_EQ(Stored("General", "debug"), std::optional<QString>("0"));
}

TEST_F(SettingsTest, TheWriteBackDoesNotRecreateARemovedFile) {
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  auto settings = Create(/*noSave*/ false);
  // The object still holds its values and saving is on, so the absence of the file is what must
  // stop the write-back.
  ASSERT_TRUE(QFile::remove(IniPath()));
  settings.reset();
  EXPECT_FALSE(QFile::exists(IniPath()));
}

TEST_F(SettingsTest, NoSaveOnDestroyWritesNothingAtTheEnd) {
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  auto settings = Create(/*noSave*/ true);
  // Taken after creation and not before, because creation adds the missing defaults even when
  // saving at the end is off.
  const QByteArray afterCreation = TTempDir::Read(IniPath());
  const QByteArray registryAfterCreation = TTempDir::Read(TRegistry::StoreFile(TRootKey::CurrentUser));
  settings.reset();
  EXPECT_EQ(TTempDir::Read(IniPath()), afterCreation);
  EXPECT_EQ(TTempDir::Read(TRegistry::StoreFile(TRootKey::CurrentUser)), registryAfterCreation);
  // With saving on, the same start would record the default folder here, as the case without a
  // registry value shows.
  EXPECT_FALSE(RegistryValue("InstallPath").isValid());
}

TEST_F(SettingsTest, SettersStoreAtOnce) {
  WriteIni("[General]\r\nBaseName=/d.gdb\r\n");
  auto settings = Create();
  // Create leaves saving off, so the values found below in the registry and the file can come from
  // the setters alone, not from a later write-back.
  settings->SetVieScolaire(true);
  settings->SetConsultationSeule(true);
  settings->SetNewPass(true);
  settings->WriteSetting("Options", "logPath", "/var/log/cantine");
  EXPECT_EQ(RegistryValue("VieScolaire"), QVariant(1));
  EXPECT_EQ(Stored("Options", "ConsultationSeule"), std::optional<QString>("1"));
  EXPECT_EQ(Stored("General", "newpass"), std::optional<QString>("1"));
  EXPECT_EQ(Stored("Options", "logPath"), std::optional<QString>("/var/log/cantine"));
  EXPECT_TRUE(settings->VieScolaire());
  EXPECT_TRUE(settings->ConsultationSeule());
  EXPECT_TRUE(settings->newpass());
}

TEST_F(SettingsTest, DebugModeFollowsTheProgramWideSettings) {
  // Other cases leave this pointer null, and debug mode must read as off without a settings
  // object.
  ASSERT_EQ(AppSettings, nullptr);
  EXPECT_FALSE(IsDebugMode());
  WriteIni("[General]\r\nBaseName=/d.gdb\r\ndebug=1\r\n");
  auto settings = Create();
  // A plain pointer that does not own the object. Destroying the object it names must clear it, as
  // checked below, or IsDebugMode would follow a pointer to freed memory.
  AppSettings = settings.get();
  EXPECT_TRUE(IsDebugMode());
  settings.reset();
  EXPECT_EQ(AppSettings, nullptr);
  EXPECT_FALSE(IsDebugMode());
}

// A settings file saved by an editor, with a UTF-8 byte-order mark or CR alone at the end
// of its lines, is the product's file: its [General] keys are read, the missing keys join
// that block, and no second [General] block is added.
TEST_F(SettingsTest, AnEditorsByteOrderMarkOrCrLineEndsAreReadAsTheSettingsFile) {
  // The same accented path is stored in two encodings: after the mark é is the UTF-8 pair C3 A9,
  // without it the single Windows-1252 byte E9. Both must read as /données/d.gdb. Start equals the
  // original bytes, so the mark, the encoding and the line ends have to stay as they were.
  const struct {
    const char *Name;
    QByteArray Bytes;
    QByteArray Start;  // what the file still starts with afterwards
  } cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[General]\r\nBaseName=/donn\xC3\xA9" "es/d.gdb\r\nUserName=cuisine\r\n",
       "\xEF\xBB\xBF[General]\r\nBaseName=/donn\xC3\xA9" "es/d.gdb\r\nUserName=cuisine\r\n"},
      {"CR only", "[General]\rBaseName=/donn\xE9" "es/d.gdb\rUserName=cuisine\r",
       "[General]\rBaseName=/donn\xE9" "es/d.gdb\rUserName=cuisine\r"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    WriteIni(c.Bytes);
    auto settings = Create();
    EXPECT_EQ(settings->BaseName(), QStringLiteral("/données/d.gdb"));
    EXPECT_EQ(settings->UserName(), "cuisine");
    const QByteArray after = TTempDir::Read(IniPath());
    EXPECT_TRUE(after.startsWith(c.Start)) << after.toStdString();
    EXPECT_EQ(after.count("[General]"), 1) << after.toStdString();
    // SQLDialect was not in the file, so finding 3 under General, with a single header counted
    // above, shows that the default joined the existing block.
    EXPECT_EQ(Stored("General", "SQLDialect"), std::optional<QString>("3"));
  }
}
