// The "Historiques" grid over a real transfer history: its columns, read-only cells, rows
// added by a run, and the order chosen by clicking column titles.
#include "ui/TransfertHistoryGrid.h"

#include "db/HBZClientDataSet.h"
#include "log/Log.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "transfer/TransfertHistory.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Each test gets its own database with three known rows, and a grid already shown over them in the
// order 1, 3, 2.
class HistoryGridTest : public ::testing::Test {
protected:
  void SetUp() override {
    Connection = OpenTestConnection(FreshDatabase(Dir.Path()));
    SetCurrentConnection(Connection.get());
    History.SetConnection(Connection.get());
    Cds.SetConnection(Connection.get());
    ASSERT_TRUE(Engine.OpenTransfertHistory());
    // Dates and names in different orders, so that each order shows.
    Connection->Execute("insert into TELV_TRANSFERT_FTP (id, date_heure, repas, filename, etabid) values "
                        "(1, '2024-05-12 08:00:00', 1, 'b.csv', 7)");
    Connection->Execute("insert into TELV_TRANSFERT_FTP (id, date_heure, repas, filename, etabid) values "
                        "(2, '2024-05-10 08:00:00', 0, 'c.csv', 7)");
    Connection->Execute("insert into TELV_TRANSFERT_FTP (id, date_heure, repas, filename, etabid) values "
                        "(3, '2024-05-11 08:00:00', 0, 'a.csv', 8)");
    // The rows above carry fixed ids, so the generator is moved past them: the next id it gives is
    // 4, clear of the existing ones.
    Connection->Execute("set generator TELV_TRANSFERT_FTP to 3");
    // The rows were inserted straight through the connection, so the history is opened again to
    // read them before the grid receives it.
    ASSERT_TRUE(Engine.OpenTransfertHistory());
    Grid.resize(700, 300);
    Grid.SetDataSet(&History);
    Grid.show();
  }
  // The current connection is a plain pointer to the object this fixture owns, so it is cleared
  // before the members are destroyed.
  void TearDown() override { SetCurrentConnection(nullptr); }

