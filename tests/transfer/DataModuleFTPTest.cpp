// The upload module against the real FTP and SFTP servers of the test run and the real
// curl: which destinations receive a file, where it lands, what the log says, and that the
// password never shows.
#include "transfer/DataModuleFTPU.h"
#include "settings/ScopedEnv.h"

#include "transfer/SlowFtpServer.h"
#include "transfer/TransferTestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>

namespace {

// One row of TELV_FTP_CONFIG.
struct TDest {
  QString Uai;
  int Port = 0;
  QString User;
  QString Pass;
  QString Repas;
  // 0 marks a regional destination and 1 a maker-side one. A row with another value, such as the 2
  // used in the selection test, is reached by neither switch of SendFile.
  int Hbz = 0;
  int Notactif = 0;
  int Sftp = 0;
  QString Eleves;
  QString Conv;
  QString Res;
  QString PassBorne;
  // Sent, NotSent and several expected messages are written with this loopback address, so a row
  // given another host would no longer match them.
  QString Host = "127.0.0.1";
  // 1 sends the file under its name plus ".part" and renames it once it has arrived; 0 writes
  // straight to the final name.
  int PartFile = 0;
};

void AddDestination(TFbConnection &db, const TDest &d) {
  // The bound values follow the column list, not the order of TDest's members: the folder for
  // pupils comes right after the one for meals, and SFTP, NOTACTIF and HBZ come before the
  // remaining folders. A new column has to be added at the same place in the names, the question
  // marks and the values. USER is quoted because it is a reserved word in Firebird.
  db.Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, REMOTEDIRELEVES, "
             "SFTP, NOTACTIF, HBZ, REMOTEDIRREPASCONV, REMOTEDIRREPASRES, REMOTEDIRPASSBORNE, PARTFILE) "
             "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {d.Uai, d.Host, d.User, d.Pass, d.Port, d.Repas, d.Eleves, d.Sftp, d.Notactif, d.Hbz, d.Conv, d.Res,
              d.PassBorne, d.PartFile});
}

// A destination with every folder set to the same one.
TDest Row(const QString &uai, int port, const QString &user, const QString &pass, const QString &folder, int hbz = 0) {
  TDest d;
  d.Uai = uai;
  d.Port = port;
  d.User = user;
  d.Pass = pass;
  // With one folder for every kind, a test can send whichever file type it likes and look in one
  // place. Tests about the kinds overwrite the members one by one afterwards.
  d.Repas = d.Eleves = d.Conv = d.Res = d.PassBorne = folder;
  d.Hbz = hbz;
  return d;
}

TDest On(const TUploadServer &server, const QString &uai, const QString &folder, int hbz = 0) {
  return Row(uai, server.Port, server.User, server.Password, folder, hbz);
}

const QByteArray KContent = "JOUR|REGIME|A|B\r\n13052024|1|12|4\r\n";
const QString KFileName = "REC_REPASPRIS_0750001A_20240513_1.csv";

// Each test gets a fresh environment, one module and one local file to send. The usual course is
// Add for the rows, MarkLog, the call under test, then NewLogLines compared with the lines built
// by Sent and NotSent, and Landed for the file on the server's side.
class UploadTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The program's first line: the log file exists from the start.
    LogMessage("Démarrage", false, 1);
    // The module is made before a test adds rows, because its creation adds columns such as
    // PARTFILE, HBZ and NOTACTIF that AddDestination names in its insert. It also has to come
    // after Env, whose database it opens.
    Module = std::make_unique<TDataModuleFTP>();
    File = Env.Dir.Write(KFileName, KContent);
  }
  void Add(const TDest &d) { AddDestination(*Env.Connection, d); }
  // The log lines written since the mark.
  QStringList NewLogLines() const { return Env.LogLines().mid(Mark); }
  // Keeps the number of lines already logged, and NewLogLines skips that many. With 3 lines in the
  // log at the mark and 5 later, it returns the last 2. Without a mark it returns the whole log,
  // the start line of SetUp included.
  void MarkLog() { Mark = Env.LogLines().size(); }
  // The line names the local file, not the remote one: a file sent as "cas1.csv" is still logged
  // under KFileName. Tests that send another local file have to replace the name or build the line
  // themselves.
  static QString Sent(const QString &uai) {
    return "Fichier envoyé par FTP à : 127.0.0.1 - Etab : " + uai + " Fichier : " + KFileName;
  }
  static QString NotSent(const QString &uai) {
    return "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : " + uai + " Fichier : " + KFileName;
  }
  // Looks straight into the server's root folder on this machine rather than asking the server,
  // and compares every byte. A cut, empty or missing file and a folder under that name all give
  // false.
  static bool Landed(const TUploadServer &server, const QString &relative, const QByteArray &content = KContent) {
    const QString path = server.Root + "/" + relative;
    return QFileInfo(path).isFile() && TTempDir::Read(path) == content;
  }

  // Declared before Module, and so destroyed after it: the module goes away while the database
  // connection and the folders it works with still exist.
  TProgramEnvironment Env;
  std::unique_ptr<TDataModuleFTP> Module;
  QString File;
  qsizetype Mark = 0;
};

QStringList ColumnsOf(TFbConnection &db, const QString &table) {
  // Firebird keeps unquoted names in upper case, so the table has to be given that way. The names
  // come from a padded column, hence the trim. Sorting by position makes two lists equal only when
  // no column was added, dropped or moved between the calls.
  TFbResult r = db.Execute("select trim(rdb$field_name) from rdb$relation_fields where rdb$relation_name = '" + table +
                           "' order by rdb$field_position");
  QStringList names;
  for (const TFbRow &row : r.Rows) names << row[0].toString();
  return names;
}

// ---------------------------------------------------------------- creation

TEST_F(UploadTest, CreationAddsTheMissingColumnsOnceAndReadsTheFlagsFromThem) {
  const QStringList columns = ColumnsOf(*Env.Connection, "TELV_FTP_CONFIG");
  for (const char *name : {"HBZ", "NOTACTIF", "REMOTEDIRREPASCONV", "PARTFILE"})
    EXPECT_TRUE(columns.contains(name)) << name;
  // A Data field is read from a real column of the table, while a Calculated one is filled in by
  // the module. This tells a flag that was really added from one that is merely simulated, as in
  // the database without the domain further down.
  for (const char *flag : {"hbz", "notactif", "partfile"})
    EXPECT_EQ(Module->FTPCds().FieldByName(flag).FieldKind(), TFieldKind::Data) << flag;
  EXPECT_EQ(Module->FTPCds().FieldCount(), 14);

  // A second module (the configuration dialog's) finds the columns and adds nothing.
  TDataModuleFTP second;
  // The whole list is compared, so a column added twice or in another place would show as well as
  // a missing one.
  EXPECT_EQ(ColumnsOf(*Env.Connection, "TELV_FTP_CONFIG"), columns);
  EXPECT_TRUE(second.FTPCds().Active());
}

TEST(UploadModuleCreation, RowsSavedBeforeTheTemporaryNameOptionKeepTheFinalName) {
  TProgramEnvironment env(TDatabaseKind::Catering);
  // The row is stored while the table has no PARTFILE column, so nobody ever chose a value for it.
  // The two assertions around the module's creation prove that premise: absent before, present
  // after.
  env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, PORT, REMOTEDIRREPAS) "
                          "values ('E1', 'depot.example', 21, 'in')");
  ASSERT_FALSE(ColumnsOf(*env.Connection, "TELV_FTP_CONFIG").contains("PARTFILE"));
  TDataModuleFTP module;
  ASSERT_TRUE(ColumnsOf(*env.Connection, "TELV_FTP_CONFIG").contains("PARTFILE"));
  // SendsUnderTemporaryName and TargetAddress work on the dataset's current row, so a row has to
  // be selected before either is asked.
  module.FTPCds().First();
  EXPECT_FALSE(module.SendsUnderTemporaryName());
  TSendRequest request;
  // The file type keeps its default here, and the expected address shows that this default leads
  // to the REMOTEDIRREPAS folder, "in".
  request.RemoteName = "x.csv";
  EXPECT_EQ(module.TargetAddress(request), "ftp://depot.example:21/in/x.csv");
}

