// The transfer history on real databases: creation on first start, the rows the runs
// record, rows the database refuses, and a database where the table cannot be made.
#include "transfer/TransfertHistory.h"

#include "db/FbValues.h"
#include "db/HBZClientDataSet.h"
#include "transfer/TransferTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The main window's two datasets, bound to the program's connection.
class HistoryTest : public ::testing::Test {
protected:
  // The kind is passed on to Env, whose constructor registers the connection. CurrentConnection()
  // is therefore already set when the datasets take it.
  explicit HistoryTest(TDatabaseKind kind = TDatabaseKind::Catering) : Env(kind) {
    History.SetConnection(CurrentConnection());
    Cds.SetConnection(CurrentConnection());
  }
  // Reads the dataset in its own order, not the table, and leaves its cursor at the end.
  QStringList Column(const QString &field) {
    QStringList values;
    for (History.First(); !History.Eof(); History.Next()) values << History.FieldByName(field).AsString();
    return values;
  }
  // Goes to the table by plain SQL, past the datasets, so it shows what was really stored. Tests
  // read the columns by position: 3 is the file name, 5 the error.
  TFbResult Stored() {
    return Env.Connection->Execute("select id, repas, n_repas, filename, etabid, erreur from TELV_TRANSFERT_FTP order by id");
  }
  bool Exists(const QString &catalogQuery) { return !Env.Connection->Execute(catalogQuery).Rows.isEmpty(); }

  TProgramEnvironment Env;
  THBZClientDataSet History;
  THBZClientDataSet Cds;
  // Declared after both datasets, so they exist before it and outlive it.
  TTransfertHistory Engine{History, Cds};
};

TEST_F(HistoryTest, FirstStartCreatesTheTableAndRecordsFromIdOne) {
  // Guards the test: had the table been there already, the creation would not be exercised.
  ASSERT_FALSE(Exists("select 1 from rdb$relations where rdb$relation_name = 'TELV_TRANSFERT_FTP'"));
  ASSERT_TRUE(Engine.OpenTransfertHistory());
  // The generator that numbers the rows bears the same name as the table but is a separate
  // database object.
  EXPECT_TRUE(Exists("select 1 from rdb$generators where rdb$generator_name = 'TELV_TRANSFERT_FTP'"));
  EXPECT_TRUE(History.Active());
  EXPECT_EQ(History.RecordCount(), 0);
  EXPECT_EQ(History.FieldNames(),
            QStringList({"ID", "DATE_HEURE", "REPAS", "N_REPAS", "FILENAME", "ETABID", "ERREUR"}));

  // The column holds the local wall-clock time of the record, without a zone.
  const QDateTime before = WallClock(QDateTime::currentDateTime().addSecs(-1));
  // The flag becomes REPAS 0 or 1 and the last argument ETABID. An empty error text is stored as
  // null, not as an empty string.
  Engine.AddTransfertRecord(false, "", "ELEVES_0750001A_20240513_1.csv", 11);
  Engine.AddTransfertRecord(true, "ERREUR : Fichier non envoyé par FTP : Fichier non envoyé (7)",
                            "REC_REPASPRIS_0750002B_20240513_4.csv", 12);

  TFbResult rows = Stored();
  ASSERT_EQ(rows.Rows.size(), 2);
  const struct {
    int Id, Repas;
    QString File;
    int Etab;
    QVariant Erreur;
  } expected[] = {
      {1, 0, "ELEVES_0750001A_20240513_1.csv", 11, QVariant()},
      {2, 1, "REC_REPASPRIS_0750002B_20240513_4.csv", 12,
       QString("ERREUR : Fichier non envoyé par FTP : Fichier non envoyé (7)")},
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TFbRow &row = rows.Rows[i];
    EXPECT_EQ(row[0].toInt(), expected[i].Id);
    EXPECT_EQ(row[1].toInt(), expected[i].Repas);
    // AddTransfertRecord is given no value for N_REPAS, so the column stays null.
    EXPECT_TRUE(row[2].isNull());
    EXPECT_EQ(row[3].toString(), expected[i].File);
    EXPECT_EQ(row[4].toInt(), expected[i].Etab);
    EXPECT_EQ(row[5].isNull(), expected[i].Erreur.isNull());
    if (!expected[i].Erreur.isNull()) {
      EXPECT_EQ(row[5].toString(), expected[i].Erreur.toString());
    }
  }
  const QDateTime stored =
      Env.Connection->Execute("select date_heure from TELV_TRANSFERT_FTP where id = 1").Rows[0][0].toDateTime();
  // The lower bound lies one second back, so a time stored without its fraction would still pass:
  // 14:05:10.7 cut to 14:05:10 is later than 14:05:09.7.
  EXPECT_GE(stored, before);
  EXPECT_LE(stored, WallClock(QDateTime::currentDateTime()));

  // The grid's dataset shows them at once, newest first, without reading the table again.
  EXPECT_EQ(Column("ID"), QStringList({"2", "1"}));
  // No change may stay pending in the dataset once the rows are in the table.
  EXPECT_EQ(History.ChangeCount(), 0);
  EXPECT_EQ(Env.LogLines(), QStringList());
}

