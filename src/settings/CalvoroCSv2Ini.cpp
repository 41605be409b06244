/*
 * Loads the product's settings from the registry and one ini file, keeps them as text in FValues
 * under the key name, and writes a chosen part back when the object is destroyed. The constructor
 * reads the registry first, because the install path found there can decide which ini file is
 * opened. The KeyDefs table then drives ReadKey, which fills FValues and collects missing defaults
 * for one write. What was last seen on disk stays in FStored and the two registry snapshots, and
 * the save compares against it so that changes by other programs survive.
 */
#include "settings/CalvoroCSv2Ini.h"

#include "settings/Deployment.h"
#include "settings/PasswordConnection.h"
#include "system/IniFile.h"
#include "system/Registry.h"
#include "system/SystemHelpers.h"
#include "system/UserMessages.h"

#include <QFileInfo>

// The destructor of the object it points to resets it to null, after which IsDebugMode answers
// false.
TCalvoroCSv2Ini *AppSettings = nullptr;

bool IsDebugMode() { return AppSettings && AppSettings->debug(); }

// Static, so the password fallback runs at most once per process, however many settings objects or
// connections there are.
bool TCalvoroCSv2Ini::FPasswordFallbackTried = false;

// A Windows build keeps the product's own folder, C:\CalvoroCSv2.
const QString TCalvoroCSv2Ini::DefaultInstallPath = QStringLiteral("/opt/CalvoroCSv2");
// Statics of one source file are initialised in the order of their definitions, so this must stay
// below DefaultInstallPath.
const QString TCalvoroCSv2Ini::DefaultDatabaseFile =
    TCalvoroCSv2Ini::DefaultInstallPath + QStringLiteral("/database/data.gdb");
const QString TCalvoroCSv2Ini::SettingsFileTitle = QStringLiteral("CalvoroCSv2.ini");

namespace {

const QString ProductRegistryKey = QStringLiteral("\\software\\CalvoroCSv2");
const QString ServerRegistryKey = QStringLiteral("SOFTWARE\\Borland\\InterBase\\CurrentVersion");
const QString DefaultServerDirectory = QStringLiteral("C:\\Program Files\\Borland\\InterBase\\bin");

// The kind decides in ReadKey how the text is interpreted and whether a missing key's default is
// put into the file.
enum class TKind {
  Flag,         // on exactly when the text is "1"
  Text,         // the text as stored
  Number,       // decimal integer; a text that is not a number gives the default
  DirectFlag,   // read as a number, on when it is 1; never written
  DirectNumber, // read as a number; never written
  Secret        // text whose default is used but never written into the file
};

bool FileExists(const QString &path) { return QFileInfo(path).isFile(); }

using TStoredValue = TCalvoroCSv2Ini::TStoredValue;

TStoredValue StoredInFile(const TIniDocument &file, const QString &section, const QString &key) {
  // A key that is present but empty is not the same as a missing one: the write-back has to tell
  // them apart.
  const std::optional<QString> value = file.Value(section, key);
  if (!value) return {};
  return {TStoredValue::Present, *value};
}

// A registry value as text: strings as they are, integers in decimal; another kind (or a
// failing read) is unreadable.
TStoredValue StoredInRegistry(const TRegistry &reg, const QString &name, TRegDataType expected) {
  try {
    const TRegDataType type = reg.GetDataType(name);
    if (type == TRegDataType::None) return {};
    // The type is checked before reading, so a value of another type is reported as unreadable
    // instead of being converted.
    if (type != expected) return {TStoredValue::Unreadable, QString()};
    if (type == TRegDataType::String) return {TStoredValue::Present, reg.ReadString(name)};
    return {TStoredValue::Present, QString::number(reg.ReadInteger(name))};
  } catch (const std::exception &) {
    return {TStoredValue::Unreadable, QString()};
  }
}

// The write-back rewrites a value only while it still holds what this object last saw;
// a value changed by another program since then is the newer one and stays.
bool ShouldWriteBack(const TStoredValue &now, const TStoredValue &lastSeen, const QString &ours) {
  // With "0" last seen and "1" in memory, a file still holding "0" is rewritten; a file now
  // holding "2" is left alone. A file that already holds "1" needs no write in either case.
  if (now != lastSeen) return false;
  return !(now.State == TStoredValue::Present && now.Text == ours);
}

} // namespace

