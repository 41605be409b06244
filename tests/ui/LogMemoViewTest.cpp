// The main window's log view as the log's on-screen copy.
#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "system/Errors.h"
#include "ui/LogMemoView.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

// The line at the top of the editor's viewport as it is scrolled now.
QString TopVisibleLine(QPlainTextEdit &memo) {
  // cursorForPosition takes viewport coordinates, so the answer follows the current scroll
  // position and not the start of the document.
  return memo.cursorForPosition(QPoint(2, 2)).block().text();
}
QString BottomVisibleLine(QPlainTextEdit &memo) {
  const QRect area = memo.viewport()->rect();
  return memo.cursorForPosition(QPoint(2, area.bottom() - 2)).block().text();
}

TEST(LogMemoView, KeepsEveryLineOfALongRunReachableByScrolling) {
  TTempDir dir;
  QPlainTextEdit memo;
  memo.setReadOnly(true);
  // Keeps the viewport the same width before and after the text outgrows it.
  memo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo.resize(400, 200);
  memo.show();
  TLogMemoView view(&memo);
  EXPECT_EQ(view.LineCount(), 0);

  TLogger log(nullptr, 6, dir.File("app.log"));
  log.SetMemo(&view);
  log.FlushEveryLine();
  log.AddLine(QStringLiteral("Version application : 1.1.0.0"), 1);
  log.AddLine(QStringLiteral("Élève réservé"), 1);
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("Version application : 1.1.0.0\nÉlève réservé"));
  EXPECT_EQ(view.LineCount(), 2);

  // A night with many failing uploads: an error line and curl's lines for each, 6000 lines.
  for (int i = 0; i < 1500; ++i) {
    // Each round adds one line here and three below, so 1500 rounds make 6000 lines.
    log.AddLine(QStringLiteral("ERREUR : Fichier non envoyé par FTP %1").arg(i), 1);
    log.AddLines({QStringLiteral("curl %1").arg(i), QStringLiteral("curl: (7) Failed to connect"),
                  QStringLiteral("Fichier non envoyé (7)")},
                 1);
  }
  log.AddLine(QStringLiteral("dernière ligne"), 1);
  EXPECT_EQ(view.LineCount(), 2 + 6000 + 1);
  // The very first line is still there after 6003, so no limit on the number of blocks has trimmed
  // the start.
  EXPECT_EQ(memo.document()->firstBlock().text(), "Version application : 1.1.0.0");
  EXPECT_EQ(memo.document()->lastBlock().text(), "dernière ligne");

  // Appending followed the end; the scroll bar leads back to the first line and down again.
  QCoreApplication::processEvents();
  // The events were processed first so that the bar's range covers the appended lines before its
  // position is compared.
  QScrollBar *bar = memo.verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(BottomVisibleLine(memo), "dernière ligne");
  bar->setValue(bar->minimum());
  QCoreApplication::processEvents();
  EXPECT_EQ(TopVisibleLine(memo), "Version application : 1.1.0.0");
  bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) / 2);
  QCoreApplication::processEvents();
  // Which line stands halfway depends on the font and the height, so any of the repeated lines is
  // accepted by its prefix.
  EXPECT_TRUE(TopVisibleLine(memo).startsWith("ERREUR") || TopVisibleLine(memo).startsWith("curl") ||
              TopVisibleLine(memo).startsWith("Fichier"))
      << TopVisibleLine(memo).toStdString();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  EXPECT_EQ(BottomVisibleLine(memo), "dernière ligne");
}

TEST(LogMemoView, DestroyedEditorFailsAndTheLogForgetsIt) {
  TTempDir dir;
  // Allocated separately so that it can be deleted while the view and the log still refer to it.
  auto *memo = new QPlainTextEdit;
  TLogMemoView view(memo);
  TLogger log(nullptr, 6, dir.File("app.log"));
  log.SetMemo(&view);
  log.FlushEveryLine();
  log.AddLine(QStringLiteral("shown"), 1);
  delete memo;

  EXPECT_THROW(view.AddLine(QStringLiteral("x")), ETelvError);
  EXPECT_THROW(view.LineCount(), ETelvError);
  EXPECT_THROW(view.Clear(), ETelvError);
  // The view throws here as well, but the log absorbs it, lets go of the view and still writes the
  // line.
  log.AddLine(QStringLiteral("written"), 1);
  EXPECT_EQ(log.Memo(), nullptr);
  // Each entry has a line break before and after it, and the second one is complete although the
  // editor was gone.
  EXPECT_EQ(TTempDir::Read(dir.File("app.log")), QByteArray("\r\nshown\r\n\r\nwritten\r\n"));
}
