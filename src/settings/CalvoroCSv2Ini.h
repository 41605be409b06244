#pragma once
// The catering product's installation settings: finds the product's settings file
// "CalvoroCSv2.ini" (beside the program, else in the installation folder recorded in the
// registry), reads every key of it, writing the defaults of missing keys, and offers the
// values. The export tool uses the database location and account, the debug flag and the
// password-fallback flag; the other keys are kept for the product family's shared code.
#include "system/Errors.h"

#include <QHash>
#include <QString>

class IPasswordConnection;
class TIniDocument;

class TCalvoroCSv2Ini {
public:
  // The product's folder when the registry does not give one.
  static const QString DefaultInstallPath;
  // The database file of a default installation; always built from DefaultInstallPath.
  static const QString DefaultDatabaseFile;
  static const QString SettingsFileTitle; // "CalvoroCSv2.ini"

  // Reads the registry and the settings file. Raises ETelvError "le fichier <path> n'existe
  // pas" when there is no settings file, or the error of a default that cannot be written.
  explicit TCalvoroCSv2Ini(const QString &startDir = QString());
  // Writes the fixed set of settings back (SaveSettings) unless NoSaveOnDestroy; errors are
  // ignored, except that a failed InstallPath write is shown.
  virtual ~TCalvoroCSv2Ini();
  TCalvoroCSv2Ini(const TCalvoroCSv2Ini &) = delete;
  TCalvoroCSv2Ini &operator=(const TCalvoroCSv2Ini &) = delete;

  bool NoSaveOnDestroy() const { return FNoSaveOnDestroy; }
  void SetNoSaveOnDestroy(bool value) { FNoSaveOnDestroy = value; }

  // Full path of the settings file, located once and then kept.
  QString SettingsFileName(const QString &startDir = QString());
  // Connection string: DBConnect, else server[/port]:BaseName, else BaseName.
  QString DatabasePath() const;
  // The two candidate passwords of the database user; "newpass" says which comes first.
  QString CurrentPassword() const;
  QString AlternatePassword() const;

  // Opens the connection, trying the other password once per process when the engine
  // refuses the first one; the password that worked is then remembered ("newpass").
  // Connection errors are swallowed: the connection stays closed.
  void OpenWithPasswordFallback(IPasswordConnection *connection, bool alternateFirst);
  static bool PasswordFallbackTried();
  static void ResetPasswordFallbackForTests();

  // Sets "newpass" and writes it at once.
  void SetNewPass(bool value);
  // Writes the registry values and a fixed set of keys back. A key that another program
  // changed in the file since this object read it keeps the other program's value.
  void SaveSettings();
  // Writes one text value into the settings file at once.
  void WriteSetting(const QString &section, const QString &key, const QString &value);
  virtual void SetVieScolaire(bool value);
  virtual void SetConsultationSeule(bool value);

  // Folder part of BaseName (with its trailing separator), and the Sourcepath sub-folders.
  QString DatabaseDir() const;
  QString EtatsDir() const;
  QString ScriptsDir() const;

  // From the registry.
  QString InstallPath() const { return FInstallPath; }
  bool VieScolaire() const { return FVieScolaire; }