// One row per key. Computed, when set, takes precedence over Default, so a row fills one of the
// two and leaves the other null.
struct TCalvoroCSv2Ini::TKeyDef {
  const char *Section;
  const char *Key;
  TKind Kind;
  const char *Default;                           // fixed default
  // Sees just the values of the rows above its own, since FValues is filled row by row. A default
  // built on a key further down would trip the assertion in Text.
  QString (*Computed)(const TCalvoroCSv2Ini &);  // default computed from the keys read before
  bool Tolerant = false; // the default may fail to reach the file: the key keeps it anyway
};

// Every key of the settings file, in the order the product reads them.
const TCalvoroCSv2Ini::TKeyDef *TCalvoroCSv2Ini::KeyDefs(int &count) {
  using S = const TCalvoroCSv2Ini &;
  // The order matters: BaseName must precede "Disque dur", whose default lies in the database
  // folder, and Sourcepath must precede the two Debug paths derived from it. Key names must also
  // be unique across sections, because FValues is indexed by the key alone.
  static const TKeyDef defs[] = {
      {"General", "debug", TKind::Flag, "0", nullptr},
      {"General", "BaseName", TKind::Text, nullptr, [](S) { return DefaultDatabaseFile; }},
      {"General", "SQLDialect", TKind::Text, "3", nullptr},
      {"General", "BaseServer", TKind::Text, "", nullptr},
      {"General", "DBPort", TKind::Text, "", nullptr},
      {"General", "UserName", TKind::Text, "client", nullptr},
      {"General", "Password", TKind::Secret, nullptr, [](S) { return DeploymentDefaultPassword(); }},
      {"General", "DBAUserName", TKind::Text, "SYSDBA", nullptr},
      {"General", "DBAPassword", TKind::Secret, nullptr, [](S) { return DeploymentDefaultDBAPassword(); }},
      {"General", "MultiCalvoroCSv2", TKind::Flag, "0", nullptr},
      {"Options", "encaissement_maj_toujours_ok", TKind::DirectFlag, "0", nullptr},
      {"Options", "Prox_Badge5_chiffres", TKind::DirectFlag, "0", nullptr, true},
      {"General", "DBConnect", TKind::Text, "", nullptr},
      {"General", "DBCopy", TKind::Text, "", nullptr},
      {"General", "CafeteriaMode", TKind::Flag, "0", nullptr},
      {"Options", "LecteurChequeComConnected", TKind::DirectFlag, "0", nullptr},
      {"Options", "LecteurChequeComNum", TKind::DirectNumber, "1", nullptr},
      {"Options", "LecteurChequeMagtekUSB", TKind::DirectFlag, "0", nullptr},
      {"Options", "EnregistrementBadgesProx", TKind::DirectFlag, "0", nullptr},
      {"General", "CCSPrintVersion", TKind::Flag, "0", nullptr, true},
      {"General", "sAs", TKind::Flag, "0", nullptr, true},
      {"Debug", "Sourcepath", TKind::Text, "D:\\SOURCES\\VARo2", nullptr},
      {"Debug", "DebugScriptPath", TKind::Text, nullptr, [](S s) { return s.ScriptsDir(); }},
      {"Debug", "DebugEtatPath", TKind::Text, nullptr, [](S s) { return s.EtatsDir(); }},
      {"Backup", "Disque dur", TKind::Text, nullptr,
       [](S s) { return JoinPath(s.DatabaseDir(), QStringLiteral("BackUp")); }},
      {"General", "SauvegardeSimple", TKind::Flag, "0", nullptr},
      {"ControleAcces", "WaitSecondesBadgeForceRefus", TKind::Number, "60", nullptr, true},
      {"General", "ArrondiVraiRemisePrincipe", TKind::Flag, "0", nullptr},
      {"General", "ArrondiVrai", TKind::Flag, "0", nullptr},
      {"Options", "ActiverVisu_EtatCourrier", TKind::Flag, "0", nullptr},
      {"Options", "affichePresencePrevue", TKind::Flag, "0", nullptr},
      {"Options", "CheckMaxId", TKind::Flag, "0", nullptr},
      {"Options", "versionSpecial1", TKind::Flag, "0", nullptr},
      {"Options", "debugLog", TKind::Flag, "0", nullptr},
      {"Options", "LogPassages", TKind::Flag, "0", nullptr},
      {"Options", "logPath", TKind::Text, "", nullptr},
      {"Options", "logLevel", TKind::Number, "0", nullptr, true},
      {"Options", "LogInDatabase", TKind::Flag, "0", nullptr},
      {"Options", "ConsultationSeule", TKind::Flag, "0", nullptr},
      {"CartePuce", "BadgeCartePuce", TKind::Flag, "0", nullptr},
      {"CartePuce", "BadgeCartePucePrioritaire", TKind::Flag, "0", nullptr},
      {"CartePuce", "BadgeCartePuceDelaiMemeBadge_ms", TKind::Number, "3000", nullptr, true},
      {"Scanning", "Scanning_EssaiBadge", TKind::Flag, "0", nullptr},
      {"Scanning", "MultiScanning", TKind::Flag, "0", nullptr},
      {"Scanning", "BadgeMalLuAfficher", TKind::Flag, "0", nullptr},
      {"Scanning", "CompteurBase2_dbConnect", TKind::Text, "", nullptr},
      {"ExportPDA", "PDAOutFileName", TKind::Text,
       "\\Program Files\\CalvoroCSv2Pocket\\CalvoroCSv2Pocket.out", nullptr},
      {"Options", "ExportationFiches", TKind::Flag, "0", nullptr},
      {"Options", "ImportationFiches", TKind::Flag, "0", nullptr},
      {"Options", "FilenameExportFiches", TKind::Text, "", nullptr},
      {"General", "ServerExePath", TKind::Text, nullptr,
       [](S) {
         // ReadKey computes the default before it looks at the file, so this registry read happens
         // at every load, even when the key is already there.
         return ReadRegistryString(TRootKey::LocalMachine, ServerRegistryKey,
                                   QStringLiteral("ServerDirectory"), DefaultServerDirectory);
       }},
      {"Options", "IDImprimantePassageRegularise", TKind::Number, "0", nullptr, true},
      {"Options", "PassageReguleForfaitAdmission", TKind::Flag, "0", nullptr, true},
      {"Affichage", "BoutonsAccesRapide", TKind::Flag, "0", nullptr, true},
      {"Affichage", "NoSkinOnMainForm", TKind::Flag, "0", nullptr, true},
      {"Etats", "SaveEtatsValue", TKind::Flag, "0", nullptr, true},
      {"Etats", "SaveCourrier", TKind::Flag, "0", nullptr, true},
      {"Affichage", "DisplayIsBousier", TKind::Flag, "1", nullptr, true},
      {"Affichage", "DisplayIsBousierMontant", TKind::Flag, "0", nullptr, true},
      {"Options", "CheckDoublonImportPassage", TKind::Flag, "0", nullptr, true},
      {"log", "logResa", TKind::Flag, "0", nullptr, true},
      {"Reservation", "AutoValideResaClavier", TKind::Flag, "0", nullptr, true},
      {"Options", "SearchIndivOnPassBadge", TKind::Flag, "1", nullptr, true},
      {"Affichage", "RemboursementAutoDisplayMode", TKind::Flag, "0", nullptr, true},
      {"Affichage", "TraiterBoursesDeductibleSeparemment", TKind::Flag, "0", nullptr, true},
      {"foreignBase", "connection", TKind::Text, "", nullptr},
      {"Options", "utiliserClavierVirtuel", TKind::Flag, "0", nullptr, true},
      {"General", "newpass", TKind::Flag, "0", nullptr, true},
      {"General", "newpassCrypt", TKind::Text, "", nullptr},
  };
  count = int(std::size(defs));
  return defs;
}

