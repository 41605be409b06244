// The listing dialog: the fixed-width listing, the modal call, the toolbar's actions, and
// the RTF it writes and reads (checked with an independent RTF reader, unrtf).
#include "ui/FormRichEditInfo.h"
#include "ui/RtfText.h"

#include "HBZTestSupport.h"
#include "support/TestEnv.h"
#include "system/CodePage.h"
#include "system/Errors.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// A text ending in a line break gives one more, empty, entry at the end, since the split keeps
// empty parts.
QStringList EditorLines(const TFRichEditInfo &dialog) { return dialog.editor->toPlainText().split(QLatin1Char('\n')); }

// Three columns: a number column wider than its name, a name longer than its values, and
// a text column whose values are wider than its name.
std::unique_ptr<THBZClientDataSet> SmallDataSet() {
  auto ds = std::make_unique<THBZClientDataSet>();
  ds->AddField(QStringLiteral("ID"), TFieldType::Integer);
  ds->AddField(QStringLiteral("DESIGNATION_COURTE"), TFieldType::String, 30);
  ds->AddField(QStringLiteral("V"), TFieldType::String, 30);
  ds->CreateDataSet();
  // The second row leaves V as a null string, so the listing and the CSV export also meet a field
  // without a value.
  const std::vector<std::tuple<int, QString, QString>> rows = {
      {1, QStringLiteral("ab"), QStringLiteral("Demi-pension")}, {1234, QStringLiteral("é"), QString()}};
  for (const auto &[id, designation, v] : rows) {
    ds->Append();
    ds->Fields(0).SetAsInteger(id);
    ds->Fields(1).SetAsString(designation);
    ds->Fields(2).SetAsString(v);
    ds->Post();
  }
  // Leaves the cursor on the second record. A listing that did not go back to the first record
  // would miss rows, and the RecNo check in the column test would not prove anything.
  ds->Last();
  return ds;
}

// The dialog with the user's choices scripted.
class TScriptedRichEdit : public TFRichEditInfo {
public:
  QString OpenName;
  bool OpenReadOnly = false;
  // An empty name stands for a cancelled dialog. The name is handed over as it is, so a missing
  // extension is left for the dialog to add.
  QString SaveName;
  int ReplaceAnswer = QMessageBox::Yes;
  QString PdfFile;  // empty: the print dialog is cancelled
  int SaveDialogs = 0;
  QStringList ReplaceQuestions;

protected:
  QString ChooseOpenFile(const QString &, bool &readOnly) override {
    // The read-only choice travels back through the reference parameter, beside the returned name.
    readOnly = OpenReadOnly;
    return OpenName;
  }
  QString ChooseSaveFile(const QString &, const QString &) override {
    // Counted before the answer is known, so a cancelled dialog counts too. The CSV test relies on
    // this when it expects 2.
    ++SaveDialogs;
    return SaveName;
  }
  int AskReplace(const QString &text) override {
    ReplaceQuestions << text;
    return ReplaceAnswer;
  }
  bool ChoosePrinter(QPrinter &printer) override {
    if (PdfFile.isEmpty()) return false;
    // Output goes to a PDF file, so printing can be checked on a machine without a printer.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(PdfFile);
    return true;
  }
};

// What an independent reader makes of an RTF file: unrtf's text output, body only.
QString UnrtfText(const QString &path) {
  QProcess unrtf;
  unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--text"), path});
  // A reader that cannot start, runs past 20 seconds or reports an error gives this marker text.
  // The comparison in the calling test then fails with a readable reason instead of an empty
  // string.
  if (!unrtf.waitForFinished(20000) || unrtf.exitCode() != 0) return QStringLiteral("<unrtf failed>");
  // unrtf writes its text output in Latin-1 after a banner ending with a rule of dashes.
  const QString out = QString::fromLatin1(unrtf.readAllStandardOutput());
  const QString rule = QStringLiteral("-----------------\n");
  // Only the first rule ends the banner. Without one the whole output is returned, so a change of
  // banner shows up in the failed comparison.
  const qsizetype at = out.indexOf(rule);
  return at < 0 ? out : out.mid(at + rule.size());
}

} // namespace

