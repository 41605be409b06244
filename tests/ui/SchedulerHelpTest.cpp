// The help shown by "Transfert automatique" where no scheduler program is found: the
// system's own ways (the README's systemd timer and cron line) and the program still
// choosable.
#include "ui/SchedulerHelp.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

TEST(SchedulerHelp, SaysHowTheDailyRunIsScheduledAsTheReadmeDoes) {
  TFormSchedulerHelp dialog;
  const QString text = dialog.LabelHelp->text();
  QFile readme(QStringLiteral(TELV_SOURCE_DIR "/README.md"));
  ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
  const QString documented = QString::fromUtf8(readme.readAll());
  for (const QString &line : {QStringLiteral("systemctl --user enable --now telv-export.timer"),
                             QStringLiteral("30 14 * * 1-5 TELVExport eleves repas >/dev/null")}) {
    // Whole lines: standard error must reach cron's mail, so nothing may follow the line.
    EXPECT_TRUE(text.contains(line + "\n")) << line.toStdString();
    EXPECT_TRUE(documented.contains(line + "\n")) << "the README no longer says " << line.toStdString();
  }
  EXPECT_EQ(dialog.windowTitle(), "Transfert automatique");
  EXPECT_FALSE(dialog.windowIcon().isNull());
}

TEST(SchedulerHelp, TheProgramCanStillBeChosen) {
  const struct {
    const char *Case;
    QString Picked;
    int Result;
  } cases[] = {{"a file picked", "/opt/telv/TELV_FTP.exe", QDialog::Accepted}, {"cancelled", QString(), -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    TFormSchedulerHelp dialog;
    int asked = 0;
    dialog.ChooseFile = [&](QWidget *) {
      ++asked;
      return c.Picked;
    };
    dialog.show();
    QTest::mouseClick(dialog.ButtonChoose, Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(dialog.Chosen, c.Picked);
    if (c.Result == QDialog::Accepted) {
      EXPECT_EQ(dialog.result(), QDialog::Accepted);
      EXPECT_FALSE(dialog.isVisible());
    } else {
      EXPECT_TRUE(dialog.isVisible()) << "still open after a cancelled choice";
      QTest::mouseClick(dialog.ButtonClose, Qt::LeftButton);
      EXPECT_EQ(dialog.result(), QDialog::Rejected);
    }
  }
}

} // namespace

namespace {

// At 1024 x 768 the whole help reads and both buttons are whole inside the dialog.
TEST(SchedulerHelp, FitsA1024x768ScreenWithItsButtonsWhole) {
  TFormSchedulerHelp dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_LE(dialog.frameGeometry().width(), 1024);
  EXPECT_LE(dialog.frameGeometry().height(), 768 - 40);
  for (QWidget *button : {static_cast<QWidget *>(dialog.ButtonChoose), static_cast<QWidget *>(dialog.ButtonClose)}) {
    const QRect inDialog(button->mapTo(&dialog, QPoint(0, 0)), button->size());
    EXPECT_TRUE(dialog.rect().contains(inDialog)) << button->objectName().toStdString();
    EXPECT_GE(button->width(), button->sizeHint().width()) << button->objectName().toStdString();
  }
  // The text is not cut: the label has the height its wrapped text needs.
  EXPECT_GE(dialog.LabelHelp->height(), dialog.LabelHelp->heightForWidth(dialog.LabelHelp->width()));
}

} // namespace
