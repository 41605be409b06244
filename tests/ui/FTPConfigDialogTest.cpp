// The FTP configuration dialog over a real catering database and the real FTP and SFTP
// servers of the test run: the grid and edit panel, saving and closing without saving,
// refused values, test and log sends, and accepting an SFTP server's host key.
#include "ui/FormFTPConfigU.h"

#include "db/HBZClientDataSet.h"
#include "transfer/DataModuleFTPU.h"
#include "ui/DBControls.h"
#include "ui/DialogTestSupport.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace {

// One row of TELV_FTP_CONFIG.
struct TDest {
  // Has no default that could be stored as it is: each test names its row, since Rows() sorts by
  // it and the messages quote it.
  QString Uai;
  int Port = 21;
  QString User = "u";
  QString Pass = "p";
  QString Repas;
  int Sftp = 0;
  int Hbz = 0;
  int Notactif = 0;
  QString Host = "127.0.0.1";
};

// A destination that logs in to a server of the test run with that server's own account; flags and
// host keep their defaults, so a test for SFTP has to set Sftp itself.
TDest On(const TUploadServer &server, const QString &uai, const QString &folder) {
  TDest d;
  d.Uai = uai;
  d.Port = server.Port;
  d.User = server.User;
  d.Pass = server.Password;
  d.Repas = folder;
  return d;
}

class FTPConfigDialogTest : public ::testing::Test {
protected:
  void SetUp() override {
    LogMessage("Démarrage", false, 1);
    // The flag columns rows are inserted with are added by the module on its first opening.
    TDataModuleFTP upgrade;
  }

