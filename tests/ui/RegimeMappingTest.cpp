// The régime mapping dialog over a real catering database: what the grid and the list show,
// which row a pick changes, what is stored, and a save the database refuses.
#include "ui/FormTELVRegimesU.h"
#include "ui/FrameTELVRegimeU.h"

#include "db/HBZClientDataSet.h"
#include "ui/DBControls.h"
#include "ui/DialogTestSupport.h"
#include "ui/HBZComboBox.h"

#include <QHeaderView>
#include <QLabel>

namespace {

class RegimeMappingTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Grid order is by name: Demi-pensionnaire, Externe, Interne, Élève hébergé (É sorts
    // after the plain letters in the stored code page).
    ExecScript(*Db.Connection, "insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (1, 'Externe', null);\n"
                               "insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (2, 'Demi-pensionnaire', '2_DP_5J');\n"
                               "insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (3, 'Interne', '3_INT_4J');\n"
                               "insert into REGIME (ID, DESIGNATION, REGIME_TELV) values (4, 'Élève hébergé', 'CODE_PERIME');\n");
  }
  void Open() {
    Form = std::make_unique<TFormTELVRegimes>();
    Form->show();
    Frame = Form->FrameTELVRegime1;
    Grid = Frame->DBGridTelv;
    Combo = Frame->ComboRegimeTELV;
  }
  // The mapping of every régime in the database, by id.
  QStringList Stored() { return Db.Column("select coalesce(REGIME_TELV, '<null>') from REGIME order by ID"); }
  // The grid row of a régime name, and the text of its TELV cell.
  int RowOf(const QString &name) const {
    const int column = Grid->ColumnOfField("designation");
    for (int row = 0; row < Grid->model()->rowCount(); ++row)
      if (Grid->model()->index(row, column).data().toString() == name) return row;
    return -1;
  }
  QString TelvCell(const QString &name) const {
    return Grid->model()->index(RowOf(name), Grid->ColumnOfField("REGIME_TELV")).data().toString();
  }
  void Click(const QString &name) {
    const int row = RowOf(name);
    ASSERT_GE(row, 0) << name.toStdString();
    ClickCell(Grid, row, Grid->ColumnOfField("designation"));
  }

  TDialogDatabase Db;
  TAnsweringMessages Messages;
  std::unique_ptr<TFormTELVRegimes> Form;
  TFrameTELVRegime *Frame = nullptr;
  TDBGrid *Grid = nullptr;
  THBZDatasetComboBox *Combo = nullptr;
};

TEST_F(RegimeMappingTest, OpensWithTheRegimesTheCodesAndTheFirstRegimesMapping) {
  Open();
  EXPECT_EQ(Form->windowTitle(), "TELv régimes");
  EXPECT_EQ(Form->size(), QSize(420, 352));
  EXPECT_EQ(Frame->LabelTitle->text(), "Correspondance des régimes");

  // Only the name and the mapping are shown, titled and sized.
  QHeaderView *header = Grid->horizontalHeader();
  QStringList shown;
  for (int visual = 0; visual < header->count(); ++visual) {
    const int logical = header->logicalIndex(visual);
    if (Grid->isColumnHidden(logical)) continue;
    shown << Grid->model()->headerData(logical, Qt::Horizontal).toString() + "/" +
                 QString::number(header->sectionSize(logical));
  }
  EXPECT_EQ(shown, QStringList({"Calvoro/169", "TELV/170"}));
  EXPECT_EQ(RowOf("Demi-pensionnaire"), 0);
  EXPECT_EQ(RowOf("Élève hébergé"), 3);

  // The blank no-choice entry, then the platform's codes in code order.
  EXPECT_EQ(EntryTexts(Combo), QStringList{" "} + Db.Column("select CODE from TELV_REGIME_ELEVE order by CODE"));
  EXPECT_EQ(Combo->currentText(), "2_DP_5J");
  EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join("\n").toStdString();
}

