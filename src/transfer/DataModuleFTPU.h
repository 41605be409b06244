#pragma once
// The upload module: the table of upload destinations (TELV_FTP_CONFIG) and the sending of
// export files and log copies to them with the curl program, by FTP or SFTP.
#include "data/TelvFileType.h"
#include "db/HBZClientDataSet.h"

#include <QList>
#include <functional>
#include <QObject>
#include <QString>
#include <QStringList>

// The known-hosts file that curl checks SFTP servers against. curl accepts any server key
// when it finds no such file, so the file is created (empty) before every SFTP upload.
class TSftpKnownHosts {
public:
  // curlHome: the folder given to curl as CURL_HOME; the file is .ssh/known_hosts inside.
  explicit TSftpKnownHosts(QString curlHome);
  QString FileName() const;
  // Creates the folder and an empty file when missing. Raises ETelvError when it cannot.
  void EnsureExists() const;
  // Records a server's public key: keyLine is "type base64 [comment]", as in a .pub file or
  // as returned by ScanHostKeys. An entry already present is not written twice. Raises
  // ETelvError for a malformed host or key, for a key that replaces another one of its type
  // for that server (Lookup says Changed: curl would then accept the new key, so a server
  // whose key changed could no longer be told from an impostor), or when the file cannot be
  // written.
  void AddHostKey(const QString &host, int port, const QString &keyLine) const;
  // The "type base64" lines of the keys the server presents now (ssh-keyscan); empty when
  // it cannot be reached. What the user must confirm before AddHostKey.
  static QStringList ScanHostKeys(const QString &host, int port);

  // What the file says of a key a server presents, judged as curl's SSH library does: the
  // entries for "[host]:port" and those for the bare host both count, and only entries of
  // the key's own type. Changed: the server is known with another key of that type.
  enum class TStatus { Unknown, Known, Changed };
  TStatus Lookup(const QString &host, int port, const QString &keyLine) const;
  // "SHA256:" and the unpadded base64 of the SHA-256 of the key's decoded blob. Raises
  // ETelvError for a malformed key.
  static QString Fingerprint(const QString &keyLine);
  // The key as "ssh-keygen -l -E sha256" lists it: bits, fingerprint, the key line's comment
  // ("no comment" without one) and the type in brackets, e.g.
  // "256 SHA256:XKB9vPo+xLOCuhVlfakCixTd9/sCEilocCs/NWJArEg no comment (ED25519)".
  static QString FingerprintText(const QString &keyLine);
  // The host field of a known-hosts entry: "host" for port 22, "[host]:port" otherwise.
  static QString HostField(const QString &host, int port);

private:
  QString FCurlHome;
};

// What became of a file at one destination.
struct TUploadResult {
  QString Label;  // UAIETAB of the destination's row
  QString Host;
  bool Sent = false;
  // Not sent: "ERREUR : Fichier non envoyé par FTP à : " + host + " - Etab : " + label and,
  // after " : ", why (curl's own words, the limit that ended it, the refused rename).
  QString Error;
};

class TDataModuleFTP : public QObject {
public:
  // Opens the configuration on CurrentConnection(), adding the columns older databases
  // lack. Database errors while opening the destinations pass through.
  explicit TDataModuleFTP(QObject *owner = nullptr);
  ~TDataModuleFTP() override;

  // Sends a file to every active destination selected by the flags: regional ones (hbz 0)
  // with toRegion, maker-side ones (hbz 1) with toHBZ. A destination that fails is logged
  // and the next one is tried; the result says, per destination tried, whether the file
  // got there and why not. Raises "Il n'y a pas de configuration FTP" when the table is
  // empty, and NoActiveDestination when no destination was tried (every row switched off,
  // or none selected); then nothing is sent. remoteName empty: the file's own name.
  QList<TUploadResult> SendFile(const QString &fileName, TTELVFileType fileType, const QString &subDir,
                                bool toRegion, bool toHBZ, const QString &remoteName);
  static const QString NoActiveDestination;
  // Sends a copy of the program log to every active maker-side destination, as
  // etabCode + "." + the copy's name + ".log" in the log folder; a code that could not name
  // a file (IsSafeFileNamePart) is left out of the name, and the log says so when there was
  // one. The first failure stops it and is raised. Returns how many destinations received
  // it (none is no error).
  int SendLog(const QString &etabCode);
  // Posts the row being edited and writes every pending change of FTPCds to the database.
  void SaveConfig();

