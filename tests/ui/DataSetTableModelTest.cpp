// The grid model over a client dataset, checked by Qt's model tester while the dataset is
// filled, ordered, filtered, edited and closed underneath it.
#include "db/HBZClientDataSet.h"
#include "ui/DataSetTableModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Collects the model tester's complaints instead of letting them scroll by.
class TTesterComplaints {
public:
  // The list is static and outlives each test, so it is emptied before the handler goes in.
  TTesterComplaints() {
    Messages().clear();
    FPrevious = qInstallMessageHandler(&Handler);
  }
  ~TTesterComplaints() { qInstallMessageHandler(FPrevious); }
  // Static because Qt takes a plain function as message handler, which has no object to reach the
  // list through.
  static QStringList &Messages() {
    static QStringList messages;
    return messages;
  }

private:
  static void Handler(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    // The category may be null, hence the empty fallback. Messages from elsewhere are dropped
    // while this handler is installed, not passed on to the previous one.
    if (type != QtDebugMsg && QByteArray(context.category ? context.category : "").contains("modeltest"))
      Messages() << text;
  }
  QtMessageHandler FPrevious;
};

class DataSetModel : public ::testing::Test {
protected:
  void SetUp() override {
    // The order of these calls gives the column numbers used below: ID 0, NOM 1, PASS 2, LABEL 3.
    Ds.AddField("ID", TFieldType::Integer);
    Ds.AddField("NOM", TFieldType::String, 10);
    Ds.AddField("PASS", TFieldType::String, 20);
    Ds.AddField("LABEL", TFieldType::String, 20, TFieldKind::Calculated);
    Ds.OnCalcFields = [](THBZClientDataSet &d) {
      d.FieldByName("LABEL").SetAsString(d.FieldByName("NOM").AsString() + "!");
    };
    // Changes the shown text alone: the edit role still gives "secret". A null stays blank instead
    // of showing stars.
    Ds.FieldByName("PASS").SetOnGetText([](const TField &, const QVariant &v) {
      return v.isNull() ? QString() : QStringLiteral("****");
    });
    Ds.CreateDataSet();
    // Added as 3, 1, 2 so that insertion order and order by ID cannot be mistaken for each other.
    for (int id : {3, 1, 2}) Add(id, "n" + QString::number(id));
    // Makes the three rows the starting point, so ChangeCount() later counts a test's own edits
    // and not these inserts.
    Ds.MergeChangeLog();
  }
  void Add(int id, const QString &nom) {
    Ds.Append();
    Ds.FieldByName("ID").SetAsInteger(id);
    Ds.FieldByName("NOM").SetAsString(nom);
    Ds.FieldByName("PASS").SetAsString("secret");
    Ds.Post();
  }
  // Reads through the model, not the dataset, so the result is what a view would show, in the
  // model's present row order.
  QStringList Column(int column, int role = Qt::DisplayRole) {
    QStringList out;
    for (int r = 0; r < Model.rowCount(); ++r) out << Model.data(Model.index(r, column), role).toString();
    return out;
  }
  // The order of these members matters. The handler is in place before the tester's first check
  // and is removed after the tester is gone, and the dataset outlives the model that points to it.
  // Model and tester already exist when SetUp runs, so adding the fields and rows is checked too.
  TTesterComplaints Complaints;
  THBZClientDataSet Ds;
  TDataSetTableModel Model{&Ds};
  // Warning mode makes the tester report through Qt's messages, which the handler collects,
  // instead of aborting the run.
  QAbstractItemModelTester Tester{&Model, QAbstractItemModelTester::FailureReportingMode::Warning};
};

TEST_F(DataSetModel, FollowsTheDatasetThroughEveryChange) {
  EXPECT_EQ(Model.columnCount(), 4);
  EXPECT_EQ(Model.headerData(1, Qt::Horizontal).toString(), "NOM");
  EXPECT_EQ(Column(0), QStringList({"3", "1", "2"}));
  EXPECT_EQ(Column(3), QStringList({"n3!", "n1!", "n2!"}));

  Ds.SetIndexFieldNames("ID");
  EXPECT_EQ(Column(0), QStringList({"1", "2", "3"}));
  Ds.SetOnFilterRecord([](const THBZClientDataSet &d) { return d.FieldByName("ID").AsInteger() != 2; });
  Ds.SetFiltered(true);
  EXPECT_EQ(Column(0), QStringList({"1", "3"}));
  Ds.SetFiltered(false);

  // The record being inserted is shown at its place with what was typed so far.
  Ds.SetRecNo(2);
  // The cursor is on record 2, counted from 1, which is ID 2 in this order. The new row goes
  // before it, at model row 1, counted from 0.
  Ds.Insert();
  Ds.FieldByName("NOM").SetAsString("new");
  EXPECT_EQ(Model.rowCount(), 4);
  EXPECT_EQ(Column(1), QStringList({"n1", "new", "n2", "n3"}));
  EXPECT_EQ(Model.CurrentRow(), 1);
  Ds.Cancel();
  EXPECT_EQ(Model.rowCount(), 3);

  // By ID the last record is 3, so 1 and 2 remain.
  Ds.Last();
  Ds.Delete();
  EXPECT_EQ(Column(0), QStringList({"1", "2"}));
  Ds.Close();
  EXPECT_EQ(Model.rowCount(), 0);
  EXPECT_EQ(Model.columnCount(), 4) << "declared fields stay";
  EXPECT_TRUE(TTesterComplaints::Messages().isEmpty()) << TTesterComplaints::Messages().join("\n").toStdString();
}

