#pragma once
// The listing dialog: a dataset shown as a fixed-width text under a message, which the
// user can save as RTF, replace by an RTF or text file, print, or export as CSV.
#include "db/HBZClientDataSet.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

class QFrame;
class QGroupBox;
class QLabel;
class QPrinter;
class QPushButton;
class QTextEdit;
class QToolButton;
class QWidget;

class TFRichEditInfo : public QDialog {
  Q_OBJECT
public:
  explicit TFRichEditInfo(QWidget *parent = nullptr);
  ~TFRichEditInfo() override;

  // Message panel (collapsed without a message) and its "Valider" / "Annuler" panel.
  QFrame *PanelMessage = nullptr;
  QLabel *LabelMessage = nullptr;
  QWidget *PanelValidation = nullptr;
  QPushButton *ButtonValider = nullptr;
  QPushButton *ButtonAnnuler = nullptr;
  QGroupBox *GroupBoxInformations = nullptr;
  QWidget *ToolBar = nullptr;
  QToolButton *OpenButton = nullptr;
  QToolButton *SaveButton = nullptr;
  QToolButton *PrintButton = nullptr;
  QToolButton *ButtonExportCSV = nullptr;
  QTextEdit *editor = nullptr;
  QPushButton *ButtonFermer = nullptr;

  void SetMessage(const QString &message);
  // Appends the fixed-width listing of the dataset to the text and remembers the dataset
  // for the CSV export. The dataset is left on its first record.
  void ListDataSet(THBZClientDataSet *dataSet);
  // The listing's lines alone (header, rule, records, empty line, record count) and the
  // column widths they use.
  static QStringList ListingLines(THBZClientDataSet &dataSet, QVector<int> *widths = nullptr);

  QString FileName() const { return FFileName; }
  THBZClientDataSet *DataSet() const { return FDataSet; }
  bool Maximised = false;

  // The toolbar's actions. Failures are shown to the user; the dialog stays open.
  void FileOpen();
  void FileSave();
  void FileSaveAs();
  void FilePrint();
  void ExportCsv();

  // Reads an RTF or text file into the text area; raises ETelvError when it cannot.
  void LoadFile(const QString &fileName);
  // Writes the text area as RTF; raises ETelvError when it cannot.
  void SaveFile(const QString &fileName);

protected:
  // The choices a user makes in the toolkit's dialogs. Filters are written as
  // "description|pattern|description|pattern"; the default extension as "*.ext".
  // An empty file name means the user cancelled.
  virtual QString ChooseOpenFile(const QString &filter, bool &readOnly);
  virtual QString ChooseSaveFile(const QString &filter, const QString &defaultExt);
  // The answer to "Remplacer le fichier ...": Yes, No or Cancel.
  virtual int AskReplace(const QString &text);
  // Lets the user set up the printer; false when cancelled.
  virtual bool ChoosePrinter(QPrinter &printer);

  void showEvent(QShowEvent *event) override;

private:
  QString SaveFileName(const QString &filter, const QString &defaultExt);

  QString FFileName;
  QPointer<THBZClientDataSet> FDataSet;
};

// Shows the dataset's listing under the message in a modal dialog until the user closes it.
void ShowDataSetListing(THBZClientDataSet *dataSet, const QString &title, const QString &message, bool maximised);

// A filter of the form "description|pattern|..." as the toolkit's file dialogs take it.
QString FileDialogFilter(const QString &filter);