// ---------------------------------------------------------------------------------------
TEST(RtfText, TextSurvivesAWriteAndARead) {
  // Each text strains a different part of the writer: no text at all, accents, RTF's own special
  // characters, runs of blanks, code page characters beyond Latin-1, characters outside the code
  // page including one that takes two UTF-16 units, then tabs and trailing line breaks.
  const QStringList texts = {
      QString(),
      QStringLiteral("Café crème à l'école, garçon, Noël, ÉLÈVE"),
      QStringLiteral("{accolades} et \\barre\\ et {\\rtf}"),
      QStringLiteral("   trois blancs\n  deux\nmots  séparés   ici "),
      QStringLiteral("€ œ Ÿ ’ „ … —"),
      QStringLiteral("hors page de code : Ω → ✓ 😀"),
      QStringLiteral("a\tb\n\n\nfin\n"),
  };
  for (const QString &text : texts) {
    SCOPED_TRACE(text.toStdString());
    const QByteArray rtf = PlainTextToRtf(text);
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1252"));
    EXPECT_TRUE(rtf.contains("{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 Courier New;}}"));
    // The cast matters where char is signed: a raw 0xE9 byte would compare as -23 and pass as
    // below 0x80.
    for (char byte : rtf) ASSERT_LT(static_cast<unsigned char>(byte), 0x80) << "RTF is 7-bit text";
    EXPECT_EQ(RtfToPlainText(rtf), text);
  }
  // Pins the exact escapes: é is byte E9 and € is byte 80 in Windows-1252, and a line break
  // becomes \par followed by CR LF.
  EXPECT_TRUE(PlainTextToRtf(QStringLiteral("é\n€")).contains("\\'e9\\par\r\n\\'80"));
}

TEST(RtfText, ReadsTheTextOfAWordProcessorsFile) {
  const QByteArray rtf =
      "{\\rtf1\\adeflang1025\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Times New Roman;}"
      "{\\f1\\fswiss Arial{\\*\\panose 020b0604020202020204};}}{\\colortbl;\\red0\\green0\\blue0;}"
      "{\\stylesheet{\\ql Normal;}{\\s1 heading 1;}}{\\*\\generator Some Writer;}"
      "{\\info{\\title Compte rendu}{\\author X}}\\paperw11906\\paperh16838"
      "{\\header \\pard En-t\\'eate\\par}\r\n"
      "\\pard\\plain \\f0\\fs24 Repas servis : {\\b 12}\\tab total\\line deuxi\\'e8me ligne\\par\r\n"
      "Prix : 3\\uc1\\u8364\\'80 l\\rquote unit\\u233\\'e9\\par\r\n"
      "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt lien}}\\~fin{\\*\\bkmkstart b1}\\par\r\n"
      "{\\pict\\pngblip 89504e47}\\uc2\\u26085\\'93\\'fa!\\par }";
  EXPECT_EQ(RtfToPlainText(rtf), QStringLiteral("Repas servis : 12\ttotal\ndeuxième ligne\n"
                                                "Prix : 3€ l’unité\n"
                                                "lien\u00A0fin\n"
                                                "日!\n"));
}

TEST(RtfText, AnotherReaderSeesTheSameText) {
  TTempDir dir;
  TFRichEditInfo dialog;
  // The characters stay within Latin-1 because UnrtfText decodes the output that way. The leading
  // blanks check that the column alignment survives in another reader.
  const QString text = QStringLiteral("Export repas etablissement 0750001A\n\n"
                                      "    ID            REGIME\n"
                                      " ===== =================\n"
                                      "     1      Demi-pension\n"
                                      "    12  Élève réservé à\n"
                                      "{x} \\ çà ôï");
  dialog.editor->setPlainText(text);
  const QString path = dir.File("listing.rtf");
  dialog.SaveFile(path);
  EXPECT_EQ(UnrtfText(path), text);
}

