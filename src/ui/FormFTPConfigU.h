#pragma once
// The modal dialog "Configuration FTP": the upload destinations (TELV_FTP_CONFIG) edited in
// a grid and a panel of the current row's fields, saved with "Enregistrer", tried with a
// test send, and the SFTP servers' host keys accepted into the known-hosts file.
#include "ui/FormModaleU.h"

#include <functional>

class QLabel;
class QPushButton;
class TDataModuleFTP;
class TDBCheckBox;
class TDBEdit;
class TDBGrid;

class TFormTELVFTPConfig : public TFormModale {
  Q_OBJECT
public:
  // currentUAI: the current establishment's code, the name under which "Envoi log" sends.
  // Runs FormCreate; a database error goes to the error box and leaves the dialog empty.
  explicit TFormTELVFTPConfig(QWidget *parent = nullptr, const QString &currentUAI = QString());
  ~TFormTELVFTPConfig() override;

  void SetCurrentUAI(const QString &uai) { FCurrentUAI = uai; }
  const QString &CurrentUAI() const { return FCurrentUAI; }
  // The dialog's own upload module (nullptr when it could not be opened).
  TDataModuleFTP *DataModuleFTP() const { return FDataModuleFTP; }

  // Asks for the file of a test send; the empty text when the user cancels. A file-open
  // dialog unless replaced.
  std::function<QString(QWidget *parent)> ChooseFile;

  void FormCreate();
  // "Enregistrer": writes the typed values into the row, posts it and applies every change.
  void validerClick();
  // "Essai envoi": sends a chosen file to every active destination.
  void ButtonTrySendClick();
  // "Envoi log": sends a copy of the program log to the maker's destinations.
  void ButtonSendLogClick();
  // "Clé du serveur SFTP": shows the keys the current row's server presents and, once the
  // user accepts, records the new ones as trusted. A key that differs from the one recorded
  // for the server is refused.
  void ButtonHostKeyClick();
  // "Tester": connects to the current row's server as typed (saved or not) and lists its
  // remote folders, without sending anything; the result goes to LabelResult. An SFTP
  // server whose key is not yet accepted is offered for acceptance, then tried again.
  void ButtonTestClick();

  // Unsaved edits: a row being edited or inserted by the user, or changes not applied.
  bool HasUnsavedChanges() const;
  // Escape and the close box: closes, after asking when there are unsaved edits.
  void reject() override;

  TDBGrid *DBGridFTP = nullptr;
  QWidget *PanelEdit = nullptr;
  TDBEdit *EditHost = nullptr;
  TDBEdit *EditPort = nullptr;
  TDBCheckBox *CheckBoxSFTP = nullptr;
  // On partfile: each file is sent as name.part and renamed once whole.
  TDBCheckBox *CheckBoxPartFile = nullptr;
  TDBEdit *EditUser = nullptr;
  TDBEdit *EditPass = nullptr;
  TDBEdit *EditRemoteDirEleves = nullptr;
  TDBEdit *EditRemoteDirRepas = nullptr;
  QPushButton *ButtonTrySend = nullptr;
  QPushButton *ButtonSendLog = nullptr;
  QPushButton *ButtonHostKey = nullptr;
  QPushButton *ButtonTest = nullptr;
  QPushButton *valider = nullptr;
  // How rows are added and deleted (the grid's keys).
  QLabel *LabelGridKeys = nullptr;
  // What the last save or test did.
  QLabel *LabelResult = nullptr;

protected:
  void keyPressEvent(QKeyEvent *event) override;

private:
  // Runs a button's action; its error goes to the error box.
  void Act(void (TFormTELVFTPConfig::*action)());
  // Writes the text typed in the edits into the row; raises the first refusal.
  void UpdateRecord();
  // Refuses, naming the field and moving to the row, an empty host or a label used by two
  // rows; raises before anything is written.
  void CheckRows();
  QList<TDBEdit *> Edits() const;
  // Accepts the current row's SFTP server key after the user's yes; true when it is (now)
  // accepted.
  bool TrustHostKey();
  void ShowResult(const QString &text, bool good);
  // The dialog wide enough for every column where the screen allows it.
  void FitToColumns();

  TDataModuleFTP *FDataModuleFTP = nullptr;
  QString FCurrentUAI;
  // The etab1 row the dialog inserts on an empty table, not yet touched by the user.
  bool FUntouchedInsert = false;
};