TEST(UploadModuleCreation, ATableWithoutARequiredFolderColumnFailsTheCreation) {
  TProgramEnvironment env(TDatabaseKind::WithoutDomain);
  env.Connection->Execute("alter table TELV_FTP_CONFIG drop REMOTEDIRPASSBORNE");
  // The module is declared inside the macro, so its constructor is the code being watched. A
  // missing folder column ends the creation with the database error instead of being added, unlike
  // REMOTEDIRREPASCONV.
  EXPECT_THROW(TDataModuleFTP module, EDatabaseError);
}

TEST(UploadModuleCreation, WithoutTheDomainEveryRowIsActiveAndRegional) {
  REQUIRE_FTP(ftp);
  TProgramEnvironment env(TDatabaseKind::WithoutDomain);
  TDataModuleFTP module;
  // In this database the three flags can't be real columns, so they are calculated. The folder
  // column for guests doesn't depend on the domain and is still added.
  EXPECT_EQ(module.FTPCds().FieldByName("hbz").FieldKind(), TFieldKind::Calculated);
  EXPECT_EQ(module.FTPCds().FieldByName("notactif").FieldKind(), TFieldKind::Calculated);
  EXPECT_EQ(module.FTPCds().FieldByName("partfile").FieldKind(), TFieldKind::Calculated);
  EXPECT_TRUE(ColumnsOf(*env.Connection, "TELV_FTP_CONFIG").contains("REMOTEDIRREPASCONV"));

  const QString folder = UniqueFolder("nodomain");
  env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS) "
                          "values ('E1', '127.0.0.1', ?, ?, ?, ?)",
                          {ftp.User, ftp.Password, ftp.Port, folder});
  const QString file = env.Dir.Write("f.csv", "x\r\n");
  // Sent with toRegion true and toHBZ false: the file can arrive only if the calculated flags make
  // the row both active and regional.
  module.SendFile(file, telv_file_repas, "", true, false, "");
  EXPECT_TRUE(QFileInfo::exists(ftp.Root + "/" + folder + "/f.csv"));
  // No maker-side row: no log copy goes anywhere, and that is no error.
  EXPECT_NO_THROW(module.SendLog("E1"));
  EXPECT_FALSE(QFileInfo::exists(ftp.Root + "/nodomain"));
}

// Limits from the deployment file that are not whole numbers of seconds in range: the
// defaults are used, and each is logged once however many modules are made.
TEST(UploadModuleCreation, DeploymentLimitsOutOfRangeAreLoggedOnceAndTheDefaultsUsed) {
  TProgramEnvironment env(TDatabaseKind::Catering);
  // Two ways to be out of range: -5 is a whole number below the minimum of 1, and 9999999999999 is
  // above 3600 and also too large for a 32-bit int, so it must not wrap round to some other value.
  const QString conf = env.Dir.Write("site.conf", "[Deploiement]\r\nUploadConnectTimeout=-5\r\n"
                                                  "UploadStallTime=9999999999999\r\n");
  // Set before the first module is made, since the limits are already in place once the
  // constructor returns. The earlier value of the variable comes back when this object goes out of
  // scope.
  TScopedEnv deployment("TELV_DEPLOYMENT_FILE", conf.toLocal8Bit());
  // Both modules have to fall back to the defaults, yet the counts below stay at 1. The notice is
  // therefore tied to the value and not to the module that read it.
  for (int made = 0; made < 2; ++made) {
    TDataModuleFTP module;
    EXPECT_EQ(module.ConnectTimeoutSeconds, 30);
    EXPECT_EQ(module.StallSeconds, 60);
  }
  const QString prefix = "Valeur incorrecte pour ";
  const QString file = " dans le fichier de déploiement " + conf + " : \"";
  EXPECT_EQ(env.LogLines().count(prefix + "UploadConnectTimeout" + file +
                                 "-5\" (nombre entier de secondes de 1 à 600 attendu) ; valeur utilisée : 30"),
            1)
      << env.LogText().toStdString();
  EXPECT_EQ(env.LogLines().count(prefix + "UploadStallTime" + file +
                                 "9999999999999\" (nombre entier de secondes de 1 à 3600 attendu) ; valeur utilisée : 60"),
            1)
      << env.LogText().toStdString();
}

TEST_F(UploadTest, AnEmptyTableIsRefusedBeforeAnythingIsSent) {
  // Call 0 goes through SendFile and call 1 through SendLog: both have to give the same message
  // while the table is empty.
  for (int call = 0; call < 2; ++call) {
    try {
      if (call == 0) Module->SendFile(File, telv_file_repas, "", true, true, "");
      else Module->SendLog("0750001A");
      ADD_FAILURE() << "no error for call " << call;
    } catch (const ETelvError &e) {
      EXPECT_EQ(e.Message(), "Il n'y a pas de configuration FTP");
    }
  }
}

TEST_F(UploadTest, SaveConfigWritesEditedAndInsertedRows) {
  Add(Row("E1", 21, "ancien", "p1", "depot"));
  THBZClientDataSet &cds = Module->FTPCds();
  // Add writes to the table behind the dataset's back, and the dataset was opened when the module
  // was made. Without this reload First would find no row to edit.
  cds.RefreshKeepingPosition();
  cds.First();
  cds.Edit();
  cds.FieldByName("user").SetAsString("nouveau");
  cds.Post();
  cds.Append();
  cds.FieldByName("UAIETAB").SetAsString("etab1");
  cds.FieldByName("host").SetAsString("depot.example");
  cds.FieldByName("port").SetAsInteger(2222);
  cds.FieldByName("SFTP").SetAsInteger(1);
  // Left in insert state, as the dialog leaves a row being typed.
  Module->SaveConfig();

  // "E1" sorts before "etab1" with or without regard to case, as 'E' comes before 'e' and '1'
  // before 't'. Rows[0] is therefore the edited row and Rows[1] the inserted one.
  TFbResult r = Env.Connection->Execute("select UAIETAB, \"USER\", HOST, PORT, SFTP from TELV_FTP_CONFIG order by UAIETAB");
  ASSERT_EQ(r.Rows.size(), 2);
  EXPECT_EQ(r.Rows[0][1].toString(), "nouveau");
  EXPECT_EQ(r.Rows[1][0].toString(), "etab1");
  EXPECT_EQ(r.Rows[1][2].toString(), "depot.example");
  EXPECT_EQ(r.Rows[1][3].toInt(), 2222);
  // No change may remain pending: the posted edit and the row left in insert state have both
  // reached the database.
  EXPECT_EQ(Module->FTPCds().ChangeCount(), 0);
}

// ---------------------------------------------------------------- which destinations

TEST_F(UploadTest, EveryActiveSelectedDestinationReceivesTheFile) {
  REQUIRE_FTP(ftp);
  const QString base = UniqueFolder("select");
  Add(On(ftp, "REGION", base + "/region", 0));
  TDest off = On(ftp, "ETEINT", base + "/eteint", 0);
  off.Notactif = 1;
  Add(off);
  Add(On(ftp, "HBZ", base + "/hbz", 1));
  Add(On(ftp, "AUTRE", base + "/autre", 2));  // neither regional nor maker-side

  // The two switches in their four combinations. ETEINT is out of service and AUTRE has an HBZ of
  // 2, so neither appears in a Reached list.
  const struct {
    bool ToRegion, ToHBZ;
    QStringList Reached;
  } cases[] = {
      {true, true, {"REGION", "HBZ"}},
      {true, false, {"REGION"}},
      {false, true, {"HBZ"}},
      {false, false, {}},
  };
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "toRegion " << c.ToRegion << " toHBZ " << c.ToHBZ);
    // A new remote name for each case, cas1.csv to cas4.csv. The folders are shared by the cases,
    // so a file left by an earlier one would otherwise pass for a delivery of the current one.
    const QString remote = QString("cas%1.csv").arg(++n);
    MarkLog();
    QList<TUploadResult> results;
    try {
      results = Module->SendFile(File, telv_file_repas, "", c.ToRegion, c.ToHBZ, remote);
      // Checked on the path without an exception, while the handler checks the opposite. Between
      // them, the error has to come exactly when no destination was reached.
      EXPECT_FALSE(c.Reached.isEmpty()) << "no error when nothing was sent";
    } catch (const ETelvError &e) {
      // Nothing tried is as good as no configuration.
      EXPECT_TRUE(c.Reached.isEmpty());
      EXPECT_EQ(e.Message(), "Il n'y a pas de configuration FTP active : aucune destination n'est en service (notactif)");
    }
    QStringList reached;
    for (const TUploadResult &r : results) {
      EXPECT_TRUE(r.Sent) << r.Label.toStdString();
      reached << r.Label;
    }
    EXPECT_EQ(reached, c.Reached);
    QStringList expectedLines;
    for (const QString &uai : QStringList{"REGION", "ETEINT", "HBZ", "AUTRE"}) {
      // This flag hides the list of the same name above. Each folder is the row's code in lower
      // case, so REGION is looked for under "region", and rows that should get nothing are checked
      // as strictly as the others.
      const bool reached = c.Reached.contains(uai);
      EXPECT_EQ(Landed(ftp, base + "/" + uai.toLower() + "/" + remote), reached) << uai.toStdString();
      if (reached) expectedLines << Sent(uai);
    }
    EXPECT_EQ(NewLogLines(), expectedLines);
  }
}

