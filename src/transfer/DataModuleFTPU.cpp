#include "transfer/DataModuleFTPU.h"

#include "log/Log.h"
#include "system/CodePage.h"
#include "system/Errors.h"
#include "system/ProcessUtils.h"
#include "system/Registry.h"
#include "system/SystemHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtEndian>

namespace {

const QString KSelectConfig = QStringLiteral("select * from TELV_FTP_CONFIG");
const QString KNoConfig = QStringLiteral("Il n'y a pas de configuration FTP");

// Field names as the module declares them; the database returns them in upper case.
const QString FUAIETAB = QStringLiteral("UAIETAB");
const QString FHost = QStringLiteral("host");
const QString FUser = QStringLiteral("user");
const QString FPass = QStringLiteral("pass");
const QString FPort = QStringLiteral("port");
const QString FRemoteDirRepas = QStringLiteral("RemoteDirRepas");
const QString FRemoteDirEleves = QStringLiteral("RemoteDirEleves");
const QString FSFTP = QStringLiteral("SFTP");
const QString FNotactif = QStringLiteral("notactif");
const QString FHbz = QStringLiteral("hbz");
const QString FRemoteDirRepasConv = QStringLiteral("RemoteDirRepasConv");
const QString FRemoteDirRepasRes = QStringLiteral("RemoteDirRepasRes");
const QString FRemoteDirPassBorne = QStringLiteral("RemoteDirPassBorne");

QString RemoteDirFieldOf(TTELVFileType fileType) {
  switch (fileType) {
  case telv_file_eleve: return FRemoteDirEleves;
  case telv_file_repas: return FRemoteDirRepas;
  case telv_file_repas_convives: return FRemoteDirRepasConv;
  case telv_file_repas_res: return FRemoteDirRepasRes;
  case telv_file_passborne: return FRemoteDirPassBorne;
  }
  throw ETelvError(QStringLiteral("Type de fichier inconnu : ") + QString::number(int(fileType)));
}

QString FileNamePart(const QString &path) { return QFileInfo(path).fileName(); }

// A remote name is one level: a separator or a dot folder would place the file elsewhere
// on the server (curl turns an encoded "/" back into a folder level).
void CheckRemoteName(const QString &name) {
  static const QRegularExpression forbidden(QStringLiteral("[/\\\\\\x00-\\x1f\\x7f]"));
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
      name.contains(forbidden))
    throw ETelvError(QStringLiteral("Nom de fichier distant invalide : ") + name);
}

} // namespace

// ---------------------------------------------------------------- helpers

QString EncodeRemotePath(const QString &path) {
  const QStringList segments = path.split(QLatin1Char('/'));
  QStringList encoded;
  encoded.reserve(segments.size());
  for (const QString &segment : segments)
    encoded << QString::fromLatin1(ToCp1252(segment).toPercentEncoding());
  return encoded.join(QLatin1Char('/'));
}

QString CurlConfigLine(const QString &name, const QString &value) {
  QString escaped;
  escaped.reserve(value.size() + 8);
  for (const QChar c : value) {
    switch (c.unicode()) {
    case '\\': escaped += QStringLiteral("\\\\"); break;
    case '"': escaped += QStringLiteral("\\\""); break;
    case '\n': escaped += QStringLiteral("\\n"); break;
    case '\r': escaped += QStringLiteral("\\r"); break;
    case '\t': escaped += QStringLiteral("\\t"); break;
    default: escaped += c;
    }
  }
  return name + QStringLiteral(" = \"") + escaped + QStringLiteral("\"\n");
}

// ---------------------------------------------------------------- known hosts

TSftpKnownHosts::TSftpKnownHosts(QString curlHome) : FCurlHome(std::move(curlHome)) {}

QString TSftpKnownHosts::FileName() const { return JoinPath(JoinPath(FCurlHome, QStringLiteral(".ssh")), QStringLiteral("known_hosts")); }

