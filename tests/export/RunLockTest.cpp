// One run of a kind at a time per database: a run that meets another workstation's run of
// the same kind stops that kind before making any file, and a run reads its order number
// once, whatever another workstation writes meanwhile.
#include "export/ExportTestSupport.h"
#include "export/RunLock.h"

namespace {

struct TKindCase {
  const char *Name;
  TTELVFileType Kind;
  const char *Column;
  const char *SubDir;
};
const TKindCase KKinds[] = {
    {"time slots", telv_file_passborne, "TELV_NUM_ORDRE_PASSBORNE", "PASS_BORNE"},
    {"pupils", telv_file_eleve, "TELV_NUM_ORDRE_ELEVES", "ELEVES"},
};

class RunLock : public ::testing::Test {
protected:
  void SetUp() override {
    env.Exec(MealReference);
    env.Exec(TodaysPupilsAndMeals());
    env.Engine.Options.DateDebut = QDate::currentDate().addDays(-1);
    env.Engine.Options.DateFin = QDate::currentDate();
  }
  void Run(TTELVFileType kind) {
    if (kind == telv_file_eleve) ASSERT_TRUE(env.Engine.ExportEleves());
    else ASSERT_TRUE(env.Engine.ExportFileType(kind));
  }
  QStringList Files(const char *subDir) const {
    return QDir(env.Engine.ExportDir + "/" + subDir).entryList(QDir::Files, QDir::Name);
  }
  QVariant Counter(const char *column) {
    try {
      return env.Connection->Execute(QString("select ") + column + " from PARAMETRES_GENERAUX").Rows[0][0];
    } catch (const EDatabaseError &) {
      return QVariant();  // the column is not there yet
    }
  }