namespace {
// The keys written back at the end, in their order.
struct TSavedKey {
  const char *Section;
  const char *Key;
};
// The connection keys, the passwords and the values normalised after reading are absent from this
// list, so what SplitDBConnect derives or a range check replaces stays in memory. Each key listed
// here must also have a row in KeyDefs, or an empty text would be saved for it.
const TSavedKey SavedKeys[] = {
    {"General", "debug"},
    {"Debug", "DebugScriptPath"},
    {"Debug", "DebugEtatPath"},
    {"Backup", "Disque dur"},
    {"General", "SauvegardeSimple"},
    {"General", "ArrondiVraiRemisePrincipe"},
    {"General", "ArrondiVrai"},
    {"Options", "ActiverVisu_EtatCourrier"},
    {"Options", "affichePresencePrevue"},
    {"Options", "CheckMaxId"},
    {"Options", "debugLog"},
    {"CartePuce", "BadgeCartePuce"},
    {"CartePuce", "BadgeCartePucePrioritaire"},
    {"CartePuce", "BadgeCartePuceDelaiMemeBadge_ms"},
    {"Scanning", "Scanning_EssaiBadge"},
    {"ExportPDA", "PDAOutFileName"},
    {"Options", "ExportationFiches"},
    {"Options", "ImportationFiches"},
    {"Options", "FilenameExportFiches"},
    {"General", "ServerExePath"},
    {"Etats", "SaveEtatsValue"},
    {"Etats", "SaveCourrier"},
    {"affichage", "NoSkinOnMainForm"},
    {"affichage", "DisplayIsBousier"},
    {"affichage", "DisplayIsBousierMontant"},
    {"General", "sAs"},
    {"Options", "SearchIndivOnPassBadge"},
};
} // namespace

