#include "transfer/DestinationCheck.h"

#include "system/CodePage.h"
#include "system/Errors.h"
#include "system/ProcessUtils.h"
#include "transfer/DataModuleFTPU.h"

#include <QProcessEnvironment>

namespace {

// curl's exit codes that say something of the destination itself.
const quint32 CurlUnsupportedProtocol = 1;
const quint32 CurlMalformedAddress = 3;
const quint32 CurlHostNotFound = 6;
const quint32 CurlConnectFailed = 7;
const quint32 CurlWeirdReply = 8;
const quint32 CurlFolderRefused = 9;
const quint32 CurlTimedOut = 28;
const quint32 CurlHostKeyRefused = 60;
const quint32 CurlLoginRefused = 67;
const quint32 CurlFolderMissing = 78;
const quint32 CurlSshFailed = 79;

// How many names of a folder the message shows.
const int ShownNames = 5;

QString Quoted(const QString &text) { return QStringLiteral("« ") + text + QStringLiteral(" »"); }

QString Address(const TDestination &d, const QString &folder) {
  QString address = (d.Sftp ? QStringLiteral("sftp://") : QStringLiteral("ftp://")) + d.Host.trimmed();
  if (d.Port > 0) address += QLatin1Char(':') + QString::number(d.Port);
  // As the upload writes it (folder + "/" + name), with a trailing "/" that asks for the
  // folder's listing; no folder: the account's own one.
  if (folder.isEmpty()) return address + (d.Sftp ? QStringLiteral("/~/") : QStringLiteral("/"));
  return address + QLatin1Char('/') + EncodeRemotePath(folder) + QLatin1Char('/');
}

struct TListing {
  quint32 ExitCode = 0;
  QStringList Names;
  QString CurlLine;  // "(7) Failed to connect ..." when curl wrote one
};

TListing List(const TDataModuleFTP &module, const TDestination &d, const QString &folder) {
  TProcessRequest request;
  request.Program = module.CurlProgram;
  // The limits of an upload: a server that does not answer, a listing that stops coming.
  request.Arguments = {QStringLiteral("-q"), QStringLiteral("-K"), QStringLiteral("-"), QStringLiteral("-s"),
                       QStringLiteral("-S"), QStringLiteral("--list-only"),
                       QStringLiteral("--connect-timeout"), QString::number(module.ConnectTimeoutSeconds),
                       QStringLiteral("--speed-limit"), QStringLiteral("1"),
                       QStringLiteral("--speed-time"), QString::number(module.StallSeconds),
                       Address(d, folder)};
  request.StandardInput = ToCp1252(CurlConfigLine(QStringLiteral("user"), d.User + QLatin1Char(':') + d.Password));
  request.DisplayCommandLine = module.CurlProgram + QStringLiteral(" --list-only -u \"") + d.User + QLatin1Char(':') +
                               TDataModuleFTP::PasswordMask + QStringLiteral("\" \"") + Address(d, folder) +
                               QLatin1Char('"');
  request.DeadlineMs = module.UploadDeadlineMs(0);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("CURL_HOME"), module.CurlHome);
  request.Environment = environment;

  QStringList output;
  TListing listing;
  try {
    listing.ExitCode = RunProcess(request, &output, true);
  } catch (const ETelvError &e) {
    listing.ExitCode = 255;
    listing.CurlLine = ErrorMessage(e);
    return listing;
  }
  if (!output.isEmpty()) output.removeLast();  // "Exit Code = n"
  for (const QString &line : output) {
    if (line.startsWith(QLatin1String("curl: ("))) listing.CurlLine = line.mid(6).trimmed().left(400);
    else if (line.startsWith(QLatin1String("Délai dépassé")) || line.startsWith(QLatin1String("Arrêt demandé")))
      listing.CurlLine = line;
    else if (!line.trimmed().isEmpty() && line != QLatin1String(".") && line != QLatin1String(".."))
      listing.Names << line.trimmed();
  }
  return listing;
}

QString FolderText(const QString &folder, const QStringList &names) {
  const QString which = folder.isEmpty() ? QStringLiteral("Dossier du compte") : QStringLiteral("Dossier ") + Quoted(folder);
  if (names.isEmpty()) return which + QStringLiteral(" : vide");
  QString text = which + QStringLiteral(" : ") + QString::number(names.size()) +
                 (names.size() == 1 ? QStringLiteral(" élément (") : QStringLiteral(" éléments ("));
  text += QStringList(names.mid(0, ShownNames)).join(QStringLiteral(", "));
  if (names.size() > ShownNames) text += QStringLiteral(", …");
  return text + QLatin1Char(')');
}

} // namespace