// A save the disk cannot take whole (here the process's file size limit) raises and leaves
// the earlier listing under its name, not a cut one.
TEST(RtfText, ASaveThatCannotBeWrittenWholeLeavesTheEarlierFile) {
  TTempDir dir;
  // Written before the limit is lowered, so the earlier file is whole.
  const QString path = dir.Write("listing.rtf", "{\\rtf1 ancien}");
  TFRichEditInfo dialog;
  // Each é takes four bytes as \'e9, so the 2000 characters need at least 8000 bytes, well over
  // the 1000 allowed below.
  dialog.editor->setPlainText(QString(2000, QChar(0xE9)));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays as it was, which lets an unprivileged
  // process raise the soft one again. Going over the limit also sends SIGXFSZ, whose default
  // action ends the process, so the signal has to be ignored for the write to come back with an
  // error.
  rlimit limited = saved;
  limited.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // This value remains if SaveFile raises nothing, and the comparison below then fails with it.
  QString failure = "no error";
  try {
    dialog.SaveFile(path);
  } catch (const ETelvError &e) {
    failure = e.Message();
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // Checked once the limit is restored, because it holds for the whole process and would also cut
  // other files written meanwhile.
  EXPECT_EQ(failure, "Impossible d'écrire le fichier " + path + " : File too large");
  EXPECT_EQ(TTempDir::Read(path), QByteArray("{\\rtf1 ancien}"));
  // No partly written or temporary file may stay beside the listing.
  EXPECT_EQ(TTempDir::FilesUnder(dir.Path()), QStringList{"listing.rtf"});
}

// ---------------------------------------------------------------------------------------
TEST(RichEditInfoListing, ColumnsAreRightAlignedToTheirWidestText) {
  auto ds = SmallDataSet();
  QVector<int> widths;
  const QStringList lines = TFRichEditInfo::ListingLines(*ds, &widths);
  // A column is as wide as its longest text, name or value, plus two: 1234 gives 4 + 2 = 6,
  // DESIGNATION_COURTE 18 + 2 = 20, Demi-pension 12 + 2 = 14. The declared field size of 30 plays
  // no part. The rule under the names is one blank and then width - 1 equals signs.
  EXPECT_EQ(widths, QVector<int>({6, 20, 14}));
  EXPECT_EQ(lines, QStringList({
                       "    ID  DESIGNATION_COURTE             V",
                       " ===== =================== =============",
                       "     1                  ab  Demi-pension",
                       "  1234                   é              ",
                       "",
                       "Nombre d'enregistrements : 2",
                   }));
  EXPECT_EQ(ds->RecNo(), 1) << "left on its first record";
}

TEST(RichEditInfoListing, EmptyDataSetGivesHeaderRuleAndZero) {
  auto ds = MakeListDataSet({});
  // With no rows the names alone set the widths: ID takes 2 + 2 = 4 and designation 11 + 2 = 13.
  EXPECT_EQ(TFRichEditInfo::ListingLines(*ds), QStringList({
                                                   "  ID  designation",
                                                   " === ============",
                                                   "",
                                                   "Nombre d'enregistrements : 0",
                                               }));
}

TEST(RichEditInfoListing, ShownModallyUnderItsMessageUntilClosed) {
  struct TCase {
    QString Message;
    // The message's lines, split at the carriage return, then one blank line. An empty message
    // still counts as one empty line, hence two here.
    QStringList Top;  // the lines above the listing
    bool PanelShown;
  };
  const std::vector<TCase> cases = {
      {QStringLiteral("Export repas etablissement 0750001A\rTotal : 2"),
       {"Export repas etablissement 0750001A", "Total : 2", ""}, true},
      {QString(), {"", ""}, false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Message.toStdString());
    auto ds = SmallDataSet();
    QString title, label;
    QStringList lines;
    // validationShown, exportShown and closedByButton start at the opposite of what is expected,
    // so the test fails if the timer finds no dialog and leaves them untouched.
    bool panelShown = false, validationShown = true, exportShown = false, closedByButton = false;
    // ShowDataSetListing blocks until the dialog closes, so the checks are queued first and run
    // inside its modal event loop. They copy what they see into locals, which are compared after
    // the call returns.
    QTimer::singleShot(0, [&] {
      auto *dialog = qobject_cast<TFRichEditInfo *>(QApplication::activeModalWidget());
      if (!dialog) return;
      title = dialog->windowTitle();
      label = dialog->LabelMessage->text();
      panelShown = dialog->PanelMessage->isVisible();
      validationShown = dialog->PanelValidation->isVisible();
      exportShown = dialog->ButtonExportCSV->isVisible();
      lines = EditorLines(*dialog);
      QTest::mouseClick(dialog->ButtonFermer, Qt::LeftButton);
      // Read right after the click, so a dialog closed later by the watchdog does not count as
      // closed by its button.
      closedByButton = !dialog->isVisible();
    });
    // A dialog that failed to close would hang the test: close whatever is left.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
      if (QWidget *w = QApplication::activeModalWidget()) w->close();
    });
    watchdog.start(10000);
    ShowDataSetListing(ds.get(), QStringLiteral("Export repas"), c.Message, false);
    watchdog.stop();

    EXPECT_TRUE(closedByButton);
    EXPECT_EQ(title, QStringLiteral("Export repas"));
    EXPECT_EQ(label, c.Message);
    EXPECT_EQ(panelShown, c.PanelShown);
    EXPECT_FALSE(validationShown);
    EXPECT_TRUE(exportShown);
    // The data set still belongs to the test after the dialog has closed, so the expected listing
    // can be built from it again.
    EXPECT_EQ(lines, c.Top + TFRichEditInfo::ListingLines(*ds));
  }
}

