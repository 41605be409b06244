/*
 * Builds a dataset's records into padded text lines, puts them in an editable text area and
 * connects the toolbar to file, print and CSV actions. ShowDataSetListing drives the usual path:
 * it fills the message and the first text, ListDataSet appends what ListingLines computes, then
 * the modal loop runs. Two pieces of state outlive a call: the current file name, which decides
 * whether a save has to ask for one, and a guarded pointer to the dataset, which the CSV export
 * reads again. The toolbar actions catch errors and show them, while LoadFile and SaveFile let
 * them through to their caller.
 */
#include "ui/FormRichEditInfo.h"

#include "db/DataSetUtils.h"
#include "db/HBZClientDataSet.h"
#include "system/CodePage.h"
#include "system/Errors.h"
#include "system/SystemHelpers.h"
#include "system/TextFile.h"
#include "system/UserMessages.h"
#include "ui/RtfText.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStringDecoder>
#include <QTextEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// FileSave treats this name like an empty one, so a text bearing it is sent to FileSaveAs.
const QString UntitledName = QStringLiteral("Sans titre");
const QString OpenFilter = QStringLiteral("Rich Text Files (*.RTF)|*.RTF|Text Files (*.TXT)|*.TXT");
const QString SaveFilter = QStringLiteral("Rich Text Files (*.RTF)|*.RTF|Autres type|*.*");
const QString CsvFilter = QStringLiteral("Fichier csv (*.csv)|*.csv|Autres type|*.*");
// Shared by the editor's font and the width computed in ListDataSet; the two must change together
// or the window no longer fits the columns.
constexpr int EditorPixelSize = 13;

// The buttons show their icon with the text as a hint; without an icon, the text.
QToolButton *MakeToolButton(const QString &name, const QString &text, const QIcon &icon, QWidget *bar) {
  auto *button = new QToolButton(bar);
  button->setObjectName(name);
  button->setText(text);
  button->setToolTip(text);
  button->setIcon(icon);
  button->setToolButtonStyle(icon.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
  // The bar must already have its layout, because it is dereferenced here without a check.
  bar->layout()->addWidget(button);
  return button;
}

// A text file as the user's editor wrote it: UTF-8 when it says so or reads as such,
// otherwise the Windows code page the program's files use.
QString DecodeTextFile(const QByteArray &bytes) {
  // The three marker bytes are dropped so that they do not appear as a character at the start of
  // the text.
  if (bytes.startsWith("\xEF\xBB\xBF")) return QString::fromUtf8(bytes.mid(3));
  // Stateless makes a sequence cut off at the end of the bytes count as an error instead of being
  // kept for a next call. For example, a lone E9 byte followed by a space is not valid UTF-8, so
  // the text falls through to the code page, where it reads as é. The error flag means something
  // only once the decoding into the string above it has run.
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return FromCp1252(bytes);
}

// Adds the extension only to a name that has none: with "*.rtf", "liste" becomes "liste.rtf" while
// "liste.txt" stays as it is. Whatever follows the last dot counts as an extension, so "bilan.v2"
// is also left alone.
QString WithDefaultExtension(const QString &fileName, const QString &defaultExt) {
  QString ext = defaultExt;
  if (ext.startsWith(QLatin1String("*."))) ext = ext.mid(2);
  if (ext.isEmpty() || !QFileInfo(fileName).suffix().isEmpty()) return fileName;
  return fileName + "." + ext;
}

// Clamps before narrowing, since a bare cast would wrap and turn a width of 65537 into 1.
quint16 Width16(int width) { return static_cast<quint16>(qBound(0, width, 65535)); }

} // namespace

