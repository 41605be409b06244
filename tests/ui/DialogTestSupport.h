#pragma once
// Pieces shared by the dialog tests: a catering database registered as the program's
// connection, answers to the program's questions, and a user's picks and clicks.
#include "support/RecordedMessages.h"
#include "support/TestDatabase.h"
#include "support/TestEnv.h"
#include "transfer/TransferTestSupport.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QTest>
#include <QVariant>
#include <gtest/gtest.h>

#include <memory>

// Records the messages and answers every question with Answer.
class TAnsweringMessages : public TRecordedMessages {
public:
  bool AskYesNo(const QString &text, bool defaultYes) override {
    TRecordedMessages::AskYesNo(text, defaultYes);
    Defaults << defaultYes;
    return Answer;
  }
  bool Answer = true;
  QList<bool> Defaults;  // the preset answer of each question
};

// A fresh catering database as CurrentConnection() for the lifetime of the object.
class TDialogDatabase {
public:
  TDialogDatabase() {
    Connection = OpenTestConnection(FreshDatabase(Dir.Path()));
    SetCurrentConnection(Connection.get());
  }
  ~TDialogDatabase() { SetCurrentConnection(nullptr); }
  TDialogDatabase(const TDialogDatabase &) = delete;
  TDialogDatabase &operator=(const TDialogDatabase &) = delete;

  // The first column of every row, as text ("<null>" for null).
  QStringList Column(const QString &sql) {
    QStringList values;
    TFbResult result = Connection->Execute(sql);
    for (const TFbRow &row : result.Rows) values << (row[0].isNull() ? QStringLiteral("<null>") : row[0].toString());
    return values;
  }

  TTempDir Dir;
  std::unique_ptr<TFbConnection> Connection;
};

// A mouse click in the middle of a grid cell (the press moves the current row, the
// release is the click).
inline void ClickCell(QAbstractItemView *view, int row, int column) {
  const QRect rect = view->visualRect(view->model()->index(row, column));
  ASSERT_TRUE(rect.isValid()) << "cell " << row << "," << column << " is not shown";
  QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// The user chooses an entry of a combo box's drop-down list by its text.
inline void PickEntry(QComboBox *combo, const QString &text) {
  const int index = combo->findText(text, Qt::MatchExactly);
  ASSERT_GE(index, 0) << "no entry " << text.toStdString();
  combo->setCurrentIndex(index);
  emit combo->activated(index);
}

// The texts of a combo box's entries.
inline QStringList EntryTexts(const QComboBox *combo) {
  QStringList texts;
  for (int i = 0; i < combo->count(); ++i) texts << combo->itemText(i);
  return texts;
}