TEST_F(HistoryTest, AnExistingHistoryIsReadNewestFirstAndKeptOnTheNextStart) {
  ASSERT_TRUE(Engine.OpenTransfertHistory());
  Env.Connection->Execute("insert into TELV_TRANSFERT_FTP (id, date_heure, repas, filename) values "
                          "(1, '2024-05-10 08:00:00', 0, 'ancien.csv')");
  Env.Connection->Execute("insert into TELV_TRANSFERT_FTP (id, date_heure, repas, filename) values "
                          "(2, '2024-05-12 08:00:00', 1, 'recent.csv')");
  // The rows above were inserted with their own ids, which does not move the generator. Set to 2,
  // it gives 3 to the next record; left at its start it would give 1, which is taken.
  Env.Connection->Execute("set generator TELV_TRANSFERT_FTP to 2");

  // A second pair of datasets on the same database plays the program's next start.
  THBZClientDataSet history, cds;
  history.SetConnection(CurrentConnection());
  cds.SetConnection(CurrentConnection());
  TTransfertHistory next(history, cds);
  ASSERT_TRUE(next.OpenTransfertHistory());
  QStringList files;
  for (history.First(); !history.Eof(); history.Next()) files << history.FieldByName("filename").AsString();
  EXPECT_EQ(files, QStringList({"recent.csv", "ancien.csv"}));
  next.AddTransfertRecord(false, "", "nouveau.csv", 1);
  history.First();
  EXPECT_EQ(history.FieldByName("ID").AsInteger(), 3);
  // Found by the upper-case name here and the lower-case one above: field names are matched
  // without regard to case.
  EXPECT_EQ(history.FieldByName("FILENAME").AsString(), "nouveau.csv");
}

TEST_F(HistoryTest, ARowThatCannotBeWrittenIsLoggedAndTheNextOneIsWritten) {
  ASSERT_TRUE(Engine.OpenTransfertHistory());
  // Takes id 1, the key that the last case below runs into.
  Engine.AddTransfertRecord(false, "", "premier.csv", 1);
  const QString prefix = "Impossible d'enregistrer le record de TELV_TRANSFERT_FTP : ";
  // Prepare runs just before the record is added. The two long texts exceed their columns by a
  // single character, 1001 for 1000 and 201 for 200. Setting the generator back to 0 makes it give
  // id 1 a second time.
  const struct {
    const char *Name;
    std::function<void()> Prepare;
    QString Erreur;
    QString File;
    QString Message;  // empty: the engine's own message, only checked to be there
  } failures[] = {
      {"error text longer than its column", [] {}, QString(1001, 'e'), "long.csv",
       "Le texte de ERREUR dépasse 1000 caractères (1001)"},
      {"file name longer than its column", [] {}, "", QString(201, 'f'), "Le texte de FILENAME dépasse 200 caractères (201)"},
      {"key already used",
       [this] { Env.Connection->Execute("set generator TELV_TRANSFERT_FTP to 0"); }, "", "doublon.csv", ""},
  };
  for (const auto &f : failures) {
    SCOPED_TRACE(f.Name);
    f.Prepare();
    const qsizetype rowsBefore = Stored().Rows.size();
    const qsizetype logBefore = Env.LogLines().size();
    EXPECT_NO_THROW(Engine.AddTransfertRecord(true, f.Erreur, f.File, 2));
    // Keeps the lines this case added, since the log goes on growing from one case to the next.
    const QStringList logged = Env.LogLines().mid(logBefore);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged[0].startsWith(prefix)) << logged[0].toStdString();
    if (!f.Message.isEmpty()) {
      EXPECT_EQ(logged[0], prefix + f.Message);
    } else {
      EXPECT_GT(logged[0].size(), prefix.size());
    }
    EXPECT_EQ(Stored().Rows.size(), rowsBefore);
    // The refused row is gone from the dataset and its change log.
    EXPECT_EQ(History.ChangeCount(), 0);
    // The dataset and the table must agree after a refusal, or the grid would show a row that was
    // not stored.
    EXPECT_EQ(History.RecordCount(), rowsBefore);
  }
  // The run goes on: the next record is written (the generator has moved past the clash).
  Env.Connection->Execute("set generator TELV_TRANSFERT_FTP to 10");
  // With the generator at 10 this record gets id 11. That makes it last in Stored(), which sorts
  // by rising id, and first in the dataset, which shows the newest first.
  Engine.AddTransfertRecord(false, "", "suivant.csv", 3);
  EXPECT_EQ(Stored().Rows.last()[3].toString(), "suivant.csv");
  EXPECT_EQ(Column("FILENAME").first(), "suivant.csv");
}