// Pairs each description with the pattern after it: "Fichier csv (*.csv)|*.csv|Autres type|*.*"
// becomes "Fichier csv (*.csv);;Autres type (*.*)". A last description without a pattern is
// dropped, and an empty filter gives an empty result. Patterns separated by semicolons are
// separated by spaces before the comparison, so a description must already show them in that form
// to be kept unchanged.
QString FileDialogFilter(const QString &filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString description = parts.at(i);
    const QString patterns = QString(parts.at(i + 1)).replace(QLatin1Char(';'), QLatin1Char(' '));
    // The toolkit reads the patterns from the parentheses of the description.
    if (description.contains("(" + patterns + ")")) filters << description;
    else filters << description + " (" + patterns + ")";
  }
  return filters.join(QStringLiteral(";;"));
}

TFRichEditInfo::TFRichEditInfo(QWidget *parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FRichEditInfo"));
  setWindowTitle(QStringLiteral("Résultat"));
  setMinimumWidth(480);
  resize(628, 600);

  auto *layout = new QVBoxLayout(this);

  PanelMessage = new QFrame(this);
  PanelMessage->setObjectName(QStringLiteral("PanelMessage"));
  PanelMessage->setFixedHeight(46);
  auto *messageLayout = new QHBoxLayout(PanelMessage);
  messageLayout->setContentsMargins(4, 2, 4, 2);
  LabelMessage = new QLabel(PanelMessage);
  LabelMessage->setObjectName(QStringLiteral("LabelMessage"));
  LabelMessage->setWordWrap(true);
  messageLayout->addWidget(LabelMessage, 1);
  PanelValidation = new QWidget(PanelMessage);
  PanelValidation->setObjectName(QStringLiteral("PanelValidation"));
  auto *validationLayout = new QHBoxLayout(PanelValidation);
  validationLayout->setContentsMargins(0, 0, 0, 0);
  ButtonValider = new QPushButton(QStringLiteral("Valider"), PanelValidation);
  ButtonValider->setObjectName(QStringLiteral("ButtonValider"));
  ButtonAnnuler = new QPushButton(QStringLiteral("Annuler"), PanelValidation);
  ButtonAnnuler->setObjectName(QStringLiteral("ButtonAnnuler"));
  validationLayout->addWidget(ButtonValider);
  validationLayout->addWidget(ButtonAnnuler);
  messageLayout->addWidget(PanelValidation);
  layout->addWidget(PanelMessage);
  // Hidden until SetMessage receives a text. "Valider" and "Annuler" sit inside this panel, so
  // they are out of sight with it.
  PanelMessage->setVisible(false);

  GroupBoxInformations = new QGroupBox(QStringLiteral("Informations"), this);
  GroupBoxInformations->setObjectName(QStringLiteral("GroupBoxInformations"));
  auto *groupLayout = new QVBoxLayout(GroupBoxInformations);
  ToolBar = new QWidget(GroupBoxInformations);
  ToolBar->setObjectName(QStringLiteral("ToolBar"));
  // Must exist before the first MakeToolButton call, which adds its button to this layout.
  auto *toolLayout = new QHBoxLayout(ToolBar);
  toolLayout->setContentsMargins(0, 0, 0, 0);
  OpenButton = MakeToolButton(QStringLiteral("OpenButton"), QStringLiteral("Ouvre un fichier existant"),
                              style()->standardIcon(QStyle::SP_DialogOpenButton), ToolBar);
  SaveButton = MakeToolButton(QStringLiteral("SaveButton"), QStringLiteral("Sauvegarde le fichier courrant"),
                              style()->standardIcon(QStyle::SP_DialogSaveButton), ToolBar);
  PrintButton = MakeToolButton(QStringLiteral("PrintButton"), QStringLiteral("Print current file"),
                               QIcon::fromTheme(QStringLiteral("document-print")), ToolBar);
  ButtonExportCSV = MakeToolButton(QStringLiteral("ButtonExportCSV"), QStringLiteral("Exporter vers csv"), QIcon(), ToolBar);
  ButtonExportCSV->setToolButtonStyle(Qt::ToolButtonTextOnly);
  // Shown by ListDataSet, since there is nothing to export before a dataset has been given.
  ButtonExportCSV->setVisible(false);
  toolLayout->addStretch(1);
  groupLayout->addWidget(ToolBar);

  editor = new QTextEdit(GroupBoxInformations);
  editor->setObjectName(QStringLiteral("editor"));
  // Pasted text loses its formatting, in keeping with loading and saving, which both go through
  // plain text.
  editor->setAcceptRichText(false);
  // The columns are aligned with padding characters, so they line up only in a font where every
  // character has the same width.
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  font.setPixelSize(EditorPixelSize);
  editor->setFont(font);
  editor->document()->setDefaultFont(font);
  // Wrapping would break a long record over several lines and destroy the columns; the horizontal
  // scroll bar gives access to the rest.
  editor->setLineWrapMode(QTextEdit::NoWrap);
  editor->setWordWrapMode(QTextOption::NoWrap);
  editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  groupLayout->addWidget(editor, 1);
  layout->addWidget(GroupBoxInformations, 1);

  auto *bottom = new QHBoxLayout();
  bottom->addStretch(1);
  ButtonFermer = new QPushButton(QStringLiteral("Fermer"), this);
  ButtonFermer->setObjectName(QStringLiteral("ButtonFermer"));
  bottom->addWidget(ButtonFermer);
  layout->addLayout(bottom);

  connect(ButtonValider, &QPushButton::clicked, this, &QDialog::accept);
  connect(ButtonAnnuler, &QPushButton::clicked, this, &QDialog::reject);
  connect(ButtonFermer, &QPushButton::clicked, this, &QDialog::close);
  connect(OpenButton, &QToolButton::clicked, this, &TFRichEditInfo::FileOpen);
  connect(SaveButton, &QToolButton::clicked, this, &TFRichEditInfo::FileSave);
  connect(PrintButton, &QToolButton::clicked, this, &TFRichEditInfo::FilePrint);
  connect(ButtonExportCSV, &QToolButton::clicked, this, &TFRichEditInfo::ExportCsv);
}