  void Add(const TDest &d) {
    Env.Connection->Execute(
        "insert into TELV_FTP_CONFIG (UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, REMOTEDIRELEVES, SFTP, "
        "NOTACTIF, HBZ) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {d.Uai, d.Host, d.User, d.Pass, d.Port, d.Repas, "ELEVES", d.Sftp, d.Notactif, d.Hbz});
  }
  // Two destinations of the default settings, "A" then "B".
  void AddAB() {
    TDest a, b;
    a.Uai = "A";
    b.Uai = "B";
    Add(a);
    Add(b);
  }
  void Open(const QString &uai = "0750001A") {
    Form = std::make_unique<TFormTELVFTPConfig>(nullptr, uai);
    Form->show();
    Grid = Form->DBGridFTP;
  }
  THBZClientDataSet &Cds() { return Form->DataModuleFTP()->FTPCds(); }
  // Every stored row, fields joined by "|", one line each in UAI order.
  std::string Rows() {
    QStringList rows;
    TFbResult result = Env.Connection->Execute("select UAIETAB, HOST, \"USER\", PASS, PORT, REMOTEDIRREPAS, "
                                               "REMOTEDIRELEVES, SFTP, NOTACTIF, HBZ from TELV_FTP_CONFIG order by UAIETAB");
    for (const TFbRow &row : result.Rows) {
      QStringList values;
      for (const QVariant &v : row) values << (v.isNull() ? "<null>" : v.toString());
      rows << values.join('|');
    }
    return rows.join('\n').toStdString();
  }
  // Replaces an edit's text as a user types it.
  static void Type(QLineEdit *edit, const QString &text) {
    edit->setFocus();
    edit->selectAll();
    if (text.isEmpty()) QTest::keyClick(edit, Qt::Key_Delete);
    // One key per character, accented ones included.
    for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
  // A click where a button reacts: a check box only on its box and caption.
  void Click(QAbstractButton *button) {
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier,
                      qobject_cast<QCheckBox *>(button) ? QPoint(6, button->height() / 2) : QPoint());
  }
  QString Cell(int row, const QString &field) const {
    return Grid->model()->index(row, Grid->ColumnOfField(field)).data().toString();
  }
  // A grid cell edited as a user does: the editor opened, the text typed, Return.
  void EditCell(int row, const QString &field, const QString &text) {
    const QModelIndex index = Grid->model()->index(row, Grid->ColumnOfField(field));
    Grid->setCurrentIndex(index);
    Grid->edit(index);
    auto *editor = Grid->viewport()->findChild<QLineEdit *>();
    ASSERT_NE(editor, nullptr) << "no editor opened";
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits and closes the editor from its event queue.
    QCoreApplication::processEvents();
  }
  QStringList NewLogLines() const { return Env.LogLines().mid(Mark); }
  void MarkLog() { Mark = Env.LogLines().size(); }

  TProgramEnvironment Env;
  TAnsweringMessages Messages;
  std::unique_ptr<TFormTELVFTPConfig> Form;
  TDBGrid *Grid = nullptr;
  int Mark = 0;
};

// Takes a header title, not a field name: the notactif field is titled "Inactif". An unknown title
// gives 0 and so fails the comparison as "title/0".
int DesignWidth(const QString &title) {
  static const QMap<QString, int> widths = {{"UAIETAB", 51},         {"host", 140},           {"user", 88},
                                            {"pass", 52},            {"port", 26},            {"RemoteDirRepas", 116},
                                            {"RemoteDirEleves", 100}, {"SFTP", 34},           {"Inactif", 40},
                                            {"HBZ", 26}};
  return widths.value(title, 0);
}

TEST_F(FTPConfigDialogTest, ShowsTheColumnsAndNeverThePassword) {
  TDest d;
  d.Uai = "0750001A";
  d.Pass = "s3cret:pw";
  Add(d);
  Open();
  EXPECT_EQ(Form->windowTitle(), "Configuration FTP");
  EXPECT_EQ(Form->height(), 401);
  EXPECT_GE(Form->width(), 746);

  // On this screen (smaller than 1024 x 768) as on a wide one, every column is in sight and
  // no title reads cut; with room enough, each keeps at least its design width.
  QHeaderView *header = Grid->horizontalHeader();
  for (const int width : {0, 1100}) {
    SCOPED_TRACE(width);
    if (width) Form->resize(width, 401);
    QCoreApplication::processEvents();
    EXPECT_LE(Form->frameGeometry().width(), Form->screen()->availableGeometry().width() + (width ? 400 : 0));
    QStringList shown;
    for (int visual = 0; visual < header->count(); ++visual) {
      const int logical = header->logicalIndex(visual);
      if (Grid->isColumnHidden(logical)) continue;
      const QString title = Grid->model()->headerData(logical, Qt::Horizontal).toString();
      EXPECT_GT(header->sectionSize(logical), header->fontMetrics().horizontalAdvance(title)) << title.toStdString();
      EXPECT_LE(header->sectionViewportPosition(logical) + header->sectionSize(logical), Grid->viewport()->width())
          << title.toStdString() << " is off to the right";
      shown << title + "/" + QString::number(std::min(header->sectionSize(logical), DesignWidth(title)));
    }
    if (width)
      EXPECT_EQ(shown, QStringList({"UAIETAB/51", "host/140", "user/88", "pass/52", "port/26", "RemoteDirRepas/116",
                                    "RemoteDirEleves/100", "SFTP/34", "Inactif/40", "HBZ/26"}));
    else
      EXPECT_EQ(shown.size(), 10);
  }

  const QModelIndex pass = Grid->model()->index(0, Grid->ColumnOfField("pass"));
  EXPECT_EQ(pass.data(Qt::DisplayRole).toString(), TDataModuleFTP::PasswordMask);
  EXPECT_EQ(pass.data(Qt::EditRole).toString(), TDataModuleFTP::PasswordMask);
  EXPECT_FALSE(Grid->model()->flags(pass) & Qt::ItemIsEditable);
  EXPECT_EQ(Form->EditPass->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(Form->EditPass->displayText().contains("s3cret"));
  EXPECT_EQ(Cell(0, "host"), "127.0.0.1");
  EXPECT_EQ(Form->EditHost->text(), "127.0.0.1");
}

TEST_F(FTPConfigDialogTest, AnEmptyTableShowsAnUnsavedEtab1Row) {
  Open();
  ASSERT_EQ(Grid->model()->rowCount(), 1);
  EXPECT_EQ(Cell(0, "UAIETAB"), "etab1");
  // The proposed row has not been posted, let alone written, so closing the dialog leaves the
  // table empty.
  EXPECT_EQ(Cds().State(), TDataSetState::Insert);
  Form.reset();
  EXPECT_EQ(Rows(), "") << "closed without Enregistrer";

  Open();
  Type(Form->EditHost, "depot.example");
  Click(Form->valider);
  // Fields never typed in are stored as NULL, the SFTP flag among them, while NOTACTIF and HBZ
  // come out as 0.
  EXPECT_EQ(Rows(), "etab1|depot.example|<null>|<null>|<null>|<null>|<null>|<null>|0|0");
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
}

TEST_F(FTPConfigDialogTest, EnregistrerStoresThePanelAndTheSftpBox) {
  TDest d;
  d.Uai = "0750001A";
  Add(d);
  Open();
  Type(Form->EditHost, "sftp.region.example");
  Type(Form->EditPort, "2222");
  Type(Form->EditUser, "dépôt");
  // Spaces here and accents in the user name must reach the table unchanged.
  Type(Form->EditPass, "mot de passe");
  Type(Form->EditRemoteDirEleves, "ELEVES/2024");
  Type(Form->EditRemoteDirRepas, "REPAS");
  const struct {
    bool Tick;
    const char *Stored;
  } steps[] = {{true, "1"}, {false, "0"}, {true, "1"}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.Stored);
    // Clicks only if the box is not yet as wanted, because a click toggles. The row starts with
    // SFTP 0, so the three steps click once each and save 1, 0 and 1.
    if (Form->CheckBoxSFTP->isChecked() != step.Tick) Click(Form->CheckBoxSFTP);
    Click(Form->valider);
    EXPECT_EQ(Rows(), "0750001A|sftp.region.example|dépôt|mot de passe|2222|REPAS|ELEVES/2024|" +
                          std::string(step.Stored) + "|0|0");
    // A successful save leaves no pending change, so the next one sends just what changed since.
    EXPECT_EQ(Cds().ChangeCount(), 0);
  }
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
}

TEST_F(FTPConfigDialogTest, TheTemporaryNameBoxStoresOneOrZeroAndFollowsTheRow) {
  AddAB();
  auto stored = [this](const QString &uai) {
    const QVariant v =
        Env.Connection->Execute("select PARTFILE from TELV_FTP_CONFIG where UAIETAB = ?", {uai}).Rows.at(0).at(0);
    return v.isNull() ? std::string("<null>") : v.toString().toStdString();
  };
  const std::string untouched = stored("B");
  Open();
  QCheckBox *box = Form->CheckBoxPartFile;
  EXPECT_EQ(box->text(), "Envoi sous nom temporaire (.part)");
  EXPECT_TRUE(Form->PanelEdit->isAncestorOf(box));
  // New rows get the option off.
  EXPECT_FALSE(box->isChecked());
  const int rowA = Cell(0, "UAIETAB") == "A" ? 0 : 1;
  ClickCell(Grid, rowA, Grid->ColumnOfField("host"));
  const struct {
    bool Tick;
    const char *Stored;
  } steps[] = {{true, "1"}, {false, "0"}, {true, "1"}};
  for (const auto &step : steps) {
    SCOPED_TRACE(step.Stored);
    if (box->isChecked() != step.Tick) Click(box);
    Click(Form->valider);
    EXPECT_EQ(stored("A"), step.Stored);
    EXPECT_EQ(stored("B"), untouched);
  }
  // The box shows the row under the cursor.
  ClickCell(Grid, 1 - rowA, Grid->ColumnOfField("host"));
  EXPECT_FALSE(box->isChecked());
  ClickCell(Grid, rowA, Grid->ColumnOfField("host"));
  EXPECT_TRUE(box->isChecked());
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
}

TEST_F(FTPConfigDialogTest, ARefusedValueIsShownAndTheRowStaysInEditing) {
  TDest d;
  d.Uai = "0750001A";
  Add(d);
  const std::string before = Rows();
  Open();
  Type(Form->EditHost, "autre.example");
  // Typing is not checked; the text is refused when the button posts the row.
  Type(Form->EditPort, "21a");
  Click(Form->valider);
  ASSERT_EQ(Messages.Errors.size(), 1);
  EXPECT_TRUE(Messages.Errors[0].contains("21a")) << Messages.Errors[0].toStdString();
  EXPECT_TRUE(Messages.Errors[0].startsWith("Champ Port : ")) << Messages.Errors[0].toStdString();
  // After the refusal neither the row nor the typed text is thrown away, so the user can correct
  // the port without typing the host again.
  EXPECT_EQ(Cds().State(), TDataSetState::Edit);
  EXPECT_EQ(Form->EditPort->text(), "21a");
  EXPECT_EQ(Rows(), before);

  Type(Form->EditPort, "2121");
  Click(Form->valider);
  // Still the one error from before: the corrected save adds none.
  EXPECT_EQ(Messages.Errors.size(), 1);
  EXPECT_EQ(Rows(), "0750001A|autre.example|u|p|2121||ELEVES|0|0|0");
}

TEST_F(FTPConfigDialogTest, ClosingDropsWhatWasNotSaved) {
  AddAB();
  const std::string before = Rows();
  Open();
  EditCell(0, "notactif", "1");  // posted in the dataset, not applied
  EXPECT_EQ(Cell(0, "notactif").toStdString(), "1");
  ClickCell(Grid, 1, Grid->ColumnOfField("UAIETAB"));
  Type(Form->EditHost, "ailleurs.example");  // being edited
  EXPECT_EQ(Cds().State(), TDataSetState::Edit);
  Form->close();
  Form.reset();
  EXPECT_EQ(Rows(), before);
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
}

TEST_F(FTPConfigDialogTest, TheGridsKeysAddAndDeleteDestinations) {
  TDest a;
  a.Uai = "A";
  Add(a);
  Open();
  // The key starts a row in the dataset and writes nothing yet.
  QTest::keyClick(Grid, Qt::Key_Insert);
  ASSERT_EQ(Grid->model()->rowCount(), 2);
  EXPECT_EQ(Cds().State(), TDataSetState::Insert);
  // Escape drops the new row; Insert starts another one.
  QTest::keyClick(Grid, Qt::Key_Escape);
  EXPECT_EQ(Grid->model()->rowCount(), 1);
  QTest::keyClick(Grid, Qt::Key_Insert);
  // Where the new row stands is read from the grid, not assumed.
  const int added = Grid->currentIndex().row();
  EditCell(added, "UAIETAB", "B");
  Type(Form->EditHost, "b.example");
  Click(Form->valider);
  EXPECT_EQ(Rows(), "A|127.0.0.1|u|p|21||ELEVES|0|0|0\nB|b.example|<null>|<null>|<null>|<null>|<null>|<null>|0|0");

  ClickCell(Grid, Cell(0, "UAIETAB") == "A" ? 0 : 1, Grid->ColumnOfField("host"));
  // Answering no comes first and must keep both rows; the yes that follows then deletes the same
  // row, A, without choosing it again.
  for (const bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    Messages.Answer = answer;
    QTest::keyClick(Grid, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(Messages.Questions.last(), "Supprimer l'enregistrement ?");
    EXPECT_EQ(Grid->model()->rowCount(), answer ? 1 : 2);
  }
  EXPECT_EQ(Cell(0, "UAIETAB"), "B");
  // The deletion was made in the dataset, where changes wait for this button; only then is the
  // table looked at.
  Click(Form->valider);
  EXPECT_EQ(Rows(), "B|b.example|<null>|<null>|<null>|<null>|<null>|<null>|0|0");
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
}

TEST_F(FTPConfigDialogTest, ATestSendGoesToTheSavedActiveDestinations) {
  REQUIRE_FTP(ftp);
  // Each run has folders of its own, so a file found there was sent by this test.
  const QString active = UniqueFolder("essai"), inactive = UniqueFolder("inactif");
  Add(On(ftp, "A", active));
  Add(On(ftp, "B", inactive));
  const QString file = Env.Dir.Write("REC_REPASPRIS_essai.csv", "JOUR|REGIME\r\n13052024|1\r\n");
  Open();
  // B made inactive in the grid and saved.
  EditCell(1, "notactif", "1");
  Click(Form->valider);
  EXPECT_EQ(QString::fromStdString(Rows()).section('\n', 1, 1).section('|', 8, 8).toStdString(), "1");

  int asked = 0;
  QString chosen;
  // Stands in for the file dialog, which would wait for a user. It reads chosen when called, so
  // the test can switch from a cancelled choice to a real file without setting it again.
  Form->ChooseFile = [&](QWidget *) {
    ++asked;
    return chosen;
  };
  // Cancelled: nothing happens.
  MarkLog();
  Click(Form->ButtonTrySend);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(NewLogLines(), QStringList());

  chosen = file;
  Click(Form->ButtonTrySend);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(TTempDir::Read(ftp.Root + "/" + active + "/REC_REPASPRIS_essai.csv"), "JOUR|REGIME\r\n13052024|1\r\n");
  // The folder itself is missing: the inactive destination was not even connected to for a first
  // step.
  EXPECT_FALSE(QFileInfo::exists(ftp.Root + "/" + inactive));
  // One line for the one active destination, and none for B.
  EXPECT_EQ(NewLogLines(), QStringList{"Fichier envoyé par FTP à : 127.0.0.1 - Etab : A Fichier : REC_REPASPRIS_essai.csv"}) << NewLogLines().join("\n").toStdString();
  EXPECT_FALSE(Env.LogText().contains(ftp.Password));
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
}

TEST_F(FTPConfigDialogTest, ATestSendWithOnlyTheUnsavedRowSaysThereIsNoConfiguration) {
  const QString file = Env.Dir.Write("essai.csv", "x\r\n");
  Open();
  Form->ChooseFile = [&](QWidget *) { return file; };
  // A typed host is not enough. The send goes by saved rows, the proposed one is still unsaved,
  // and sending does not save it on the way, as the empty table shows.
  Type(Form->EditHost, "127.0.0.1");
  Click(Form->ButtonTrySend);
  EXPECT_EQ(Messages.Errors, QStringList{"Il n'y a pas de configuration FTP"});
  EXPECT_EQ(Rows(), "");
}

TEST_F(FTPConfigDialogTest, EnvoiLogSendsUnderTheGivenEstablishmentCode) {
  REQUIRE_FTP(ftp);
  const QString folder = UniqueFolder("REPAS");
  TDest region = On(ftp, "REG", folder);
  Add(region);
  // This code, and not the UAI of a stored row, is what the log's file name must start with later.
  Open("0750001A");
  // Only the region's destination: nothing to send, nothing said.
  Click(Form->ButtonSendLog);
  EXPECT_TRUE(Messages.Texts.isEmpty()) << Messages.Texts.join("\n").toStdString();
  // Logs go beside the meals folder: the same name with REPAS replaced by LOG. The replacement
  // works in place, so it is done on a copy and folder stays as it is for the second destination.
  const QString logFolder = ftp.Root + "/" + QString(folder).replace("REPAS", "LOG");
  EXPECT_FALSE(QFileInfo::exists(logFolder));
  Form.reset();

  TDest maker = On(ftp, "HBZ", folder);
  // This flag is what makes a destination receive the logs; the other row has it at 0 and got
  // nothing above.
  maker.Hbz = 1;
  Add(maker);
  // Opened again so that the dialog reads the row just added.
  Open("0750001A");
  Click(Form->ButtonSendLog);
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
  // Both destinations point to the same folder, so exactly one file also shows that the unflagged
  // row sent none.
  const QStringList sent = QDir(logFolder).entryList(QDir::Files);
  ASSERT_EQ(sent.size(), 1) << logFolder.toStdString();
  EXPECT_TRUE(sent[0].startsWith("0750001A.DUDADEZIVE_")) << sent[0].toStdString();
  EXPECT_TRUE(sent[0].endsWith(".log")) << sent[0].toStdString();
}

TEST_F(FTPConfigDialogTest, AnSftpServersKeyIsShownAcceptedOnceAndRefusedWhenChanged) {
  REQUIRE_SFTP(sftp);
  const QString folder = UniqueFolder("cle");
  TDest d = On(sftp, "SFTP", sftp.Root + "/" + folder);
  d.Sftp = 1;
  Add(d);
  Open();
  const TSftpKnownHosts knownHosts(Form->DataModuleFTP()->CurlHome);
  const QString server = "[127.0.0.1]:" + QString::number(sftp.Port);
  QProcess keygen;
  keygen.start("ssh-keygen", {"-l", "-E", "sha256", "-f", sftp.HostKey});
  ASSERT_TRUE(keygen.waitForFinished(30000));
  const QString fingerprint = QString::fromLatin1(keygen.readAllStandardOutput()).section(' ', 1, 1);
  ASSERT_TRUE(fingerprint.startsWith("SHA256:"));
  const QString serverKey = QString::fromLatin1(TTempDir::Read(sftp.HostKey)).section(' ', 0, 1);

  {
    SCOPED_TRACE("first contact, answered non");
    Messages.Answer = false;
    Click(Form->ButtonHostKey);
    ASSERT_EQ(Messages.Questions.size(), 1);
    EXPECT_EQ(Messages.Questions[0], "Le serveur SFTP " + server + " présente la clé :\n256 " + fingerprint + " " +
                                         server + " (ED25519)\nAccepter cette clé comme celle de ce serveur ?");
    EXPECT_EQ(Messages.Defaults[0], false);
    EXPECT_EQ(knownHosts.Lookup("127.0.0.1", sftp.Port, serverKey), TSftpKnownHosts::TStatus::Unknown);
  }
  {
    SCOPED_TRACE("accepted");
    Messages.Answer = true;
    Click(Form->ButtonHostKey);
    EXPECT_EQ(Messages.Questions.size(), 2);
    EXPECT_EQ(knownHosts.Lookup("127.0.0.1", sftp.Port, serverKey), TSftpKnownHosts::TStatus::Known);
    EXPECT_EQ(Messages.Infos.last(), "Clé du serveur SFTP " + server + " enregistrée");
    // The server is now served.
    const QString file = Env.Dir.Write("essai-sftp.csv", "x\r\n");
    Form->ChooseFile = [&](QWidget *) { return file; };
    Click(Form->ButtonTrySend);
    EXPECT_EQ(TTempDir::Read(sftp.Root + "/" + folder + "/essai-sftp.csv"), "x\r\n");
  }
  {
    SCOPED_TRACE("already known");
    Click(Form->ButtonHostKey);
    EXPECT_EQ(Messages.Questions.size(), 2);
    EXPECT_EQ(Messages.Infos.last(), "La clé du serveur SFTP " + server + " est déjà enregistrée :\n256 " + fingerprint +
                                         " " + server + " (ED25519)");
  }
  {
    SCOPED_TRACE("changed key");
    const QString other = Env.Dir.File("autre_ed25519");
    QProcess::execute("ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", other});
    const QByteArray changed = "[127.0.0.1]:" + QByteArray::number(sftp.Port) + " " +
                               TTempDir::Read(other + ".pub").split(' ').mid(0, 2).join(' ') + "\n";
    Env.Dir.Write("known_hosts", changed);
    QFile::remove(knownHosts.FileName());
    QFile::copy(Env.Dir.File("known_hosts"), knownHosts.FileName());
    Click(Form->ButtonHostKey);
    EXPECT_EQ(Messages.Questions.size(), 2) << "nothing asked";
    ASSERT_FALSE(Messages.Errors.isEmpty());
    EXPECT_TRUE(Messages.Errors.last().startsWith("ATTENTION : la clé du serveur SFTP " + server + " a changé"))
        << Messages.Errors.last().toStdString();
    EXPECT_TRUE(Messages.Errors.last().contains(fingerprint));
    EXPECT_EQ(TTempDir::Read(knownHosts.FileName()), changed);
  }
  {
    SCOPED_TRACE("nothing listening");
    const int errors = Messages.Errors.size();
    Type(Form->EditPort, QString::number(ClosedLoopbackPort()));
    Click(Form->ButtonHostKey);
    ASSERT_EQ(Messages.Errors.size(), errors + 1);
    EXPECT_TRUE(Messages.Errors.last().contains("n'a présenté aucune clé")) << Messages.Errors.last().toStdString();
  }
  {
    // A server that answers but is no SSH server (the FTP server of the test run) keeps
    // ssh-keyscan waiting: the wait is bounded and said.
    REQUIRE_FTP(ftp);
    SCOPED_TRACE("an FTP server's port");
    const int errors = Messages.Errors.size();
    Type(Form->EditPort, QString::number(ftp.Port));
    Click(Form->ButtonHostKey);
    ASSERT_EQ(Messages.Errors.size(), errors + 1);
    EXPECT_EQ(Messages.Errors.last(), "Le serveur [127.0.0.1]:" + QString::number(ftp.Port) +
                                          " n'a présenté aucune clé SSH en 12 s : il répond, mais ce n'est pas un "
                                          "serveur SFTP (un serveur FTP, par exemple). Vérifiez le port de la ligne "
                                          "et la case SFTP.");
  }
}

TEST_F(FTPConfigDialogTest, EnterInAnEditOrTheGridSavesNothing) {
  TDest d;
  d.Uai = "0750001A";
  Add(d);
  const std::string before = Rows();
  Open();
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  // Leaves a change waiting, so that an Enter that pressed the save button would show in the
  // table.
  Type(Form->EditHost, "autre.example");
  // The casts give the list one element type, without which the loop would not compile.
  for (QWidget *field : {static_cast<QWidget *>(Form->EditHost), static_cast<QWidget *>(Form->EditPort),
                         static_cast<QWidget *>(Form->EditRemoteDirRepas), static_cast<QWidget *>(Grid)}) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
      SCOPED_TRACE(field->objectName().toStdString());
      field->setFocus(Qt::TabFocusReason);
      QTest::keyClick(field, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
      EXPECT_EQ(Rows(), before);
      EXPECT_TRUE(Messages.Errors.isEmpty());
    }
  }
  // "Enregistrer" with the focus answers Enter.
  Form->valider->setFocus(Qt::TabFocusReason);
  QTest::keyClick(Form->valider, Qt::Key_Return);
  // The waiting host change is written now, which also proves that there was something to save in
  // the loop above.
  EXPECT_NE(Rows(), before);
}

