// The division status dialog over a real catering database: the lists it shows, the
// question it asks, which divisions an applied status reaches, and a refused update.
#include "ui/TELVDivisionStatut2.h"

#include "ui/DialogTestSupport.h"
#include "ui/HBZComboBox.h"
#include "ui/ListBoxFrameUnit.h"

#include <QPushButton>

namespace {

// Db is declared before Form, so the dialog is destroyed while the connection is still registered
// as the current one.
class DivisionStatusTest : public ::testing::Test {
protected:
  // Ids and names are in different orders on purpose: 6A is 1 and 5A is 3. Divisions 4 and 5 have
  // names starting with TEMPO, which the dialog does not list, so they show whether an update goes
  // further than the list.
  void SetUp() override {
    ExecScript(*Db.Connection, "insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (1, '6A', null);\n"
                               "insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (2, '6B', 'COLLEGIEN');\n"
                               "insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (3, '5A', null);\n"
                               "insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (4, 'TEMPO 1', 'APPRENTI');\n"
                               "insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (5, 'TEMPORAIRE', null);\n"
                               "insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (6, '2nde Sté', 'LYCEEN');\n");
  }
  // May be called again within a test. The new dialog is built before the old one is destroyed,
  // and List must be fetched anew because it points into the dialog.
  void Open() {
    Form = std::make_unique<TFormTelvDivisionStatut2>();
    Form->show();
    List = Form->ListBoxFrame1->ListBox;
  }
  // Each division's status by id ("<null>" for none).
  QStringList Stored() { return Db.Column("select coalesce(TELV_STATUT, '<null>') from DIVISION order by ID"); }
  // An item reads as designation, two spaces, status; without a status the two spaces remain, as
  // in "6A  ".
  QStringList Items() const {
    QStringList texts;
    for (int i = 0; i < List->count(); ++i) texts << List->item(i)->text();
    return texts;
  }
  // The question is answered by Messages during the click, so when this returns the update has
  // been made, refused or declined.
  void Apply(const QString &statut) {
    PickEntry(Form->comboStatut2, statut);
    QTest::mouseClick(Form->ButtonApplyStatut, Qt::LeftButton);
  }
  // The space at the end is part of the expected text.
  static QString Question(const QString &statut) {
    return "Confirmer l'affectation du statut " + statut + " aux divisions sélectionnées ? ";
  }