// Raises ETelvError when the settings file does not exist. The destructor does not run for an
// object whose constructor raised, so nothing is written back in that case.
TCalvoroCSv2Ini::TCalvoroCSv2Ini(const QString &startDir) {
  FValues.insert("SQLDialect", "3");
  FAlternateDbPassword = DeploymentAlternateDbPassword();
  // Must come before SettingsFileName, which falls back to FInstallPath.
  ReadRegistry();
  const QString path = SettingsFileName(startDir);
  if (!FileExists(path))
    throw ETelvError(QStringLiteral("le fichier ") + path + QStringLiteral(" n'existe pas"));
  ReadSettingsFile();
}

TCalvoroCSv2Ini::~TCalvoroCSv2Ini() {
  if (!FNoSaveOnDestroy) {
    // An exception leaving a destructor would terminate the program.
    try {
      SaveSettings();
    } catch (...) {
      // The program is ending; nothing more can be done about a settings write.
    }
  }
  if (AppSettings == this) AppSettings = nullptr;
}

// Fills FInstallPath and FVieScolaire together with the snapshots that SaveRegistry later
// compares. Registry errors do not leave this method: each ends in a default value, and those
// about the install path are shown to the user.
void TCalvoroCSv2Ini::ReadRegistry() {
  try {
    TRegistry reg(TRootKey::CurrentUser);
    QString installPath;
    // A key that can be neither opened nor created reads as a key without values.
    const bool open = reg.OpenKey(ProductRegistryKey, true);
    if (open) {
      try {
        // The snapshot comes first, because it turns a failed read into an unreadable state,
        // whereas ReadString may raise and skip what follows.
        FInstallPathStored = StoredInRegistry(reg, "InstallPath", TRegDataType::String);
        installPath = reg.ReadString("InstallPath");
      } catch (const std::exception &e) {
        ShowInfo(QStringLiteral("Impossible de lire la valeur du chemin d'installation dans la base "
                                "de registre\rLa valeur par défaut est fixée à ") +
                 DefaultInstallPath + QStringLiteral("\r\r(Erreur : ") + ErrorMessage(e) + ")");
      }
    }
    try {
      // A missing key joins the path of a failed read, so both give false through the same
      // handler.
      if (!open) throw ERegistryError(QStringLiteral("clé absente"));
      FVieScolaire = reg.ReadBool("VieScolaire");
      FVieScolaireStored = {TStoredValue::Present, BoolTo01(FVieScolaire)};
    } catch (const std::exception &) {
      FVieScolaire = false;
      // Records what the registry really holds, in case the write of the default below fails; when
      // that write succeeds, the snapshot is replaced by the value written.
      if (open) FVieScolaireStored = StoredInRegistry(reg, "VieScolaire", TRegDataType::Integer);
      try {
        reg.WriteBool("VieScolaire", false);
        FVieScolaireStored = {TStoredValue::Present, BoolTo01(false)};
      } catch (const std::exception &) {
      }
    }
    reg.CloseKey();
    // An empty text, whether stored so or left by a failed read, counts as no path.
    FInstallPath = installPath.isEmpty() ? DefaultInstallPath : installPath;
  } catch (const std::exception &) {
    ShowInfo(QStringLiteral("Impossible d'acceder au chemin d'installation défini dans la base de "
                            "registre.  Le chemin sera le chemin par défaut ") +
             DefaultInstallPath);
    FInstallPath = DefaultInstallPath;
  }
}