TEST_F(UploadTest, TheDevelopmentWorkstationServesOnlyTheMakersDestinations) {
  REQUIRE_FTP(ftp);
  const QString base = UniqueFolder("poste");
  Add(On(ftp, "REGION", base + "/region", 0));
  Add(On(ftp, "HBZ", base + "/hbz", 1));
  // The name is matched without regard to case: it is set with a capital here and appears in lower
  // case in the expected log line.
  Module->ComputerName = "Pc_Torvellis";
  MarkLog();
  // Both sides are asked for, so it is the workstation's name alone that holds back the regional
  // upload. That leaves one line of explanation in the log and no error.
  Module->SendFile(File, telv_file_repas, "", true, true, "");
  EXPECT_EQ(NewLogLines(),
            QStringList({"Pas d'envoi par FTP au serveur de la région depuis le poste pc_torvellis", Sent("HBZ")}));
  EXPECT_FALSE(QFileInfo::exists(ftp.Root + "/" + base + "/region"));
  EXPECT_TRUE(Landed(ftp, base + "/hbz/" + KFileName));
}

TEST_F(UploadTest, AFailingDestinationIsLoggedAndTheNextOneIsServed) {
  REQUIRE_FTP(ftp);
  // Two failures at different stages: curl's exit code 7 means that no connection could be made,
  // 67 that the login was refused. The code stands both in the module's own text and at the start
  // of curl's words, hence "(7) - (7) ".
  const struct {
    const char *Name;
    int Port;
    QString Password;
    QString Reason;  // the result's error up to curl's own words
  } failures[] = {
      {"server down", ClosedLoopbackPort(), ftp.Password,
       "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : PANNE : Fichier non envoyé (7) - (7) "},
      {"wrong password", ftp.Port, "pas-le-bon",
       "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : PANNE : Fichier non envoyé (67) - (67) "},
  };
  for (const auto &f : failures) {
    SCOPED_TRACE(f.Name);
    Env.Connection->Execute("delete from TELV_FTP_CONFIG");
    const QString base = UniqueFolder("echec");
    TDest bad = On(ftp, "PANNE", base + "/panne");
    bad.Port = f.Port;
    bad.Pass = f.Password;
    Add(bad);
    Add(On(ftp, "BON", base + "/bon"));
    MarkLog();
    QList<TUploadResult> results;
    // A destination that fails is reported in its result and in the log, never by an exception
    // here. SendLog differs: it raises the first failure it meets.
    EXPECT_NO_THROW(results = Module->SendFile(File, telv_file_repas, "", true, true, ""));
    // Rows are served in the order the database returns them: a table without a key may
    // give the reused space of deleted rows first, so the expected lines follow that order.
    QStringList expected;
    for (const TFbRow &row : Env.Connection->Execute("select UAIETAB from TELV_FTP_CONFIG").Rows)
      expected << (row[0].toString() == "PANNE" ? NotSent("PANNE") : Sent("BON"));
    EXPECT_EQ(NewLogLines(), expected);
    // Each destination's result, the failed one with the reason curl gave.
    ASSERT_EQ(results.size(), 2);
    // The results are told apart by label, not by index, because the order of the rows isn't fixed
    // here.
    for (const TUploadResult &r : results) {
      EXPECT_EQ(r.Host, "127.0.0.1");
      if (r.Label == "BON") {
        EXPECT_TRUE(r.Sent);
        EXPECT_EQ(r.Error, "");
      } else {
        EXPECT_EQ(r.Label, "PANNE");
        EXPECT_FALSE(r.Sent);
        EXPECT_TRUE(r.Error.startsWith(f.Reason)) << r.Error.toStdString();
        EXPECT_GT(r.Error.size(), f.Reason.size()) << "curl's words follow";
      }
    }
    EXPECT_TRUE(Landed(ftp, base + "/bon/" + KFileName));
  }
}

// ---------------------------------------------------------------- where the file lands