TEST_F(DataSetModel, DisplayTextMayHideAValueThatEditingSees) {
  EXPECT_EQ(Column(2), QStringList({"****", "****", "****"}));
  EXPECT_EQ(Column(2, Qt::EditRole), QStringList({"secret", "secret", "secret"}));
  EXPECT_EQ(Model.data(Model.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
  EXPECT_EQ(Model.data(Model.index(0, 1), Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft | Qt::AlignVCenter));
}

TEST_F(DataSetModel, CellEditsGoThroughEditAndPost) {
  const QModelIndex nom = Model.index(1, 1);
  EXPECT_FALSE(Model.flags(nom) & Qt::ItemIsEditable);
  // The model starts read-only, and setData refuses by itself; it does not leave that to the
  // view's reading of the flags.
  EXPECT_FALSE(Model.setData(nom, "x"));
  Model.SetEditable(true);
  EXPECT_TRUE(Model.flags(nom) & Qt::ItemIsEditable);
  EXPECT_FALSE(Model.flags(Model.index(1, 3)) & Qt::ItemIsEditable) << "calculated";
  Ds.FieldByName("PASS").SetReadOnly(true);
  EXPECT_FALSE(Model.flags(Model.index(1, 2)) & Qt::ItemIsEditable);

  QSignalSpy changed(&Model, &QAbstractItemModel::dataChanged);
  // With the dataset in browse state, one setData does the whole edit and post: the cursor goes to
  // the cell's row (model row 1 is RecNo 2) and the state is Browse again afterwards.
  ASSERT_TRUE(Model.setData(nom, "renamed"));
  EXPECT_EQ(Ds.State(), TDataSetState::Browse);
  EXPECT_EQ(Ds.RecNo(), 2);
  EXPECT_EQ(Ds.FieldByName("NOM").AsString(), "renamed");
  EXPECT_EQ(Ds.FieldByName("LABEL").AsString(), "renamed!") << "posted, so calculated again";
  EXPECT_EQ(Ds.ChangeCount(), 1);
  EXPECT_GE(changed.count(), 1);

  QSignalSpy failed(&Model, &TDataSetTableModel::EditFailed);
  // ID takes integers, so the text is refused: setData returns false, EditFailed carries the
  // message, and the edit begun for it is dropped, leaving Browse.
  EXPECT_FALSE(Model.setData(Model.index(0, 0), "abc"));
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed.at(0).at(0).toString(), "'abc' n'est pas une valeur entière correcte");
  EXPECT_EQ(Ds.State(), TDataSetState::Browse);
  EXPECT_EQ(Column(0), QStringList({"3", "1", "2"}));
  EXPECT_TRUE(TTesterComplaints::Messages().isEmpty()) << TTesterComplaints::Messages().join("\n").toStdString();
}

TEST_F(DataSetModel, TheRecordBeingInsertedStaysInInsertStateUntilTheGridLeavesIt) {
  Model.SetEditable(true);
  Ds.Append();
  const int row = Model.rowCount() - 1;
  ASSERT_EQ(row, 3);
  // In insert state setData fills the field without posting, so several cells of the new row can
  // be typed one after the other.
  ASSERT_TRUE(Model.setData(Model.index(row, 1), "etab1"));
  ASSERT_TRUE(Model.setData(Model.index(row, 0), 9));
  EXPECT_FALSE(Model.setData(Model.index(row, 0), "x"));
  EXPECT_EQ(Ds.State(), TDataSetState::Insert) << "a refused value leaves the row in editing";
  EXPECT_EQ(Model.data(Model.index(row, 1)).toString(), "etab1");

  QSignalSpy current(&Model, &TDataSetTableModel::CurrentRowChanged);
  // Moving to another row is what posts the new record; with no index set it stays last.
  ASSERT_TRUE(Model.SetCurrentRow(0));
  EXPECT_EQ(Ds.State(), TDataSetState::Browse);
  EXPECT_EQ(Ds.RecordCount(), 4);
  EXPECT_EQ(Model.CurrentRow(), 0);
  EXPECT_EQ(Column(1), QStringList({"n3", "n1", "n2", "etab1"}));
  ASSERT_FALSE(current.isEmpty());
  EXPECT_EQ(current.last().at(0).toInt(), 0);
  EXPECT_TRUE(TTesterComplaints::Messages().isEmpty()) << TTesterComplaints::Messages().join("\n").toStdString();
}

TEST(DataSetModelLifetime, ADatasetDestroyedFirstLeavesAnEmptyModel) {
  auto ds = std::make_unique<THBZClientDataSet>();
  ds->AddField("A", TFieldType::Integer);
  ds->CreateDataSet();
  ds->Append();
  ds->Fields(0).SetAsInteger(1);
  ds->Post();
  TDataSetTableModel model(ds.get());
  EXPECT_EQ(model.rowCount(), 1);
  // The model outlives its dataset here. Unlike Close(), which keeps the declared columns, this
  // leaves no columns either, and index(0, 0) is then an invalid index that data() must accept.
  ds.reset();
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(model.columnCount(), 0);
  EXPECT_FALSE(model.data(model.index(0, 0)).isValid());
}

} // namespace