  // [General]
  bool debug() const { return Flag("debug"); }
  QString BaseName() const { return Text("BaseName"); }
  // "1", "3" or empty (the connection then keeps its own dialect).
  QString SQLDialect() const { return Text("SQLDialect"); }
  QString BaseServer() const { return Text("BaseServer"); }
  QString DBPort() const { return Text("DBPort"); }
  QString UserName() const { return Text("UserName"); }
  QString Password() const { return Text("Password"); }
  QString DBAUserName() const { return Text("DBAUserName"); }
  QString DBAPassword() const { return Text("DBAPassword"); }
  bool MultiCalvoroCSv2() const { return Flag("MultiCalvoroCSv2"); }
  QString DBConnect() const { return Text("DBConnect"); }
  QString DBCopy() const { return Text("DBCopy"); }
  bool CafeteriaMode() const { return Flag("CafeteriaMode"); }
  bool CCSPrintVersion() const { return Flag("CCSPrintVersion"); }
  bool sAs() const { return Flag("sAs"); }
  bool SauvegardeSimple() const { return Flag("SauvegardeSimple"); }
  bool ArrondiVraiRemisePrincipe() const { return Flag("ArrondiVraiRemisePrincipe"); }
  bool ArrondiVrai() const { return Flag("ArrondiVrai"); }
  QString ServerExePath() const { return Text("ServerExePath"); }
  bool newpass() const { return Flag("newpass"); }
  QString newpassCrypt() const { return Text("newpassCrypt"); }
  // [Options], numbers read as they are and never written
  bool encaissement_maj_toujours_ok() const { return Flag("encaissement_maj_toujours_ok"); }
  bool Prox_Badge5_chiffres() const { return Flag("Prox_Badge5_chiffres"); }
  bool LecteurChequeComConnected() const { return Flag("LecteurChequeComConnected"); }
  int LecteurChequeComNum() const { return Number("LecteurChequeComNum"); }
  bool LecteurChequeMagtekUSB() const { return Flag("LecteurChequeMagtekUSB"); }
  bool EnregistrementBadgesProx() const { return Flag("EnregistrementBadgesProx"); }
  // [Debug], [Backup], [ControleAcces]
  QString Sourcepath() const { return Text("Sourcepath"); }
  QString DebugScriptPath() const { return Text("DebugScriptPath"); }
  QString DebugEtatPath() const { return Text("DebugEtatPath"); }
  QString DisqueDur() const { return Text("Disque dur"); }
  int WaitSecondesBadgeForceRefus() const { return Number("WaitSecondesBadgeForceRefus"); }
  // [Options]
  bool ActiverVisu_EtatCourrier() const { return Flag("ActiverVisu_EtatCourrier"); }
  bool affichePresencePrevue() const { return Flag("affichePresencePrevue"); }
  bool CheckMaxId() const { return Flag("CheckMaxId"); }
  bool versionSpecial1() const { return Flag("versionSpecial1"); }
  bool debugLog() const { return Flag("debugLog"); }
  bool LogPassages() const { return Flag("LogPassages"); }
  QString logPath() const { return Text("logPath"); }
  int logLevel() const { return Number("logLevel"); }
  bool LogInDatabase() const { return Flag("LogInDatabase"); }
  bool ConsultationSeule() const { return Flag("ConsultationSeule"); }
  bool ExportationFiches() const { return Flag("ExportationFiches"); }
  bool ImportationFiches() const { return Flag("ImportationFiches"); }
  QString FilenameExportFiches() const { return Text("FilenameExportFiches"); }
  int IDImprimantePassageRegularise() const { return Number("IDImprimantePassageRegularise"); }
  bool PassageReguleForfaitAdmission() const { return Flag("PassageReguleForfaitAdmission"); }
  bool CheckDoublonImportPassage() const { return Flag("CheckDoublonImportPassage"); }
  bool SearchIndivOnPassBadge() const { return Flag("SearchIndivOnPassBadge"); }
  bool utiliserClavierVirtuel() const { return Flag("utiliserClavierVirtuel"); }
  // [CartePuce], [Scanning], [ExportPDA]
  bool BadgeCartePuce() const { return Flag("BadgeCartePuce"); }
  bool BadgeCartePucePrioritaire() const { return Flag("BadgeCartePucePrioritaire"); }
  int BadgeCartePuceDelaiMemeBadge_ms() const { return Number("BadgeCartePuceDelaiMemeBadge_ms"); }
  bool Scanning_EssaiBadge() const { return Flag("Scanning_EssaiBadge"); }
  bool MultiScanning() const { return Flag("MultiScanning"); }
  bool BadgeMalLuAfficher() const { return Flag("BadgeMalLuAfficher"); }
  QString CompteurBase2_dbConnect() const { return Text("CompteurBase2_dbConnect"); }
  QString PDAOutFileName() const { return Text("PDAOutFileName"); }
  // [Affichage], [Etats], [log], [Reservation], [foreignBase]
  bool BoutonsAccesRapide() const { return Flag("BoutonsAccesRapide"); }
  bool NoSkinOnMainForm() const { return Flag("NoSkinOnMainForm"); }
  bool DisplayIsBousier() const { return Flag("DisplayIsBousier"); }
  bool DisplayIsBousierMontant() const { return Flag("DisplayIsBousierMontant"); }
  bool RemboursementAutoDisplayMode() const { return Flag("RemboursementAutoDisplayMode"); }
  bool TraiterBoursesDeductibleSeparemment() const { return Flag("TraiterBoursesDeductibleSeparemment"); }
  bool SaveEtatsValue() const { return Flag("SaveEtatsValue"); }
  bool SaveCourrier() const { return Flag("SaveCourrier"); }
  bool logResa() const { return Flag("logResa"); }
  bool AutoValideResaClavier() const { return Flag("AutoValideResaClavier"); }
  QString connection() const { return Text("connection"); }

  // What a settings file or registry value held when this object last read or wrote it.
  struct TStoredValue {
    enum TState { Absent, Present, Unreadable } State = Absent;
    QString Text;
    bool operator==(const TStoredValue &) const = default;
  };

private:
  struct TKeyDef;
  static const TKeyDef *KeyDefs(int &count);

  void ReadRegistry();
  void ReadSettingsFile();
  void ReadKey(TIniDocument &document, const TKeyDef &def);
  void SplitDBConnect();
  void SaveRegistry();

  bool Flag(const char *key) const;
  int Number(const char *key) const;
  QString Text(const char *key) const;

  bool FNoSaveOnDestroy = false;
  QString FSettingsFileName;
  QString FInstallPath;
  bool FVieScolaire = false;
  QString FAlternateDbPassword;
  // Every key's value: flags as "1"/"0", numbers in decimal, texts as read.
  QHash<QString, QString> FValues;
  // The settings file's text of the written-back keys, and the registry values, as last
  // seen, so that the write-back leaves alone what another program changed meanwhile.
  QHash<QString, TStoredValue> FStored;
  TStoredValue FInstallPathStored;
  TStoredValue FVieScolaireStored;

  static bool FPasswordFallbackTried;
};

// The program-wide settings object: set by the program start, cleared when it is destroyed.
extern TCalvoroCSv2Ini *AppSettings;

// The program's debug flag: the "debug" setting of AppSettings; false without settings.
bool IsDebugMode();