  THBZClientDataSet &FTPCds() { return *FFTPCds; }
  THBZClientDataSet &CDS() { return *FCDS; }

  // Writes each upload's command line (password masked) and curl's output to the log.
  bool LogCommand = false;
  // Told before each upload to a destination: the file's name, the destination's host and
  // its label (UAIETAB), so that a window can show where the run is.
  std::function<void(const QString &file, const QString &host, const QString &label)> Sending;

  // Transfer under way, set by SendFile and SendLog.
  QString LocalFile;
  QString RemoteName;
  TTELVFileType FileType = telv_file_repas;
  QString SubDir;

  // The program run for every upload; found on the search path when it has no folder.
  QString CurlProgram = QStringLiteral("curl");
  // A destination that does not answer within this time (connection, greeting, login) is
  // given up; so is a transfer that moves no byte for StallSeconds.
  int ConnectTimeoutSeconds = 30;
  int StallSeconds = 60;
  // The largest values the deployment file may give them.
  static constexpr int MaxConnectTimeoutSeconds = 600;
  static constexpr int MaxStallSeconds = 3600;
  // The last guard of every upload, should curl itself hang or trickle: a line slower than
  // any in use, and the time left for the server's answers (login, folders, renaming).
  // See UploadDeadlineMs.
  int SlowLineBytesPerSecond = 2000;
  int DeadlineMarginSeconds = 120;
  // Time the log's copy may still take once the program is asked to stop (it is sent
  // while the program closes); file uploads end at once.
  int LogSecondsOnStop = 3;
  // Folder given to curl as CURL_HOME; it holds the SFTP known-hosts file.
  QString CurlHome;
  // Name of this computer, read at creation. One development workstation serves only the
  // maker's destinations.
  QString ComputerName;

  // The program's own curl folder: "curl" in the program's settings folder.
  static QString DefaultCurlHome();
  // What replaces the password in every text shown or logged.
  static const QString PasswordMask;

  // The remote folder of the current row for the current file kind (the log folder when
  // isLog), the path of the file on the server (folder, SubDir, RemoteName), and the
  // address curl sends to: without a port when the row's port is empty or 0 (the
  // protocol's own), and to RemoteName + ".part" when the row sends under a temporary name.
  QString RemoteDir(bool isLog) const;
  QString RemotePath(bool isLog) const;
  QString TargetAddress(bool isLog) const;
  // Whether the current row sends each file as name.part and renames it once whole, so
  // that the final name never holds a partial file.
  bool SendsUnderTemporaryName() const;
  // Time after which curl is ended whatever it is doing, for a file of fileSize bytes.
  qint64 UploadDeadlineMs(qint64 fileSize) const;

private:
  // Uploads the current file to the destination under FTPCds' cursor; raises on failure,
  // with curl's own error line in curlReason when it wrote one.
  void SendToDestination(bool isLog, QString *curlReason = nullptr);
  void DataModuleCreate();
  void DeclareFields();
  // Re-reads the destinations; raises when there are none.
  void RefreshConfig();

  THBZClientDataSet *FFTPCds;
  THBZClientDataSet *FCDS;
};

// Percent-encodes each "/"-separated segment of a remote path, keeping the separators; text
// is sent in the database's code page.
QString EncodeRemotePath(const QString &path);
// A curl configuration line "name = "value"" with the value escaped for curl's quoted form.
QString CurlConfigLine(const QString &name, const QString &value);
