// The plans the engine makes for the meal builders' statements on a database that has indexes
// on PASSAGE(JOUR), PASSAGE(INDIVIDU) and TELV_INDIVIDU(INDIVIDU), as a product database may
// have them: the passages of the range must be read once per statement, never once per
// individual. The plans are the engine's own, printed by isql-fb with "set planonly".
#include "export/ExportTestSupport.h"
#include "export/MealStatements.h"
#include "system/CodePage.h"

#include <QProcess>

namespace {

// ---------------------------------------------------------------- plan text

// One node of a plan: a stream ("P NATURAL", "D P INDEX (IDX_A, IDX_B)") or a group of nodes
// (JOIN, HASH, SORT, MERGE, or plain parentheses).
struct TPlanNode {
  QString Kind;  // "STREAM", "JOIN", "HASH", "SORT", "MERGE", "()"
  QString Alias;            // stream: the last name before its access
  QString Access;           // stream: NATURAL, INDEX or ORDER
  QStringList Indexes;      // stream: the indexes named
  std::vector<TPlanNode> Children;
};

class TPlanParser {
public:
  explicit TPlanParser(const QString &text) {
    QString token;
    auto flush = [&] {
      if (!token.isEmpty()) FTokens << token;
      token.clear();
    };
    for (QChar c : text) {
      if (c == '(' || c == ')' || c == ',') {
        flush();
        FTokens << QString(c);
      } else if (c.isSpace()) {
        flush();
      } else {
        token += c;
      }
    }
    flush();
  }
  // "PLAN <node>"; an empty kind when the text is not a plan this parser knows.
  TPlanNode Parse() {
    if (Take() != "PLAN") return {};
    TPlanNode node = Node();
    return FFailed || FPos != FTokens.size() ? TPlanNode{} : node;
  }

private:
  QString Peek() const { return FPos < FTokens.size() ? FTokens[FPos] : QString(); }
  QString Take() { return FPos < FTokens.size() ? FTokens[FPos++] : QString(); }
  void Expect(const QString &token) {
    if (Take() != token) FFailed = true;
  }
  std::vector<TPlanNode> List() {
    std::vector<TPlanNode> nodes;
    Expect("(");
    do {
      nodes.push_back(Node());
    } while (!FFailed && Peek() == "," && !Take().isEmpty());
    Expect(")");
    return nodes;
  }
  TPlanNode Node() {
    TPlanNode node;
    const QString first = Peek();
    if (first == "JOIN" || first == "HASH" || first == "SORT" || first == "MERGE") {
      node.Kind = Take();
      node.Children = List();
      return node;
    }
    if (first == "(") {
      node.Kind = "()";
      node.Children = List();
      return node;
    }
    node.Kind = "STREAM";
    for (int names = 0; !FFailed; ++names) {
      const QString token = Take();
      if (token.isEmpty() || token == "(" || token == ")" || token == ",") {
        FFailed = true;
      } else if (names > 0 && (token == "NATURAL" || token == "INDEX" || token == "ORDER")) {
        node.Access = token;
        if (token == "ORDER") {
          node.Indexes << Take();
          if (Peek() != "INDEX") break;
          Take();
        }
        if (token != "NATURAL") Indexes(node);
        break;
      } else {
        node.Alias = token;
      }
    }
    return node;
  }
  void Indexes(TPlanNode &node) {
    Expect("(");
    while (!FFailed && Peek() != ")") {
      const QString name = Take();
      if (name != ",") node.Indexes << name;
      if (name.isEmpty()) FFailed = true;
    }
    Expect(")");
  }