// Works in four steps: read each key, write the missing defaults, normalise some values in memory,
// then take the snapshots for the write-back.
void TCalvoroCSv2Ini::ReadSettingsFile() {
  TIniFile ini(FSettingsFileName);
  // Every key is read from one reading of the file, and the defaults of the missing keys
  // go into it in one write: a first start changes the product's file once, not once per
  // key.
  TIniDocument document = ini.Load();
  bool mustWrite = false; // a missing key whose default has to reach the file
  int count = 0;
  const TKeyDef *defs = KeyDefs(count);
  for (int i = 0; i < count; ++i) {
    // The list of changes grows when ReadKey adds a default. If it held 2 entries before a key and
    // 3 after, that key was missing from the file.
    const qsizetype missingBefore = document.Changes().size();
    ReadKey(document, defs[i]);
    // One missing key that is not tolerant is enough to make a failed write fatal for the whole
    // load.
    if (document.Changes().size() > missingBefore && !defs[i].Tolerant) mustWrite = true;
  }
  try {
    ini.WriteStrings(document.Changes());
  } catch (const ETelvError &) {
    // A read-only file may lack the keys that the product itself tolerates missing.
    if (mustWrite) throw;
  }

  // Normalised values.
  const QString dialect = Text("SQLDialect").trimmed();
  // Surrounding blanks are dropped and a dialect other than 1 or 3 becomes empty: " 3 " gives "3",
  // while "2" gives "".
  FValues["SQLDialect"] = (dialect == "1" || dialect == "3") ? dialect : QString();
  // Zero is replaced by 60, the default of the table; this changes memory and not the file.
  if (Number("WaitSecondesBadgeForceRefus") == 0) FValues["WaitSecondesBadgeForceRefus"] = "60";
  const int level = Number("logLevel");
  // Levels from 0 to 255 are kept; 256 or -1 becomes 0.
  if (level < 0 || level > 255) FValues["logLevel"] = "0";
  // Runs after all the keys are read, because it overrides BaseServer and DBPort with the parts of
  // DBConnect.
  SplitDBConnect();

  // Reads the file again, so that the snapshots show what is really on disk: the defaults just
  // written, or still-missing keys when a failed write was tolerated.
  const TIniDocument stored = ini.Load();
  for (const TSavedKey &saved : SavedKeys) FStored[saved.Key] = StoredInFile(stored, saved.Section, saved.Key);
}