TEST_F(UploadTest, EachKindGoesToItsOwnFolderAndTheSubFolderAddsALevel) {
  REQUIRE_FTP(ftp);
  const QString base = UniqueFolder("genre");
  // Starts with every folder empty and then gives each kind its own, so a kind that took another's
  // folder would land in the wrong place and be noticed.
  TDest d = On(ftp, "E1", "");
  d.Eleves = base + "/eleves";
  d.Repas = base + "/repas";
  d.Conv = base + "/convives";
  d.Res = base + "/reserves";
  d.PassBorne = base + "/bornes";
  Add(d);
  const struct {
    TTELVFileType Kind;
    QString SubDir;
    QString Folder;
  } cases[] = {
      {telv_file_eleve, "", "eleves"},
      {telv_file_repas, "", "repas"},
      {telv_file_repas_convives, "", "convives"},
      {telv_file_repas_res, "", "reserves"},
      {telv_file_passborne, "", "bornes"},
      {telv_file_repas, "sous/niveau", "repas/sous/niveau"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(TelvFileTypeName(c.Kind).toStdString() + " " + c.SubDir.toStdString());
    // The length of the sub-folder keeps the two meal files apart: without a sub-folder the name
    // ends in "-0.csv", and with "sous/niveau", 11 characters, in "-11.csv".
    const QString remote = TelvFileTypeName(c.Kind) + "-" + QString::number(c.SubDir.size()) + ".csv";
    Module->SendFile(File, c.Kind, c.SubDir, true, true, remote);
    EXPECT_TRUE(Landed(ftp, base + "/" + c.Folder + "/" + remote));
  }
}

TEST_F(UploadTest, BlanksAndUrlCharactersInFoldersAndNamesStayInTheirLevel) {
  REQUIRE_FTP(ftp);
  const QString base = UniqueFolder("speciaux");
  // Each of these changes an address if it isn't escaped: '#' would start a fragment, '?' a query,
  // ";type=a" is an FTP transfer option, and "%41" would be decoded to 'A'. The folder on the
  // server has to carry them literally.
  const QString folder = base + "/dossier avec blanc/a#b?c;type=a%41";
  Add(On(ftp, "E1", folder));
  const QString remote = "nom %41 #1;x?y.csv";
  MarkLog();
  Module->SendFile(File, telv_file_repas, "", true, true, remote);
  EXPECT_EQ(NewLogLines(), QStringList{Sent("E1")});
  EXPECT_TRUE(Landed(ftp, folder + "/" + remote));
  // Nothing else was created beside it.
  EXPECT_EQ(QDir(ftp.Root + "/" + folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{remote});
}

TEST_F(UploadTest, ARemoteNameThatWouldChangeTheFolderIsRefused) {
  REQUIRE_FTP(ftp);
  const QString base = UniqueFolder("nom");
  Add(On(ftp, "E1", base + "/depot"));
  // Separators of both kinds and ".." would lead out of the configured folder. The line break
  // would end the FTP command it stands in and start another one.
  for (const QString &name : QStringList{"../x.csv", "a/b.csv", "a\\b.csv", "..", "ligne\r\nDELE x"}) {
    SCOPED_TRACE(name.toStdString());
    MarkLog();
    try {
      Module->SendFile(File, telv_file_repas, "", true, true, name);
      ADD_FAILURE() << "accepted";
    } catch (const ETelvError &e) {
      EXPECT_EQ(e.Message(), "Nom de fichier distant invalide : " + name);
    }
    // The refusal comes before any destination is tried: there is no result line in the log, and
    // below not even the base folder exists on the server.
    EXPECT_EQ(NewLogLines(), QStringList());
  }
  EXPECT_FALSE(QFileInfo::exists(ftp.Root + "/" + base));
}

// ---------------------------------------------------------------- what the log shows

TEST_F(UploadTest, TheCommandBlockShowsTheMaskedCommandAndCurlsLinesEndingWithTheExitCode) {
  REQUIRE_FTP(ftp);
  const QString base = UniqueFolder("bloc");
  Add(On(ftp, "BON", base));
  TDest bad = On(ftp, "PANNE", base);
  // A colon, a double quote and a backslash have a meaning in curl's user option or in quoted
  // text, so they test the masking as well as the passing on. The password is still a wrong one
  // and the login ends with code 67.
  bad.Pass = "mot:de\"passe\\faux";
  Add(bad);
  Module->LogCommand = true;
  MarkLog();
  Module->SendFile(File, telv_file_repas, "", true, true, "");
  const QStringList lines = NewLogLines();

  const QString header = "---------- COMMANDE FTP et résultat ---------------";
  const QString footer = QString(52, '-');
  // One expected text serves both blocks: the two rows share host, port, user and folder and
  // differ by the password, which shows as eight asterisks in either case.
  const QString command = "curl -T \"" + File + "\" -u \"" + ftp.User + ":********\" --ftp-create-dirs \"ftp://127.0.0.1:" +
                          QString::number(ftp.Port) + "/" + base + "/" + KFileName + "\"";
  // Two blocks, each followed by its destination's result line.
  ASSERT_EQ(lines.count(header), 2) << lines.join("\n").toStdString();
  const qsizetype first = lines.indexOf(header), second = lines.indexOf(header, first + 1);
  // The search is for a whole line of 52 dashes, so the header, which also has dashes, isn't taken
  // for a footer. Each search starts at its own header and finds the footer of that block.
  const qsizetype firstEnd = lines.indexOf(footer, first), secondEnd = lines.indexOf(footer, second);
  // Makes sure that the line after the header and the line before the footer are two different
  // lines. With the footer at first + 3 they are first + 1, the command, and first + 2, the exit
  // code.
  ASSERT_GT(firstEnd, first + 2);
  ASSERT_GT(secondEnd, second + 2);
  EXPECT_EQ(lines[first + 1], command);
  EXPECT_EQ(lines[second + 1], command);
  EXPECT_EQ(lines[firstEnd - 1], "Exit Code =0");
  EXPECT_EQ(lines[firstEnd + 1], Sent("BON"));
  EXPECT_EQ(lines[secondEnd - 1], "Exit Code =67");
  EXPECT_EQ(lines[secondEnd + 1], NotSent("PANNE"));
  // The result line of the second destination, at secondEnd + 1, is the last one: nothing is
  // logged after it.
  EXPECT_EQ(secondEnd + 2, lines.size());

  // The empty line between the command and curl's lines.
  EXPECT_TRUE(Env.LogText().contains(command + "\r\n\r\n\r\n")) << Env.LogText().toStdString();
  // Looks through the whole log text, curl's own lines included, for the accepted password and the
  // refused one.
  for (const QString &secret : {ftp.Password, bad.Pass}) EXPECT_FALSE(Env.LogText().contains(secret));
}

TEST_F(UploadTest, TheTargetAddressFollowsTheRowsSchemeFolderAndName) {
  REQUIRE_FTP(ftp);
  REQUIRE_SFTP(sftp);
  const QString port = QString::number(ftp.Port), sftpPort = QString::number(sftp.Port);
  // The folder is put between slashes as it stands. An empty one leaves "//", and "/a b/c" keeps
  // its leading slash, which gives "//a%20b/c" before the sub-folder and the name.
  const struct {
    const char *Name;
    QString Folder;
    int Sftp;
    QString SubDir;
    QString Address;
  } cases[] = {
      {"empty folder: two slashes", "", 0, "", "ftp://127.0.0.1:" + port + "//" + KFileName},
      {"SFTP 2 is FTP", "depot", 2, "", "ftp://127.0.0.1:" + port + "/depot/" + KFileName},
      {"SFTP 1", "depot", 1, "", "sftp://127.0.0.1:" + sftpPort + "/depot/" + KFileName},
      {"sub-folder", "/a b/c", 0, "s", "ftp://127.0.0.1:" + port + "//a%20b/c/s/" + KFileName},
  };
  Module->LogCommand = true;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Env.Connection->Execute("delete from TELV_FTP_CONFIG");
    // Only a value of 1 needs the SFTP server's port and login; the row with 2 is served by the
    // FTP server.
    TDest d = On(c.Sftp == 1 ? sftp : ftp, "E1", c.Folder);
    d.Sftp = c.Sftp;
    Add(d);
    MarkLog();
    Module->SendFile(File, telv_file_repas, c.SubDir, true, true, "");
    const QStringList lines = NewLogLines();
    ASSERT_GE(lines.size(), 2);
    // lines[0] is the block's header and lines[1] the command. Only the address at its end is
    // compared, so this check doesn't depend on how the upload itself ended.
    EXPECT_TRUE(lines[1].endsWith(" --ftp-create-dirs \"" + c.Address + "\"")) << lines[1].toStdString();
  }
}

TEST_F(UploadTest, AnEmptyPortIsTheProtocolsOwnInTheAddress) {
  // Ports 21 and 22 belong to the machine, not to the test run: the address is checked.
  const struct {
    const char *Name;
    int Sftp;
    // A QVariant without a value is stored as null. Null and 0 both leave the port out of the
    // address, while a port that was entered is written even when it is the protocol's usual one,
    // as with 22 for SFTP.
    QVariant Port;
    int PartFile;
    QString Address;
  } cases[] = {
      {"FTP, no port", 0, QVariant(), 0, "ftp://depot.example/in/x.csv"},
      {"FTP, port 0", 0, 0, 0, "ftp://depot.example/in/x.csv"},
      {"SFTP, no port", 1, QVariant(), 0, "sftp://depot.example/in/x.csv"},
      {"SFTP, port 0", 1, 0, 0, "sftp://depot.example/in/x.csv"},
      {"FTP, port given", 0, 2121, 0, "ftp://depot.example:2121/in/x.csv"},
      {"SFTP, port 22", 1, 22, 0, "sftp://depot.example:22/in/x.csv"},
      {"temporary name", 1, QVariant(), 1, "sftp://depot.example/in/x.csv.part"},
  };
  TSendRequest request;
  request.RemoteName = "x.csv";
  request.FileType = telv_file_repas;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Env.Connection->Execute("delete from TELV_FTP_CONFIG");
    Env.Connection->Execute("insert into TELV_FTP_CONFIG (UAIETAB, HOST, PORT, SFTP, REMOTEDIRREPAS, PARTFILE) "
                            "values ('E1', 'depot.example', ?, ?, 'in', ?)",
                            {c.Port, c.Sftp, c.PartFile});
    // The row was replaced directly in the database, so the dataset has to be read again and put
    // on its first row before the module is asked about the current one.
    Module->FTPCds().RefreshKeepingPosition();
    Module->FTPCds().First();
    EXPECT_EQ(Module->TargetAddress(request), c.Address);
    EXPECT_EQ(Module->SendsUnderTemporaryName(), c.PartFile == 1);
  }
}

TEST_F(UploadTest, TheDeadlineLeavesCurlsOwnLimitsTheirTimeAndGrowsWithTheFile) {
  const qint64 fixed = qint64(Module->ConnectTimeoutSeconds + Module->StallSeconds + Module->DeadlineMarginSeconds) * 1000;
  // An empty file gets the fixed part alone. For 1048576 bytes the line's time is 1048576 / 2000 =
  // 524.288 s, rounded up to 525 s, which adds 525000 ms.
  EXPECT_EQ(Module->UploadDeadlineMs(0), fixed);
  // A file of 1 MB at the slow line's 2000 bytes a second, in whole seconds.
  EXPECT_EQ(Module->UploadDeadlineMs(1048576), fixed + 525000);
  Module->SlowLineBytesPerSecond = 0;  // misconfigured: no division by zero, still a limit
  EXPECT_GT(Module->UploadDeadlineMs(1000), fixed);
}

