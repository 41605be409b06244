/*
 * Runs a dialog in which the FTP and SFTP destinations of one table are edited, tested and saved.
 * A grid and a panel of edits share the dataset held by the FTP data module, so moving in one
 * moves the other. Typed text goes from an edit to the field, then by Post to the dataset in
 * memory, and reaches the table only through SaveConfig once the rows have passed the checks.
 * Button handlers run through one wrapper that shows exceptions, so a check stops an operation by
 * throwing. FUntouchedInsert tells a row the dialog started by itself from one the user has worked
 * on.
 */
#include "ui/FormFTPConfigU.h"

#include "db/HBZClientDataSet.h"
#include "system/Errors.h"
#include "system/SystemHelpers.h"
#include "system/UserMessages.h"
#include "transfer/DataModuleFTPU.h"
#include "transfer/DestinationCheck.h"
#include "ui/DBControls.h"
#include "ui/DesktopHelpers.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QGuiApplication>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace {

const QString FUAIETAB = QStringLiteral("UAIETAB");
const QString FHost = QStringLiteral("host");
const QString FPort = QStringLiteral("port");
const QString FSFTP = QStringLiteral("SFTP");

// A port the protocol's own (empty, 0) or a real one.
bool PortInRange(const QString &text) {
  // Blanks around the number are ignored. "0" and "65535" pass; "65536", "-1" and "22a" do not,
  // and neither does a number too long for 64 bits, since the conversion then reports failure.
  if (text.trimmed().isEmpty()) return true;
  bool number = false;
  const qlonglong port = text.trimmed().toLongLong(&number);
  return number && port >= 0 && port <= 65535;
}

// The busy pointer for the length of a scope, put back whatever happens.
struct TBusy {
  // Two of these must not overlap: BusyCursorOff removes every override pointer, so the end of the
  // inner one would show the default pointer while the outer work still runs. Both calls also
  // handle pending events, so clicks can be delivered here.
  TBusy() { BusyCursorOn(); }
  ~TBusy() { BusyCursorOff(); }
  // A copy would call BusyCursorOff a second time, at a moment unrelated to the work being done.
  TBusy(const TBusy &) = delete;
  TBusy &operator=(const TBusy &) = delete;
};

// Built on the first call, in display order; an empty title shows the field name. The password
// column carries a mask, which makes it uneditable in the grid, so the password is typed in
// EditPass. The widths are design widths and add up to 673 pixels.
const QVector<TDBGrid::TColumn> &GridColumns() {
  static const QVector<TDBGrid::TColumn> columns = {
      {FUAIETAB, QString(), 51},
      {FHost, QString(), 140},
      {QStringLiteral("user"), QString(), 88},
      {QStringLiteral("pass"), QString(), 52, false, TDataModuleFTP::PasswordMask},
      {FPort, QString(), 26},
      {QStringLiteral("RemoteDirRepas"), QString(), 116},
      {QStringLiteral("RemoteDirEleves"), QString(), 100},
      {QStringLiteral("SFTP"), QString(), 34},
      {QStringLiteral("notactif"), QStringLiteral("Inactif"), 40},
      {QStringLiteral("hbz"), QStringLiteral("HBZ"), 26},
  };
  return columns;
}

// The dataset may be null, when the data module could not be created; the edit is then bound to
// nothing but still exists, so code going through Edits() needs no special case.
TDBEdit *MakeEdit(QWidget *parent, const char *name, THBZClientDataSet *ds, const QString &field) {
  auto *edit = new TDBEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->SetDataField(ds, field);
  return edit;
}

