// The kinds' order counters live in the one row of PARAMETRES_GENERAUX that the product
// writes too. Another connection interleaves with a run, the order of events forced by
// what the monitoring tables show: a change it commits while the run writes its counter, a
// row it holds for the whole wait, a counter column it adds at the same moment.
#include "export/ExportTestSupport.h"

#include "transfer/DataModuleFTPU.h"

#include <chrono>
#include <future>

namespace {

class OrderCounter : public ::testing::Test {
protected:
  void SetUp() override {
    env.Exec(MealReference);
    env.AddPassages({TPassageRow(1, 0, "2024-12-02").At("11:00:00")});
    Other = OpenTestConnection(env.DatabasePath);
    Monitor = OpenTestConnection(env.DatabasePath);
  }
  // An upload module without any destination: every send raises "Il n'y a pas de
  // configuration FTP", after the run has handed the file over.
  void WithUploadModule() {
    Module = std::make_unique<TDataModuleFTP>();
    env.Engine.ModuleFTP = [this]() -> TDataModuleFTP & { return *Module; };
    env.Engine.Options.NoSendFTP = false;
  }
  // Another connection changes one of the product's settings in the row and keeps it
  // uncommitted until the run's statement containing textPart waits for the row; then it
  // commits (or, with rollback, undoes) its change.
  std::future<bool> HoldTheRowUntilWaitedFor(const QString &textPart, bool rollback = false) {
    Other->StartTransaction();
    Other->Execute("update PARAMETRES_GENERAUX set TRIMESTRECOURANT = 3");
    return std::async(std::launch::async, [this, textPart, rollback] {
      const bool waited = WaitForWaitingStatement(*Monitor, textPart);
      if (rollback) Other->Rollback();
      else Other->Commit();
      return waited;
    });
  }
  QStringList Files() const {
    return QDir(env.Engine.ExportDir + "/PASS_BORNE").entryList(QDir::Files, QDir::Name);
  }
  static QStringList Named(int n) {
    return {"REC_PASSBORNE_0751234A_20240513_" + QString::number(n) + ".csv",
            "REC_PASSBORNE_0759999Z_20240513_" + QString::number(n) + ".csv"};
  }