  TDialogDatabase Db;
  TAnsweringMessages Messages;
  std::unique_ptr<TFormTelvDivisionStatut2> Form;
  THBZCheckListBoxTreeView *List = nullptr;
};

TEST_F(DivisionStatusTest, OpensWithTheStatusesAndEveryListedDivisionTicked) {
  Open();
  EXPECT_EQ(Form->windowTitle(), "Statut des divisions");
  EXPECT_EQ(Form->size(), QSize(604, 468));
  EXPECT_EQ(Form->font().pixelSize(), 13);
  // "Aucun" is not a row of TELV_STATUT; the dialog puts it ahead of the table's statuses.
  EXPECT_EQ(EntryTexts(Form->comboStatut2), QStringList{"Aucun"} + Db.Column("select STATUT from TELV_STATUT"));
  EXPECT_EQ(Form->comboStatut2->currentText(), "Aucun");
  EXPECT_EQ(Form->comboStatut2->GetSelectedID(), "");
  // By status (none first), then by name; TEMPO… divisions are not listed.
  EXPECT_EQ(Items(), QStringList({"5A  ", "6A  ", "6B  COLLEGIEN", "2nde Sté  LYCEEN"}));
  // Same order as the texts above: 5A is 3, 6A is 1, 6B is 2 and 2nde Sté is 6. Ids 4 and 5 are
  // missing because they are not listed.
  EXPECT_EQ(List->IDs(), QStringList({"3", "1", "2", "6"}));
  EXPECT_TRUE(List->AllChecked());
  EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join("\n").toStdString();
}

TEST_F(DivisionStatusTest, TheButtonsTickAndUntickEveryDivision) {
  Open();
  QTest::mouseClick(Form->ListBoxFrame1->ButtonUnselectAll, Qt::LeftButton);
  EXPECT_EQ(List->CheckedCount(), 0);
  // One tick is set first, so the button starts from a mixed list and not from an empty one.
  List->SetChecked(1, true);
  QTest::mouseClick(Form->ListBoxFrame1->ButtonSelectAll, Qt::LeftButton);
  EXPECT_TRUE(List->AllChecked());
}

TEST_F(DivisionStatusTest, AConfirmedStatusReachesExactlyTheTickedDivisions) {
  // In "some ticked", 6A (1) and 2nde Sté (6) are unticked, so 5A (3) and 6B (2) get ETUDIANT,
  // while 1 stays null and 6 stays LYCEEN. Divisions 4 and 5 read the same in each case.
  const struct {
    const char *Name;
    QStringList Unticked;  // item texts
    QStringList Expected;  // statuses of divisions 1..6 afterwards
  } cases[] = {
      {"all ticked", {}, {"ETUDIANT", "ETUDIANT", "ETUDIANT", "APPRENTI", "<null>", "ETUDIANT"}},
      {"some ticked", {"6A  ", "2nde Sté  LYCEEN"}, {"<null>", "ETUDIANT", "ETUDIANT", "APPRENTI", "<null>", "LYCEEN"}},
      {"one ticked", {"5A  ", "6A  ", "2nde Sté  LYCEEN"}, {"<null>", "ETUDIANT", "<null>", "APPRENTI", "<null>", "LYCEEN"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // The database lives through the whole loop, so the statuses the previous case wrote are put
    // back before the dialog is opened and reads them.
    Db.Connection->Execute("update DIVISION set TELV_STATUT = null where ID in (1, 3, 5)");
    Db.Connection->Execute("update DIVISION set TELV_STATUT = 'COLLEGIEN' where ID = 2");
    Db.Connection->Execute("update DIVISION set TELV_STATUT = 'LYCEEN' where ID = 6");
    Messages.Questions.clear();
    Open();
    // Looked up by text because the row of a division depends on the order of the list.
    for (const QString &text : c.Unticked) List->SetChecked(Items().indexOf(text), false);
    Apply("ETUDIANT");
    EXPECT_EQ(Messages.Questions, QStringList{Question("ETUDIANT")});
    EXPECT_EQ(Messages.Defaults.last(), false) << "the question is preset to non";
    EXPECT_EQ(Stored(), c.Expected);
    EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
    // The list shows the new statuses in status order, every division ticked again.
    EXPECT_EQ(Items(), Db.Column("select designation || '  ' || coalesce(TELV_STATUT, '') from DIVISION where "
                                 "designation not like 'TEMPO%' order by TELV_STATUT, designation"));
    EXPECT_TRUE(List->AllChecked());
  }
}

TEST_F(DivisionStatusTest, ManyTickedDivisionsNeverReachTheUnlistedOnes) {
  // More than 20 ticked out of more unticked: the list would write its own condition as an
  // exclusion, which also takes in the divisions it does not list.
  for (int id = 10; id < 40; ++id)
    Db.Connection->Execute("insert into DIVISION (ID, DESIGNATION, TELV_STATUT) values (?, ?, null)",
                           {id, QString("3e %1").arg(id)});
  Open();
  // Thirty new divisions and the four listed before make 34 rows, of which 29 stay ticked. Those
  // without a status come first, by name, so the five unticked are 3e 10 to 3e 14.
  for (int i = 0; i < 5; ++i) List->SetChecked(i, false);
  // Taken before Apply, since a successful update reloads the list with everything ticked.
  const QStringList unticked = List->GetUncheckedIDs();
  Apply("ETUDIANT");
  // Column returns one column per row, so id and status are joined, as in "12:ETUDIANT", and split
  // again below.
  for (const QString &row : Db.Column("select ID || ':' || coalesce(TELV_STATUT, '<null>') from DIVISION order by ID")) {
    const QString id = row.section(':', 0, 0);
    const QString statut = row.section(':', 1);
    SCOPED_TRACE(row.toStdString());
    // The two unlisted divisions are looked at first: they are not among the unticked ids either,
    // and would otherwise be expected to have changed.
    if (id == "4") EXPECT_EQ(statut, "APPRENTI");
    else if (id == "5") EXPECT_EQ(statut, "<null>");
    else if (unticked.contains(id)) EXPECT_NE(statut, "ETUDIANT");
    else EXPECT_EQ(statut, "ETUDIANT");
  }
}

// The two ways to change nothing are kept apart: a refusal with everything ticked, and an
// acceptance with nothing ticked. The question is asked in both.
TEST_F(DivisionStatusTest, NonOrNoTickedDivisionChangesNothing) {
  const QStringList before = Stored();
  const struct {
    const char *Name;
    bool Answer;
    bool UntickAll;
  } cases[] = {{"answered non", false, false}, {"nothing ticked", true, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Messages.Questions.clear();
    Messages.Answer = c.Answer;
    Open();
    if (c.UntickAll) QTest::mouseClick(Form->ListBoxFrame1->ButtonUnselectAll, Qt::LeftButton);
    Apply("ETUDIANT");
    EXPECT_EQ(Messages.Questions, QStringList{Question("ETUDIANT")});
    EXPECT_EQ(Stored(), before);
    EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
  }
}

TEST_F(DivisionStatusTest, AucunStoresTheEmptyStatus) {
  Open();
  // Keeps one listed division out, so that its COLLEGIEN must survive.
  List->SetChecked(Items().indexOf("6B  COLLEGIEN"), false);
  Apply("Aucun");
  // The status of "Aucun" is empty, which leaves two spaces in a row in the question.
  EXPECT_EQ(Messages.Questions, QStringList{"Confirmer l'affectation du statut  aux divisions sélectionnées ? "});
  // An empty text, not NULL.
  EXPECT_EQ(Db.Column("select ID || ':' || coalesce(TELV_STATUT, '<null>') from DIVISION order by ID"),
            QStringList({"1:", "2:COLLEGIEN", "3:", "4:APPRENTI", "5:<null>", "6:"}));
}

TEST_F(DivisionStatusTest, ARefusedUpdateIsShownAndTheDialogStays) {
  // Lets the database itself refuse the update. The rows already there satisfy the condition, a
  // null status included, so the constraint can be added.
  Db.Connection->Execute("alter table DIVISION add constraint DIVISION_PAS_ETUDIANT check (TELV_STATUT <> 'ETUDIANT')");
  Open();
  const QStringList before = Stored();
  List->SetChecked(0, false);
  Apply("ETUDIANT");
  ASSERT_EQ(Messages.Errors.size(), 1);
  EXPECT_TRUE(Messages.Errors[0].contains("DIVISION_PAS_ETUDIANT")) << Messages.Errors[0].toStdString();
  EXPECT_EQ(Stored(), before);
  EXPECT_TRUE(Form->isVisible());
  // A failed update does not reload the list; a reload would have ticked row 0 again.
  EXPECT_FALSE(List->IsChecked(0)) << "the user's ticks stay";

  // The same dialog goes on working with the ticks as they were: 5A (3), first in the list, is
  // still left out, and 1, 2 and 6 take the new status.
  Apply("LYCEEN");
  EXPECT_EQ(Messages.Errors.size(), 1);
  EXPECT_EQ(Stored(), QStringList({"LYCEEN", "LYCEEN", "<null>", "APPRENTI", "<null>", "LYCEEN"}));
}

TEST_F(DivisionStatusTest, EnterInTheListOrTheStatusListPressesNoButton) {
  Open();
  // Focus, and with it a default button's answer to Enter, needs an active window.
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  // With one division unticked, an unwanted press of the select-all button would change the ticked
  // ids.
  List->SetChecked(1, false);
  const QStringList ticked = List->GetCheckedIDs();
  const QStringList stored = Stored();
  for (QWidget *field : {static_cast<QWidget *>(List), static_cast<QWidget *>(Form->comboStatut2)}) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      SCOPED_TRACE(field->metaObject()->className());
      field->setFocus(Qt::TabFocusReason);
      // Return and the keypad's Enter are different keys in Qt, and the second comes with the
      // keypad modifier, so both are tried.
      QTest::keyClick(field, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      EXPECT_EQ(List->GetCheckedIDs(), ticked) << "\"Tout sélectionner\" pressed";
      EXPECT_TRUE(Messages.Questions.isEmpty()) << "\">\" pressed";
      EXPECT_EQ(Stored(), stored);
    }
  }
  // The button with the focus still answers Enter.
  Form->ListBoxFrame1->ButtonSelectAll->setFocus(Qt::TabFocusReason);
  // Counterpart of the loop: the list still has its unticked row, so this press has something to
  // change.
  QTest::keyClick(Form->ListBoxFrame1->ButtonSelectAll, Qt::Key_Return);
  EXPECT_TRUE(List->AllChecked());
}

} // namespace
