// The start-up sequence of the main window, run in-process on a real embedded database.
#include "app/FormTELVExportU.h"
#include "db/FbConnection.h"
#include "log/Log.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "db/HBZClientDataSet.h"
#include "system/Registry.h"
#include "settings/ScopedEnv.h"
#include "system/SystemHelpers.h"
#include "transfer/DataModuleFTPU.h"
#include "ui/TransfertHistoryGrid.h"

#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <gtest/gtest.h>

namespace {

// Each test gets its own folder, registry and database. The form's constructor takes only the
// command-line words, so the database reaches it through the current connection that SetUp
// publishes. Members are destroyed in reverse order: the connection goes first and the folder
// handed to FreshDatabase goes last.
class FormCreateTest : public ::testing::Test {
protected:
  void SetUp() override {
    FDatabase = FreshDatabase(FDir.Path());
    FConnection = OpenTestConnection(FDatabase);
    SetCurrentConnection(FConnection.get());
  }
  // The current connection is a plain pointer to an object the fixture owns, so it is cleared
  // before the members are destroyed and cannot dangle into the next test.
  void TearDown() override { SetCurrentConnection(nullptr); }

  void Exec(const QString &sql) { FConnection->Execute(sql); }

  TTempDir FDir;
  TIsolatedRegistry FRegistry;
  QString FDatabase;
  std::unique_ptr<TFbConnection> FConnection;
};

TEST_F(FormCreateTest, ReadsYearFirstEstablishmentAndDefaultUserNames) {
  // An update and not an insert: it relies on the fresh database already holding a row, without
  // which it would change nothing and the year below would not be 2025.
  Exec("update PARAMETRES_GENERAUX set ANNEECOURANTE = 2025");
  // Only codes above '0' count: null, empty and "0" are passed over.
  Exec("insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (5, null, 'Cuisine')");
  Exec("insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (6, '', 'Annexe')");
  Exec("insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (7, '0', 'Ancien')");
  // The only row with a usable code, and placed last, so simply taking the first row would give an
  // empty code and fail the check.
  Exec("insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (8, '0751234A', 'Collège')");

  TFormTELVExport form({});
  EXPECT_EQ(form.AnneeCourante, 2025);
  EXPECT_EQ(form.CurrentUAI, "0751234A");
  // The code comes from the row with ID 8, yet the id stays 0: start-up finds a code without
  // making that establishment the current one.
  EXPECT_EQ(form.CurrentEtabId, 0);
  // Nothing has been written to this test's registry, so these two names are the fallback values.
  EXPECT_EQ(form.UserNom, "HBZ");
  EXPECT_EQ(form.UserPrenom, "Systèmes");
  EXPECT_FALSE(form.Unattended);
  // A start that fails part-way is reported by this text in the log and not by an exception, so
  // its absence is what shows that every step ran.
  EXPECT_FALSE(form.MemoLog->toPlainText().contains("Export avorté"));
  EXPECT_TRUE(form.MemoLog->toPlainText().startsWith("Version application : "));
  EXPECT_EQ(form.LabelVersion->text(), "version : " TELV_VERSION_TEXT);
  EXPECT_EQ(form.PageControl1->currentIndex(), 0);
}

TEST_F(FormCreateTest, UserNamesComeFromTheProductsUserKey) {
  TRegistry reg(TRootKey::CurrentUser);
  // The second argument lets the key be created, since the isolated registry starts without it.
  // The values must be in place before the form is built, because the names are read during
  // construction.
  ASSERT_TRUE(reg.OpenKey("software\\CalvoroCSv2.exe", true));
  reg.WriteString("TELV_NOM_USER", "Lefèvre");
  reg.WriteString("TELV_PRENOM_USER", "Élodie");
  reg.CloseKey();

  TFormTELVExport form({});
  EXPECT_EQ(form.UserNom, "Lefèvre");
  EXPECT_EQ(form.UserPrenom, "Élodie");
}

// When the only code is null the search ends without a match, which gives an empty string and not
// an error.
TEST_F(FormCreateTest, NoEstablishmentWithACodeLeavesTheCodeEmpty) {
  Exec("insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (5, null, 'Cuisine')");
  TFormTELVExport form({});
  EXPECT_EQ(form.CurrentUAI, "");
}

TEST_F(FormCreateTest, OpensTheHistoryAndTheUploadModuleAtStart) {
  {
    // The inner block destroys this form before a second one is built below, so the two starts
    // follow each other as two runs of the program would.
    TFormTELVExport form({});
    // A first start creates the history table and shows it, empty, on its tab.
    ASSERT_TRUE(form.CDS_TELV_TRANSFERT_FTP->Active());
    EXPECT_EQ(form.CDS_TELV_TRANSFERT_FTP->RecordCount(), 0);
    // Fatal on failure, because the next line dereferences the model.
    ASSERT_NE(form.DBGrid_CDS_TELV_TRANSFERT_FTP->model(), nullptr);
    EXPECT_EQ(form.DBGrid_CDS_TELV_TRANSFERT_FTP->model()->rowCount(), 0);
    // The upload module added the columns older tables lack.
    ASSERT_TRUE(form.HasModuleFTP());
    EXPECT_NE(form.ModuleFTP().FTPCds().FindField("HBZ"), nullptr);

    // The history record takes its establishment and file name from these form fields, so the test
    // sets them by hand in place of an export run. The values 4 and the file name come back in the
    // row read below.
    form.CurrentEtabId = 4;
    form.ExportFileName = "DOS_ELEVE_0751234A_20250102_3.csv";
    form.AddTransfertRecord(false, "ERREUR : Fichier non envoyé par FTP : Il n'y a pas de configuration FTP");
    // The grid follows the data set at once: it goes from 0 rows to 1 without being reopened.
    EXPECT_EQ(form.DBGrid_CDS_TELV_TRANSFERT_FTP->model()->rowCount(), 1);
  }
  // Reads the table through the connection and not through the form's data set, so it checks what
  // was really stored. The id is 1 because the table was new, and repas is 0 because false was
  // passed above.
  TFbResult r = FConnection->Execute("select id, repas, filename, etabid, erreur from TELV_TRANSFERT_FTP");
  ASSERT_EQ(r.Rows.size(), 1);
  EXPECT_EQ(r.Rows[0][0].toInt(), 1);
  EXPECT_EQ(r.Rows[0][1].toInt(), 0);
  EXPECT_EQ(r.Rows[0][2].toString(), "DOS_ELEVE_0751234A_20250102_3.csv");
  EXPECT_EQ(r.Rows[0][3].toInt(), 4);
  EXPECT_EQ(r.Rows[0][4].toString(), "ERREUR : Fichier non envoyé par FTP : Il n'y a pas de configuration FTP");

  // The next start finds the table and lists the row.
  TFormTELVExport again({});
  EXPECT_EQ(again.CDS_TELV_TRANSFERT_FTP->RecordCount(), 1);
}

TEST_F(FormCreateTest, ExportFolderSetByTheDeploymentHoldsTheLogAndIsTheOneTheLogButtonOpens) {
  // Without the key: the program's folder rules, and the button opens the folder where
  // the log is (the program's folder "log" only when the exports go to the program's folder).
  {
    TFormTELVExport form({});
    EXPECT_TRUE(form.ExportDir.startsWith(AppDir())) << form.ExportDir.toStdString();
    EXPECT_EQ(form.LogFolderShown.toStdString(), QFileInfo(form.LogFileName).absolutePath().toStdString());
    EXPECT_TRUE(QFileInfo(form.LogFileName).isFile()) << form.LogFileName.toStdString();
    // The line announcing a folder fixed by the deployment begins with this word, so its absence
    // shows that no such folder was taken.
    EXPECT_FALSE(form.MemoLog->toPlainText().contains("Dossier")) << form.MemoLog->toPlainText().toStdString();
  }
  // HOME points below the test's own folder, so "~/Exports TELV" expands to home + "/Exports TELV"
  // and nothing is written in the real home. The blank in the name is part of the case.
  const QString home = FDir.File("home/cuisine");
  TScopedEnv homeEnv("HOME", home.toLocal8Bit());
  // Both variables must be set before the form is built, as the folder is settled in its
  // constructor, and they last until the end of the test. The value is the path of the file
  // written here.
  TScopedEnv deployment("TELV_DEPLOYMENT_FILE",
                        FDir.Write("site.conf", "[Deploiement]\r\nExportFolder=~/Exports TELV\r\n").toLocal8Bit());
  TFormTELVExport form({});
  EXPECT_EQ(form.ExportDir, home + "/Exports TELV");
  EXPECT_EQ(QFileInfo(form.LogFileName).absolutePath(), home + "/Exports TELV/log");
  EXPECT_TRUE(QFileInfo(form.LogFileName).isFile()) << form.LogFileName.toStdString();
  EXPECT_EQ(form.LogFolderShown, home + "/Exports TELV/log");
  // Element 1 is the second log line, just after the version line. value() gives an empty string
  // when the log is shorter, so the check fails cleanly instead of reading out of range.
  EXPECT_EQ(form.MemoLog->toPlainText().split('\n').value(1),
            "Dossier d'exportation fixé par le fichier de déploiement (ExportFolder) : fichiers et journal dans " + home +
                "/Exports TELV");
  EXPECT_FALSE(form.MemoLog->toPlainText().contains("Export avorté"));
}

// One set of command-line words with the four flags the form must derive from it.
struct TWordsCase {
  QStringList Words;
  bool Repas, Eleves, Debug, Unattended;
};

// Inherits the fixture, so every set of words runs against a fresh database and registry.
class CommandLineWords : public FormCreateTest, public ::testing::WithParamInterface<TWordsCase> {};

TEST_P(CommandLineWords, AreExactAndCaseSensitive) {
  const TWordsCase &c = GetParam();
  TFormTELVExport form(c.Words);
  EXPECT_EQ(form.CmdRepas, c.Repas);
  EXPECT_EQ(form.CmdEleves, c.Eleves);
  EXPECT_EQ(form.CmdDebug, c.Debug);
  EXPECT_EQ(form.Unattended, c.Unattended);
}

// Unattended follows the words "repas" and "eleves" only: "debug" alone leaves it false, while
// "repas" with "debug" gives true. The last case has a leading dash, a trailing digit and
// capitals, none of which may match.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineWords,
    ::testing::Values(TWordsCase{{}, false, false, false, false},
                      TWordsCase{{"repas"}, true, false, false, true},
                      TWordsCase{{"eleves"}, false, true, false, true},
                      TWordsCase{{"eleves", "repas"}, true, true, false, true},
                      TWordsCase{{"Repas"}, false, false, false, false},
                      TWordsCase{{"debug"}, false, false, true, false},
                      TWordsCase{{"repas", "debug"}, true, false, true, true},
                      TWordsCase{{"-repas", "repas2", "ELEVES"}, false, false, false, false}),
    [](const ::testing::TestParamInfo<TWordsCase> &info) {
      // Test names may hold only letters, digits and underscores, and must be unique. The index
      // settles uniqueness and every other character becomes "x": the empty list gives "0_none"
      // and the last case gives "7_xrepas_repas2_ELEVES".
      QString name = info.param.Words.isEmpty() ? QString("none") : info.param.Words.join("_");
      name.replace(QRegularExpression("[^A-Za-z0-9_]"), "x");
      return QString("%1_%2").arg(info.index).arg(name).toStdString();
    });