TEST_F(UploadTest, ASlowLineThatKeepsMovingGetsTheFileThroughAndTheLimitsAreNamed) {
  // The far end reads 20 bytes a second: the 1500 bytes of the file take 75 s to arrive,
  // long after curl has handed them all over and its own 60 s wait for the server's word
  // has run out. The line never stops moving: the file is followed on the server until
  // it is whole, then renamed from its temporary name.
  const QString name = "lent.csv";
  const QString file = Env.Dir.Write(name, QByteArray(1500, 'x'));
  // With the default 30 s for the connection the deadline is then at least 30 + 90 = 120 s, beyond
  // the 75 s the file needs. A shorter limit could stop the upload while it was still moving.
  Module->StallSeconds = 90;
  const QString followed = "Le serveur n'a pas confirmé en 60 s la réception de " + name +
                           " : la ligne est lente, la réception est suivie sur le serveur";
  {
    SCOPED_TRACE("moving");
    TSlowFtpServer slow(20);
    ASSERT_GT(slow.Port(), 0);
    TDest d = Row("LENT", slow.Port(), "u", "p", "depot");
    // With the temporary name on, the server has to see the rename commands, and slow.Renamed()
    // below shows that they named lent.csv.part and then lent.csv.
    d.PartFile = 1;
    Add(d);
    MarkLog();
    const QList<TUploadResult> results = Module->SendFile(file, telv_file_repas, "", true, true, "");
    ASSERT_EQ(results.size(), 1);
    EXPECT_TRUE(results[0].Sent) << results[0].Error.toStdString();
    EXPECT_EQ(slow.Received(), QByteArray(1500, 'x'));
    EXPECT_EQ(slow.Renamed(), "RNFR lent.csv.part RNTO lent.csv");
    // Sent is built with KFileName, so the name is replaced by that of the file sent here. The
    // notice about the slow line comes first, then an ordinary success line.
    EXPECT_EQ(NewLogLines(), QStringList({followed, Sent("LENT").replace(KFileName, name)}));
  }
}

// How the following of a slow arrival ends when the file does not get through: each case
// runs on its own (each costs curl's 60 s first).
struct TArrivalCase {
  const char *Name;
  int ReadLimit;      // bytes the far end reads before it reads no more (0: all)
  bool RefuseRename;  // the far end refuses RNTO
  int PartFile;
  // Their sum is the fixed part of the deadline. Which limit ends a case depends on the three
  // together, so changing one can make the case end for another reason.
  int ConnectSeconds, StallSeconds, MarginSeconds;
  const char *Limit;  // the destination's reason
};

// GoogleTest finds this function by its name and uses it to print the parameter. Without it a
// failure would show the bytes of the struct.
void PrintTo(const TArrivalCase &c, std::ostream *os) { *os << c.Name; }

// Only the parameter interface is added, because UploadTest already derives from ::testing::Test.
// TestWithParam would bring in that base a second time.
class ArrivalTest : public UploadTest, public ::testing::WithParamInterface<TArrivalCase> {};

TEST_P(ArrivalTest, EndsByTheLimitThatStoppedIt) {
  const TArrivalCase &c = GetParam();
  const QString file = Env.Dir.Write("arret.csv", QByteArray(1500, 'z'));
  TSlowFtpServer slow(20, c.ReadLimit, c.RefuseRename);
  TDest d = Row("LENT", slow.Port(), "u", "p", "depot");
  d.PartFile = c.PartFile;
  Add(d);
  Module->ConnectTimeoutSeconds = c.ConnectSeconds;
  Module->StallSeconds = c.StallSeconds;
  Module->DeadlineMarginSeconds = c.MarginSeconds;
  // At such a rate the file's size has no real weight in the deadline, which leaves the case's own
  // three limits to decide.
  Module->SlowLineBytesPerSecond = std::numeric_limits<int>::max();
  MarkLog();
  const QList<TUploadResult> results = Module->SendFile(file, telv_file_repas, "", true, true, "");
  ASSERT_EQ(results.size(), 1);
  EXPECT_FALSE(results[0].Sent);
  const QString limit = QString::fromUtf8(c.Limit);
  // The destination's result joins the failure text and the reason in one string, without the
  // "Fichier" part. The log gives the same on two lines, with the file's name on the first.
  EXPECT_EQ(results[0].Error, "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : LENT : " + limit);
  EXPECT_EQ(NewLogLines(), QStringList({"Le serveur n'a pas confirmé en 60 s la réception de arret.csv : la ligne est "
                                        "lente, la réception est suivie sur le serveur",
                                        "ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : LENT Fichier : "
                                        "arret.csv",
                                        limit}));
  // When the far end stops reading, it must have received exactly that many bytes: the case ended
  // because the growth stopped, not because the transfer never began.
  if (c.ReadLimit > 0) EXPECT_EQ(slow.Received().size(), c.ReadLimit);
}

// The far end reads 20 bytes a second. StoppedGrowing: 1300 bytes take 65 s, past curl's 60 s,
// then 5 s without a byte end it, well before 5 + 5 + 120 = 130 s. Deadline: after 62 s about 1240
// of the 1500 bytes are in, so the file is still growing. RenameRefused: all 1500 arrive after 75
// s, within both limits, and the refused rename is what fails.
INSTANTIATE_TEST_SUITE_P(
    Slow, ArrivalTest,
    ::testing::Values(
        TArrivalCase{"StoppedGrowing", 1300, false, 0, 5, 5, 120, "Délai dépassé : aucun octet transféré pendant 5 s"},
        // 1 + 61 + 0 s: the deadline falls while the file is still arriving.
        TArrivalCase{"Deadline", 0, false, 0, 1, 61, 0, "Délai dépassé : le programme curl a été arrêté après 62 s"},
        TArrivalCase{"RenameRefused", 0, true, 1, 5, 90, 120,
                     "Renommage refusé par le serveur : le fichier reçu arret.csv.part n'a pas pu être renommé en "
                     "arret.csv (21)"}),
    [](const ::testing::TestParamInfo<TArrivalCase> &info) { return std::string(info.param.Name); });

// ---------------------------------------------------------------- temporary name

// An upload server and how its folders are written in a destination row.
struct TServerKind {
  const char *Name;
  bool Sftp;
};