QPushButton *MakeButton(QWidget *parent, const char *name, const QString &caption) {
  auto *button = new QPushButton(caption, parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

} // namespace

// The data module comes first because each control is bound to its dataset as it is created; the
// signals are connected last, when all the widgets they touch exist.
TFormTELVFTPConfig::TFormTELVFTPConfig(QWidget *parent, const QString &currentUAI)
    : TFormModale(parent), FCurrentUAI(currentUAI) {
  setObjectName(QStringLiteral("FormTELVFTPConfig"));
  setWindowTitle(QStringLiteral("Configuration FTP"));
  setSizeGripEnabled(true);
  resize(746, 401);
  // Kept in a member so that another way of choosing a file can be put in its place. A cancelled
  // file dialog gives an empty name, which ButtonTrySendClick takes as nothing to do.
  ChooseFile = [](QWidget *owner) { return QFileDialog::getOpenFileName(owner); };

  // A failure here is shown and the window is still built. If the data module itself could not be
  // created, FDataModuleFTP stays null, which is why the handlers test it before doing anything.
  try {
    FormCreate();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
  THBZClientDataSet *ds = FDataModuleFTP ? &FDataModuleFTP->FTPCds() : nullptr;

  DBGridFTP = new TDBGrid(this);
  DBGridFTP->setObjectName(QStringLiteral("DBGridFTP"));
  DBGridFTP->SetEditable(true);
  // Every column stays in sight, the last ones ("Inactif", "HBZ") included.
  DBGridFTP->SetFitToWidth(true);
  DBGridFTP->SetDataSet(ds, GridColumns());

  PanelEdit = new QWidget(this);
  PanelEdit->setObjectName(QStringLiteral("PanelEdit"));
  EditHost = MakeEdit(PanelEdit, "EditHost", ds, FHost);
  EditPort = MakeEdit(PanelEdit, "EditPort", ds, FPort);
  EditPort->setMaximumWidth(60);
  CheckBoxSFTP = new TDBCheckBox(QStringLiteral("Serveur SFTP"), PanelEdit);
  CheckBoxSFTP->setObjectName(QStringLiteral("CheckBoxSFTP"));
  CheckBoxSFTP->SetDataField(ds, QStringLiteral("SFTP"));
  EditUser = MakeEdit(PanelEdit, "EditUser", ds, QStringLiteral("user"));
  EditPass = MakeEdit(PanelEdit, "EditPass", ds, QStringLiteral("pass"));
  // Hides the characters as they are typed, in keeping with the masked column of the grid.
  EditPass->setEchoMode(QLineEdit::Password);
  EditRemoteDirEleves = MakeEdit(PanelEdit, "EditRemoteDirEleves", ds, QStringLiteral("RemoteDirEleves"));
  EditRemoteDirRepas = MakeEdit(PanelEdit, "EditRemoteDirRepas", ds, QStringLiteral("RemoteDirRepas"));
  CheckBoxPartFile = new TDBCheckBox(QStringLiteral("Envoi sous nom temporaire (.part)"), PanelEdit);
  CheckBoxPartFile->setObjectName(QStringLiteral("CheckBoxPartFile"));
  CheckBoxPartFile->setToolTip(QStringLiteral("Chaque fichier est envoyé sous le nom « nom.part » puis renommé une "
                                              "fois complet : le serveur ne montre jamais un fichier incomplet."));
  CheckBoxPartFile->SetDataField(ds, QStringLiteral("partfile"));

  auto *panel = new QGridLayout(PanelEdit);
  panel->setContentsMargins(0, 0, 0, 0);
  int row = 0;
  // The caption serves twice: as the label on screen and as the name under which the edit reports
  // a refused value. The field spans columns 1 and 2, and the row counter moves on with it.
  auto addRow = [&](const QString &caption, QWidget *field) {
    if (auto *edit = qobject_cast<TDBEdit *>(field)) edit->Caption = caption;
    panel->addWidget(new QLabel(caption, PanelEdit), row, 0);
    panel->addWidget(field, row++, 1, 1, 2);
  };
  addRow(QStringLiteral("Host"), EditHost);
  // The port shares its row with the SFTP box, so addRow cannot place it: its caption is set by
  // hand, and the row counter advances only once the box is placed.
  EditPort->Caption = QStringLiteral("Port");
  panel->addWidget(new QLabel(QStringLiteral("Port"), PanelEdit), row, 0);
  panel->addWidget(EditPort, row, 1);
  panel->addWidget(CheckBoxSFTP, row++, 2);
  addRow(QStringLiteral("User"), EditUser);
  addRow(QStringLiteral("Pass"), EditPass);
  addRow(QStringLiteral("Remote dir élève"), EditRemoteDirEleves);
  addRow(QStringLiteral("Remote dir repas"), EditRemoteDirRepas);
  panel->addWidget(CheckBoxPartFile, row++, 1, 1, 2);
  // Spare width goes to the last column, so the short port edit and the SFTP box beside it stay
  // together.
  panel->setColumnStretch(2, 1);
  PanelEdit->setMinimumWidth(380);

  ButtonTrySend = MakeButton(this, "ButtonTrySend", QStringLiteral("Essai envoi"));
  ButtonSendLog = MakeButton(this, "ButtonSendLog", QStringLiteral("Envoi log"));
  ButtonHostKey = MakeButton(this, "ButtonHostKey", QStringLiteral("Clé du serveur SFTP"));
  ButtonTest = MakeButton(this, "ButtonTest", QStringLiteral("Tester"));
  ButtonTest->setToolTip(QStringLiteral("Se connecte au serveur de la ligne choisie et liste ses dossiers, sans rien "
                                        "envoyer"));
  valider = MakeButton(this, "valider", QStringLiteral("Enregistrer"));
  // Return in an edit must not press a button: the dialog has no default action.
  for (QPushButton *button : {ButtonTrySend, ButtonSendLog, ButtonHostKey, ButtonTest, valider})
    button->setAutoDefault(false);

  auto *middle = new QHBoxLayout;
  middle->addStretch(1);
  middle->addWidget(PanelEdit, 2);
  auto *bottom = new QHBoxLayout;
  bottom->addWidget(ButtonTrySend);
  bottom->addWidget(ButtonSendLog);
  bottom->addWidget(ButtonHostKey);
  bottom->addWidget(ButtonTest);
  bottom->addStretch(1);
  bottom->addWidget(valider);
  // The grid's own keys add and delete destinations: say so where staff look for them.
  LabelGridKeys = new QLabel(QStringLiteral("Touche Inser : ajouter une destination    Ctrl+Suppr : supprimer la ligne "
                                            "choisie    Echap : abandonner la ligne en cours"),
                             this);
  LabelGridKeys->setObjectName(QStringLiteral("LabelGridKeys"));
  auto *layout = new QVBoxLayout(this);
  layout->addWidget(DBGridFTP, 1);
  layout->addWidget(LabelGridKeys);
  layout->addLayout(middle);
  LabelResult = new QLabel(this);
  LabelResult->setObjectName(QStringLiteral("LabelResult"));
  LabelResult->setWordWrap(true);
  LabelResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(LabelResult);
  layout->addLayout(bottom);

  // The buttons do not call their handlers directly: Act stands between them to catch what the
  // handlers throw.
  connect(valider, &QPushButton::clicked, this, [this] { Act(&TFormTELVFTPConfig::validerClick); });
  connect(ButtonTrySend, &QPushButton::clicked, this, [this] { Act(&TFormTELVFTPConfig::ButtonTrySendClick); });
  connect(ButtonSendLog, &QPushButton::clicked, this, [this] { Act(&TFormTELVFTPConfig::ButtonSendLogClick); });
  connect(ButtonHostKey, &QPushButton::clicked, this, [this] { Act(&TFormTELVFTPConfig::ButtonHostKeyClick); });
  connect(ButtonTest, &QPushButton::clicked, this, [this] { Act(&TFormTELVFTPConfig::ButtonTestClick); });
  // Connected after FormCreate has written its first label, so that write does not count as an
  // edit by the user.
  if (ds) {
    // The first edit of the row the dialog inserted makes it the user's.
    connect(ds, &THBZClientDataSet::RecordChanged, this, [this] { FUntouchedInsert = false; });
    // A result about rows since changed would mislead.
    connect(ds, &THBZClientDataSet::RecordChanged, LabelResult, &QLabel::clear);
  }
  // Has to come last: it reads the layout's margins and the column widths, which SetDataSet has
  // set up by now.
  FitToColumns();
}

// Widens the window until the columns, row header, frame, scroll bar and margins fit, within the
// screen's width less 16 pixels. If 900 pixels are needed, a 1366-pixel screen gives 900, while an
// 800-pixel one gives 784 and the grid then cuts its columns to fit. The height is kept, and a
// window already wide enough is left alone.
void TFormTELVFTPConfig::FitToColumns() {
  const QMargins margins = layout()->contentsMargins();
  const int needed = DBGridFTP->NaturalColumnsWidth() + DBGridFTP->verticalHeader()->sizeHint().width() + 2 * DBGridFTP->frameWidth() +
                     style()->pixelMetric(QStyle::PM_ScrollBarExtent) + margins.left() + margins.right() + 4;
  // The parent's screen is used, as the dialog belongs with that window; with no screen at all the
  // width is not capped.
  const QScreen *screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  const int room = screen ? screen->availableGeometry().width() - 16 : needed;
  if (needed > width()) resize(std::min(needed, room), height());
}

TFormTELVFTPConfig::~TFormTELVFTPConfig() = default;

// With an empty table a record is put in insert state, so that the panel has something to write
// into. It is not posted here, and the flag is set after the label is written, so closing the
// dialog at once asks no question.
void TFormTELVFTPConfig::FormCreate() {
  FDataModuleFTP = new TDataModuleFTP(this);
  THBZClientDataSet &ds = FDataModuleFTP->FTPCds();
  if (ds.IsEmpty()) {
    ds.Insert();
    ds.FieldByName(FUAIETAB).SetAsString(QStringLiteral("etab1"));
    FUntouchedInsert = true;
  }
}

// Changes can wait in three places, looked at in turn: text still in an edit that the field has
// not taken, records posted in memory but not saved, and the record now being edited or inserted.
// The row inserted by FormCreate counts only once something in it has changed.
bool TFormTELVFTPConfig::HasUnsavedChanges() const {
  if (!FDataModuleFTP) return false;
  for (const TDBEdit *edit : Edits())
    if (edit && edit->Pending()) return true;
  THBZClientDataSet &ds = FDataModuleFTP->FTPCds();
  if (!ds.Active()) return false;
  if (ds.ChangeCount() > 0) return true;
  if (ds.State() == TDataSetState::Edit) return ds.Modified();
  if (ds.State() == TDataSetState::Insert) return !FUntouchedInsert;
  return false;
}

// Escape and the window's close button both end up here in a Qt dialog, so the question is asked
// in this one place.
void TFormTELVFTPConfig::reject() {
  if (HasUnsavedChanges() &&
      !AskYesNo(QStringLiteral("Les modifications de la configuration FTP ne sont pas enregistrées.\n"
                               "Fermer sans les enregistrer ?"),
                false))
    return;
  TFormModale::reject();
}

// Only the panel's fields are handled here; the grid deals with its own Escape. Without this,
// Escape in an edit would go straight on to closing the dialog.
void TFormTELVFTPConfig::keyPressEvent(QKeyEvent *event) {
  // Escape in a field of the panel abandons the row being edited, as it does in the grid,
  // once the user says so when something was typed; only an Escape with nothing to abandon
  // goes on to close the dialog.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && FDataModuleFTP &&
      PanelEdit->isAncestorOf(focusWidget())) {
    THBZClientDataSet &ds = FDataModuleFTP->FTPCds();
    const bool editing = ds.State() == TDataSetState::Edit || ds.State() == TDataSetState::Insert;
    bool pending = false;
    for (const TDBEdit *edit : Edits()) pending = pending || edit->Pending();
    if (editing || pending) {
      // Accepted before the question, so that answering no leaves both the row and the dialog as
      // they were.
      event->accept();
      // An inserted row nobody has touched is dropped without a question, as nothing typed would
      // be lost.
      const bool changed = pending || (ds.State() == TDataSetState::Edit && ds.Modified()) ||
                           (ds.State() == TDataSetState::Insert && !FUntouchedInsert);
      if (changed && !AskYesNo(QStringLiteral("Abandonner les modifications de la ligne « ") +
                                   ds.FieldByName(FUAIETAB).AsString().trimmed() + QStringLiteral(" » ?"),
                               false))
        return;
      // The record is cancelled before the controls are refreshed, so that they read the restored
      // values. Refresh also drops text a field had not taken, which Cancel alone does not reach.
      if (editing) ds.Cancel();
      for (TDBEdit *edit : Edits()) edit->Refresh();
      CheckBoxSFTP->Refresh();
      CheckBoxPartFile->Refresh();
      // Shown after the rest because a RecordChanged signal clears this label.
      ShowResult(QStringLiteral("Modifications de la ligne abandonnées"), true);
      return;
    }
  }
  TFormModale::keyPressEvent(event);
}

// The text stays until the next change to a record, which clears it through the connection made in
// the constructor.
void TFormTELVFTPConfig::ShowResult(const QString &text, bool good) {
  LabelResult->setStyleSheet(good ? QStringLiteral("color: #1b5e20;") : QStringLiteral("color: #aa0000;"));
  LabelResult->setText(text);
}

// Exceptions must not pass through Qt's event loop, so each handler's throw ends here as an error
// box. Handlers can therefore give up at any step by throwing.
void TFormTELVFTPConfig::Act(void (TFormTELVFTPConfig::*action)()) {
  try {
    (this->*action)();
  } catch (const std::exception &e) {
    ShowErrorMessage(ErrorMessage(e));
  }
}

// Listed in the panel's order from top to bottom, so the first refused field is the topmost one.
// An edit left out of this list would have its pending text missed on saving, on closing and on
// Escape. The check boxes hold no pending text and are refreshed separately.
QList<TDBEdit *> TFormTELVFTPConfig::Edits() const {
  return {EditHost, EditPort, EditUser, EditPass, EditRemoteDirEleves, EditRemoteDirRepas};
}

// Writes pending text into the fields, stopping at the first refusal: that edit gets the focus and
// the exception goes on unchanged to the caller, which must not continue. Edits before it have
// already been written.
void TFormTELVFTPConfig::UpdateRecord() {
  for (TDBEdit *edit : Edits()) {
    try {
      edit->UpdateRecord();
    } catch (...) {
      edit->setFocus();
      throw;
    }
  }
}

// The order matters: pending text goes into the fields, the record is posted so that CheckRows
// sees it among the others, and saving comes last. A throw at any step before SaveConfig leaves
// the table as it was, with the changes still in memory to be corrected.
void TFormTELVFTPConfig::validerClick() {
  if (!FDataModuleFTP) return;
  UpdateRecord();
  THBZClientDataSet &ds = FDataModuleFTP->FTPCds();
  // Posted in memory only: every row is checked before anything reaches the table.
  if (ds.State() == TDataSetState::Edit || ds.State() == TDataSetState::Insert) ds.Post();
  CheckRows();
  FDataModuleFTP->SaveConfig();
  FUntouchedInsert = false;
  const int rows = ds.RecordCount();
  ShowResult(QStringLiteral("Configuration FTP enregistrée : ") + QString::number(rows) +
                 (rows == 1 ? QStringLiteral(" destination") : QStringLiteral(" destinations")),
             true);
}

// Goes through the posted rows and throws at the first one that cannot be saved, leaving the
// dataset on that row.
void TFormTELVFTPConfig::CheckRows() {
  THBZClientDataSet &ds = FDataModuleFTP->FTPCds();
  if (!ds.Active()) return;
  // TextAt takes a column number, so the three columns are looked up once by name, whatever the
  // case. If one is absent, the checks are skipped.
  int uaiColumn = -1, hostColumn = -1, portColumn = -1;
  for (int c = 0; c < ds.FieldCount(); ++c) {
    if (ds.Fields(c).FieldName().compare(FUAIETAB, Qt::CaseInsensitive) == 0) uaiColumn = c;
    else if (ds.Fields(c).FieldName().compare(FHost, Qt::CaseInsensitive) == 0) hostColumn = c;
    else if (ds.Fields(c).FieldName().compare(FPort, Qt::CaseInsensitive) == 0) portColumn = c;
  }
  if (uaiColumn < 0 || hostColumn < 0 || portColumn < 0) return;
  // Does not return: it moves to the faulty row so that the grid and panel show it, sets the
  // focus, then throws. The closing words of the message hold because validerClick calls
  // SaveConfig only after this check.
  const auto refuse = [&](int row, const QString &message, QWidget *focus) {
    ds.GotoBookmark(ds.BookmarkAt(row));
    if (focus) focus->setFocus();
    throw ETelvError(message + QStringLiteral(" Rien n'a été enregistré."));
  };
  // The label is the table's key, which the database compares without regard to case.
  QHash<QString, QString> labels;
  for (int row = 0; row < ds.RecordCount(); ++row) {
    const QString label = ds.TextAt(row, uaiColumn).trimmed();
    if (ds.TextAt(row, hostColumn).trimmed().isEmpty())
      refuse(row, QStringLiteral("Champ Host vide pour la ligne « ") + label + QStringLiteral(" » : indiquez le serveur."),
             EditHost);
    // curl refuses such an address: every upload to the row would fail.
    if (!PortInRange(ds.TextAt(row, portColumn)))
      refuse(row, QStringLiteral("Champ Port : ") + ds.TextAt(row, portColumn).trimmed() +
                      QStringLiteral(" n'est pas un numéro de port (de 1 à 65535) pour la ligne « ") + label +
                      QStringLiteral(" »."),
             EditPort);
    // "Etab1" and " ETAB1 " both give the key "ETAB1", so the second is refused and the message
    // quotes the first as it was typed. Blank labels share the empty key, so only one row may have
    // one.
    const QString key = label.toUpper();
    if (labels.contains(key))
      refuse(row, QStringLiteral("Champ UAIETAB : le libellé « ") + label +
                      QStringLiteral(" » est déjà celui de la ligne « ") + labels.value(key) +
                      QStringLiteral(" » (majuscules et minuscules ne les distinguent pas)."),
             DBGridFTP);
    labels.insert(key, label);
  }
}

void TFormTELVFTPConfig::ButtonTrySendClick() {
  if (!FDataModuleFTP || !ChooseFile) return;
  const QString file = ChooseFile(this);
  if (file.isEmpty()) return;
  // The file chosen is sent as a meals file, whatever its name.
  FDataModuleFTP->SendFile(file, telv_file_repas, QString(), true, true, QString());
}

void TFormTELVFTPConfig::ButtonSendLogClick() {
  if (!FDataModuleFTP) return;
  FDataModuleFTP->SendLog(FCurrentUAI);
}

void TFormTELVFTPConfig::ButtonHostKeyClick() {
  if (!FDataModuleFTP) return;
  // Brings in a host or port still being typed, so that the key is asked of the server on screen
  // and not of the one entered before.
  UpdateRecord();
  TrustHostKey();
}

// Fetches the keys the current row's server presents and compares them with the recorded ones.
// True means they are all on record, now or from before; false means there is no row, a key has
// changed or the user declined. A blank host or a server presenting no key throws.
bool TFormTELVFTPConfig::TrustHostKey() {
  THBZClientDataSet &ds = FDataModuleFTP->FTPCds();
  // A first row still being inserted can be used although the dataset counts as empty.
  if (!ds.Active() || (ds.IsEmpty() && ds.State() != TDataSetState::Insert)) return false;
  const QString host = ds.FieldByName(FHost).AsString().trimmed();
  if (host.isEmpty()) throw ETelvError(QStringLiteral("Indiquez le serveur (Host) de la ligne choisie"));
  const TField &portField = ds.FieldByName(FPort);
  // An empty port or 0 means the SFTP default, 22; any other value is used as it is.
  const int port = portField.IsNull() || portField.AsInteger() == 0 ? 22 : portField.AsInteger();
  const QString server = TSftpKnownHosts::HostField(host, port);

  QStringList keys;
  {
    // The scope ends before any message box opens, so the user does not answer under an hourglass.
    const TBusy busy;
    keys = TSftpKnownHosts::ScanHostKeys(host, port);
  }
  if (keys.isEmpty())
    throw ETelvError(QStringLiteral("Le serveur SFTP ") + server +
                     QStringLiteral(" n'a présenté aucune clé : il ne répond pas ou n'est pas un serveur SFTP"));

  const TSftpKnownHosts knownHosts(FDataModuleFTP->CurlHome);
  QStringList changed, unknown, known;
  // The raw keys are kept beside their fingerprints: the fingerprint is what the user reads, the
  // key is what has to be stored.
  QStringList unknownKeys;
  for (const QString &key : keys) {
    // Listed as "ssh-keyscan | ssh-keygen -lf -" lists them, so the administrator can
    // compare with the server's own listing.
    const QString text = TSftpKnownHosts::FingerprintText(key + QLatin1Char(' ') + server);
    switch (knownHosts.Lookup(host, port, key)) {
    case TSftpKnownHosts::TStatus::Changed: changed << text; break;
    case TSftpKnownHosts::TStatus::Known: known << text; break;
    case TSftpKnownHosts::TStatus::Unknown:
      unknown << text;
      unknownKeys << key;
      break;
    }
  }
  // Looked at before the others: one changed key is enough to stop, even if the server also
  // presents known or new ones, and nothing is recorded.
  if (!changed.isEmpty()) {
    ShowErrorMessage(QStringLiteral("ATTENTION : la clé du serveur SFTP ") + server +
                     QStringLiteral(" a changé. Clé présentée :\n") + changed.join(QLatin1Char('\n')) +
                     QStringLiteral("\nElle ne correspond pas à la clé enregistrée dans ") + knownHosts.FileName() +
                     QStringLiteral(" : elle n'est pas acceptée. Si le changement est voulu par l'hébergeur du "
                                    "serveur, retirez l'ancienne clé de ce fichier."));
    return false;
  }
  if (unknown.isEmpty()) {
    ShowInfo(QStringLiteral("La clé du serveur SFTP ") + server + QStringLiteral(" est déjà enregistrée :\n") +
             known.join(QLatin1Char('\n')));
    return true;
  }
  if (!AskYesNo(QStringLiteral("Le serveur SFTP ") + server + QStringLiteral(" présente la clé :\n") +
                    unknown.join(QLatin1Char('\n')) +
                    QStringLiteral("\nAccepter cette clé comme celle de ce serveur ?"),
                false))
    return false;
  // Only the new keys are added; those already on record are not written again.
  for (const QString &key : unknownKeys) knownHosts.AddHostKey(host, port, key);
  ShowInfo(QStringLiteral("Clé du serveur SFTP ") + server + QStringLiteral(" enregistrée"));
  return true;
}

// Tries the current row as it stands on screen, without posting or saving it, and retries once if
// the server's key was refused and the user then accepts it.
void TFormTELVFTPConfig::ButtonTestClick() {
  if (!FDataModuleFTP) return;
  UpdateRecord();
  THBZClientDataSet &ds = FDataModuleFTP->FTPCds();
  if (!ds.Active() || (ds.IsEmpty() && ds.State() != TDataSetState::Insert)) return;
  const TField &portField = ds.FieldByName(FPort);
  // Checked as text before the number is read below, so that 70000, for instance, is reported with
  // the focus on its edit instead of being passed on to the connection.
  if (!PortInRange(portField.AsString())) {
    EditPort->setFocus();
    throw ETelvError(QStringLiteral("Champ Port : ") + portField.AsString().trimmed() +
                     QStringLiteral(" n'est pas un numéro de port (de 1 à 65535)."));
  }
  // The row as typed: a destination is tried before it is saved.
  TDestination destination;
  destination.Label = ds.FieldByName(FUAIETAB).AsString();
  destination.Host = ds.FieldByName(FHost).AsString();
  // An empty port becomes 0, which leaves the choice to the protocol.
  destination.Port = portField.IsNull() ? 0 : portField.AsInteger();
  destination.User = ds.FieldByName(QStringLiteral("user")).AsString();
  destination.Password = ds.FieldByName(QStringLiteral("pass")).AsString();
  // 1 is the value CheckBoxSFTP stores when ticked; anything else means plain FTP.
  destination.Sftp = ds.FieldByName(FSFTP).AsInteger() == 1;
  destination.Folders = {ds.FieldByName(QStringLiteral("RemoteDirRepas")).AsString(),
                         ds.FieldByName(QStringLiteral("RemoteDirEleves")).AsString()};
  ShowResult(QStringLiteral("Essai de connexion à ") + destination.Host.trimmed() + QStringLiteral(" …"), true);
  // The window still handles clicks while curl runs: one try at a time.
  ButtonTest->setEnabled(false);
  // Used as a scope guard, not as an owner: its deleter enables the button again on every way out,
  // the early return and exceptions included, and deletes nothing, as the button belongs to the
  // dialog.
  const std::unique_ptr<QPushButton, void (*)(QPushButton *)> enableAgain(ButtonTest,
                                                                           [](QPushButton *b) { b->setEnabled(true); });
  TDestinationCheck check;
  {
    // Starting the busy pointer handles pending events, which also lets the "Essai de connexion"
    // text appear before the check begins.
    const TBusy busy;
    check = CheckDestination(*FDataModuleFTP, destination);
  }
  // An SFTP server seen for the first time: its key is shown and, once accepted, the
  // server is tried again.
  if (check.HostKeyRefused) {
    // Shown first so that the reason stays in the window if the key is then declined.
    ShowResult(check.Message, false);
    if (!TrustHostKey()) return;
    const TBusy busy;
    // Tried a second time only: if the key is refused again, the message is shown and there is no
    // further question.
    check = CheckDestination(*FDataModuleFTP, destination);
  }
  ShowResult(check.Message, check.Reached);
}