// Does not use the fixture, whose SetUp would open a working connection. The folder and the
// registry are therefore made by hand.
TEST(FormCreateFailure, UnreachableDatabaseLogsExportAvorteAfterReadingTheCommandLine) {
  TTempDir dir;
  TIsolatedRegistry registry;
  PrepareEmbeddedFirebird();
  // Only the parameters are set here; the connection is left unopened, so the failure happens
  // inside the form's own start-up.
  TFbConnection missing;
  missing.SetParam("Database", dir.File("absent.fdb"));
  missing.SetParam("User_Name", "SYSDBA");
  missing.SetParam("Password", "x");
  SetCurrentConnection(&missing);

  TFormTELVExport form({"repas"});
  // Cleared straight after construction, so that a fatal check further down cannot leave the test
  // with a pointer to this local connection still published.
  SetCurrentConnection(nullptr);

  QString log = form.MemoLog->toPlainText();
  // The words are read before the database is needed, so both flags hold despite the failure,
  // while the year keeps its initial 0.
  EXPECT_TRUE(form.CmdRepas);
  EXPECT_TRUE(form.Unattended);
  EXPECT_EQ(form.AnneeCourante, 0);
  ASSERT_TRUE(log.contains("Export avorté : ")) << log.toStdString();
  // The engine's own text follows, naming the file it could not open.
  EXPECT_TRUE(log.contains("absent.fdb")) << log.toStdString();
  // The steps after the failure are skipped: the user names stay unread.
  EXPECT_EQ(form.UserNom, "");
}

} // namespace

