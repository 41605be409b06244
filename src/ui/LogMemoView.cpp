/*
 * Writes log lines into an editor it does not own; each access goes through Editor(), which first
 * checks that the widget still exists.
 */
#include "ui/LogMemoView.h"

#include "system/Errors.h"

#include <QPlainTextEdit>

TLogMemoView::TLogMemoView(QPlainTextEdit *memo) : FMemo(memo) {
  // Setting a block limit also turns off the editor's undo history.
  if (memo) memo->setMaximumBlockCount(MaxLines);
}

QPlainTextEdit *TLogMemoView::Editor() const {
  if (!FMemo)
    throw ETelvError(QStringLiteral("La fenêtre du log n'existe plus"));
  return FMemo;
}

void TLogMemoView::AddLine(const QString &line) { Editor()->appendPlainText(line); }

int TLogMemoView::LineCount() const {
  QPlainTextEdit *memo = Editor();
  // An empty document still holds one empty block.
  return memo->document()->isEmpty() ? 0 : memo->document()->blockCount();
}

void TLogMemoView::Clear() { Editor()->clear(); }
