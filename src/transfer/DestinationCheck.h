#pragma once
// Trying an upload destination without sending anything: curl connects, logs in and lists
// the destination's remote folders, run exactly as an upload runs it (credentials through its
// input, the same time limits, the same known-hosts file for SFTP servers).
#include <QString>
#include <QStringList>

class TDataModuleFTP;

// One destination as a row of TELV_FTP_CONFIG gives it.
struct TDestination {
  QString Label;  // UAIETAB
  QString Host;
  int Port = 0;  // 0: the protocol's own
  QString User;
  QString Password;
  bool Sftp = false;
  // The remote folders to list (empty ones are left out; none: the account's own folder).
  QStringList Folders;
};

// What the try found.
struct TDestinationCheck {
  bool Reached = false;  // connected, logged in and every folder listed
  // "Connexion réussie" and what each folder holds, or why it failed, in French. Never
  // holds the password.
  QString Message;
  // The SFTP server presented a key the known-hosts file does not hold (or holds another
  // one): its key must be accepted first.
  bool HostKeyRefused = false;
  quint32 CurlExitCode = 0;  // of the first run that failed
};

// Lists each folder of the destination with the module's curl program, CURL_HOME and limits.
// Never raises for the server's answers: they are in the result. Raises ETelvError when the
// known-hosts file cannot be created (curl would then accept any SFTP server).
TDestinationCheck CheckDestination(const TDataModuleFTP &module, const TDestination &destination);

// Why curl gave up, in French, from its exit code; the folder names a missing folder.
QString CurlFailureText(quint32 exitCode, const TDataModuleFTP &module, const QString &folder);
