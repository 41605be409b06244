#pragma once
// The main window's log view (a read-only plain-text editor) as the log's on-screen copy.
#include "log/Log.h"

#include <QPointer>

class QPlainTextEdit;

class TLogMemoView : public ILogView {
public:
  // Lines the view holds before it drops its oldest ones: a whole night's run many times
  // over (the file keeps everything), and a bound for a window left open for weeks.
  static constexpr int MaxLines = 200000;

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