TFRichEditInfo::~TFRichEditInfo() = default;

void TFRichEditInfo::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // A maximised window already fills the screen and must not be moved.
  if (Maximised || isMaximized()) return;
  if (QScreen *screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // The centre is in desktop coordinates, so this also works on a second screen. With an
    // available area of 1920 by 1040 at the origin, a window of 628 by 600 goes to 645, 219.
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void TFRichEditInfo::SetMessage(const QString &message) {
  LabelMessage->setText(message);
  PanelMessage->setVisible(!message.isEmpty());
}

// Reads the dataset twice, because a column's width is known only after its longest value has been
// seen. A closed dataset is opened and stays open. An empty one still gives the header, the rule
// and the count line.
QStringList TFRichEditInfo::ListingLines(THBZClientDataSet &dataSet, QVector<int> *widths) {
  if (!dataSet.Active()) dataSet.Open();
  const int fieldCount = dataSet.FieldCount();
  QVector<int> width(fieldCount);
  for (int f = 0; f < fieldCount; ++f) width[f] = dataSet.Fields(f).FieldName().size();
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
    for (int f = 0; f < fieldCount; ++f) width[f] = qMax(width[f], dataSet.Fields(f).DisplayText().size());
  // Two extra characters keep neighbouring columns apart: a field NOM whose longest value is
  // DUPONT gets max(3, 6) + 2 = 8. The widths handed back to the caller include them.
  for (int &w : width) w += 2;

  QStringList lines;
  QString header, rule;
  for (int f = 0; f < fieldCount; ++f) {
    header += PadLeftTo(dataSet.Fields(f).FieldName(), Width16(width[f]), QLatin1Char(' '));
    rule += PadRightTo(QStringLiteral(" "), Width16(width[f]), QLatin1Char('='));
  }
  lines << header << rule;
  for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
    QString line;
    for (int f = 0; f < fieldCount; ++f)
      line += PadLeftTo(dataSet.Fields(f).DisplayText(), Width16(width[f]), QLatin1Char(' '));
    lines << line;
  }
  // The loop above ended past the last record, so the dataset is put back on its first one.
  dataSet.First();
  lines << QString() << QStringLiteral("Nombre d'enregistrements : ") + QString::number(dataSet.RecordCount());
  if (widths) *widths = width;
  return lines;
}