// ---------------------------------------------------------------------------------------
class RichEditInfoActions : public ::testing::Test {
protected:
  void SetUp() override {
    FDialog.ListDataSet(FData.get());
    FDialog.show();
    // The clicks need the toolbar laid out and on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&FDialog));
  }
  void Click(QToolButton *button) { QTest::mouseClick(button, Qt::LeftButton); }

  // Declaration order matters: members are destroyed in reverse, so the dialog goes first, while
  // the data set it was given by plain pointer, the message recorder and the folder still exist.
  TTempDir FDir;
  TRecordedMessages FMessages;
  std::unique_ptr<THBZClientDataSet> FData = SmallDataSet();
  TScriptedRichEdit FDialog;
};

TEST_F(RichEditInfoActions, SaveAsksForANameOnceThenWritesThere) {
  // Given without an extension; the dialog is expected to add .rtf.
  FDialog.SaveName = FDir.File("listing");
  FDialog.editor->insertPlainText(QStringLiteral("Noté "));
  ASSERT_TRUE(FDialog.editor->document()->isModified());
  Click(FDialog.SaveButton);
  const QString path = FDir.File("listing.rtf");
  EXPECT_EQ(FDialog.FileName(), path);
  EXPECT_FALSE(FDialog.editor->document()->isModified());
  EXPECT_EQ(RtfToPlainText(TTempDir::Read(path)), FDialog.editor->toPlainText());

  FDialog.editor->setPlainText(QStringLiteral("deuxième version"));
  Click(FDialog.SaveButton);
  // The second save reuses the name from the first: no new dialog, and no question about replacing
  // the dialog's own file.
  EXPECT_EQ(FDialog.SaveDialogs, 1);
  EXPECT_TRUE(FDialog.ReplaceQuestions.isEmpty());
  EXPECT_EQ(RtfToPlainText(TTempDir::Read(path)), QStringLiteral("deuxième version"));
  EXPECT_TRUE(FMessages.Errors.isEmpty());
}

TEST_F(RichEditInfoActions, AnExistingFileIsReplacedOnlyOnYes) {
  const QString path = FDir.Write("existant.rtf", "ancien");
  FDialog.SaveName = path;
  // Yes comes last because it overwrites the file and sets the name. The refusals before it need
  // the old content still there and FileName still empty.
  for (int answer : {int(QMessageBox::No), int(QMessageBox::Cancel), int(QMessageBox::Yes)}) {
    SCOPED_TRACE(answer);
    FDialog.ReplaceAnswer = answer;
    FDialog.FileSaveAs();
    EXPECT_EQ(FDialog.ReplaceQuestions.constLast(), "Remplacer le fichier " + path);
    const bool replaced = answer == QMessageBox::Yes;
    EXPECT_EQ(TTempDir::Read(path) == "ancien", !replaced);
    EXPECT_EQ(FDialog.FileName(), replaced ? path : QString());
  }
}