TEST_F(RegimeMappingTest, AClickShowsTheClickedRegimesMappingOrNoEntry) {
  Open();
  const struct {
    const char *Regime;
    int Index;  // -1: no entry selected
    const char *Text;
  } clicks[] = {
      {"Interne", Combo->findText("3_INT_4J"), "3_INT_4J"},
      {"Externe", -1, ""},                      // no mapping
      {"Demi-pensionnaire", Combo->findText("2_DP_5J"), "2_DP_5J"},
      {"Élève hébergé", -1, ""},                // a code the platform list lacks
  };
  for (const auto &c : clicks) {
    SCOPED_TRACE(c.Regime);
    Click(c.Regime);
    EXPECT_EQ(Combo->currentIndex(), c.Index);
    EXPECT_EQ(Combo->text(), c.Text);
  }
  // The keyboard moves the grid but not the list; nothing is saved by either.
  Click("Interne");
  QTest::keyClick(Grid, Qt::Key_Up);
  EXPECT_EQ(Frame->RegimeCalvoroCDS->FieldByName("DESIGNATION").AsString(), "Externe");
  EXPECT_EQ(Combo->currentText(), "3_INT_4J");
  EXPECT_EQ(Stored(), QStringList({"<null>", "2_DP_5J", "3_INT_4J", "CODE_PERIME"}));
}

TEST_F(RegimeMappingTest, APickIsStoredAtOnceInTheClickedRegime) {
  Open();
  Click("Externe");
  PickEntry(Combo, "7_HOTE");
  EXPECT_EQ(Stored(), QStringList({"7_HOTE", "2_DP_5J", "3_INT_4J", "CODE_PERIME"}));
  EXPECT_EQ(TelvCell("Externe"), "7_HOTE");
  EXPECT_EQ(Frame->RegimeCalvoroCDS->ChangeCount(), 0);

  // The blank entry takes the mapping away: NULL, not an empty text.
  Click("Interne");
  PickEntry(Combo, " ");
  EXPECT_EQ(Stored(), QStringList({"7_HOTE", "2_DP_5J", "<null>", "CODE_PERIME"}));
  EXPECT_EQ(TelvCell("Interne"), "");
  EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join("\n").toStdString();
}

TEST_F(RegimeMappingTest, TwoClicksThenOnePickChangeOnlyTheRowClickedLast) {
  Open();
  Click("Interne");
  Click("Élève hébergé");
  PickEntry(Combo, "1_DP_4J");
  EXPECT_EQ(Stored(), QStringList({"<null>", "2_DP_5J", "3_INT_4J", "1_DP_4J"}));
  EXPECT_EQ(TelvCell("Interne"), "3_INT_4J");
  EXPECT_EQ(TelvCell("Élève hébergé"), "1_DP_4J");
}

TEST_F(RegimeMappingTest, ARefusedSaveIsShownAndSentAgainWithTheNextPick) {
  Db.Connection->Execute("alter table REGIME add constraint REGIME_PAS_HOTE check (REGIME_TELV <> '7_HOTE')");
  Open();
  Click("Externe");
  PickEntry(Combo, "7_HOTE");
  ASSERT_EQ(Messages.Errors.size(), 1);
  EXPECT_TRUE(Messages.Errors[0].contains("REGIME_PAS_HOTE")) << Messages.Errors[0].toStdString();
  EXPECT_EQ(Stored(), QStringList({"<null>", "2_DP_5J", "3_INT_4J", "CODE_PERIME"}));
  // The dialog stays, the pick stays posted and shown.
  EXPECT_TRUE(Form->isVisible());
  EXPECT_EQ(Frame->RegimeCalvoroCDS->ChangeCount(), 1);
  EXPECT_EQ(TelvCell("Externe"), "7_HOTE");

  Db.Connection->Execute("alter table REGIME drop constraint REGIME_PAS_HOTE");
  Click("Interne");
  PickEntry(Combo, "4_INT_5J");
  EXPECT_EQ(Messages.Errors.size(), 1);
  EXPECT_EQ(Stored(), QStringList({"7_HOTE", "2_DP_5J", "4_INT_5J", "CODE_PERIME"}));
  EXPECT_EQ(Frame->RegimeCalvoroCDS->ChangeCount(), 0);
}

TEST(RegimeMappingWithoutTablesTest, AnUnreadableDatabaseIsShownAndTheDialogStillOpens) {
  TTempDir dir;
  auto connection = OpenTestConnection(DatabaseWithoutDomain(dir.Path()));
  SetCurrentConnection(connection.get());
  TAnsweringMessages messages;
  {
    TFormTELVRegimes form;
    form.show();
    ASSERT_EQ(messages.Errors.size(), 1);
    EXPECT_TRUE(messages.Errors[0].contains("REGIME")) << messages.Errors[0].toStdString();
    EXPECT_EQ(form.FrameTELVRegime1->DBGridTelv->model()->rowCount(), 0);
    // A pick on nothing does nothing.
    form.FrameTELVRegime1->ComboRegimeTELVChange();
  }
  SetCurrentConnection(nullptr);
}

} // namespace