void TSftpKnownHosts::EnsureExists() const {
  const QString file = FileName();
  if (QFileInfo(file).isFile()) return;
  QFile out(file);
  // The folder is private: the file says which servers are trusted.
  if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !out.open(QIODevice::WriteOnly | QIODevice::Append))
    throw ETelvError(QStringLiteral("Impossible de créer le fichier des clés des serveurs SFTP ") + file);
  out.close();
  QFile::setPermissions(QFileInfo(file).absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString TSftpKnownHosts::HostField(const QString &host, int port) {
  return port == 22 || port <= 0 ? host : QStringLiteral("[%1]:%2").arg(host).arg(port);
}

void TSftpKnownHosts::AddHostKey(const QString &host, int port, const QString &keyLine) const {
  static const QRegularExpression hostForm(QStringLiteral("^[A-Za-z0-9._:-]+$"));
  const QString trimmedHost = host.trimmed();
  if (!hostForm.match(trimmedHost).hasMatch())
    throw ETelvError(QStringLiteral("Nom de serveur invalide : ") + host);
  // A key is "type base64": the decoded key starts with its own type, length first, which
  // tells a real key from any other text.
  const QString line = keyLine.trimmed();
  const QStringList parts = line.split(QRegularExpression(QStringLiteral("[ \t]+")), Qt::SkipEmptyParts);
  bool valid = !line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')) && parts.size() >= 2;
  if (valid) {
    const auto decoded = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray type = parts[0].toLatin1();
    const QByteArray &blob = decoded.decoded;
    valid = decoded && blob.size() > 4 + type.size() &&
            qFromBigEndian<quint32>(blob.constData()) == quint32(type.size()) && blob.mid(4, type.size()) == type;
  }
  if (!valid) throw ETelvError(QStringLiteral("Clé de serveur invalide : ") + keyLine);

  const QString entry = HostField(trimmedHost, port) + QLatin1Char(' ') + parts[0] + QLatin1Char(' ') + parts[1];
  EnsureExists();
  QFile file(FileName());
  if (!file.open(QIODevice::ReadWrite))
    throw ETelvError(QStringLiteral("Impossible d'écrire dans le fichier ") + FileName());
  const QByteArray content = file.readAll();
  for (const QByteArray &line : content.split('\n'))
    if (QString::fromLatin1(line).simplified() == entry) return;
  QByteArray bytes;
  if (!content.isEmpty() && !content.endsWith('\n')) bytes += '\n';
  bytes += entry.toLatin1() + '\n';
  if (!file.seek(file.size()) || file.write(bytes) != bytes.size())
    throw ETelvError(QStringLiteral("Impossible d'écrire dans le fichier ") + FileName());
}

QStringList TSftpKnownHosts::ScanHostKeys(const QString &host, int port) {
  TProcessRequest request;
  request.Program = QStringLiteral("ssh-keyscan");
  request.Arguments = {QStringLiteral("-T"), QStringLiteral("10"), QStringLiteral("-p"), QString::number(port),
                       QStringLiteral("--"), host.trimmed()};
  QStringList output;
  try {
    RunProcess(request, &output, true);
  } catch (const ETelvError &) {
    return {};
  }
  // Each key line is "hostfield type base64"; comments are dropped, and the last line is
  // the exit code.
  output.removeLast();
  QStringList keys;
  for (const QString &line : output) {
    const QStringList parts = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 3 || parts[0].startsWith(QLatin1Char('#'))) continue;
    const QString key = parts[1] + QLatin1Char(' ') + parts[2];
    if (!keys.contains(key)) keys << key;
  }
  return keys;
}

// ---------------------------------------------------------------- the module

const QString TDataModuleFTP::PasswordMask = QStringLiteral("********");

QString TDataModuleFTP::DefaultCurlHome() { return JoinPath(TRegistry::StoreDir(), QStringLiteral("curl")); }

TDataModuleFTP::TDataModuleFTP(QObject *owner)
    : QObject(owner), FFTPCds(new THBZClientDataSet(this)), FCDS(new THBZClientDataSet(this)) {
  CurlHome = DefaultCurlHome();
  ComputerName = GetComputerNameText();
  FFTPCds->setObjectName(QStringLiteral("FTPCds"));
  FCDS->setObjectName(QStringLiteral("CDS"));
  DeclareFields();
  DataModuleCreate();
}

TDataModuleFTP::~TDataModuleFTP() = default;