TEST_F(RichEditInfoActions, AFailedSaveIsShownAndNothingChanges) {
  // The folders in this path do not exist and are not created by a save, so the write fails.
  FDialog.SaveName = FDir.File("absent/dossier/listing.rtf");
  Click(FDialog.SaveButton);
  ASSERT_EQ(FMessages.Errors.size(), 1);
  EXPECT_TRUE(FMessages.Errors.constFirst().contains(QStringLiteral("listing.rtf")));
  EXPECT_EQ(FDialog.FileName(), QString());
  EXPECT_TRUE(FDialog.isVisible());
}

TEST_F(RichEditInfoActions, OpenReadsRtfAndTextFiles) {
  struct TCase {
    const char *Name;
    QByteArray Bytes;
    bool ReadOnly;
    QString Text;
  };
  // All three files get a .txt name, even the RTF one, so the content has to decide how each is
  // read. The Windows bytes are not valid UTF-8: É is C9, which would need a continuation byte but
  // is followed by a plain l. ReadOnly goes false, true, false to show that a later open lifts it
  // again.
  const std::vector<TCase> cases = {
      {"rtf", PlainTextToRtf(QStringLiteral("  Régime\n€")), false, QStringLiteral("  Régime\n€")},
      {"txt in the Windows code page", ToCp1252(QStringLiteral("Élève\r\nœuf")), true, QStringLiteral("Élève\nœuf")},
      {"txt in UTF-8", QStringLiteral("Élève ✓").toUtf8(), false, QStringLiteral("Élève ✓")},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    FDialog.OpenName = FDir.Write(QString::fromLatin1(c.Name).replace(' ', '_') + ".txt", c.Bytes);
    FDialog.OpenReadOnly = c.ReadOnly;
    Click(FDialog.OpenButton);
    EXPECT_EQ(FDialog.editor->toPlainText(), c.Text);
    EXPECT_EQ(FDialog.FileName(), FDialog.OpenName);
    EXPECT_EQ(FDialog.editor->isReadOnly(), c.ReadOnly);
  }
  EXPECT_TRUE(FMessages.Errors.isEmpty());
}

TEST_F(RichEditInfoActions, AFileThatCannotBeOpenedLeavesTheText) {
  const QString before = FDialog.editor->toPlainText();
  FDialog.OpenName = FDir.File("absent.rtf");
  Click(FDialog.OpenButton);
  EXPECT_EQ(FMessages.Errors.size(), 1);
  EXPECT_EQ(FDialog.editor->toPlainText(), before);
  EXPECT_EQ(FDialog.FileName(), QString());
}

TEST_F(RichEditInfoActions, PrintsWhenThePrintDialogIsConfirmed) {
  // PdfFile is still empty, so ChoosePrinter answers false.
  Click(FDialog.PrintButton);  // cancelled
  FDialog.PdfFile = FDir.File("listing.pdf");
  EXPECT_FALSE(QFileInfo::exists(FDialog.PdfFile));
  Click(FDialog.PrintButton);
  EXPECT_TRUE(TTempDir::Read(FDialog.PdfFile).startsWith("%PDF"));
  EXPECT_TRUE(FMessages.Errors.isEmpty());
}

TEST_F(RichEditInfoActions, ExportsTheListedDataSetAsCsv) {
  FDialog.SaveName = FDir.File("repas");
  Click(FDialog.ButtonExportCSV);
  // Values are written without the listing's padding, separated by semicolons, with CR LF line
  // ends and in the Windows code page. The missing V of the second row leaves nothing after its
  // last semicolon.
  EXPECT_EQ(TTempDir::Read(FDir.File("repas.csv")),
            ToCp1252(QStringLiteral("ID;DESIGNATION_COURTE;V\r\n1;ab;Demi-pension\r\n1234;é;\r\n")));
  EXPECT_TRUE(FMessages.Errors.isEmpty());

  FDialog.SaveName.clear();  // cancelled
  Click(FDialog.ButtonExportCSV);
  // The cancelled export did open the dialog, and giving up is not reported as an error.
  EXPECT_EQ(FDialog.SaveDialogs, 2);
  EXPECT_TRUE(FMessages.Errors.isEmpty());
}