  QStringList FTokens;
  qsizetype FPos = 0;
  bool FFailed = false;
};

bool Contains(const TPlanNode &node, const QString &alias) {
  if (node.Kind == "STREAM") return node.Alias == alias;
  for (const TPlanNode &child : node.Children)
    if (Contains(child, alias)) return true;
  return false;
}

void Streams(const TPlanNode &node, const QString &alias, std::vector<const TPlanNode *> &found) {
  if (node.Kind == "STREAM" && node.Alias == alias) found.push_back(&node);
  for (const TPlanNode &child : node.Children) Streams(child, alias, found);
}

// The JOIN groups where the passages are not the first (outer) stream.
void InnerJoins(const TPlanNode &node, const QString &alias, QStringList &faults) {
  if (node.Kind == "JOIN")
    for (size_t i = 1; i < node.Children.size(); ++i)
      if (Contains(node.Children[i], alias)) faults << "passages inside a nested loop driven by another stream";
  for (const TPlanNode &child : node.Children) InnerJoins(child, alias, faults);
}

// A stream reached from the node without passing a SORT (which ends its input before it gives
// a row: what lies under it is read once, whatever the node above does with its rows).
bool ReachesUnsorted(const TPlanNode &node, const QString &alias) {
  if (node.Kind == "STREAM") return node.Alias == alias;
  if (node.Kind == "SORT") return false;
  for (const TPlanNode &child : node.Children)
    if (ReachesUnsorted(child, alias)) return true;
  return false;
}

// The HASH groups whose hashed (not first) side holds the passages themselves.
void HashedPassages(const TPlanNode &node, const QString &alias, QStringList &faults) {
  if (node.Kind == "HASH")
    for (size_t i = 1; i < node.Children.size(); ++i)
      if (ReachesUnsorted(node.Children[i], alias)) faults << "passages kept in a hash table";
  for (const TPlanNode &child : node.Children) HashedPassages(child, alias, faults);
}

// What is wrong with a statement's plans (every PLAN line isql printed for it) for the
// passages, aliased P in every statement:
// - they appear in exactly one stream: a second P stream would read them a second time;
// - that stream reads the table whole (NATURAL) or one range of the day index: an index on
//   the individual means one look-up per individual, and combined with the day index it
//   walks the whole range of days again at each;
// - the stream is never the inner side of a JOIN, which the engine runs as a nested loop:
//   it would be read again for every row of the outer stream (the individuals);
// - in a HASH group the stream is the first (the one read through), not a hashed one: the
//   engine would keep every passage of the range in memory and probe them with the
//   individuals, which on a school year costs half as much again.
QStringList PassageFaults(const QStringList &plans, const QString &dayIndex) {
  QStringList faults;
  std::vector<const TPlanNode *> streams;
  std::vector<TPlanNode> trees;
  for (const QString &plan : plans) {
    trees.push_back(TPlanParser(plan).Parse());
    if (trees.back().Kind.isEmpty()) faults << "plan not understood: " + plan;
  }
  for (const TPlanNode &tree : trees) {
    Streams(tree, "P", streams);
    InnerJoins(tree, "P", faults);
    HashedPassages(tree, "P", faults);
  }
  if (streams.size() != 1) faults << QString("%1 streams of passages").arg(streams.size());
  for (const TPlanNode *stream : streams) {
    const bool natural = stream->Access == "NATURAL";
    const bool dayRange = stream->Access == "INDEX" && stream->Indexes == QStringList{dayIndex};
    if (!natural && !dayRange) faults << "passages read by " + stream->Access + " " + stream->Indexes.join(", ");
  }
  return faults;
}

TEST(PlanRules, TellAReadOncePlanFromAPerIndividualOne) {
  const struct {
    const char *Plan;
    bool Once;
  } cases[] = {
      {"PLAN SORT (HASH (P INDEX (IDX_PASSAGE_JOUR), HASH (JOIN (R NATURAL, O INDEX (RDB$PRIMARY9)), I NATURAL)))",
       true},
      {"PLAN SORT (HASH (HASH (JOIN (R NATURAL, O INDEX (RDB$PRIMARY9)), I NATURAL), P INDEX (IDX_PASSAGE_JOUR)))",
       false},
      {"PLAN SORT (HASH (QF NATURAL, HASH (R NATURAL, SORT (HASH (D P NATURAL, D I NATURAL)))))", true},
      {"PLAN SORT (HASH (QF NATURAL, HASH (R NATURAL, HASH (D I NATURAL, D P NATURAL))))", false},
      {"PLAN SORT (JOIN (P NATURAL, I INDEX (RDB$PRIMARY6)))", true},
      {"PLAN HASH (E NATURAL, SORT (HASH (D P NATURAL, D I NATURAL)))", true},
      {"PLAN SORT (SORT (HASH (JOIN (I NATURAL, P INDEX (IDX_PASSAGE_INDIVIDU, IDX_PASSAGE_JOUR)), JOIN (R "
       "NATURAL, O INDEX (RDB$PRIMARY9)))))",
       false},
      {"PLAN SORT (JOIN (I NATURAL, P NATURAL))", false},
      {"PLAN SORT (HASH (I NATURAL, P INDEX (IDX_PASSAGE_INDIVIDU)))", false},
      {"PLAN SORT (HASH (P NATURAL, P NATURAL))", false},
      {"PLAN SORT (JOIN (I NATURAL, P", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Plan);
    EXPECT_EQ(PassageFaults({c.Plan}, "IDX_PASSAGE_JOUR").isEmpty(), c.Once);
  }
}

// ---------------------------------------------------------------- plans of the statements

// Establishments of several sizes, their individuals and a term of passages: the engine
// weighs its choices by the tables' sizes and the indexes' selectivity, so the passages
// outnumber the individuals as on a real base.
const char *const Population = R"(
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (4, '0754444D', 'Ecole Dumas');
insert into ETABLISSEMENT (ID, NUMERO, DESIGNATION) values (5, '0755555E', 'Ecole Eluard');
SET TERM ^ ;
execute block as
  declare n integer = 0;
begin
  while (n < 3000) do
  begin
    insert into INDIVIDU (ID, NOM, STATUT, ETABLISSEMENT, REGIME, QUOTIENT_FAMILIAL)
      values (:n + 100, 'Eleve', 1, mod(:n, 5) + 1, mod(:n, 8) + 1, mod(:n, 3) + 1);
    n = n + 1;
  end
  n = 0;
  while (n < 60000) do
  begin
    insert into PASSAGE (ID, INDIVIDU, JOUR, HEURE, SERVICE, IDREPAS, REFUS, FORCED, TYPEBADGE, TYPE_PASSAGE,
                         QUOTIENT_FAMILIAL, REGIME, RESERVATION, DATE_REPAS_RESA)
      values (:n + 1000, mod(:n, 3000) + 100, dateadd(:n / 600 day to timestamp '2024-09-02'),
              dateadd(mod(:n, 300) second to time '11:30:00'), iif(mod(:n, 7) = 0, 4, 1), 2, 0, 0, 0,
              mod(:n, 11) / 10, iif(mod(:n, 3) = 0, null, 1), iif(mod(:n, 3) = 0, null, 1), null,
              iif(mod(:n, 7) = 0, dateadd(:n / 600 day to timestamp '2024-09-02'), null));
    n = n + 1;
  end
end^
SET TERM ; ^
)";