  TExportEnvironment env;
};

TEST_F(RunLock, AnotherWorkstationsRunOfTheKindStopsItBeforeAnyFile) {
  for (const TKindCase &c : KKinds) {
    SCOPED_TRACE(c.Name);
    env.Engine.Outcome = TRunOutcome();
    // Another workstation's run of the kind, on an attachment of its own.
    auto other = OpenTestConnection(env.DatabasePath);
    TRunLock held(other.get(), c.Kind);
    TRunOutcome otherOutcome;
    ASSERT_TRUE(held.Take(otherOutcome));

    const qsizetype before = env.LogLines().count("Une exportation est déjà en cours sur un autre poste");
    Run(c.Kind);
    EXPECT_EQ(env.LogLines().count("Une exportation est déjà en cours sur un autre poste"), before + 1)
        << env.LogText().toStdString();
    EXPECT_EQ(env.Engine.Outcome.Failures,
              QStringList{TelvFileTypeName(c.Kind) + " : Une exportation est déjà en cours sur un autre poste"});
    EXPECT_EQ(env.Engine.Outcome.ExitStatus(), 1);
    EXPECT_TRUE(Files(c.SubDir).isEmpty()) << Files(c.SubDir).join(", ").toStdString();
    EXPECT_TRUE(Counter(c.Column).isNull());

    // Once that run has ended, the kind runs as usual.
    held.Release();
    Run(c.Kind);
    EXPECT_EQ(Files(c.SubDir).size(), 2) << env.LogText().toStdString();
    for (const QString &file : Files(c.SubDir)) EXPECT_TRUE(file.endsWith("_1.csv")) << file.toStdString();
    EXPECT_EQ(Counter(c.Column).toInt(), 1);
  }
}

TEST_F(RunLock, AKindHeldElsewhereLeavesTheOtherKindsFree) {
  auto other = OpenTestConnection(env.DatabasePath);
  TRunLock held(other.get(), telv_file_passborne);
  TRunOutcome otherOutcome;
  ASSERT_TRUE(held.Take(otherOutcome));
  Run(telv_file_repas_convives);
  EXPECT_FALSE(env.LogText().contains("Une exportation est déjà en cours")) << env.LogText().toStdString();
  EXPECT_EQ(Files("REPAS_CONV").size(), 2);
  EXPECT_TRUE(env.Engine.Outcome.Failures.isEmpty());
}

TEST_F(RunLock, ALockThatCannotBeTakenStopsTheKindWithTheReason) {
  // A database that cannot be reached: the lock's own attachment fails.
  auto refused = NewConnection(env.DatabasePath + ".absent", "SYSDBA", "masterkey");
  TRunLock lock(refused.get(), telv_file_repas);
  TRunOutcome outcome;
  EXPECT_FALSE(lock.Take(outcome));
  EXPECT_FALSE(lock.Held());
  ASSERT_EQ(outcome.Failures.size(), 1);
  EXPECT_TRUE(outcome.Failures[0].startsWith("telv_file_repas : ERREUR : numérotation des fichiers non réservée : "))
      << outcome.Failures[0].toStdString();
  EXPECT_TRUE(env.LogText().contains("\r\nERREUR : numérotation des fichiers non réservée : ")) << env.LogText().toStdString();
}

// A table of that name that is not the lock's (made by something else): the run cannot be
// protected and makes its files. Why is said once per unattended program run, and again at
// each run from the window; each kind's run says it goes unprotected.
TEST_F(RunLock, ALockTableItCannotUseLeavesTheRunUnprotectedWithItsFiles) {
  env.Exec("create table TELV_VERROU (AUTRE integer);\nalter table PARAMETRES_GENERAUX add TELV_NUM_ORDRE_PASSBORNE integer;");
  const struct {
    const char *Name;
    bool Unattended;
    int Reasons;  // over two runs
  } cases[] = {{"unattended", true, 1}, {"at the window", false, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    env.Engine.Options.Unattended = c.Unattended;
    const qsizetype logBefore = env.LogLines().size();
    QDir(env.Engine.ExportDir).removeRecursively();
    env.Exec("update PARAMETRES_GENERAUX set TELV_NUM_ORDRE_PASSBORNE = null;");
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(run);
      env.Engine.Outcome = TRunOutcome();
      Run(telv_file_passborne);
      EXPECT_TRUE(env.Engine.Outcome.Failures.isEmpty()) << env.Engine.Outcome.Failures.join('\n').toStdString();
      EXPECT_EQ(Files("PASS_BORNE").size(), 2 * run) << env.LogText().toStdString();
    }
    EXPECT_EQ(Counter("TELV_NUM_ORDRE_PASSBORNE").toInt(), 2);
    const QStringList log = env.LogLines().mid(logBefore);
    qsizetype reasons = 0;
    for (const QString &line : log)
      if (line.startsWith("ERREUR : numérotation des fichiers non réservée : ")) ++reasons;
    EXPECT_EQ(reasons, c.Reasons) << env.LogText().toStdString();
    EXPECT_EQ(log.count("ATTENTION : exportation telv_file_passborne non protégée contre une seconde exportation au "
                        "même moment (table TELV_VERROU inutilisable)"),
              2);
  }
  EXPECT_TRUE(env.LogText().contains("GENRE")) << "the engine's reason";
}

// Another workstation (one that takes no lock) writes the counter while the run is between
// its establishments.
class TWritesCounterAtSecondEstablishment : public IExportHost {
public:
  TWritesCounterAtSecondEstablishment(TFbConnection &other, QString column) : FOther(other), FColumn(std::move(column)) {}
  void Progress(TTELVFileType, int index, int, const QString &) override {
    if (index == 2) FOther.Execute("update PARAMETRES_GENERAUX set " + FColumn + " = 41");
  }

private:
  TFbConnection &FOther;
  QString FColumn;
};

TEST_F(RunLock, TheOrderNumberIsReadOncePerRun) {
  for (const TKindCase &c : KKinds) {
    SCOPED_TRACE(c.Name);
    env.Exec(QString("alter table PARAMETRES_GENERAUX add ") + c.Column + " integer");
    env.Exec(QString("update PARAMETRES_GENERAUX set ") + c.Column + " = 4");
    auto other = OpenTestConnection(env.DatabasePath);
    TWritesCounterAtSecondEstablishment host(*other, c.Column);
    env.Engine.SetHost(&host);
    Run(c.Kind);
    env.Engine.SetHost(nullptr);
    const QString day = "20240513";
    const QString prefix = FileTypeInfo(c.Kind).Prefix;
    EXPECT_EQ(Files(c.SubDir), QStringList({prefix + "_0751234A_" + day + "_5.csv", prefix + "_0759999Z_" + day + "_5.csv"}));
    EXPECT_EQ(Counter(c.Column).toInt(), 5);
  }
}

} // namespace