namespace {

// A kill while a file was being written leaves its temporary (the file's name and six
// characters): the next start removes those of the program's own export files, and only
// those old enough not to be another start's file in the making.
TEST_F(FormCreateTest, TheNextStartRemovesTheTemporariesAKilledRunLeft) {
  const QString exports = FDir.File("exports");
  TScopedEnv deployment("TELV_DEPLOYMENT_FILE",
                        FDir.Write("site.conf", ("[Deploiement]\r\nExportFolder=" + exports + "\r\n").toLocal8Bit())
                            .toLocal8Bit());
  // One hour back puts a file beyond the age at which it counts as left over. Files not marked Old
  // keep the present time from their creation.
  const QDateTime hourAgo = QDateTime::currentDateTime().addSecs(-3600);
  // A file goes only if it lies in an export folder, bears one of the program's export names
  // followed by a dot and six characters, and is old enough. Each row to be kept fails at least
  // one of these conditions.
  const struct {
    const char *File;
    bool Old;
    bool Removed;
  } files[] = {
      {"REPAS/REC_REPASPRIS_0751234A_20250102_1.csv.asqMIv", true, true},
      {"ELEVES/DOS_ELEVE_0751234A_20250102_3.csv.Xy12Zt", true, true},
      {"PASS_BORNE/REC_PASSBORNE_0751234A_20250102_1.csv.a1b2c3", false, false},  // being written now
      {"PASS_BORNE/REC_PASSBORNE_0751234A_20250102_1.csv", true, false},           // a file made whole
      {"PASS_BORNE/notes.txt.abcdef", true, false},                                // not the program's
      {"REPAS/REC_REPASPRIS_0751234A_20250102_1.csv.old", true, false},            // not six characters
      {"log/derniere-execution.json.Qw3rTy", true, false},                         // not an export folder
  };
  for (const auto &f : files) {
    QFile file(FDir.Write("exports/" + QString(f.File), "REC;"));
    if (f.Old) {
      // The time can be set only on an open file, and ReadWrite keeps the content. The QFile
      // closes at the end of each turn, so none is still open when the form starts.
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.setFileTime(hourAgo, QFileDevice::FileModificationTime));
    }
  }
  // The clean-up belongs to the constructor, so every file has to be in place before this line.
  TFormTELVExport form({});
  for (const auto &f : files) {
    SCOPED_TRACE(f.File);
    EXPECT_EQ(QFileInfo::exists(exports + "/" + f.File), !f.Removed);
    // The closing newline makes the match cover the whole path: without it, a line about
    // "_1.csv.a1b2c3" would also count for "_1.csv". One is added to the log so that its last line
    // can match too.
    EXPECT_EQ((form.MemoLog->toPlainText() + "\n").contains("Fichier temporaire d'une exécution interrompue supprimé : " +
                                                   exports + "/" + f.File + "\n"),
              f.Removed)
        << form.MemoLog->toPlainText().toStdString();
  }
}

} // namespace