// Converts one key to its normalised text in FValues. Flags end up as "0" or "1", which is the
// form that Flag compares with.
void TCalvoroCSv2Ini::ReadKey(TIniDocument &document, const TKeyDef &def) {
  const QString section = QString::fromLatin1(def.Section);
  const QString key = QString::fromLatin1(def.Key);
  const QString defaultText = def.Computed ? def.Computed(*this) : QString::fromUtf8(def.Default);
  switch (def.Kind) {
  case TKind::Flag:
    // The comparison is with the exact text, so "2" or "true" reads as off.
    FValues[key] = BoolTo01(IniReadOrInit(document, section, key, defaultText) == "1");
    break;
  case TKind::Text:
    FValues[key] = IniReadOrInit(document, section, key, defaultText);
    break;
  case TKind::Number: {
    bool ok = false;
    // The number is stored in its plain form: " 007 " becomes "7". A text such as "12a" fails the
    // conversion and gives the default.
    const int number = IniReadOrInit(document, section, key, defaultText).trimmed().toInt(&ok, 10);
    FValues[key] = ok ? QString::number(number) : defaultText;
    break;
  }
  case TKind::Secret: {
    // Read directly from the document, without IniReadOrInit, so that the default is not added to
    // the changes. An empty stored password gives the default just as a missing key does.
    const QString value = document.Value(section, key).value_or(QString());
    FValues[key] = value.isEmpty() ? defaultText : value;
    break;
  }
  case TKind::DirectFlag:
    // Just the number 1 means on; a stored 2 reads as off.
    FValues[key] = BoolTo01(document.Integer(section, key, defaultText.toInt()) == 1);
    break;
  case TKind::DirectNumber:
    FValues[key] = QString::number(document.Integer(section, key, defaultText.toInt()));
    break;
  }
}

// Takes server and port out of a DBConnect such as "srv/3050:/data/x.gdb": the colon is at 8, the
// text before it is "srv/3050", and the slash at 3 splits it into BaseServer "srv" and DBPort
// "3050".
void TCalvoroCSv2Ini::SplitDBConnect() {
  const QString connect = DBConnect();
  // Gives -1 without a colon, which the test below also treats as a local path.
  const qsizetype colon = connect.indexOf(':');
  // A colon in second place is a drive letter: the text is a local path.
  if (connect.isEmpty() || colon < 2) return;
  const QString server = connect.left(colon);
  const qsizetype slash = server.indexOf('/');
  if (slash >= 0) {
    FValues["BaseServer"] = server.left(slash);
    FValues["DBPort"] = server.mid(slash + 1, 6);
  } else {
    // Without a slash, DBPort keeps the value read from its own key.
    FValues["BaseServer"] = server;
  }
}

// Prefers the file in startDir, then the one AppFile names, then the one in the install folder.
// The last is returned without checking that it exists; the constructor does that. The first
// answer is kept, so startDir has no effect on later calls.
QString TCalvoroCSv2Ini::SettingsFileName(const QString &startDir) {
  if (!FSettingsFileName.isEmpty()) return FSettingsFileName;
  if (!startDir.isEmpty() && FileExists(JoinPath(startDir, SettingsFileTitle)))
    FSettingsFileName = JoinPath(startDir, SettingsFileTitle);
  else if (FileExists(AppFile(SettingsFileTitle)))
    FSettingsFileName = AppFile(SettingsFileTitle);
  else
    FSettingsFileName = JoinPath(FInstallPath, SettingsFileTitle);
  return FSettingsFileName;
}

// DBConnect is used as it stands when set. Otherwise server "srv", port "3050" and base
// "/data/x.gdb" give "srv/3050:/data/x.gdb", and without a server the base name alone is the path.
QString TCalvoroCSv2Ini::DatabasePath() const {
  if (!DBConnect().isEmpty()) return DBConnect();
  const QString server = BaseServer();
  if (server.isEmpty()) return BaseName();
  QString path = server;
  // A server text that already contains a slash carries its own port, so DBPort is not added a
  // second time.
  if (!DBPort().isEmpty() && !server.contains('/')) path += "/" + DBPort();
  return path + ":" + BaseName();
}