// Runs the same checks over FTP and SFTP. Server gives the login and makes the host key known,
// Destination builds a row whose code is the kind's name, and Result expects that code in the log
// line. The raw helpers look at the server's folders without going through the module.
class TemporaryNameTest : public UploadTest {
protected:
  // The server of the kind, with the key of an SFTP server trusted.
  std::optional<TUploadServer> Server(const TServerKind &kind) {
    // The result is empty when the server isn't available, and the tests then return at once. The
    // host key is added only for a server that was found, before any upload, since an SFTP server
    // whose key isn't known is refused.
    std::optional<TUploadServer> server = RequireUploadServer(kind.Sftp ? "TELV_SFTP" : "TELV_FTP");
    if (server && kind.Sftp)
      TSftpKnownHosts(Module->CurlHome).AddHostKey("127.0.0.1", server->Port, QString::fromLatin1(TTempDir::Read(server->HostKey)));
    return server;
  }
  // A destination writing into folder under the account's folder: FTP paths start there,
  // SFTP ones at the root unless they start with "~/".
  TDest Destination(const TServerKind &kind, const TUploadServer &server, const QString &folder, int partFile) {
    // A folder "x" becomes "~/x" for SFTP and stays "x" for FTP, so that both end up under the
    // account's folder, where server->Root is searched.
    TDest d = On(server, kind.Sftp ? "SFTP" : "FTP", (kind.Sftp ? "~/" : "") + folder);
    d.Sftp = kind.Sftp ? 1 : 0;
    d.PartFile = partFile;
    return d;
  }
  // The names in a folder and a file's content, with paths as the server's bytes.
  static QList<QByteArray> RawEntries(const QByteArray &folder) {
    QList<QByteArray> names;
    // With an error code, a folder that doesn't exist gives an empty list instead of an exception,
    // and the comparison in the test then fails with a readable message.
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(folder.toStdString(), error))
      names << QByteArray::fromStdString(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to make the lists
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  static QByteArray ReadRaw(const QByteArray &path) {
    // Opened in binary so that line ends are compared as they are. A file that can't be opened
    // reads as empty content.
    std::ifstream in(path.toStdString(), std::ios::binary);
    return QByteArray::fromStdString(std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // Makes a folder on the server as the account itself, by curl: a test run by another
  // user than root may not write into the account's folders.
  bool MakeFolderAsAccount(const TServerKind &kind, const TUploadServer &server, const QString &relative) {
    // Backslashes are doubled first, then the quotes get theirs. In the other order the backslash
    // just put before a quote would be doubled as well, and the quote would end the text.
    auto quoted = [](QString text) { return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\""; };
    // The SFTP command takes an absolute path, quoted within the command; the FTP one takes a path
    // relative to the login folder, unquoted. The whole command is quoted once more for the
    // configuration text below.
    const QString command = kind.Sftp ? "mkdir " + quoted(server.Root + "/" + relative) : "MKD " + relative;
    // The configuration reaches curl on its standard input, through "-K -", so the password isn't
    // among the arguments of the process.
    const QString config = "user = " + quoted(server.User + ":" + server.Password) + "\n" +
                           "url = " + quoted(QString(kind.Sftp ? "sftp" : "ftp") + "://127.0.0.1:" +
                                             QString::number(server.Port) + "/") + "\n" +
                           "quote = " + quoted(command) + "\n" + "silent\nshow-error\noutput = \"/dev/null\"\n";
    QProcess curl;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The same folder in which Server() recorded the host key; curl needs it to accept the SFTP
    // server.
    env.insert("CURL_HOME", Module->CurlHome);
    curl.setProcessEnvironment(env);
    curl.setProcessChannelMode(QProcess::ForwardedChannels);
    curl.start("curl", {"--max-time", "30", "-K", "-"});
    curl.write(config.toUtf8());
    // curl reads its configuration up to the end of the input, so it would not start the transfer
    // while this channel stayed open.
    curl.closeWriteChannel();
    // The wait of 60 s is longer than curl's own limit of 30 s, so curl normally ends by itself. A
    // crash, an error code or a wait that runs out all count as a folder that wasn't made.
    return curl.waitForFinished(60000) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
  }
  static QString Result(const TServerKind &kind, bool sent, const QString &file) {
    return QString(sent ? "" : "ERREUR : ") + (sent ? "Fichier envoyé" : "Fichier non envoyé") +
           " par FTP à : 127.0.0.1 - Etab : " + (kind.Sftp ? "SFTP" : "FTP") + " Fichier : " + file;
  }
};

const TServerKind KServerKinds[] = {{"FTP", false}, {"SFTP", true}};

TEST_F(TemporaryNameTest, TheFileLandsWholeUnderItsFinalNameAndReplacesTheOldOne) {
  for (const TServerKind &kind : KServerKinds) {
    const std::optional<TUploadServer> server = Server(kind);
    if (!server) return;
    for (const int partFile : {1, 0}) {
      SCOPED_TRACE(testing::Message() << kind.Name << " partfile " << partFile);
      Env.Connection->Execute("delete from TELV_FTP_CONFIG");
      // Blanks, quote characters and a backslash in the folder, an accent in the name: the
      // rename commands name the file the address sent.
      const QString folder = UniqueFolder("dossier temp") + "/l'\"e\\tage\"";
      const QString remote = "REPAS é 1.csv";
      Add(Destination(kind, *server, folder, partFile));
      Module->LogCommand = true;
      // Sent twice under one remote name with different contents: the second round shows that an
      // existing file is replaced, with the rename as well as without it.
      for (const QByteArray &content : {QByteArray("ancien\r\n"), QByteArray("nouveau contenu\r\n")}) {
        SCOPED_TRACE(content.trimmed().constData());
        const QString file = Env.Dir.Write("a-envoyer.csv", content);
        MarkLog();
        Module->SendFile(file, telv_file_repas, "", true, true, remote);
        const QStringList lines = NewLogLines();
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.last(), Result(kind, true, "a-envoyer.csv")) << lines.join("\n").toStdString();
        // Names on the server are the code page's bytes.
        const QByteArray dir = QFile::encodeName(server->Root + "/" + folder);
        // Exactly one name may be there: no ".part" is left over and no second spelling of the
        // accented name. In the code page 'é' is the single byte E9, which is why the names are
        // compared as bytes.
        EXPECT_EQ(RawEntries(dir), QList<QByteArray>{ToCp1252(remote)});
        EXPECT_EQ(ReadRaw(dir + "/" + ToCp1252(remote)), content);
        ASSERT_GE(lines.size(), 2);
        // lines[1] is the command. The dash at the start of a -Q command tells curl to run it
        // after the transfer, and the rename has to wait for that. Without the temporary name
        // there is neither such a command nor a ".part" address.
        EXPECT_EQ(lines[1].contains(" -Q \"-"), partFile == 1) << lines[1].toStdString();
        EXPECT_EQ(lines[1].contains(".part\""), partFile == 1) << lines[1].toStdString();
      }
    }
  }
}

TEST_F(TemporaryNameTest, ARenameTheServerRefusesIsAClearErrorAndNoFileTakesTheFinalName) {
  for (const TServerKind &kind : KServerKinds) {
    SCOPED_TRACE(kind.Name);
    const std::optional<TUploadServer> server = Server(kind);
    if (!server) return;
    Env.Connection->Execute("delete from TELV_FTP_CONFIG");
    const QString folder = UniqueFolder("refus");
    Add(Destination(kind, *server, folder, 1));
    // The folder is made by the account itself (a first file), then a folder takes the
    // final name: no server renames a file onto it.
    Module->SendFile(File, telv_file_repas, "", true, true, "premier.csv");
    ASSERT_TRUE(Landed(*server, folder + "/premier.csv"));
    const QString finalPath = server->Root + "/" + folder + "/" + KFileName;
    // Made after the first upload, which created the parent folder as the account. Had the test
    // itself made the folders, the account might not have been allowed to write into them.
    ASSERT_TRUE(MakeFolderAsAccount(kind, *server, folder + "/" + KFileName));

    MarkLog();
    Module->SendFile(File, telv_file_repas, "", true, true, "");
    // 21 is curl's exit code for a quoted command that the server refused. The file had arrived
    // under its temporary name, so the message speaks of the rename and not of the sending.
    const QString refused = "Renommage refusé par le serveur : le fichier reçu " + KFileName +
                            ".part n'a pas pu être renommé en " + KFileName + " (21)";
    EXPECT_EQ(NewLogLines(), QStringList({Result(kind, false, KFileName), refused}));
    EXPECT_TRUE(QFileInfo(finalPath).isDir());
    // The folder that blocks the name has to stay empty: some rename tools would move the file
    // inside it instead of failing.
    EXPECT_TRUE(QDir(finalPath).isEmpty());

    // A log copy raises it to the caller.
    Env.Connection->Execute("update TELV_FTP_CONFIG set HBZ = 1");
    // The name is built as SendLog builds it: the code, a dot, the log's name without its last
    // extension, then ".copy..log.log". completeBaseName cuts at the last dot only, so the dots of
    // the date in the log's name stay.
    const QString logName = "E1." + QFileInfo(Env.Log->FileName()).completeBaseName() + ".copy..log.log";
    ASSERT_TRUE(MakeFolderAsAccount(kind, *server, folder + "/" + logName));
    try {
      Module->SendLog("E1");
      ADD_FAILURE() << "no error";
    } catch (const ETelvError &e) {
      EXPECT_EQ(e.Message(), "Renommage refusé par le serveur : le fichier reçu " + logName +
                                 ".part n'a pas pu être renommé en " + logName + " (21)");
    }
  }
}

TEST_F(TemporaryNameTest, ATransferCutByTheDeadlineLeavesNothingUnderTheFinalName) {
  // curl slowed down so that the deadline falls in the middle of the file.
  const QString slowCurl = Env.Dir.Write("curl-lent", "#!/bin/sh\nexec curl \"$@\" --limit-rate 100K\n");
  // The script has to be executable by its owner, or the module could not start it in place of
  // curl.
  QFile::setPermissions(slowCurl, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  QByteArray big;
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "ligne " + QByteArray::number(i) + "|0123456789\r\n";
  const QString file = Env.Dir.Write("gros.csv", big);
  // The script passes on the arguments it gets and adds a rate limit, so the module runs as usual
  // and only the speed changes. The script's own name then appears in the message about the
  // deadline.
  Module->CurlProgram = slowCurl;
  Module->ConnectTimeoutSeconds = 1;
  Module->StallSeconds = 2;
  Module->DeadlineMarginSeconds = 0;
  Module->SlowLineBytesPerSecond = std::numeric_limits<int>::max();
  // Asked from the module instead of being written as a number, so that the expected message
  // follows the module's own rounding.
  const qint64 deadline = Module->UploadDeadlineMs(big.size());
  // Well before the 30 s the slowed transfer needs.
  ASSERT_LE(deadline, 5000);

  for (const TServerKind &kind : KServerKinds) {
    const std::optional<TUploadServer> server = Server(kind);
    if (!server) return;
    for (const int partFile : {1, 0}) {
      SCOPED_TRACE(testing::Message() << kind.Name << " partfile " << partFile);
      Env.Connection->Execute("delete from TELV_FTP_CONFIG");
      const QString folder = UniqueFolder("coupe");
      Add(Destination(kind, *server, folder, partFile));
      MarkLog();
      const QList<TUploadResult> results = Module->SendFile(file, telv_file_repas, "", true, true, "");
      const QString limit = "Délai dépassé : le programme curl-lent a été arrêté après " +
                            QString::number(deadline / 1000) + " s";
      // Two lines: the result of the destination, then the limit that stopped curl. LogCommand is
      // off, so no command block comes between them.
      EXPECT_EQ(NewLogLines(), QStringList({Result(kind, false, "gros.csv"), limit}));
      // The limit that ended it is the destination's reason.
      ASSERT_EQ(results.size(), 1);
      EXPECT_FALSE(results[0].Sent);
      EXPECT_TRUE(results[0].Error.startsWith("ERREUR : Fichier non envoyé par FTP à : 127.0.0.1 - Etab : "));
      EXPECT_TRUE(results[0].Error.endsWith(" : " + limit)) << results[0].Error.toStdString();
      const QString finalPath = server->Root + "/" + folder + "/gros.csv";
      // The cut fell in the middle of the file: the name it was sent under holds a part.
      const QFileInfo sent(partFile ? finalPath + ".part" : finalPath);
      EXPECT_TRUE(sent.isFile());
      EXPECT_LT(sent.size(), big.size());
      // With the temporary name on, the final name must not exist. With it off, the cut file
      // itself stands under the final name, which is the difference the option makes.
      EXPECT_EQ(QFileInfo::exists(finalPath), partFile == 0);
    }
  }
}

TEST_F(UploadTest, WithoutLogCommandOnlyTheResultLineIsLogged) {
  REQUIRE_FTP(ftp);
  Add(On(ftp, "E1", UniqueFolder("silence")));
  MarkLog();
  Module->SendFile(File, telv_file_repas, "", true, true, "");
  EXPECT_EQ(NewLogLines(), QStringList{Sent("E1")});
}

// Command lines of this process's children, as any user of the machine can read them.
QStringList ChildCommandLines() {
  QStringList lines;
  const qint64 self = QCoreApplication::applicationPid();
  const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString &entry : entries) {
    bool isPid = false;
    entry.toLongLong(&isPid);
    if (!isPid) continue;
    const QByteArray stat = TTempDir::Read("/proc/" + entry + "/stat");
    // The second field of this file is the program's name in parentheses, and it may hold blanks
    // or a ')' itself. Splitting after the last ')' makes fields[0] the state and fields[1] the
    // parent's process number.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 2 || fields[1].toLongLong() != self) continue;
    QByteArray cmdline = TTempDir::Read("/proc/" + entry + "/cmdline");
    // The arguments are separated by zero bytes, turned into blanks so that a line can be
    // searched. The text is empty for a process that ended in the meantime, and such a line is
    // dropped.
    cmdline.replace('\0', ' ');
    if (!cmdline.isEmpty()) lines << QString::fromLocal8Bit(cmdline);
  }
  return lines;
}

TEST_F(UploadTest, ThePasswordIsNeverOnCurlsCommandLine) {
  REQUIRE_FTP(ftp);
  // A refused login keeps curl running for a few seconds: time to look at it.
  TDest d = On(ftp, "E1", UniqueFolder("ps"));
  d.Pass = "Secret-visible-42";
  Add(d);
  QStringList seen;
  QTimer timer;
  timer.setInterval(20);
  // The timer can fire only because SendFile lets the event loop run while curl is at work. If it
  // blocked instead, nothing would be seen and the assertion below would fail rather than pass
  // unnoticed.
  QObject::connect(&timer, &QTimer::timeout, [&] { seen << ChildCommandLines(); });
  timer.start();
  Module->SendFile(File, telv_file_repas, "", true, true, "");
  timer.stop();
  // Keeps the upload's own command lines. Other children of the test process would prove nothing
  // about the password.
  const QStringList curls = seen.filter("--ftp-create-dirs");
  ASSERT_FALSE(curls.isEmpty()) << "curl was never seen running";
  for (const QString &line : curls) EXPECT_FALSE(line.contains(d.Pass)) << line.toStdString();
}

TEST_F(UploadTest, ACurlThatCannotStartShowsTheMaskedCommand) {
  REQUIRE_FTP(ftp);
  // Marked maker-side so that the one row serves both calls: SendFile is asked for both sides, and
  // SendLog uses maker-side rows.
  TDest maker = On(ftp, "HBZ", UniqueFolder("absent"), 1);
  maker.Pass = "Secret-absent-42";
  Add(maker);
  Module->CurlProgram = Env.Dir.File("pas-de-curl");
  Module->LogCommand = true;
  MarkLog();
  Module->SendFile(File, telv_file_repas, "", true, true, "");
  // In SendFile a program that can't be started is one more failed destination. SendLog raises it
  // instead, with the command in the message, and so the masking is checked on that text too.
  EXPECT_EQ(NewLogLines(), QStringList{NotSent("HBZ")});
  try {
    Module->SendLog("0750001A");
    ADD_FAILURE() << "no error";
  } catch (const ETelvError &e) {
    EXPECT_TRUE(e.Message().startsWith("Impossible de lancer le process " + Module->CurlProgram + " -T ")) << e.what();
    EXPECT_TRUE(e.Message().contains("-u \"" + ftp.User + ":********\"")) << e.what();
    EXPECT_FALSE(e.Message().contains(maker.Pass));
  }
  EXPECT_FALSE(Env.LogText().contains(maker.Pass));
}

// ---------------------------------------------------------------- log copies

TEST_F(UploadTest, TheLogCopyGoesToActiveMakerSideDestinationsInTheirLogFolder) {
  REQUIRE_FTP(ftp);
  const QString base = UniqueFolder("journal");
  Add(On(ftp, "REGION", base + "/region/REPAS", 0));
  // The first "repas" in the path, whatever its case, becomes "LOG", and a later one is kept:
  // "depot/repas/REPAS" turns into "depot/LOG/REPAS".
  Add(On(ftp, "HBZ", base + "/depot/repas/REPAS", 1));
  TDest off = On(ftp, "ETEINT", base + "/eteint/REPAS", 1);
  off.Notactif = 1;
  Add(off);
  LogMessage("ligne du journal é", false, 1);
  // Marked after the test's own line, so the empty list expected at the end means that SendLog
  // writes nothing to the log when it succeeds.
  MarkLog();
  Module->SendLog("0750001A");

  const QString copy = Env.Dir.File("log/DUDADEZIVE_2024.05.13_14H05.copy..log");
  ASSERT_TRUE(QFileInfo::exists(copy));
  const QString remote = base + "/depot/LOG/REPAS/0750001A.DUDADEZIVE_2024.05.13_14H05.copy..log.log";
  // Compared with the local copy and not with the live log, which may go on growing. The byte E9
  // checked next shows that the copy keeps the log's code page.
  EXPECT_TRUE(Landed(ftp, remote, TTempDir::Read(copy)));
  EXPECT_TRUE(TTempDir::Read(ftp.Root + "/" + remote).contains("ligne du journal \xE9"));
  EXPECT_FALSE(QFileInfo::exists(ftp.Root + "/" + base + "/region"));
  EXPECT_FALSE(QFileInfo::exists(ftp.Root + "/" + base + "/eteint"));
  EXPECT_EQ(NewLogLines(), QStringList());
}

// The establishment code is a value of the database: one that could not name an export file
// never names the log copy. The copy still goes, under its own name, in the log folder.
TEST_F(UploadTest, TheLogCopyOfARefusedCodeGoesUnderTheLogsOwnName) {
  REQUIRE_FTP(ftp);
  const QString copyName = "DUDADEZIVE_2024.05.13_14H05.copy..log.log";
  const QString said = "Code d'établissement refusé pour un nom de fichier : journal envoyé sous le nom " + copyName;
  const struct {
    const char *Name;
    // These codes hold a separator, a dot name, a line break or too many characters, and put into
    // a remote name they could move or break it. The fallback name has no code in front, and only
    // a refused code is mentioned in the log.
    QString Code;
    bool Said;  // an empty code is no code: nothing to say
  } cases[] = {
      {"folders up", "../..", true},
      {"dot folder", "..", true},
      {"one dot", ".", true},
      {"a folder level", "0750001A/x", true},
      {"a backslash", "0750001A\\x", true},
      {"a line break", "0750001A\r\nDELE x", true},
      {"too long", QString(201, 'x'), true},
      {"none", "", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QString base = UniqueFolder("code");
    Add(On(ftp, "HBZ", base + "/hbz/REPAS", 1));
    MarkLog();
    Module->SendLog(c.Code);
    // Exactly the copy, in the log folder, and nothing beside or above it.
    EXPECT_EQ(QDir(ftp.Root + "/" + base + "/hbz/LOG").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{copyName});
    // Checked one level above as well, since a code such as "../.." would have put its file
    // outside the log folder.
    EXPECT_EQ(QDir(ftp.Root + "/" + base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"hbz"});
    EXPECT_EQ(QDir(ftp.Root + "/" + base + "/hbz").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"LOG"});
    EXPECT_EQ(NewLogLines(), c.Said ? QStringList{said} : QStringList());
    // Each case adds its own row, so the row is removed here; otherwise the next SendLog would
    // also serve the folder of this case.
    Env.Connection->Execute("delete from TELV_FTP_CONFIG");
  }
}

TEST_F(UploadTest, SendLogStopsAtTheFirstFailure) {
  REQUIRE_FTP(ftp);
  const QString base = UniqueFolder("arret");
  TDest down = On(ftp, "PANNE", base + "/panne/REPAS", 1);
  down.Port = ClosedLoopbackPort();
  // Inserted first into a table that is still empty, so it is served first. The folder of the
  // second row must then not exist, which shows that the loop ended at the failure.
  Add(down);
  Add(On(ftp, "HBZ", base + "/bon/REPAS", 1));
  try {
    Module->SendLog("0750001A");
    ADD_FAILURE() << "no error";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "Fichier non envoyé (7)");
  }
  EXPECT_FALSE(QFileInfo::exists(ftp.Root + "/" + base + "/bon"));
}

TEST_F(UploadTest, SendLogWithoutAProgramLogIsAnError) {
  Add(Row("HBZ", 21, "u", "p", "depot", 1));
  // The row above is active and maker-side, so the error can't be about the configuration. No
  // server is needed for it, as the missing log is noticed before anything is sent.
  ProgramLog = nullptr;
  try {
    Module->SendLog("0750001A");
    ADD_FAILURE() << "no error";
  } catch (const ETelvError &e) {
    EXPECT_EQ(e.Message(), "Aucun journal du programme n'est ouvert : il n'y a rien à envoyer");
  }
}

// ---------------------------------------------------------------- SFTP host keys

// A public key line of a freshly made key pair.
QString OtherPublicKey(const TTempDir &dir) {
  const QString key = dir.File("autre_ed25519");
  QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key});
  return QString::fromLatin1(TTempDir::Read(key + ".pub")).trimmed();
}