// The administrator made the history; a hand-made revoke leaves the product's ordinary
// account reading it but not adding to it. Each refused row is logged, the right and its
// mend once, and each call says why its row is not there.
TEST_F(HistoryTest, AnAccountThatMayNotAddRowsIsToldOnceWithTheMend) {
  // Creates the table through Env's connection, so that there is a right to take away before the
  // other account connects.
  ASSERT_TRUE(Engine.OpenTransfertHistory());
  Env.Connection->Execute("revoke insert on TELV_TRANSFERT_FTP from PUBLIC");
  // Declared before the datasets that use it, so the connection is closed after they are gone.
  auto client = OpenTestConnection(Env.DatabasePath, "CLIENT", "any");
  THBZClientDataSet history, cds;
  history.SetConnection(client.get());
  cds.SetConnection(client.get());
  TTransfertHistory clientHistory(history, cds);
  ASSERT_TRUE(clientHistory.OpenTransfertHistory());
  // Reading is still allowed, so opening succeeds and nothing is reported yet. The lost right
  // shows at the first insert.
  EXPECT_EQ(clientHistory.Unavailable(), QString());

  const QString mend = "ERREUR : le compte CLIENT n'a pas le droit INSERT sur la table TELV_TRANSFERT_FTP. Un "
                       "administrateur de la base le donne à tous les comptes avec : grant select, insert on "
                       "TELV_TRANSFERT_FTP to PUBLIC";
  EXPECT_EQ(clientHistory.AddTransfertRecord(false, "", "a.csv", 1), mend);
  // This record carries an error of its own, yet the call returns the reason why the row was not
  // stored.
  EXPECT_EQ(clientHistory.AddTransfertRecord(true, "ERREUR", "b.csv", 2), mend);
  const QStringList log = Env.LogLines();
  EXPECT_EQ(log.count(mend), 1) << Env.LogText().toStdString();
  // The database's own refusal is logged for each of the two records, whereas the advice on the
  // missing right is logged once.
  qsizetype refused = 0;
  for (const QString &line : log)
    if (line.startsWith("Impossible d'enregistrer le record de TELV_TRANSFERT_FTP : ") &&
        line.contains("no permission for INSERT access to TABLE TELV_TRANSFERT_FTP"))
      ++refused;
  EXPECT_EQ(refused, 2) << Env.LogText().toStdString();
  EXPECT_TRUE(Stored().Rows.isEmpty());
}

// The same fixture on a database without the t_bool domain, where the statements that create the
// history are refused.
class HistoryWithoutDomainTest : public HistoryTest {
protected:
  HistoryWithoutDomainTest() : HistoryTest(TDatabaseKind::WithoutDomain) {}
};

TEST_F(HistoryWithoutDomainTest, ARefusedCreationLeavesTheHistoryClosedAndSilent) {
  EXPECT_FALSE(Engine.OpenTransfertHistory());
  EXPECT_FALSE(History.Active());
  EXPECT_FALSE(Exists("select 1 from rdb$relations where rdb$relation_name = 'TELV_TRANSFERT_FTP'"));
  // Table and generator are checked separately, because a creation stopped halfway could leave one
  // of them behind.
  EXPECT_FALSE(Exists("select 1 from rdb$generators where rdb$generator_name = 'TELV_TRANSFERT_FTP'"));
  // Recording into a history that did not open does nothing: it neither throws nor tries to open
  // it again, and the log stays empty.
  EXPECT_NO_THROW(Engine.AddTransfertRecord(true, "ERREUR", "f.csv", 1));
  EXPECT_FALSE(History.Active());
  EXPECT_EQ(Env.LogLines(), QStringList());
}

} // namespace