// The newpass flag swaps the roles of the two passwords; this method and AlternatePassword must
// keep opposite choices.
QString TCalvoroCSv2Ini::CurrentPassword() const { return newpass() ? FAlternateDbPassword : Password(); }

QString TCalvoroCSv2Ini::AlternatePassword() const { return newpass() ? Password() : FAlternateDbPassword; }

bool TCalvoroCSv2Ini::PasswordFallbackTried() { return FPasswordFallbackTried; }

void TCalvoroCSv2Ini::ResetPasswordFallbackForTests() { FPasswordFallbackTried = false; }

// Opens the connection, trying the other password when the current one is refused. Later calls in
// the same process return without opening anything. Errors from Open are swallowed, so the result
// shows only in the state of the connection.
void TCalvoroCSv2Ini::OpenWithPasswordFallback(IPasswordConnection *connection, bool alternateFirst) {
  if (!connection || FPasswordFallbackTried) return;
  // Set before the first attempt, so that a failed one is not repeated either.
  FPasswordFallbackTried = true;

  auto alternateAttempt = [&] {
    // Must be read before SetNewPass flips the flag, after which AlternatePassword returns the
    // other password.
    connection->SetParam("Password", AlternatePassword());
    bool opened = false;
    try {
      connection->Open();
      opened = connection->Connected();
    } catch (...) {
    }
    if (!opened) {
      // Puts the usual password back, so that a later Open by the caller does not use the one that
      // just failed.
      connection->SetParam("Password", CurrentPassword());
      return;
    }
    try {
      // From now on the password that worked is tried first, here and in later runs.
      SetNewPass(!newpass());
    } catch (...) {
      // The connection is open; only the memory of it for the next run is lost.
    }
  };

  // Skips the attempt with the current password.
  if (alternateFirst) {
    alternateAttempt();
    return;
  }
  try {
    connection->Open();
  } catch (const std::exception &e) {
    // Other failures, such as an unreachable server, are no reason to change the password. The
    // search is case-sensitive.
    if (ErrorMessage(e).contains(QStringLiteral("password"))) alternateAttempt();
  } catch (...) {
  }
}

void TCalvoroCSv2Ini::SetNewPass(bool value) {
  // Memory changes before the file, so the choice holds for this run even if the write raises.
  FValues["newpass"] = BoolTo01(value);
  WriteSetting("General", "newpass", BoolTo01(value));
}

// Writes one key at once and leaves FStored as it was. The two keys saved this way here, newpass
// and ConsultationSeule, are not in SavedKeys; for a key of that list the old snapshot would make
// SaveSettings see a foreign change and skip it.
void TCalvoroCSv2Ini::WriteSetting(const QString &section, const QString &key, const QString &value) {
  TIniFile ini(SettingsFileName());
  ini.WriteString(section, key, value);
}

// If the registry write fails, the value still holds in memory and the snapshot stays old, so
// SaveRegistry sees a difference and tries again.
void TCalvoroCSv2Ini::SetVieScolaire(bool value) {
  FVieScolaire = value;
  try {
    TRegistry reg(TRootKey::CurrentUser);
    if (reg.OpenKey(ProductRegistryKey, true)) {
      reg.WriteBool("VieScolaire", value);
      FVieScolaireStored = {TStoredValue::Present, BoolTo01(value)};
    }
    reg.CloseKey();
  } catch (const std::exception &) {
  }
}

void TCalvoroCSv2Ini::SetConsultationSeule(bool value) {
  FValues["ConsultationSeule"] = BoolTo01(value);
  WriteSetting("Options", "ConsultationSeule", BoolTo01(value));
}