TEST_F(UploadTest, AnSftpServerIsServedOnlyWhenItsKeyIsKnown) {
  REQUIRE_SFTP(sftp);
  const QString folder = UniqueFolder("cle");
  // An SFTP path starts at the root of the file system, so the folder is given in full, while
  // Landed looks for it relative to the server's root.
  TDest d = On(sftp, "SFTP", sftp.Root + "/" + folder);
  d.Sftp = 1;
  Add(d);
  TSftpKnownHosts knownHosts(Module->CurlHome);
  ASSERT_FALSE(QFileInfo::exists(knownHosts.FileName()));

  // The steps build on each other and have to run in this order: the wrong key added by the second
  // is still in the file when the third begins. Code 60 is curl's refusal of a server whose
  // identity it can't confirm.
  struct TStep {
    const char *Name;
    std::function<void()> Prepare;
    bool Served;
    const char *ExitLine;
  } steps[] = {
      {"nothing known yet", [] {}, false, "Exit Code =60"},
      {"another key for the server",
       [&] { knownHosts.AddHostKey("127.0.0.1", sftp.Port, OtherPublicKey(Env.Dir)); }, false, "Exit Code =60"},
      {"the server's key added",
       [&] {
         // The file is removed first so that the wrong key of the previous step doesn't stay
         // beside the right one for the same host and port.
         QFile::remove(knownHosts.FileName());
         knownHosts.AddHostKey("127.0.0.1", sftp.Port, QString::fromLatin1(TTempDir::Read(sftp.HostKey)));
       },
       true, "Exit Code =0"},
  };
  Module->LogCommand = true;
  int n = 0;
  for (const TStep &step : steps) {
    SCOPED_TRACE(step.Name);
    step.Prepare();
    const QString remote = QString("essai%1.csv").arg(++n);
    MarkLog();
    Module->SendFile(File, telv_file_repas, "", true, true, remote);
    // The file exists before the upload, empty when nothing is known: curl would
    // otherwise take any key.
    EXPECT_TRUE(QFileInfo(knownHosts.FileName()).isFile());
    const QStringList lines = NewLogLines();
    EXPECT_TRUE(lines.contains(step.ExitLine)) << lines.join("\n").toStdString();
    const QString result = "Fichier envoyé par FTP à : 127.0.0.1 - Etab : SFTP Fichier : " + KFileName;
    EXPECT_EQ(lines.last(), step.Served ? result : "ERREUR : " + QString(result).replace("Fichier envoyé", "Fichier non envoyé"));
    EXPECT_EQ(Landed(sftp, folder + "/" + remote), step.Served);
  }
  EXPECT_FALSE(Env.LogText().contains(sftp.Password));
}