  TExportEnvironment env;
  std::unique_ptr<TFbConnection> Other, Monitor;
  std::unique_ptr<TDataModuleFTP> Module;
};

// The product commits a change of its settings while the run's counter statement waits for
// the row: the statement is run again, and the counter holds the run's number.
TEST_F(OrderCounter, AChangeTheProductCommitsDuringTheCounterWriteIsWrittenOver) {
  const struct {
    const char *Name;
    bool Upload;  // the counter is written before the first file leaves, else at the end
  } cases[] = {{"sending switched off", false}, {"before the first file leaves", true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Upload) WithUploadModule();
    const qsizetype logBefore = env.LogLines().size();
    env.Exec("alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer;");
    std::future<bool> other = HoldTheRowUntilWaitedFor("set TELV_NUM_ORDRE_PASSBORNE");
    env.Engine.ExportFileType(telv_file_passborne);
    ASSERT_TRUE(other.get()) << "the counter statement never waited for the row\n" << env.LogText().toStdString();

    EXPECT_EQ(env.Counter(telv_file_passborne).toInt(), 1);
    EXPECT_EQ(env.Connection->Execute("select TRIMESTRECOURANT from PARAMETRES_GENERAUX").Rows[0][0].toInt(), 3)
        << "the product's change stays";
    EXPECT_EQ(env.LogLines().mid(logBefore).count("Compteur TELV_NUM_ORDRE_PASSBORNE : la ligne de PARAMETRES_GENERAUX a été "
                                   "modifiée au même moment par une autre connexion, nouvel essai"),
              1);
    EXPECT_TRUE(env.Engine.Outcome.Failures.isEmpty()) << env.Engine.Outcome.Failures.join('\n').toStdString();
    EXPECT_EQ(Files(), Named(1));
    // The next case starts from the same database and log.
    env.Exec("alter table PARAMETRES_GENERAUX drop TELV_NUM_ORDRE_PASSBORNE;");
    env.Exec("update PARAMETRES_GENERAUX set TRIMESTRECOURANT = 2;");
    QDir(env.Engine.ExportDir).removeRecursively();
  }
}

// A number the run handed to the upload is never used again: the counter holds it although
// the run stops at its next establishment.
TEST_F(OrderCounter, ANumberHandedToTheUploadIsKeptWhenTheRunStopsAfterwards) {
  WithUploadModule();
  env.Engine.Options.Unattended = false;
  // A régime without its code, met at the second establishment only, stops the meals by
  // tranche there.
  env.AddPassages({TPassageRow(10, 5, "2024-12-03").WithQf("1").WithRegime("6")});
  env.Exec("insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL) values (5, 'Cinq', 1, 2, 1, 1);");
  env.Engine.ExportFileType(telv_file_repas);
  ASSERT_EQ(env.Engine.Outcome.Failures.size(), 1);
  EXPECT_TRUE(env.LogLines().contains("ERREUR : Fichier non envoyé par FTP : REC_REPASPRIS_0751234A_20240513_1.csv"));
  EXPECT_EQ(env.Counter(telv_file_repas).toInt(), 1);

  env.Exec("delete from PASSAGE where ID = 10;");
  env.Engine.ExportFileType(telv_file_repas);
  EXPECT_TRUE(QFile::exists(env.FilePath(telv_file_repas, "0751234A", 2)));
  EXPECT_EQ(env.Counter(telv_file_repas).toInt(), 2);
}

// The row stays held for the whole wait when the counter is to be written before the first
// file leaves: the run stops there, nothing is handed to the upload, the counter keeps its
// value and the error says the wait ran out.
TEST_F(OrderCounter, ARowHeldForTheWholeWaitStopsTheRunBeforeAnythingLeaves) {
  WithUploadModule();
  env.Connection->SetParam("LockTimeout", "2");
  env.Exec("alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer;");
  Other->StartTransaction();
  Other->Execute("update PARAMETRES_GENERAUX set TRIMESTRECOURANT = 3");
  env.Engine.ExportFileType(telv_file_passborne);
  Other->Rollback();

  const QString error = "ERREUR : numéro d'ordre 1 non enregistré dans TELV_NUM_ORDRE_PASSBORNE : Attente de verrou "
                        "terminée (au plus 2 s) : un enregistrement est resté verrouillé par une autre connexion "
                        "pendant toute l'attente.";
  ASSERT_EQ(env.Engine.Outcome.Failures.size(), 1);
  EXPECT_TRUE(env.Engine.Outcome.Failures[0].startsWith("telv_file_passborne : " + error))
      << env.Engine.Outcome.Failures[0].toStdString();
  EXPECT_FALSE(env.LogText().contains("Fichier non envoyé par FTP")) << env.LogText().toStdString();
  EXPECT_FALSE(env.LogText().contains("Conflit")) << env.LogText().toStdString();
  EXPECT_TRUE(env.Counter(telv_file_passborne).isNull());
  EXPECT_EQ(env.Engine.Outcome.ExitStatus(), 1);
}

// An account that may read the counters' row but not write it: the run stops with the right
// it lacks and the statement that grants it.
TEST_F(OrderCounter, ACounterTheAccountMayNotWriteStopsTheRunWithTheMend) {
  env.Exec("alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer;\n"
           "revoke update on PARAMETRES_GENERAUX from PUBLIC;");
  auto client = OpenTestConnection(env.DatabasePath, "CLIENT", "any");
  env.Engine.SetConnection(client.get());
  SetCurrentConnection(client.get());
  env.Engine.ExportFileType(telv_file_passborne);
  SetCurrentConnection(env.Connection.get());
  env.Engine.SetConnection(env.Connection.get());
  EXPECT_EQ(env.Engine.Outcome.Failures,
            QStringList{"telv_file_passborne : ERREUR : numéro d'ordre 1 non enregistré dans TELV_NUM_ORDRE_PASSBORNE : "
                        "le compte CLIENT n'a pas le droit UPDATE sur la table PARAMETRES_GENERAUX. Un administrateur "
                        "de la base le lui donne avec : grant update on PARAMETRES_GENERAUX to CLIENT"});
  EXPECT_TRUE(env.Counter(telv_file_passborne).isNull());
}

// A site that grants the product's row column by column (its own columns only): the counter
// column the administrator added is granted to nobody. The ordinary account's run says which
// column lacks which right and the grant that mends it; the administrator's next run grants
// it, and the ordinary account's runs number their files again.
TEST_F(OrderCounter, ACounterColumnASiteGrantsColumnByColumnIsGrantedByTheAdministratorsRun) {
  env.Exec("alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer;\n"
           "revoke update on PARAMETRES_GENERAUX from PUBLIC;\n"
           "grant update (ANNEECOURANTE, TRIMESTRECOURANT) on PARAMETRES_GENERAUX to PUBLIC;");
  auto client = OpenTestConnection(env.DatabasePath, "CLIENT", "any");
  auto runAs = [this](TFbConnection &db) {
    env.Engine.Outcome.Failures.clear();
    env.Engine.SetConnection(&db);
    SetCurrentConnection(&db);
    env.Engine.ExportFileType(telv_file_passborne);
    SetCurrentConnection(env.Connection.get());
    env.Engine.SetConnection(env.Connection.get());
  };
  runAs(*client);
  EXPECT_EQ(env.Engine.Outcome.Failures,
            QStringList{"telv_file_passborne : ERREUR : numéro d'ordre 1 non enregistré dans TELV_NUM_ORDRE_PASSBORNE : "
                        "le compte CLIENT n'a pas le droit UPDATE sur la colonne TELV_NUM_ORDRE_PASSBORNE de la table "
                        "PARAMETRES_GENERAUX. Un administrateur de la base le donne à tous les comptes avec : grant "
                        "update (TELV_NUM_ORDRE_PASSBORNE) on PARAMETRES_GENERAUX to PUBLIC"});
  EXPECT_TRUE(env.Counter(telv_file_passborne).isNull());
  // The grant the line gives is one Firebird takes: the administrator's run gives it.
  runAs(*env.Connection);
  EXPECT_TRUE(env.Engine.Outcome.Failures.isEmpty()) << env.Engine.Outcome.Failures.join('\n').toStdString();
  EXPECT_EQ(env.Counter(telv_file_passborne).toInt(), 1);
  runAs(*client);
  EXPECT_TRUE(env.Engine.Outcome.Failures.isEmpty()) << env.Engine.Outcome.Failures.join('\n').toStdString();
  EXPECT_EQ(env.Counter(telv_file_passborne).toInt(), 2);
  QStringList both = Named(1) + Named(2);
  both.sort();
  EXPECT_EQ(Files(), both);
}

// Two first runs at once: another workstation adds the kind's counter column while this run
// adds it too. This run finds the column made and numbers its files as the first run.
TEST_F(OrderCounter, ACounterColumnAddedByAnotherWorkstationAtTheSameMomentIsUsed) {
  Other->StartTransaction();
  Other->Execute("alter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer");
  const qint64 run = AttachmentId(*env.Connection);
  std::future<bool> other = std::async(std::launch::async, [this, run] {
    const bool waited = WaitForWaitingSchemaChange(*Monitor, run);
    Other->Commit();
    return waited;
  });
  env.Engine.ExportFileType(telv_file_passborne);
  ASSERT_TRUE(other.get()) << "this run never added the column at the same moment\n" << env.LogText().toStdString();
  EXPECT_TRUE(env.Engine.Outcome.Failures.isEmpty()) << env.Engine.Outcome.Failures.join('\n').toStdString();
  EXPECT_EQ(Files(), Named(1));
  EXPECT_EQ(env.Counter(telv_file_passborne).toInt(), 1);
  EXPECT_FALSE(env.LogText().contains("violation of PRIMARY or UNIQUE KEY")) << env.LogText().toStdString();
}

} // namespace