// Compares three values per key: the file now, the file as last seen, and memory. Keys changed in
// memory alone are written, all in one operation.
void TCalvoroCSv2Ini::SaveSettings() {
  SaveRegistry();
  TIniFile ini(SettingsFileName());
  // A settings file removed meanwhile is not made again by the write-back.
  if (!FileExists(ini.FileName())) return;
  const TIniDocument file = ini.Load();
  QList<TIniEntry> changed;
  for (const TSavedKey &saved : SavedKeys) {
    const QString value = FValues.value(saved.Key);
    const auto seen = FStored.constFind(saved.Key);
    // A key without a snapshot has nothing to compare with and is written unconditionally.
    if (seen != FStored.constEnd() && !ShouldWriteBack(StoredInFile(file, saved.Section, saved.Key), *seen, value))
      continue;
    changed << TIniEntry{saved.Section, saved.Key, value};
  }
  ini.WriteStrings(changed);
  // Reached only when the write did not raise, so a failed save leaves the snapshots matching the
  // file. After a good one, a second save finds nothing to write.
  for (const TIniEntry &entry : changed) FStored[entry.Key] = {TStoredValue::Present, entry.Value};
}

// Applies the rule of ShouldWriteBack to the two registry values, each in its own try block so
// that a failure of the first does not prevent the second.
void TCalvoroCSv2Ini::SaveRegistry() {
  TRegistry reg(TRootKey::CurrentUser);
  bool open = false;
  try {
    open = reg.OpenKey(ProductRegistryKey, true);
  } catch (const std::exception &) {
  }
  try {
    // An install path that was missing at the start and still is gets written, even when it is
    // just the default.
    if (!open || ShouldWriteBack(StoredInRegistry(reg, "InstallPath", TRegDataType::String),
                                 FInstallPathStored, FInstallPath)) {
      reg.WriteString("InstallPath", FInstallPath);
      FInstallPathStored = {TStoredValue::Present, FInstallPath};
    }
  } catch (const std::exception &e) {
    ShowInfo(QStringLiteral("Impossible d'écrire la valeur du chemin d'installation dans la base de "
                            "registre\r(Erreur : ") +
             ErrorMessage(e) + ")");
  }
  try {
    if (open && ShouldWriteBack(StoredInRegistry(reg, "VieScolaire", TRegDataType::Integer),
                                FVieScolaireStored, BoolTo01(FVieScolaire))) {
      reg.WriteBool("VieScolaire", FVieScolaire);
      FVieScolaireStored = {TStoredValue::Present, BoolTo01(FVieScolaire)};
    }
  } catch (const std::exception &) {
  }
  reg.CloseKey();
}

QString TCalvoroCSv2Ini::DatabaseDir() const {
  const QString name = BaseName();
  // The later of the two separators counts, so both path styles work: "/data/x.gdb" gives
  // "/data/". Without a separator the cut is -1 and the folder is empty.
  const qsizetype cut = qMax(name.lastIndexOf('/'), name.lastIndexOf('\\'));
  return name.left(cut + 1);
}

QString TCalvoroCSv2Ini::EtatsDir() const { return JoinPath(Sourcepath(), QStringLiteral("Etats")); }

QString TCalvoroCSv2Ini::ScriptsDir() const { return JoinPath(Sourcepath(), QStringLiteral("Scripts")); }

bool TCalvoroCSv2Ini::Flag(const char *key) const {
  // The assertion catches a misspelt key in debug builds; where assertions are compiled out, an
  // unknown key reads as off.
  Q_ASSERT(FValues.contains(QLatin1String(key)));
  return FValues.value(QLatin1String(key)) == QLatin1String("1");
}

int TCalvoroCSv2Ini::Number(const char *key) const {
  Q_ASSERT(FValues.contains(QLatin1String(key)));
  // A text that is not a number gives 0.
  return FValues.value(QLatin1String(key)).toInt();
}

QString TCalvoroCSv2Ini::Text(const char *key) const {
  Q_ASSERT(FValues.contains(QLatin1String(key)));
  return FValues.value(QLatin1String(key));
}