// Made after the rows, so that the engine knows the indexes' selectivity.
const char *const ProductIndexes = R"(
create index IDX_PASSAGE_JOUR on PASSAGE (JOUR);
create index IDX_PASSAGE_INDIVIDU on PASSAGE (INDIVIDU);
create index IDX_TELV_INDIVIDU_INDIVIDU on TELV_INDIVIDU (INDIVIDU);
)";

class MealPlans : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Dir = new TTempDir;
    Path = Dir->File("indexed.fdb");
    MakeCateringDatabase(Path, 3);
    auto db = NewConnection(Path, "SYSDBA", "masterkey");
    db->Open();
    ExecScript(*db, MealReference);
    ExecScript(*db, Population);
    ExecScript(*db, ProductIndexes);
    TMealQuery q;
    q.SetDialectOf(*db);
    db->Execute(RepasResCreateTable(q));
    // isql opens the file next: the embedded engine lets one process at a time have it.
    db->Close();
  }
  static void TearDownTestSuite() {
    delete Dir;
    Dir = nullptr;
  }

  // The PLAN lines isql prints for a statement, without running it.
  static QStringList Plans(const QString &sql) {
    const QString script = Dir->Write("plan.sql", ToCp1252("connect '" + Path +
                                                           "' user 'SYSDBA' password 'masterkey';\n"
                                                           "set planonly on;\nset plan on;\n" +
                                                           sql + ";\n"));
    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start("isql-fb", {"-q", "-i", script});
    EXPECT_TRUE(isql.waitForFinished(60000));
    const QString output = QString::fromLatin1(isql.readAll());
    EXPECT_EQ(isql.exitCode(), 0) << output.toStdString();
    QStringList plans;
    for (const QString &line : output.split('\n'))
      if (line.trimmed().startsWith("PLAN")) plans << line.trimmed();
    return plans;
  }

  static TTempDir *Dir;
  static QString Path;
};
TTempDir *MealPlans::Dir = nullptr;
QString MealPlans::Path;

TEST_F(MealPlans, ReadThePassagesOnceWhateverTheirIndexes) {
  const struct {
    QDate Debut, Fin;
  } ranges[] = {{QDate(2024, 9, 1), QDate(2025, 8, 31)}, {QDate(2024, 10, 7), QDate(2024, 10, 11)}};
  for (const auto &range : ranges)
    for (const bool every : {true, false}) {
      TMealQuery q;
      q.UAI = "0751234A";
      q.EtabId = 1;
      q.Debut = range.Debut;
      q.Fin = range.Fin;
      q.EveryEtab = every;
      const struct {
        const char *Name;
        QString Sql;
      } statements[] = {
          {"meals by tranche, ORT", OnePass::OrtStatement(q)},
          {"meals by tranche, 22.01.2016", OnePass::MealCountStatement(q, false)},
          {"meals by tranche, old method", OnePass::MealCountStatement(q, true)},
          {"reserved meals, insert", OnePass::RepasResInsert(q)},
          {"other guests", OnePass::RepasConvStatement(q)},
          {"time slots", OnePass::PassBorneStatement(q)},
      };
      for (const auto &statement : statements) {
        SCOPED_TRACE(std::string(statement.Name) + (every ? ", every establishment, " : ", one establishment, ") +
                     range.Debut.toString(Qt::ISODate).toStdString() + " to " +
                     range.Fin.toString(Qt::ISODate).toStdString());
        const QStringList plans = Plans(statement.Sql);
        ASSERT_FALSE(plans.isEmpty());
        EXPECT_EQ(PassageFaults(plans, "IDX_PASSAGE_JOUR"), QStringList()) << plans.join("\n").toStdString();
      }
    }
}

// The same rules on this database find the fault of a statement whose join leaves the
// passages' individual as a column: the engine then walks the individuals and looks up each
// one's passages by the two indexes.
TEST_F(MealPlans, FindTheLookUpPerIndividual) {
  const QStringList plans =
      Plans("select cast(p.JOUR as date), count(*) from passage p join individu i on i.id + 0 = p.individu "
            "where p.service = 1 and i.etablissement = 1 and p.jour >= timestamp '09-01-2024' "
            "and p.jour < timestamp '09-01-2025' group by 1");
  ASSERT_FALSE(plans.isEmpty());
  EXPECT_NE(PassageFaults(plans, "IDX_PASSAGE_JOUR"), QStringList()) << plans.join("\n").toStdString();
}

} // namespace
