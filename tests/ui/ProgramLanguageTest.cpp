// The program's language whatever the session's locale: the toolkit's own dialogs and
// buttons in French, dates and month names in French.
#include "ui/ProgramLanguage.h"

#include "ui/HBZDateTimePanels.h"

#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QFileSystemModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QStringList Texts(const QWidget &widget) {
  QStringList texts;
  for (const QAbstractButton *button : widget.findChildren<QAbstractButton *>()) texts << button->text();
  for (const QLabel *label : widget.findChildren<QLabel *>()) texts << label->text();
  return texts;
}

TEST(ProgramLanguage, TheToolkitSpeaksFrenchAndDatesAreFrenchWhateverTheLocale) {
  // The session's locale is not French here (the test runs under C or English).
  ASSERT_NE(QLocale::system().language(), QLocale::French);
  {
    const TProgramLanguage french;
    ASSERT_TRUE(french.ToolkitTranslated()) << "the toolkit's French translations are not installed";

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                             QDialogButtonBox::No);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Annuler");
    EXPECT_EQ(buttons.button(QDialogButtonBox::Yes)->text(), "&Oui");
    EXPECT_EQ(buttons.button(QDialogButtonBox::No)->text(), "&Non");

    // The file dialog as the program shows it (the toolkit's own, on this desktop).
    QFileDialog dialog(nullptr, "Fichier", QDir::tempPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList texts = Texts(dialog);
    EXPECT_TRUE(texts.contains("Annuler")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("Voir dans :")) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.contains("Cancel"));
    EXPECT_FALSE(texts.contains("Look in:"));

    // Dates: the calendar of a date field and the texts made from the default locale.
    THBZdateEdit edit;
    EXPECT_EQ(edit.calendarWidget()->locale().language(), QLocale::French);
    EXPECT_EQ(edit.calendarWidget()->locale().standaloneMonthName(10), "octobre");
    EXPECT_EQ(edit.calendarWidget()->firstDayOfWeek(), Qt::Monday);
    EXPECT_EQ(QLocale().toString(QDate(2027, 1, 4), "dddd d MMMM yyyy"), "lundi 4 janvier 2027");
  }
  // Taken back with the object.
  QDialogButtonBox buttons(QDialogButtonBox::Cancel);
  EXPECT_EQ(buttons.button(QDialogButtonBox::Cancel)->text(), "Cancel");
  EXPECT_NE(QLocale().language(), QLocale::French);
}

TEST(ProgramLanguage, TheFileDialogNamesAFolderInFrench) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  ASSERT_TRUE(QDir(folder.path()).mkdir("REPAS"));
  const TProgramLanguage french;
  ASSERT_TRUE(french.ToolkitTranslated()) << "the toolkit's French translations are not installed";
  QFileDialog dialog(nullptr, "Fichier", folder.path());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  auto *model = dialog.findChild<QFileSystemModel *>();
  ASSERT_NE(model, nullptr);
  const QString path = QDir(folder.path()).filePath("REPAS");
  // The listing is read by a thread of the model's: wait until the folder has been read.
  QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
  if (!model->index(path).isValid()) ASSERT_TRUE(loaded.wait(5000));
  const QModelIndex row = model->index(path);
  ASSERT_TRUE(row.isValid());
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Type");
  EXPECT_EQ(model->index(row.row(), 2, row.parent()).data().toString().toStdString(), "Dossier");
}

} // namespace
