#pragma once
// The main window's log view (a read-only plain-text editor) as the log's on-screen copy.
#include "log/Log.h"

#include <QPointer>

class QPlainTextEdit;

class TLogMemoView : public ILogView {
public:
  explicit TLogMemoView(QPlainTextEdit *memo);

  // Each raises ETelvError once the editor has been destroyed, so that the log forgets
  // a view whose window is gone.
  void AddLine(const QString &line) override;
  int LineCount() const override;
  void Clear() override;

private:
  QPlainTextEdit *Editor() const;

  QPointer<QPlainTextEdit> FMemo;
};