void TFRichEditInfo::ListDataSet(THBZClientDataSet *dataSet) {
  // Held through a guarded pointer that becomes null when the dataset is destroyed, which
  // ExportCsv checks before using it. A null argument replaces the former dataset and adds no
  // text.
  FDataSet = dataSet;
  ButtonExportCSV->setVisible(true);
  if (!dataSet) return;

  QVector<int> widths;
  const QStringList lines = ListingLines(*dataSet, &widths);
  int total = 0;
  for (int w : widths) total += w;
  // The font is set in pixels; its size in points is what the width rule counts in.
  const int pointSize = qRound(EditorPixelSize * 72.0 / editor->logicalDpiY());
  // At 96 dots per inch the 13 pixels give 9.75 points, rounded to 10, so columns totalling 80
  // characters ask for 10 * 80 + 5 = 805 pixels. The minimum width still holds for narrow
  // listings.
  if (!Maximised) resize(qMax(minimumWidth(), pointSize * total + 5), height());

  QString text = editor->toPlainText();
  if (!text.isEmpty()) text += QLatin1Char('\n');
  editor->setPlainText(text + lines.join(QLatin1Char('\n')));
}

QString TFRichEditInfo::ChooseOpenFile(const QString &filter, bool &readOnly) {
  QFileDialog dialog(this, QString(), QString(), FileDialogFilter(filter));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // The extra tick box can only be placed in the toolkit's own dialog, whose layout is reachable;
  // a native one offers none.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  auto *readOnlyBox = new QCheckBox(QStringLiteral("Lecture seule"), &dialog);
  if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
    grid->addWidget(readOnlyBox, grid->rowCount(), 0, 1, -1);
  // On cancel readOnly keeps the value the caller gave it.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  readOnly = readOnlyBox->isChecked();
  return dialog.selectedFiles().constFirst();
}