// Rows the dialog must refuse before anything is written, each with the message naming the
// field: an empty host, a label another row has (whatever the case).
TEST_F(FTPConfigDialogTest, AnEmptyHostOrATwiceUsedLabelIsRefusedBeforeAnythingIsWritten) {
  AddAB();
  const std::string before = Rows();
  const struct {
    const char *Case;
    QString Field;  // changed in the second row
    QString Value;
    QString Error;
  } cases[] = {
      {"empty host", "host", "", "Champ Host vide pour la ligne « B » : indiquez le serveur. Rien n'a été enregistré."},
      {"blank host", "host", "   ", "Champ Host vide pour la ligne « B » : indiquez le serveur. Rien n'a été enregistré."},
      {"same label", "UAIETAB", "A",
       "Champ UAIETAB : le libellé « A » est déjà celui de la ligne « A » (majuscules et minuscules ne les "
       "distinguent pas). Rien n'a été enregistré."},
      {"label in lower case", "UAIETAB", "a",
       "Champ UAIETAB : le libellé « a » est déjà celui de la ligne « A » (majuscules et minuscules ne les "
       "distinguent pas). Rien n'a été enregistré."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    Messages.Errors.clear();
    Open();
    ASSERT_EQ(Cell(0, "UAIETAB"), "A");
    // The first row changed too: nothing of it may be written either.
    ClickCell(Grid, 0, Grid->ColumnOfField("host"));
    Type(Form->EditHost, "premier.example");
    ClickCell(Grid, 1, Grid->ColumnOfField("host"));
    if (c.Field == "host") Type(Form->EditHost, c.Value);
    else EditCell(1, c.Field, c.Value);
    Click(Form->valider);
    EXPECT_EQ(Messages.Errors, QStringList{c.Error});
    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(Form->DataModuleFTP()->FTPCds().RecNo(), 2) << "the dialog shows the row refused";
    Form.reset();
  }
}

TEST_F(FTPConfigDialogTest, ASaveTheDatabaseRefusesForTheSecondRowWritesNothing) {
  AddAB();
  Env.Connection->Execute("alter table TELV_FTP_CONFIG add constraint TEST_HOTE_REFUSE check (HOST <> 'refuse.example')");
  const std::string before = Rows();
  Open();
  ClickCell(Grid, 0, Grid->ColumnOfField("host"));
  Type(Form->EditHost, "accepte.example");
  ClickCell(Grid, 1, Grid->ColumnOfField("host"));
  Type(Form->EditHost, "refuse.example");
  Click(Form->valider);
  ASSERT_EQ(Messages.Errors.size(), 1);
  EXPECT_TRUE(Messages.Errors[0].contains("TEST_HOTE_REFUSE")) << Messages.Errors[0].toStdString();
  EXPECT_EQ(Rows(), before);

  // Once mended, both rows are written.
  Type(Form->EditHost, "accepte2.example");
  Click(Form->valider);
  EXPECT_EQ(Messages.Errors.size(), 1) << Messages.Errors.join("\n").toStdString();
  EXPECT_EQ(Rows(), "A|accepte.example|u|p|21||ELEVES|0|0|0\nB|accepte2.example|u|p|21||ELEVES|0|0|0");
}

TEST_F(FTPConfigDialogTest, ALineUnderTheGridSaysHowRowsAreAddedAndDeleted) {
  Open();
  EXPECT_TRUE(Form->LabelGridKeys->isVisible());
  EXPECT_EQ(Form->LabelGridKeys->text(), "Touche Inser : ajouter une destination    Ctrl+Suppr : supprimer la ligne "
                                         "choisie    Echap : abandonner la ligne en cours");
  // Both positions are taken in the form's coordinates, since y() alone is relative to each
  // widget's own parent; a larger y is further down.
  EXPECT_GT(Form->LabelGridKeys->mapTo(Form.get(), QPoint(0, 0)).y(), Grid->mapTo(Form.get(), QPoint(0, 0)).y());
}


const QString KDropQuestion =
    "Les modifications de la configuration FTP ne sont pas enregistrées.\nFermer sans les enregistrer ?";

// Escape in a field abandons that row's edits, as the hint under the grid says; Escape or
// the close box with edits still unsaved asks first, and "non" keeps the dialog and the edits.
TEST_F(FTPConfigDialogTest, EscapeAbandonsTheRowAndClosingAsksBeforeDroppingEdits) {
  AddAB();
  const std::string before = Rows();

  {
    SCOPED_TRACE("Escape in a field");
    Open();
    Type(Form->EditHost, "ailleurs.example");
    // "non": the typing stays.
    Messages.Answer = false;
    QTest::keyClick(Form->EditHost, Qt::Key_Escape);
    EXPECT_EQ(Messages.Questions, QStringList{"Abandonner les modifications de la ligne « A » ?"});
    EXPECT_EQ(Messages.Defaults.last(), false);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->EditHost->text(), "ailleurs.example");
    EXPECT_EQ(Cds().State(), TDataSetState::Edit);
    // "oui": the row is as saved, the dialog open.
    Messages.Answer = true;
    QTest::keyClick(Form->EditHost, Qt::Key_Escape);
    EXPECT_EQ(Messages.Questions.size(), 2);
    EXPECT_TRUE(Form->isVisible());
    EXPECT_EQ(Form->EditHost->text(), "127.0.0.1");
    EXPECT_EQ(Cds().State(), TDataSetState::Browse);
    EXPECT_EQ(Form->LabelResult->text(), "Modifications de la ligne abandonnées");
    // Nothing left to abandon: the next Escape closes, without a question.
    QTest::keyClick(Form->EditHost, Qt::Key_Escape);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_EQ(Messages.Questions.size(), 2);
    EXPECT_EQ(Rows(), before);
  }
  const struct {
    const char *Case;
    bool Answer;
    bool Escape;  // else the close box
  } cases[] = {{"Escape, answered non", false, true}, {"Escape, answered oui", true, true},
               {"close box, answered non", false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    Messages.Questions.clear();
    Messages.Answer = c.Answer;
    Form.reset();
    Open();
    EditCell(0, "notactif", "1");  // posted in the dataset, not applied
    if (c.Escape) QTest::keyClick(Grid, Qt::Key_Escape);
    else Form->close();
    EXPECT_EQ(Messages.Questions, QStringList{KDropQuestion});
    EXPECT_EQ(Messages.Defaults.last(), false);
    EXPECT_EQ(Form->isVisible(), !c.Answer);
    if (!c.Answer) {
      EXPECT_EQ(Cell(0, "notactif"), "1") << "the edit is kept";
      Click(Form->valider);
      EXPECT_EQ(QString::fromStdString(Rows()).section('\n', 0, 0).section('|', 8, 8), "1");
      Env.Connection->Execute("update TELV_FTP_CONFIG set NOTACTIF = 0");
    }
    EXPECT_EQ(Rows(), before);
    Form.reset();
  }
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
}

TEST_F(FTPConfigDialogTest, AnUntouchedDialogClosesWithoutAQuestion) {
  for (const bool emptyTable : {true, false}) {
    SCOPED_TRACE(emptyTable);
    if (!emptyTable) {
      TDest a;
      a.Uai = "A";
      Add(a);
    }
    Open();
    // On the empty table, Escape in the grid would abandon the etab1 row: the close box.
    if (emptyTable) Form->close();
    else QTest::keyClick(Grid, Qt::Key_Escape);
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(Messages.Questions.isEmpty()) << Messages.Questions.join("\n").toStdString();
    Form.reset();
  }
  // The etab1 row once typed in is the user's.
  Env.Connection->Execute("delete from TELV_FTP_CONFIG");
  Open();
  Type(Form->EditHost, "depot.example");
  Messages.Answer = false;
  Form->close();
  EXPECT_EQ(Messages.Questions, QStringList{KDropQuestion});
  EXPECT_TRUE(Form->isVisible());
}

// A port curl cannot take is refused before anything is written, naming the field, whether
// typed in the panel or in the grid; the protocol's own port (empty) and 65535 are kept.
TEST_F(FTPConfigDialogTest, APortOutsideOneTo65535IsRefusedNamingTheField) {
  TDest a;
  a.Uai = "A";
  Add(a);
  const std::string before = Rows();
  const struct {
    const char *Typed;
    bool InGrid;
    const char *Error;  // empty: saved
    const char *Stored;
  } cases[] = {
      {"99999", false, "Champ Port : 99999 n'est pas un numéro de port (de 1 à 65535) pour la ligne « A ». Rien n'a été "
                       "enregistré.", ""},
      {"65536", true, "Champ Port : 65536 n'est pas un numéro de port (de 1 à 65535) pour la ligne « A ». Rien n'a été "
                      "enregistré.", ""},
      {"-21", false, "Champ Port : -21 n'est pas un numéro de port (de 1 à 65535) pour la ligne « A ». Rien n'a été "
                     "enregistré.", ""},
      {"65535", false, "", "65535"},
      {"", false, "", "<null>"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Typed);
    Messages.Errors.clear();
    Open();
    if (c.InGrid) EditCell(0, "port", c.Typed);
    else Type(Form->EditPort, c.Typed);
    Click(Form->valider);
    if (*c.Error) {
      EXPECT_EQ(Messages.Errors, QStringList{QString::fromUtf8(c.Error)});
      EXPECT_EQ(Rows(), before);
      EXPECT_TRUE(Form->LabelResult->text().isEmpty()) << Form->LabelResult->text().toStdString();
    } else {
      EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
      EXPECT_EQ(QString::fromStdString(Rows()).section('|', 4, 4).toStdString(), c.Stored);
    }
    Messages.Answer = true;
    Form.reset();
  }
}

TEST_F(FTPConfigDialogTest, EnregistrerSaysTheSaveHappened) {
  AddAB();
  Open();
  EXPECT_TRUE(Form->LabelResult->text().isEmpty());
  Type(Form->EditHost, "autre.example");
  Click(Form->valider);
  EXPECT_TRUE(Form->LabelResult->isVisible());
  EXPECT_EQ(Form->LabelResult->text(), "Configuration FTP enregistrée : 2 destinations");
  // The next edit makes the line stale: it goes.
  Type(Form->EditUser, "autre");
  EXPECT_TRUE(Form->LabelResult->text().isEmpty());
}

// "Tester" on the real servers: the row as typed (saved or not) is tried, its folders listed,
// nothing sent, the password never shown; each failure says why in French.
TEST_F(FTPConfigDialogTest, TesterListsTheFoldersOrSaysWhyWithoutSendingAnything) {
  REQUIRE_FTP(ftp);
  const QString folder = UniqueFolder("REPAS"), missing = UniqueFolder("absent");
  ASSERT_TRUE(QDir().mkpath(ftp.Root + "/" + folder));
  Env.Dir.Write("x", "");
  ASSERT_TRUE(QFile::copy(Env.Dir.File("x"), ftp.Root + "/" + folder + "/REC_REPASPRIS_1.csv"));
  TDest row = On(ftp, "A", folder);
  Add(row);

  const QString server = "127.0.0.1:" + QString::number(ftp.Port);
  const struct {
    const char *Case;
    QString Password;
    int Port;
    QString Repas;
    bool Reached;
    QString Result;
  } cases[] = {
      {"reached", ftp.Password, ftp.Port, folder, true,
       "Connexion réussie à " + server + " (FTP)\nDossier « " + folder + " » : 1 élément (REC_REPASPRIS_1.csv)"},
      {"missing folder", ftp.Password, ftp.Port, missing, false,
       "Connexion réussie à " + server + " (FTP)\nDossier « " + missing + " » : le dossier « " + missing +
           " » n'existe pas sur le serveur ou n'est pas accessible (l'envoi essaiera de le créer)"},
      {"wrong password", "faux-" + ftp.Password, ftp.Port, folder, false,
       "Échec de la connexion à " + server + " : identifiant ou mot de passe refusé par le serveur"},
      {"nothing listening", ftp.Password, ClosedLoopbackPort(), folder, false, "Échec de la connexion à 127.0.0.1:"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Case);
    Open();
    // Typed, not saved: the test takes the row as shown.
    Type(Form->EditPass, c.Password);
    Type(Form->EditPort, QString::number(c.Port));
    Type(Form->EditRemoteDirRepas, c.Repas);
    MarkLog();
    Click(Form->ButtonTest);
    const QString result = Form->LabelResult->text();
    EXPECT_TRUE(result.startsWith(c.Result)) << result.toStdString();
    if (QString(c.Case) == "nothing listening") {
      EXPECT_TRUE(result.contains("le serveur refuse la connexion ou ne peut pas être joint")) << result.toStdString();
    }
    EXPECT_EQ(result.contains("Connexion réussie"), c.Reached || QString(c.Case) == "missing folder");
    EXPECT_FALSE(result.contains(ftp.Password)) << result.toStdString();
    EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
    EXPECT_EQ(NewLogLines(), QStringList()) << "a test logs nothing";
    EXPECT_FALSE(QFileInfo::exists(ftp.Root + "/" + missing)) << "nothing created";
    EXPECT_EQ(QDir(ftp.Root + "/" + folder).entryList(QDir::Files), QStringList{"REC_REPASPRIS_1.csv"});
    Messages.Answer = true;
    Form.reset();
  }
  EXPECT_EQ(Rows(), "A|127.0.0.1|" + ftp.User.toStdString() + "|" + ftp.Password.toStdString() + "|" +
                        std::to_string(ftp.Port) + "|" + folder.toStdString() + "|ELEVES|0|0|0")
      << "a test saves nothing";
}

TEST_F(FTPConfigDialogTest, TesterAnUnknownSftpServerOffersItsKeyThenTriesAgain) {
  REQUIRE_SFTP(sftp);
  const QString folder = UniqueFolder("cle");
  ASSERT_TRUE(QDir().mkpath(sftp.Root + "/" + folder));
  TDest d = On(sftp, "SFTP", sftp.Root + "/" + folder);
  d.Sftp = 1;
  Add(d);
  Open();
  const QString server = "127.0.0.1:" + QString::number(sftp.Port);
  {
    SCOPED_TRACE("key refused by the user");
    Messages.Answer = false;
    Click(Form->ButtonTest);
    ASSERT_EQ(Messages.Questions.size(), 1);
    EXPECT_TRUE(Messages.Questions[0].endsWith("Accepter cette clé comme celle de ce serveur ?"));
    EXPECT_EQ(Form->LabelResult->text().toStdString(),
              ("Échec de la connexion à " + server + " : la clé du serveur SFTP n'est pas une clé acceptée sur ce poste")
                  .toStdString());
  }
  {
    SCOPED_TRACE("key accepted");
    Messages.Answer = true;
    Click(Form->ButtonTest);
    EXPECT_EQ(Messages.Questions.size(), 2);
    EXPECT_EQ(Form->LabelResult->text().section('\n', 0, 1).toStdString(),
              ("Connexion réussie à " + server + " (SFTP)\nDossier « " + sftp.Root + "/" + folder + " » : vide")
                  .toStdString());
  }
  {
    SCOPED_TRACE("known from now on");
    Click(Form->ButtonTest);
    EXPECT_EQ(Messages.Questions.size(), 2) << "nothing asked";
    EXPECT_TRUE(Form->LabelResult->text().startsWith("Connexion réussie")) << Form->LabelResult->text().toStdString();
  }
  EXPECT_TRUE(QDir(sftp.Root + "/" + folder).isEmpty());
  EXPECT_TRUE(Messages.Errors.isEmpty()) << Messages.Errors.join("\n").toStdString();
}


// While curl runs the window still takes clicks: a second "Tester" waits for the first.
TEST_F(FTPConfigDialogTest, TesterRunsOneTryAtATime) {
  TDest d;
  d.Uai = "A";
  Add(d);
  Open();
  const QString started = Env.Dir.File("lance"), release = Env.Dir.File("libere");
  const QString curl = Env.Dir.Write(
      "curl-attend", ("#!/bin/sh\necho x >> '" + started + "'\ni=0\nwhile [ ! -e '" + release +
                      "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\necho a.csv\n")
                         .toUtf8());
  QFile::setPermissions(curl, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  Form->DataModuleFTP()->CurlProgram = curl;
  bool enabledDuringRun = true;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!QFile::exists(started) || QFile::exists(release)) return;
    enabledDuringRun = Form->ButtonTest->isEnabled();
    Form->ButtonTest->click();
    Env.Dir.Write("libere", "");
  });
  poll.start(20);
  Click(Form->ButtonTest);
  poll.stop();
  EXPECT_TRUE(QFile::exists(release)) << "the try never ran";
  EXPECT_FALSE(enabledDuringRun);
  // One folder (ELEVES), one try: curl ran once.
  EXPECT_EQ(TTempDir::Read(started), "x\n");
  EXPECT_TRUE(Form->ButtonTest->isEnabled());
  EXPECT_TRUE(Form->LabelResult->text().startsWith("Connexion réussie")) << Form->LabelResult->text().toStdString();
}

} // namespace