void TDataModuleFTP::DeclareFields() {
  THBZClientDataSet &cds = *FFTPCds;
  cds.SetDefaultReconcileError(false);
  cds.SetShowMessageErrorOnReconcileError(false);
  cds.SetIdKeyOnly(false);
  cds.AddField(FUAIETAB, TFieldType::String, 10);
  cds.AddField(FHost, TFieldType::String, 50);
  cds.AddField(FUser, TFieldType::String, 50);
  cds.AddField(FPass, TFieldType::String, 20);
  cds.AddField(FPort, TFieldType::Integer);
  cds.AddField(FRemoteDirRepas, TFieldType::String, 150);
  cds.AddField(FRemoteDirEleves, TFieldType::String, 200);
  cds.AddField(FSFTP, TFieldType::Integer);
  cds.AddField(FNotactif, TFieldType::Smallint);
  cds.AddField(FHbz, TFieldType::Smallint);
  cds.AddField(FRemoteDirRepasConv, TFieldType::String, 250);
  cds.AddField(FRemoteDirRepasRes, TFieldType::String, 250);
  cds.AddField(FRemoteDirPassBorne, TFieldType::String, 250);
}

void TDataModuleFTP::DataModuleCreate() {
  FCDS->SetConnection(CurrentConnection());
  FCDS->OpenSQL(KSelectConfig);
  const struct {
    const QString &Field;
    const char *Statement;
  } upgrades[] = {
      {FHbz, "alter table TELV_FTP_CONFIG add hbz t_bool"},
      {FNotactif, "alter table TELV_FTP_CONFIG add notactif t_bool"},
      {FRemoteDirRepasConv, "alter table TELV_FTP_CONFIG add RemoteDirRepasConv varchar(250) "},
  };
  for (const auto &upgrade : upgrades) {
    if (FCDS->FindField(upgrade.Field)) continue;
    try {
      FCDS->ExecSQL(QString::fromLatin1(upgrade.Statement));
    } catch (const std::exception &) {
      // An account that may not change the schema, or a database without the domain:
      // the flag then reads 0 on every row.
    }
  }
  FCDS->OpenSQL(KSelectConfig);

  // A flag the table lacks stays a calculated field that nothing fills: it reads 0.
  for (const QString &flag : {FHbz, FNotactif})
    FFTPCds->FieldByName(flag).SetFieldKind(FCDS->FindField(flag) ? TFieldKind::Data : TFieldKind::Calculated);
  FCDS->Close();

  FFTPCds->SetConnection(CurrentConnection());
  FFTPCds->OpenSQL(KSelectConfig);
}

void TDataModuleFTP::SaveConfig() {
  THBZClientDataSet &cds = *FFTPCds;
  if (cds.State() == TDataSetState::Edit || cds.State() == TDataSetState::Insert) cds.Post();
  if (cds.Active()) cds.ApplyUpdates(0);
}

void TDataModuleFTP::RefreshConfig() {
  THBZClientDataSet &cds = *FFTPCds;
  cds.SetFiltered(false);
  cds.SetFilter(QString());
  if (!cds.Active()) cds.OpenSQL(KSelectConfig);
  else cds.RefreshKeepingPosition();
  if (cds.IsEmpty()) throw ETelvError(KNoConfig);
}

void TDataModuleFTP::SendFile(const QString &fileName, TTELVFileType fileType, const QString &subDir, bool toRegion,
                              bool toHBZ, const QString &remoteName) {
  LocalFile = fileName;
  RemoteName = remoteName.isEmpty() ? FileNamePart(fileName) : remoteName;
  FileType = fileType;
  SubDir = subDir;
  CheckRemoteName(RemoteName);

  RefreshConfig();
  THBZClientDataSet &cds = *FFTPCds;
  const bool developmentStation = ComputerName.toUpper() == QLatin1String("PC_TORVELLIS");
  for (cds.First(); !cds.Eof(); cds.Next()) {
    if (cds.FieldByName(FNotactif).AsInteger() != 0) continue;
    const int hbz = cds.FieldByName(FHbz).AsInteger();
    if (developmentStation && hbz == 0) {
      LogMessage(QStringLiteral("Pas d'envoi par FTP au serveur de la région depuis le poste pc_torvellis"), false, 1);
      continue;
    }
    const bool selected = (toRegion && hbz == 0) || (toHBZ && hbz == 1);
    if (!selected) continue;

    const QString where = cds.FieldByName(FHost).AsString() + QStringLiteral(" - Etab : ") +
                          cds.FieldByName(FUAIETAB).AsString() + QStringLiteral(" Fichier : ") + FileNamePart(LocalFile);
    try {
      SendToDestination(false);
      LogMessage(QStringLiteral("Fichier envoyé par FTP à : ") + where, false, 1);
    } catch (const std::exception &) {
      LogMessage(QStringLiteral("ERREUR : Fichier non envoyé par FTP à : ") + where, false, 1);
    }
  }
}

