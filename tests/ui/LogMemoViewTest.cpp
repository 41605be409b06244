// The main window's log view as the log's on-screen copy.
#include <gtest/gtest.h>

#include "support/TestEnv.h"
#include "system/Errors.h"
#include "ui/LogMemoView.h"

#include <QPlainTextEdit>

TEST(LogMemoView, ShowsTheLogLinesAndIsEmptiedPast1000Lines) {
  TTempDir dir;
  QPlainTextEdit memo;
  memo.setReadOnly(true);
  TLogMemoView view(&memo);
  EXPECT_EQ(view.LineCount(), 0);

  TLogger log(nullptr, 6, dir.File("app.log"));
  log.SetMemo(&view);
  log.FlushEveryLine();
  log.AddLine(QStringLiteral("Version application : 1.1.0.0"), 1);
  log.AddLine(QStringLiteral("Élève réservé"), 1);
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("Version application : 1.1.0.0\nÉlève réservé"));
  EXPECT_EQ(view.LineCount(), 2);

  for (int i = 0; i < 999; ++i)
    log.AddLine(QStringLiteral("line"), 1);
  EXPECT_TRUE(memo.toPlainText().isEmpty());
  EXPECT_EQ(view.LineCount(), 0);
  log.AddLine(QStringLiteral("after"), 1);
  EXPECT_EQ(memo.toPlainText(), QStringLiteral("after"));
}

TEST(LogMemoView, DestroyedEditorFailsAndTheLogForgetsIt) {
  TTempDir dir;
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
  log.AddLine(QStringLiteral("written"), 1);
  EXPECT_EQ(log.Memo(), nullptr);
  EXPECT_EQ(TTempDir::Read(dir.File("app.log")), QByteArray("\r\nshown\r\n\r\nwritten\r\n"));
}