QString TFRichEditInfo::ChooseSaveFile(const QString &filter, const QString &defaultExt) {
  QFileDialog dialog(this, QString(), QString(), FileDialogFilter(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // The question about an existing file is asked by the caller.
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // The toolkit expects the bare suffix, so "*.rtf" is passed as "rtf".
  dialog.setDefaultSuffix(QString(defaultExt).remove(QStringLiteral("*.")));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
  return dialog.selectedFiles().constFirst();
}

int TFRichEditInfo::AskReplace(const QString &text) {
  // "No" is the default button, so pressing Enter straight away does not replace the file.
  return QMessageBox::question(this, windowTitle(), text,
                               QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
}

bool TFRichEditInfo::ChoosePrinter(QPrinter &printer) {
  QPrintDialog dialog(&printer, this);
  return dialog.exec() == QDialog::Accepted;
}

QString TFRichEditInfo::SaveFileName(const QString &filter, const QString &defaultExt) {
  const QString chosen = ChooseSaveFile(filter, defaultExt);
  // The cancelled case is kept apart because adding the extension to an empty name would give
  // ".rtf", which callers would take for a real choice. The extension is completed here too, so it
  // does not depend on how an override of ChooseSaveFile behaves.
  return chosen.isEmpty() ? QString() : WithDefaultExtension(chosen, defaultExt);
}

void TFRichEditInfo::LoadFile(const QString &fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw ETelvError("Impossible d'ouvrir le fichier " + fileName + " : " + file.errorString());
  const QByteArray bytes = file.readAll();
  // readAll returns whatever it obtained even when reading fails, so the error state is the only
  // sign of a partial read. The editor is changed only after this check, and a failure leaves the
  // current text in place.
  if (file.error() != QFileDevice::NoError)
    throw ETelvError("Impossible de lire le fichier " + fileName + " : " + file.errorString());
  editor->setPlainText(LooksLikeRtf(bytes) ? RtfToPlainText(bytes) : DecodeTextFile(bytes));
}

void TFRichEditInfo::SaveFile(const QString &fileName) {
  // Written whole or not at all: a failed save (a full disk) never leaves half a file behind.
  SaveBytesToFile(PlainTextToRtf(editor->toPlainText(), editor->font().family(), 20), fileName);
  // Reached only when the write succeeded; after an exception the document keeps its modified
  // state.
  editor->document()->setModified(false);
}

void TFRichEditInfo::FileOpen() {
  bool readOnly = false;
  const QString fileName = ChooseOpenFile(OpenFilter, readOnly);
  if (fileName.isEmpty()) return;
  try {
    LoadFile(fileName);
    // Taken only after a successful load: otherwise a later save would write the old text over the
    // file that failed to open.
    FFileName = fileName;
    // Set on every successful open, so a file opened without the tick makes the text editable
    // again after a read-only one.
    editor->setReadOnly(readOnly);
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TFRichEditInfo::FileSave() {
  if (FFileName.isEmpty() || FFileName == UntitledName) {
    FileSaveAs();
    return;
  }
  try {
    SaveFile(FFileName);
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TFRichEditInfo::FileSaveAs() {
  const QString fileName = SaveFileName(SaveFilter, QStringLiteral("*.rtf"));
  if (fileName.isEmpty()) return;
  // "No" and "Cancel" both give up the save; the user is not asked for another name.
  if (QFileInfo::exists(fileName) &&
      AskReplace(QStringLiteral("Remplacer le fichier %1").arg(fileName)) != QMessageBox::Yes)
    return;
  try {
    SaveFile(fileName);
    // The new name is adopted only once the file is written, so a failed attempt leaves later
    // saves pointing at the previous file.
    FFileName = fileName;
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void TFRichEditInfo::FilePrint() {
  QPrinter printer;
  if (!ChoosePrinter(printer)) return;
  printer.setDocName(FFileName);
  editor->document()->print(&printer);
  // print returns no result, so the printer's state afterwards is what tells of a failure.
  if (printer.printerState() == QPrinter::Error)
    ShowErrorMessage(QStringLiteral("Impossible d'imprimer le document"));
}

void TFRichEditInfo::ExportCsv() {
  if (!FDataSet) return;
  const QString fileName = SaveFileName(CsvFilter, QStringLiteral("*.csv"));
  if (fileName.isEmpty()) return;
  try {
    // Exports the dataset's records, not the text area: edits typed there, or a file opened in the
    // meantime, do not change the CSV.
    SaveDataSetToCsv(*FDataSet, fileName);
    FDataSet->First();  // the listing keeps its dataset on the first record
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

void ShowDataSetListing(THBZClientDataSet *dataSet, const QString &title, const QString &message, bool maximised) {
  TFRichEditInfo dialog(QApplication::activeWindow());
  dialog.setWindowTitle(title);
  // Must be set before ListDataSet and exec, because the first would otherwise resize the window
  // and the second would centre it.
  dialog.Maximised = maximised;
  if (maximised) dialog.setWindowState(dialog.windowState() | Qt::WindowMaximized);
  // Leaves "Fermer" as the dialog's own closing button; the message panel itself can still appear.
  dialog.PanelValidation->setVisible(false);
  dialog.SetMessage(message);
  QString first = message;
  // The pair is replaced before the lone carriage return; in the other order "a\r\nb" would become
  // two line breaks instead of one.
  first.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // The message is repeated in the text so that saved and printed copies carry it. This has to
  // come before ListDataSet, which appends to what is there: the newline here plus the one it adds
  // leave an empty line between the message and the header.
  dialog.editor->setPlainText(first + "\n");
  dialog.ListDataSet(dataSet);
  dialog.exec();
}