QString CurlFailureText(quint32 exitCode, const TDataModuleFTP &module, const QString &folder) {
  switch (exitCode) {
  case CurlUnsupportedProtocol:
  case CurlMalformedAddress:
    return QStringLiteral("l'adresse du serveur est mal formée : vérifiez Host, Port et les dossiers");
  case CurlHostNotFound: return QStringLiteral("serveur introuvable : vérifiez le nom indiqué dans Host");
  case CurlConnectFailed:
    return QStringLiteral("le serveur refuse la connexion ou ne peut pas être joint : vérifiez Host, Port et la case "
                          "« Serveur SFTP »");
  case CurlWeirdReply:
  case CurlSshFailed:
    return QStringLiteral("le serveur a répondu d'une façon inattendue : est-ce bien un serveur ") +
           QStringLiteral("de ce type (case « Serveur SFTP ») ?");
  case CurlFolderRefused:
  case CurlFolderMissing:
    return QStringLiteral("le dossier ") + Quoted(folder) +
           QStringLiteral(" n'existe pas sur le serveur ou n'est pas accessible (l'envoi essaiera de le créer)");
  case CurlTimedOut:
    return QStringLiteral("le serveur n'a pas répondu en ") + QString::number(module.ConnectTimeoutSeconds) +
           QStringLiteral(" s");
  case CurlHostKeyRefused:
    return QStringLiteral("la clé du serveur SFTP n'est pas une clé acceptée sur ce poste");
  case CurlLoginRefused: return QStringLiteral("identifiant ou mot de passe refusé par le serveur");
  case KProcessDeadlineExitCode: return QStringLiteral("le serveur n'a pas répondu dans le temps donné à un envoi");
  case KProcessStoppedExitCode: return QStringLiteral("arrêt demandé");
  case 255: return QStringLiteral("le programme ") + module.CurlProgram + QStringLiteral(" n'a pas pu être lancé");
  default: return QStringLiteral("échec de curl (code ") + QString::number(exitCode) + QLatin1Char(')');
  }
}

TDestinationCheck CheckDestination(const TDataModuleFTP &module, const TDestination &destination) {
  TDestinationCheck check;
  const QString server = destination.Host.trimmed() +
                         (destination.Port > 0 ? QLatin1Char(':') + QString::number(destination.Port) : QString());
  if (destination.Host.trimmed().isEmpty()) {
    check.Message = QStringLiteral("Échec de la connexion : indiquez le serveur (Host)");
    return check;
  }
  // Without the file curl would accept any server's key.
  if (destination.Sftp) TSftpKnownHosts(module.CurlHome).EnsureExists();

  QStringList folders;
  for (const QString &folder : destination.Folders)
    if (!folder.trimmed().isEmpty() && !folders.contains(folder.trimmed())) folders << folder.trimmed();
  if (folders.isEmpty()) folders << QString();

  QStringList lines;
  bool connected = false, allListed = true;
  for (const QString &folder : folders) {
    const TListing listing = List(module, destination, folder);
    if (listing.ExitCode == 0) {
      connected = true;
      lines << FolderText(folder, listing.Names);
      continue;
    }
    if (listing.ExitCode == CurlFolderRefused || listing.ExitCode == CurlFolderMissing) {
      // Logged in: only the folder is missing.
      connected = true;
      allListed = false;
      if (!check.CurlExitCode) check.CurlExitCode = listing.ExitCode;
      lines << QStringLiteral("Dossier ") + Quoted(folder) + QStringLiteral(" : ") +
                   CurlFailureText(listing.ExitCode, module, folder);
      continue;
    }
    // The server itself failed: the other folders would say the same.
    check.CurlExitCode = listing.ExitCode;
    check.HostKeyRefused = listing.ExitCode == CurlHostKeyRefused;
    check.Message = QStringLiteral("Échec de la connexion à ") + server + QStringLiteral(" : ") +
                    CurlFailureText(listing.ExitCode, module, folder);
    // curl's own words only where no reason of ours says it better.
    if (!listing.CurlLine.isEmpty() && CurlFailureText(listing.ExitCode, module, folder).startsWith(QStringLiteral("échec de curl")))
      check.Message += QStringLiteral(" : ") + listing.CurlLine;
    // Whatever a server or curl may echo, the password is never shown.
    if (!destination.Password.isEmpty()) check.Message.replace(destination.Password, TDataModuleFTP::PasswordMask);
    return check;
  }
  check.Reached = connected && allListed;
  check.Message = QStringLiteral("Connexion réussie à ") + server +
                  (destination.Sftp ? QStringLiteral(" (SFTP)") : QStringLiteral(" (FTP)")) + QLatin1Char('\n') +
                  lines.join(QLatin1Char('\n'));
  return check;
}