void TDataModuleFTP::SendLog(const QString &etabCode) {
  if (!ProgramLog) throw ETelvError(QStringLiteral("Aucun journal du programme n'est ouvert : il n'y a rien à envoyer"));
  LocalFile = ProgramLog->CopyLog();
  RemoteName = etabCode + QLatin1Char('.') + FileNamePart(LocalFile) + QStringLiteral(".log");
  FileType = telv_file_repas;
  SubDir.clear();
  CheckRemoteName(RemoteName);

  RefreshConfig();
  THBZClientDataSet &cds = *FFTPCds;
  for (cds.First(); !cds.Eof(); cds.Next()) {
    if (cds.FieldByName(FNotactif).AsInteger() != 0 || cds.FieldByName(FHbz).AsInteger() != 1) continue;
    SendToDestination(true);
  }
}

QString TDataModuleFTP::RemoteDir(bool isLog) const {
  const THBZClientDataSet &cds = *FFTPCds;
  if (!isLog) return cds.FieldByName(RemoteDirFieldOf(FileType)).AsString();
  QString dir = cds.FieldByName(FRemoteDirRepas).AsString();
  const qsizetype at = dir.indexOf(QLatin1String("REPAS"), 0, Qt::CaseInsensitive);
  if (at >= 0) dir.replace(at, 5, QStringLiteral("LOG"));
  return dir;
}

QString TDataModuleFTP::TargetAddress(bool isLog) const {
  const THBZClientDataSet &cds = *FFTPCds;
  QString address = cds.FieldByName(FSFTP).AsInteger() == 1 ? QStringLiteral("sftp") : QStringLiteral("ftp");
  address += QStringLiteral("://") + cds.FieldByName(FHost).AsString() + QLatin1Char(':') +
             QString::number(cds.FieldByName(FPort).AsInteger()) + QLatin1Char('/') + EncodeRemotePath(RemoteDir(isLog));
  if (!SubDir.isEmpty()) address += QLatin1Char('/') + EncodeRemotePath(SubDir);
  address += QLatin1Char('/') + QString::fromLatin1(ToCp1252(RemoteName).toPercentEncoding());
  return address;
}

void TDataModuleFTP::SendToDestination(bool isLog) {
  const THBZClientDataSet &cds = *FFTPCds;
  const bool sftp = cds.FieldByName(FSFTP).AsInteger() == 1;
  const QString user = cds.FieldByName(FUser).AsString();
  const QString password = cds.FieldByName(FPass).AsString();
  const QString url = TargetAddress(isLog);

  // curl never sees the password on its command line, where any user of the machine could
  // read it: it reads the credentials from its standard input.
  TProcessRequest request;
  request.Program = CurlProgram;
  request.Arguments = {QStringLiteral("-q"), QStringLiteral("-K"), QStringLiteral("-"),
                       QStringLiteral("-T"), LocalFile, QStringLiteral("--ftp-create-dirs"), url};
  request.StandardInput = ToCp1252(CurlConfigLine(QStringLiteral("user"), user + QLatin1Char(':') + password));
  request.DisplayCommandLine = CurlProgram + QStringLiteral(" -T ") + QuotePath(LocalFile) + QStringLiteral(" -u \"") +
                               user + QLatin1Char(':') + PasswordMask + QStringLiteral("\" --ftp-create-dirs \"") + url +
                               QLatin1Char('"');
  // curl checks SFTP host keys against the known-hosts file under CURL_HOME, and would
  // accept any key if the file were missing. "-q" keeps any curl configuration file in
  // that folder from switching the check off.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("CURL_HOME"), CurlHome);
  request.Environment = environment;
  if (sftp) TSftpKnownHosts(CurlHome).EnsureExists();

  QStringList output;
  const quint32 exitCode = RunProcess(request, &output, true);

  if (LogCommand && !isLog) {
    LogMessage(QStringLiteral("---------- COMMANDE FTP et résultat ---------------"), false, 1);
    LogMessage(request.DisplayCommandLine, false, 1);
    LogMessage(QString(), false, 1);
    LogLines(output, 1);
    LogMessage(QStringLiteral("----------------------------------------------------"), false, 1);
  }
  if (exitCode != 0) throw ETelvError(QStringLiteral("Fichier non envoyé (") + QString::number(exitCode) + QLatin1Char(')'));
}
