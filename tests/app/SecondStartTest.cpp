// A second start of the program while it runs: from the desktop it says so, brings the
// running window forward and ends, instead of failing on the database the first one holds
// open; the night's run beside an open window says why it cannot start on a local database
// file and goes on when the database is on a server; a program that was killed leaves no
// lock that keeps the next start out.
#include "app/ProgramFolder.h"
#include "app/ServerDatabase.h"
#include "export/ExportTestSupport.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace {

class SecondStart : public ::testing::Test {
protected:
  std::unique_ptr<QProcess> Start(const TProgramFolder &folder, const QStringList &words) {
    return StartProgram(folder, words, Registry.Path());
  }
  static QString Logs(const TProgramFolder &folder) { return ProgramLogs(folder); }
  static bool WaitForLog(const TProgramFolder &folder, const QString &line, int count = 1) {
    return QTest::qWaitFor([&] { return Logs(folder).count(line) >= count; }, 30000);
  }
  static void Stop(QProcess &p) {
    p.terminate();
    EXPECT_TRUE(p.waitForFinished(15000));
  }

  TTempDir Data;
  TTempDir Registry;
};

TEST_F(SecondStart, SaysTheProgramIsRunningBringsItForwardAndLeavesTheDatabaseAlone) {
  TProgramFolder folder("programme", FreshDatabase(Data.Path()));
  std::unique_ptr<QProcess> first = Start(folder, {});
  ASSERT_TRUE(WaitForLog(folder, "Version application")) << Logs(folder).toStdString();
  const QString running = "TELVExport est déjà lancé (processus " + QString::number(first->processId()) + ")";
  const QString shown = running + " : sa fenêtre a été mise au premier plan.";
  const QString held = running + " et sa fenêtre tient la base de données locale : fermez-la pour que "
                                 "l'exécution automatique puisse se faire.";

  // From the desktop: the message box is open, the line went to standard error before it.
  {
    std::unique_ptr<QProcess> second = Start(folder, {});
    QString said;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          said += QString::fromLocal8Bit(second->readAll());
          return said.contains(shown);
        },
        30000))
        << said.toStdString();
    EXPECT_EQ(second->state(), QProcess::Running) << "no message for the person who started it";
    second->kill();
    second->waitForFinished(10000);
    EXPECT_FALSE(said.contains("Database")) << said.toStdString();
    EXPECT_TRUE(WaitForLog(folder, "Le programme a été lancé une deuxième fois : cette fenêtre est mise au premier plan"))
        << Logs(folder).toStdString();
  }
  // From the scheduler, on the local database file the window holds: it cannot start, and
  // says so where the night is read; the window is left where it is.
  {
    std::unique_ptr<QProcess> second = Start(folder, {"eleves", "repas"});
    ASSERT_TRUE(second->waitForFinished(30000));
    const QString said = QString::fromLocal8Bit(second->readAll());
    EXPECT_EQ(second->exitCode(), 2);
    EXPECT_TRUE(said.contains("Export avorté : " + held + "\n")) << said.toStdString();
    const QJsonObject report =
        QJsonDocument::fromJson(TTempDir::Read(folder.Dir() + "/TELV/log/derniere-execution.json")).object();
    EXPECT_EQ(report["erreur_demarrage"].toString(), held);
    EXPECT_EQ(report["statut"].toInt(-1), 2);
    EXPECT_FALSE(said.contains("Database")) << said.toStdString();
    EXPECT_FALSE(Logs(folder).contains("Database")) << Logs(folder).toStdString();
    EXPECT_EQ(Logs(folder).count("Le programme a été lancé une deuxième fois"), 1);
  }
  // Neither second start opened the database or ran anything.
  EXPECT_FALSE(Logs(folder).contains("CREATION / EXPORTATION"));
  EXPECT_EQ(first->state(), QProcess::Running);

  // Killed, the first leaves its lock file behind; the next start takes it over.
  ::kill(pid_t(first->processId()), SIGKILL);
  ASSERT_TRUE(first->waitForFinished(10000));
  std::unique_ptr<QProcess> next = Start(folder, {});
  const int started = Logs(folder).count("Version application");
  EXPECT_TRUE(WaitForLog(folder, "Version application", started + 1))
      << QString::fromLocal8Bit(next->readAll()).toStdString();
  EXPECT_EQ(next->state(), QProcess::Running);
  Stop(*next);
}

TEST_F(SecondStart, TheNightsRunBesideAnOpenWindowOnAServerDatabaseMakesItsFiles) {
  const TFbServer &server = RequireFbServer();
  TServerDatabase base(server, "w");
  ExecScript(*base.Db, MealReference);
  TProgramFolder folder("programme", base.Database);
  UseServer(folder, server, base.Database);
  std::unique_ptr<QProcess> window = Start(folder, {});
  ASSERT_TRUE(WaitForLog(folder, "Version application")) << Logs(folder).toStdString();

  std::unique_ptr<QProcess> night = Start(folder, {"repas"});
  ASSERT_TRUE(night->waitForFinished(60000));
  const QString said = QString::fromLocal8Bit(night->readAll());
  EXPECT_FALSE(said.contains("déjà lancé")) << said.toStdString();
  EXPECT_TRUE(Logs(folder).contains("CREATION / EXPORTATION du fichiers repas type telv_file_repas ")) << Logs(folder).toStdString();
  EXPECT_TRUE(QDir(folder.Dir() + "/TELV/REPAS").entryList({"REC_REPASPRIS_*.csv"}, QDir::Files).size() > 0)
      << Logs(folder).toStdString();
  const QJsonObject report =
      QJsonDocument::fromJson(TTempDir::Read(folder.Dir() + "/TELV/log/derniere-execution.json")).object();
  EXPECT_TRUE(report["erreur_demarrage"].toString().isEmpty()) << report["erreur_demarrage"].toString().toStdString();
  EXPECT_EQ(window->state(), QProcess::Running);
  EXPECT_EQ(Logs(folder).count("Le programme a été lancé une deuxième fois"), 0) << "the window is not disturbed at night";
  Stop(*window);
}

} // namespace