  // The ids down the grid, as shown.
  QStringList Ids() const {
    QStringList ids;
    const int column = LogicalColumn("ID");
    for (int row = 0; row < Grid.model()->rowCount(); ++row)
      ids << Grid.model()->index(row, column).data().toString();
    return ids;
  }
  // Returns the logical index, which stays the same when columns are moved on screen, or -1 when
  // no title matches exactly.
  int LogicalColumn(const QString &title) const {
    for (int c = 0; c < Grid.model()->columnCount(); ++c)
      if (Grid.model()->headerData(c, Qt::Horizontal).toString() == title) return c;
    return -1;
  }
  // A real mouse click in the middle of a column title.
  void ClickTitle(const QString &title) {
    QHeaderView *header = Grid.horizontalHeader();
    const int logical = LogicalColumn(title);
    ASSERT_GE(logical, 0) << title.toStdString();
    // The position is relative to the viewport, which is also the widget that receives the click.
    // A title starting at 37 and 71 wide is clicked at 37 + 35 = 72.
    const QPoint at(header->sectionViewportPosition(logical) + header->sectionSize(logical) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }

  // Members are destroyed in reverse order: the grid and engine go before the datasets they use,
  // then the connection, and last the folder that holds the database. Keep this order when adding
  // one.
  TTempDir Dir;
  std::unique_ptr<TFbConnection> Connection;
  THBZClientDataSet History;
  THBZClientDataSet Cds;
  TTransfertHistory Engine{History, Cds};
  TTransfertHistoryGrid Grid;
};

TEST_F(HistoryGridTest, ShowsTheColumnsInTheirOrderAndWidthsWithUpperCaseTitles) {
  QHeaderView *header = Grid.horizontalHeader();
  const struct {
    QString Title;
    int Width;
  } expected[] = {{"ID", 37},       {"DATE_HEURE", 71}, {"REPAS", 30}, {"FILENAME", 147},
                  {"ERREUR", 222},  {"N_REPAS", 48},    {"ETABID", 29}};
  // The destination column is the program's own bookkeeping: not shown.
  ASSERT_EQ(Grid.model()->columnCount(), 8);
  EXPECT_TRUE(Grid.isColumnHidden(LogicalColumn("DESTINATION")));
  for (int visual = 0; visual < 7; ++visual) {
    SCOPED_TRACE(visual);
    const int logical = header->logicalIndex(visual);
    EXPECT_EQ(Grid.model()->headerData(logical, Qt::Horizontal).toString(), expected[visual].Title);
    // The design width is a minimum: the title, and every date and number, read whole.
    EXPECT_GE(header->sectionSize(logical), expected[visual].Width);
    EXPECT_GT(header->sectionSize(logical), header->fontMetrics().horizontalAdvance(expected[visual].Title));
    if (expected[visual].Title != "FILENAME" && expected[visual].Title != "ERREUR") {
      for (int row = 0; row < Grid.model()->rowCount(); ++row) {
        EXPECT_GT(header->sectionSize(logical),
                  Grid.fontMetrics().horizontalAdvance(Grid.model()->index(row, logical).data().toString()));
      }
    } else if (expected[visual].Title == "FILENAME") {
      for (int row = 0; row < Grid.model()->rowCount(); ++row) {
        EXPECT_GE(header->sectionSize(logical),
                  Grid.fontMetrics().horizontalAdvance(Grid.model()->index(row, logical).data().toString()))
            << "file names read whole";
      }
    }
    EXPECT_FALSE(Grid.isColumnHidden(logical));
  }
  // The error text takes whatever width the grid has beyond the other columns.
  EXPECT_GE(header->length(), Grid.viewport()->width());
  const int errorColumn = LogicalColumn("ERREUR");
  QList<int> others;
  for (int c = 0; c < Grid.model()->columnCount(); ++c)
    if (c != errorColumn && !Grid.isColumnHidden(c)) others << header->sectionSize(c);
  Grid.resize(1200, 300);
  QApplication::processEvents();
  EXPECT_EQ(header->length(), Grid.viewport()->width());
  EXPECT_GT(header->sectionSize(errorColumn), 222);
  QList<int> othersWide;
  for (int c = 0; c < Grid.model()->columnCount(); ++c)
    if (c != errorColumn && !Grid.isColumnHidden(c)) othersWide << header->sectionSize(c);
  EXPECT_EQ(othersWide, others) << "only the error column widens";
  EXPECT_EQ(Ids(), QStringList({"1", "3", "2"}));  // newest first
  EXPECT_TRUE(Grid.verticalHeader()->isVisible());
  EXPECT_TRUE(Grid.showGrid());
}

TEST_F(HistoryGridTest, CellsCannotBeEdited) {
  const QModelIndex cell = Grid.model()->index(0, LogicalColumn("FILENAME"));
  EXPECT_FALSE(Grid.model()->flags(cell).testFlag(Qt::ItemIsEditable));
  Grid.setCurrentIndex(cell);
  // F2 and typing a character are the usual ways to start editing in a Qt view. Neither may open
  // an editor on the cell, take the dataset out of Browse or change the value.
  QTest::keyClick(&Grid, Qt::Key_F2);
  QTest::keyClicks(&Grid, "x");
  EXPECT_EQ(Grid.indexWidget(cell), nullptr);
  EXPECT_EQ(History.State(), TDataSetState::Browse);
  EXPECT_EQ(cell.data().toString(), "b.csv");
}

// The clicks build on one another in a single grid. The first one on DATE_HEURE gives ascending
// order although the rows start newest first, and moving to FILENAME starts ascending again:
// a.csv, b.csv, c.csv are ids 3, 1, 2.
TEST_F(HistoryGridTest, TitleClicksOrderAscendingThenDescendingThenAscending) {
  const struct {
    QString Title;
    QStringList Ids;
  } clicks[] = {
      {"DATE_HEURE", {"2", "3", "1"}},
      {"DATE_HEURE", {"1", "3", "2"}},
      {"DATE_HEURE", {"2", "3", "1"}},
      {"FILENAME", {"3", "1", "2"}},
      {"FILENAME", {"2", "1", "3"}},
  };
  for (const auto &click : clicks) {
    ClickTitle(click.Title);
    EXPECT_EQ(Ids(), click.Ids) << "after a click on " << click.Title.toStdString();
  }
  // The columns keep their places and widths through the new orders.
  EXPECT_EQ(Grid.horizontalHeader()->logicalIndex(3), LogicalColumn("FILENAME"));
  // The file names here are short enough for the design width, so the column must still be exactly
  // 147.
  EXPECT_EQ(Grid.columnWidth(LogicalColumn("FILENAME")), 147);
}

TEST_F(HistoryGridTest, ARecordedRowAppearsAtTheTopAtOnce) {
  Engine.AddTransfertRecord(true, "ERREUR : Fichier non envoyé par FTP : Fichier non envoyé (7)", "nouveau.csv", 9);
  // The test neither reopens the history nor refreshes the grid: the new row has to arrive through
  // the dataset alone. Its id of 4 comes from the generator set to 3 in SetUp.
  EXPECT_EQ(Ids(), QStringList({"4", "1", "3", "2"}));
  EXPECT_EQ(Grid.model()->index(0, LogicalColumn("ERREUR")).data().toString(),
            "ERREUR : Fichier non envoyé par FTP : Fichier non envoyé (7)");
}

// Removing the dataset removes the model too, so Ids() must not be called until a dataset is set
// again. TitleClick is called directly because there is no title to click, and setting the dataset
// back must bring the rows back in their opening order.
TEST_F(HistoryGridTest, WithoutADataSetTheGridIsEmpty) {
  Grid.SetDataSet(nullptr);
  EXPECT_EQ(Grid.model(), nullptr);
  Grid.TitleClick(0);  // nothing to order, nothing breaks
  Grid.SetDataSet(&History);
  EXPECT_EQ(Ids(), QStringList({"1", "3", "2"}));
}

// Nothing failed and no pupils file was written: the line under the grid says the history
// is empty rather than nothing, and gives way to the first row recorded.
TEST_F(HistoryGridTest, AnEmptyHistorySaysSoUnderTheGrid) {
  Connection->Execute("delete from TELV_TRANSFERT_FTP");
  ASSERT_TRUE(Engine.OpenTransfertHistory());
  TTransfertHistoryDetail detail(&Grid);
  ASSERT_EQ(Grid.model()->rowCount(), 0);
  EXPECT_EQ(detail.text().toStdString(), "Historique vide : aucun fichier non envoyé, aucun fichier élèves enregistré");
  Engine.AddTransfertRecord(true, "ERREUR : refus", "nouveau.csv", 9);
  ASSERT_EQ(Grid.model()->rowCount(), 1);
  EXPECT_EQ(detail.text().toStdString().find("Historique vide"), std::string::npos) << detail.text().toStdString();
  EXPECT_NE(detail.text().toStdString().find("nouveau.csv"), std::string::npos) << detail.text().toStdString();
}

// A long error reads whole without widening anything: in the tip of every cell of its row,
// and in the line under the grid for the row chosen.
TEST_F(HistoryGridTest, TheWholeErrorTextReadsInTheTipAndUnderTheGrid) {
  const QString error = "ERREUR : Fichier non envoyé par FTP à : depot.region.example - Etab : 0750001A : Délai "
                        "dépassé : le serveur n'a pas répondu en 30 s - (28) Connection timed out after 30001 "
                        "milliseconds <fin>";
  Connection->Execute("insert into TELV_TRANSFERT_FTP (id, date_heure, repas, filename, erreur, etabid) values "
                      "(4, '2024-05-13 02:00:05', 1, 'REC_REPASPRIS_0750001A_20240513_4.csv', ?, 7)",
                      {error});
  // The same file failed earlier, then went: that failure reads as made good.
  Connection->Execute("insert into TELV_TRANSFERT_FTP (id, date_heure, repas, filename, erreur, etabid) values "
                      "(0, '2024-05-09 02:00:00', 1, 'b.csv', 'ERREUR : refus', 7)");
  ASSERT_TRUE(Engine.OpenTransfertHistory());
  TTransfertHistoryDetail detail(&Grid);
  ASSERT_EQ(Ids(), QStringList({"4", "1", "3", "2", "0"}));

  const struct {
    int Row;
    QString Tip;  // of every cell of the row
    QString Detail;
  } rows[] = {
      {0, "<qt><b>Fichier non envoyé</b><br>" + error.toHtmlEscaped() + "</qt>",
       "13/05/2024 02:00:05 — REC_REPASPRIS_0750001A_20240513_4.csv — Fichier non envoyé : " + error},
      // Made good when the row sent without error was written.
      {4, "<qt><b>Fichier renvoyé avec succès le 12/05/2024 à 08:00</b><br>ERREUR : refus</qt>",
       "09/05/2024 02:00:00 — b.csv — Fichier renvoyé avec succès le 12/05/2024 à 08:00 : ERREUR : refus"},
      {1, "", "12/05/2024 08:00:00 — b.csv : aucune erreur"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.Row);
    for (int column = 0; column < Grid.model()->columnCount(); ++column)
      EXPECT_EQ(Grid.model()->index(r.Row, column).data(Qt::ToolTipRole).toString().toStdString(), r.Tip.toStdString());
    const QRect cell = Grid.visualRect(Grid.model()->index(r.Row, LogicalColumn("FILENAME")));
    QTest::mouseClick(Grid.viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(detail.text().toStdString(), r.Detail.toStdString());
  }
  // A new order keeps the line on the chosen row.
  ClickTitle("ID");
  EXPECT_EQ(detail.text().toStdString(), "12/05/2024 08:00:00 — b.csv : aucune erreur");
}

} // namespace