TEST_F(UploadTest, KnownHostsEntriesComeFromTheServerOrAPublicKeyFile) {
  REQUIRE_SFTP(sftp);
  // Keeps the key's type and its base64 text and drops the comment after them, which is the form
  // ScanHostKeys returns.
  const QString serverKey = QString::fromLatin1(TTempDir::Read(sftp.HostKey)).section(' ', 0, 1);
  EXPECT_EQ(TSftpKnownHosts::ScanHostKeys("127.0.0.1", sftp.Port), QStringList{serverKey});
  // A port where nothing listens gives an empty list, not an exception.
  EXPECT_EQ(TSftpKnownHosts::ScanHostKeys("127.0.0.1", ClosedLoopbackPort()), QStringList());

  TSftpKnownHosts knownHosts(Env.Dir.File("curl"));
  knownHosts.AddHostKey("127.0.0.1", sftp.Port, serverKey + " commentaire");
  // The same key with and without its comment is one entry, so the file ends up with two lines and
  // not three. A port other than 22 is written as "[host]:port"; with 22 the host stands alone.
  knownHosts.AddHostKey("127.0.0.1", sftp.Port, serverKey);  // already there
  knownHosts.AddHostKey("depot.example", 22, serverKey);
  EXPECT_EQ(TTempDir::Read(knownHosts.FileName()),
            ("[127.0.0.1]:" + QString::number(sftp.Port) + " " + serverKey + "\ndepot.example " + serverKey + "\n")
                .toLatin1());

  // A key needs a type and valid base64 after it, and a host may hold no blank. A line break in
  // either would add a line of its own to the file and with it an entry for another host.
  const struct {
    QString Host;
    QString Key;
  } refused[] = {
      {"127.0.0.1", "ssh-ed25519"},
      {"127.0.0.1", "ssh-ed25519 pas*du*base64"},
      {"127.0.0.1", "ssh ed25519\n[x]:1 " + serverKey},
      {"hote avec blanc", serverKey},
      {"h\nautre", serverKey},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.Host.toStdString() + " / " + r.Key.toStdString());
    EXPECT_THROW(knownHosts.AddHostKey(r.Host, 2222, r.Key), ETelvError);
  }
}

} // namespace
