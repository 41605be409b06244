#include "transfer/DataModuleFTPU.h"

#include "log/ErrorLines.h"
#include "log/Log.h"
#include "settings/Deployment.h"
#include "system/CodePage.h"
#include "system/Errors.h"
#include "system/ProcessUtils.h"
#include "system/Registry.h"
#include "system/SystemHelpers.h"
#include "system/TextFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <optional>
#include <tuple>

namespace {

const QString KSelectConfig = QStringLiteral("select * from TELV_FTP_CONFIG");
const QString KNoConfig = QStringLiteral("Il n'y a pas de configuration FTP");
const QString KRenameRefused = QStringLiteral("Renommage refusé par le serveur");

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
const QString FPartFile = QStringLiteral("partfile");

const QString KPartSuffix = QStringLiteral(".part");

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

// A public key line "type base64 [comment]" taken apart. The decoded blob starts with the
// key's own type, length first, which tells a real key from any other text.
struct TKeyLine {
  QString Type;
  QString Base64;
  QByteArray Blob;
  QString Comment;
};

std::optional<TKeyLine> ParseKeyLine(const QString &keyLine) {
  const QString line = keyLine.trimmed();
  if (line.contains(QLatin1Char('\n')) || line.contains(QLatin1Char('\r'))) return std::nullopt;
  static const QRegularExpression blanks(QStringLiteral("[ \t]+"));
  const QStringList parts = line.split(blanks, Qt::SkipEmptyParts);
  if (parts.size() < 2) return std::nullopt;
  const auto decoded = QByteArray::fromBase64Encoding(parts[1].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray type = parts[0].toLatin1();
  const QByteArray &blob = decoded.decoded;
  if (!decoded || blob.size() <= 4 + type.size() || qFromBigEndian<quint32>(blob.constData()) != quint32(type.size()) ||
      blob.mid(4, type.size()) != type)
    return std::nullopt;
  TKeyLine key{parts[0], parts[1], blob, QString()};
  // The comment is the rest of the line as written, inner blanks included.
  if (parts.size() > 2) key.Comment = line.mid(line.indexOf(parts[2], line.indexOf(parts[1]) + parts[1].size()));
  return key;
}

TKeyLine ParseKeyLineOrRaise(const QString &keyLine) {
  std::optional<TKeyLine> key = ParseKeyLine(keyLine);
  if (!key) throw ETelvError(QStringLiteral("Clé de serveur invalide : ") + keyLine);
  return *key;
}

// Reads the SSH wire form of a key blob: length-prefixed strings and numbers.
class TKeyBlobReader {
public:
  explicit TKeyBlobReader(const QByteArray &blob) : FBlob(blob) {}
  QByteArray String() {
    if (FPos + 4 > FBlob.size()) throw ETelvError(QStringLiteral("Clé de serveur tronquée"));
    const quint32 length = qFromBigEndian<quint32>(FBlob.constData() + FPos);
    FPos += 4;
    if (length > quint32(FBlob.size() - FPos)) throw ETelvError(QStringLiteral("Clé de serveur tronquée"));
    const QByteArray value = FBlob.mid(FPos, length);
    FPos += length;
    return value;
  }
  // The number of significant bits of an unsigned big-endian number.
  int NumberBits() {
    const QByteArray number = String();
    qsizetype first = 0;
    while (first < number.size() && number[first] == 0) ++first;
    if (first == number.size()) return 0;
    int bits = int(number.size() - first - 1) * 8;
    for (auto top = quint8(number[first]); top; top >>= 1) ++bits;
    return bits;
  }

private:
  const QByteArray &FBlob;
  qsizetype FPos = 0;
};

// Key size and the type's name as ssh-keygen lists them.
std::pair<int, QString> KeySizeAndName(const TKeyLine &key) {
  TKeyBlobReader reader(key.Blob);
  const QByteArray type = reader.String();
  auto curveBits = [&reader] {
    const QByteArray curve = reader.String();
    if (curve == "nistp256") return 256;
    if (curve == "nistp384") return 384;
    if (curve == "nistp521") return 521;
    throw ETelvError(QStringLiteral("Courbe de clé inconnue : ") + QString::fromLatin1(curve));
  };
  if (type == "ssh-rsa") {
    reader.NumberBits();  // public exponent
    return {reader.NumberBits(), QStringLiteral("RSA")};
  }
  if (type == "ssh-dss") return {reader.NumberBits(), QStringLiteral("DSA")};
  if (type.startsWith("ecdsa-sha2-")) return {curveBits(), QStringLiteral("ECDSA")};
  if (type == "sk-ecdsa-sha2-nistp256@openssh.com") return {curveBits(), QStringLiteral("ECDSA-SK")};
  if (type == "ssh-ed25519") return {int(reader.String().size()) * 8, QStringLiteral("ED25519")};
  if (type == "sk-ssh-ed25519@openssh.com") return {int(reader.String().size()) * 8, QStringLiteral("ED25519-SK")};
  throw ETelvError(QStringLiteral("Type de clé inconnu : ") + QString::fromLatin1(type));
}

// Whether one host pattern of a known-hosts entry names the host field: plainly, or hashed
// as "|1|salt|hash" (HMAC-SHA1 of the host field keyed by the salt).
bool HostPatternMatches(const QString &pattern, const QString &hostField) {
  if (pattern.startsWith(QLatin1String("|1|"))) {
    const QStringList parts = pattern.split(QLatin1Char('|'));
    if (parts.size() != 4) return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray hash = QByteArray::fromBase64(parts[3].toLatin1());
    return QMessageAuthenticationCode::hash(hostField.toLatin1(), salt, QCryptographicHash::Sha1) == hash;
  }
  return pattern == hostField;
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
  const TKeyLine key = ParseKeyLineOrRaise(keyLine);
  if (Lookup(trimmedHost, port, keyLine) == TStatus::Changed)
    throw ETelvError(QStringLiteral("La clé du serveur SFTP ") + HostField(trimmedHost, port) +
                     QStringLiteral(" a changé : la clé ") + Fingerprint(keyLine) +
                     QStringLiteral(" n'est pas celle enregistrée dans ") + FileName() +
                     QStringLiteral(". Elle n'est pas acceptée."));

  const QString entry = HostField(trimmedHost, port) + QLatin1Char(' ') + key.Type + QLatin1Char(' ') + key.Base64;
  EnsureExists();
  QFile file(FileName());
  if (!file.open(QIODevice::ReadOnly))
    throw ETelvError(QStringLiteral("Impossible de lire le fichier ") + FileName() + QStringLiteral(" : ") +
                     file.errorString());
  QByteArray content = file.readAll();
  file.close();
  for (const QByteArray &line : content.split('\n'))
    if (QString::fromLatin1(line).simplified() == entry) return;
  if (!content.isEmpty() && !content.endsWith('\n')) content += '\n';
  content += entry.toLatin1() + '\n';
  // Replaced whole: a full disk leaves the keys accepted so far, never a cut file.
  SaveBytesToFile(content, FileName());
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

TSftpKnownHosts::TStatus TSftpKnownHosts::Lookup(const QString &host, int port, const QString &keyLine) const {
  const TKeyLine key = ParseKeyLineOrRaise(keyLine);
  const QString trimmedHost = host.trimmed();
  QStringList names = {HostField(trimmedHost, port)};
  if (names[0] != trimmedHost) names << trimmedHost;

  QFile file(FileName());
  if (!file.open(QIODevice::ReadOnly)) return TStatus::Unknown;
  bool changed = false;
  static const QRegularExpression blanks(QStringLiteral("[ \t]+"));
  for (const QByteArray &raw : file.readAll().split('\n')) {
    const QString line = QString::fromLatin1(raw).trimmed();
    // Comments, and marked entries (revoked keys, certificate authorities) that are not a
    // server's own key.
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1Char('@'))) continue;
    const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
    if (fields.size() < 3 || fields[1] != key.Type) continue;
    const QStringList patterns = fields[0].split(QLatin1Char(','), Qt::SkipEmptyParts);
    const bool forHost = std::any_of(patterns.begin(), patterns.end(), [&names](const QString &pattern) {
      return std::any_of(names.begin(), names.end(),
                         [&pattern](const QString &name) { return HostPatternMatches(pattern, name); });
    });
    if (!forHost) continue;
    const QByteArray blob = QByteArray::fromBase64(fields[2].toLatin1());
    if (blob == key.Blob) return TStatus::Known;
    changed = true;
  }
  return changed ? TStatus::Changed : TStatus::Unknown;
}

QString TSftpKnownHosts::Fingerprint(const QString &keyLine) {
  const TKeyLine key = ParseKeyLineOrRaise(keyLine);
  QByteArray digest = QCryptographicHash::hash(key.Blob, QCryptographicHash::Sha256).toBase64(QByteArray::OmitTrailingEquals);
  return QStringLiteral("SHA256:") + QString::fromLatin1(digest);
}

QString TSftpKnownHosts::FingerprintText(const QString &keyLine) {
  const TKeyLine key = ParseKeyLineOrRaise(keyLine);
  const auto [bits, name] = KeySizeAndName(key);
  return QString::number(bits) + QLatin1Char(' ') + Fingerprint(keyLine) + QLatin1Char(' ') +
         (key.Comment.isEmpty() ? QStringLiteral("no comment") : key.Comment) + QStringLiteral(" (") + name +
         QLatin1Char(')');
}

// ---------------------------------------------------------------- the module

const QString TDataModuleFTP::PasswordMask = QStringLiteral("********");

QString TDataModuleFTP::DefaultCurlHome() { return JoinPath(TRegistry::StoreDir(), QStringLiteral("curl")); }

TDataModuleFTP::TDataModuleFTP(QObject *owner)
    : QObject(owner), FFTPCds(new THBZClientDataSet(this)), FCDS(new THBZClientDataSet(this)) {
  CurlHome = DefaultCurlHome();
  ComputerName = GetComputerNameText();
  // A site behind a slow link may need longer limits than the defaults.
  // Bounded, so that a mistyped value cannot hold a run (and the stop of the program) for
  // hours.
  for (const auto &[key, seconds, maximum] :
       {std::tuple{QStringLiteral("UploadConnectTimeout"), &ConnectTimeoutSeconds, MaxConnectTimeoutSeconds},
        std::tuple{QStringLiteral("UploadStallTime"), &StallSeconds, MaxStallSeconds}}) {
    QString warning;
    *seconds = DeploymentSeconds(key, *seconds, maximum, &warning);
    if (!warning.isEmpty()) LogMessage(warning, false, 1);
  }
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
  cds.AddField(FPartFile, TFieldType::Smallint);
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
      // Off (null) on the rows already there: they keep sending under the final name.
      {FPartFile, "alter table TELV_FTP_CONFIG add partfile t_bool"},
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
  for (const QString &flag : {FHbz, FNotactif, FPartFile})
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

const QString TDataModuleFTP::NoActiveDestination =
    QStringLiteral("Il n'y a pas de configuration FTP active : aucune destination n'est en service (notactif)");

QList<TUploadResult> TDataModuleFTP::SendFile(const QString &fileName, TTELVFileType fileType, const QString &subDir,
                                              bool toRegion, bool toHBZ, const QString &remoteName) {
  LocalFile = fileName;
  RemoteName = remoteName.isEmpty() ? FileNamePart(fileName) : remoteName;
  FileType = fileType;
  SubDir = subDir;
  CheckRemoteName(RemoteName);

  RefreshConfig();
  THBZClientDataSet &cds = *FFTPCds;
  const bool developmentStation = ComputerName.toUpper() == QLatin1String("PC_TORVELLIS");
  QList<TUploadResult> results;
  for (cds.First(); !cds.Eof(); cds.Next()) {
    if (cds.FieldByName(FNotactif).AsInteger() != 0) continue;
    const int hbz = cds.FieldByName(FHbz).AsInteger();
    if (developmentStation && hbz == 0) {
      LogMessage(QStringLiteral("Pas d'envoi par FTP au serveur de la région depuis le poste pc_torvellis"), false, 1);
      continue;
    }
    const bool selected = (toRegion && hbz == 0) || (toHBZ && hbz == 1);
    if (!selected) continue;

    TUploadResult result;
    result.Host = cds.FieldByName(FHost).AsString();
    result.Label = cds.FieldByName(FUAIETAB).AsString();
    const QString destination = result.Host + QStringLiteral(" - Etab : ") + result.Label;
    const QString where = destination + QStringLiteral(" Fichier : ") + FileNamePart(LocalFile);
    QString curlReason;
    if (Sending) Sending(RemoteName, result.Host, result.Label);
    try {
      SendToDestination(false, &curlReason);
      LogMessage(QStringLiteral("Fichier envoyé par FTP à : ") + where, false, 1);
      result.Sent = true;
    } catch (const std::exception &e) {
      // Limits and a refused rename are said in full; other failures are told by curl's
      // lines in the command block. Standard error has no command block: its line says why.
      const QString message = ErrorMessage(e);
      const QString reason = curlReason.isEmpty() ? message : message + QStringLiteral(" - ") + curlReason;
      LogErrorWithReason(QStringLiteral("ERREUR : Fichier non envoyé par FTP à : ") + where, reason);
      if (message.startsWith(QStringLiteral("Délai dépassé")) || message.startsWith(KRenameRefused) ||
          message.startsWith(QStringLiteral("Arrêt demandé")))
        LogMessageOnly(message, false, 1);
      result.Error = QStringLiteral("ERREUR : Fichier non envoyé par FTP à : ") + destination + QStringLiteral(" : ") +
                     reason;
    }
    results << result;
  }
  // Nothing went anywhere: as good as no configuration, and told the same way.
  if (results.isEmpty()) throw ETelvError(NoActiveDestination);
  return results;
}

int TDataModuleFTP::SendLog(const QString &etabCode) {
  if (!ProgramLog) throw ETelvError(QStringLiteral("Aucun journal du programme n'est ouvert : il n'y a rien à envoyer"));
  LocalFile = ProgramLog->CopyLog();
  // The code is a value of the database: one that could not name an export file does not
  // name the copy either, which then goes under the log's own name.
  const bool codeNames = IsSafeFileNamePart(etabCode);
  RemoteName = (codeNames ? etabCode + QLatin1Char('.') : QString()) + FileNamePart(LocalFile) + QStringLiteral(".log");
  FileType = telv_file_repas;
  SubDir.clear();
  CheckRemoteName(RemoteName);
  if (!codeNames && !etabCode.isEmpty())
    LogMessage(QStringLiteral("Code d'établissement refusé pour un nom de fichier : journal envoyé sous le nom ") +
                   RemoteName,
               false, 1);

  RefreshConfig();
  THBZClientDataSet &cds = *FFTPCds;
  int sent = 0;
  for (cds.First(); !cds.Eof(); cds.Next()) {
    if (cds.FieldByName(FNotactif).AsInteger() != 0 || cds.FieldByName(FHbz).AsInteger() != 1) continue;
    if (Sending) Sending(RemoteName, cds.FieldByName(FHost).AsString(), cds.FieldByName(FUAIETAB).AsString());
    SendToDestination(true);
    ++sent;
  }
  return sent;
}

QString TDataModuleFTP::RemoteDir(bool isLog) const {
  const THBZClientDataSet &cds = *FFTPCds;
  if (!isLog) return cds.FieldByName(RemoteDirFieldOf(FileType)).AsString();
  QString dir = cds.FieldByName(FRemoteDirRepas).AsString();
  const qsizetype at = dir.indexOf(QLatin1String("REPAS"), 0, Qt::CaseInsensitive);
  if (at >= 0) dir.replace(at, 5, QStringLiteral("LOG"));
  return dir;
}

QString TDataModuleFTP::RemotePath(bool isLog) const {
  QString path = RemoteDir(isLog);
  if (!SubDir.isEmpty()) path += QLatin1Char('/') + SubDir;
  return path + QLatin1Char('/') + RemoteName;
}

bool TDataModuleFTP::SendsUnderTemporaryName() const { return FFTPCds->FieldByName(FPartFile).AsInteger() != 0; }

QString TDataModuleFTP::TargetAddress(bool isLog) const {
  const THBZClientDataSet &cds = *FFTPCds;
  QString address = cds.FieldByName(FSFTP).AsInteger() == 1 ? QStringLiteral("sftp") : QStringLiteral("ftp");
  address += QStringLiteral("://") + cds.FieldByName(FHost).AsString();
  // An empty port (null, 0) is the protocol's own, which curl takes when none is written;
  // ":0" would be refused.
  const int port = cds.FieldByName(FPort).AsInteger();
  if (port > 0) address += QLatin1Char(':') + QString::number(port);
  // The remote name is one level (CheckRemoteName): encoding it as a path changes nothing.
  address += QLatin1Char('/') + EncodeRemotePath(RemotePath(isLog));
  if (SendsUnderTemporaryName()) address += KPartSuffix;
  return address;
}

qint64 TDataModuleFTP::UploadDeadlineMs(qint64 fileSize) const {
  // curl gives up on its own on a server that does not answer (ConnectTimeoutSeconds) and
  // on a transfer that stops (StallSeconds); what it cannot see is a transfer that keeps
  // moving a few bytes at a time, or a hang of its own. The deadline lets one connection
  // take its full time, one pause last just under the stall limit, the whole file crawl at
  // a line slower than any in use, and the server take DeadlineMarginSeconds for login,
  // folders and renaming: 30 + 60 + 120 s plus 1 s for every 2000 bytes by default, so
  // about 12 minutes for a file of 1 MB. Only a transfer that has really gone wrong meets
  // it. Whole seconds, as the message that tells it says.
  const qint64 speed = std::max(1, SlowLineBytesPerSecond);
  const qint64 fixedSeconds = qint64(std::max(0, ConnectTimeoutSeconds)) + std::max(0, StallSeconds) +
                              std::max(0, DeadlineMarginSeconds);
  const qint64 ms = fixedSeconds * 1000 + std::max<qint64>(0, fileSize) * 1000 / speed;
  return std::max<qint64>(1, (ms + 999) / 1000) * 1000;
}

namespace {
// curl's exit codes when one of its time limits ended the transfer, and when a command
// sent to the server around it (here: the rename) was refused.
const quint32 CurlTimedOut = 28;
const quint32 CurlQuoteRefused = 21;

// A path as curl's SFTP commands read it: in double quotes with \ and " escaped. The path
// is the one of the address: from the server's root, or from the account's home after
// "/~/", which curl expands in addresses but not inside quotes, where a path without the
// leading slash means the same (SFTP servers start in the home).
QString SftpCommandPath(const QString &remotePath) {
  QString path = QLatin1Char('/') + remotePath;
  if (path.startsWith(QLatin1String("/~/"))) path = path.mid(3);
  path.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + path + QLatin1Char('"');
}
} // namespace

void TDataModuleFTP::SendToDestination(bool isLog, QString *curlReason) {
  const THBZClientDataSet &cds = *FFTPCds;
  const bool sftp = cds.FieldByName(FSFTP).AsInteger() == 1;
  const QString user = cds.FieldByName(FUser).AsString();
  const QString password = cds.FieldByName(FPass).AsString();
  const QString url = TargetAddress(isLog);

  // curl never sees the password on its command line, where any user of the machine could
  // read it: it reads the credentials from its standard input.
  TProcessRequest request;
  request.Program = CurlProgram;
  // Every wait on the server is bounded: the connection with its greeting and login, and a
  // transfer that stops moving; a slow line that keeps moving still gets its file through.
  request.Arguments = {QStringLiteral("-q"), QStringLiteral("-K"), QStringLiteral("-"),
                       QStringLiteral("--connect-timeout"), QString::number(ConnectTimeoutSeconds),
                       QStringLiteral("--speed-limit"), QStringLiteral("1"),
                       QStringLiteral("--speed-time"), QString::number(StallSeconds),
                       QStringLiteral("-T"), LocalFile, QStringLiteral("--ftp-create-dirs"), url};
  // Under a temporary name, the file is renamed once curl has sent it whole; commands
  // after the transfer run only when it succeeded, so a cut transfer leaves only the
  // .part file. The commands go with the credentials through the input, in the database's
  // code page like the address, so that a name with accents is the same in both.
  QStringList quotes;
  const bool partFile = SendsUnderTemporaryName();
  const QString partName = RemoteName + KPartSuffix;
  if (partFile && sftp) {
    // The server refuses to rename onto an existing file: the old one goes first ("*":
    // there may be none).
    const QString finalPath = SftpCommandPath(RemotePath(isLog));
    quotes << QStringLiteral("-*rm ") + finalPath
           << QStringLiteral("-rename ") + SftpCommandPath(RemotePath(isLog) + KPartSuffix) + QLatin1Char(' ') + finalPath;
  } else if (partFile) {
    // FTP names are relative to the folder curl went into; RNTO replaces an older file.
    quotes << QStringLiteral("-RNFR ") + partName << QStringLiteral("-RNTO ") + RemoteName;
  }
  QString config = CurlConfigLine(QStringLiteral("user"), user + QLatin1Char(':') + password);
  QString displayQuotes;
  for (const QString &quote : quotes) {
    config += CurlConfigLine(QStringLiteral("quote"), quote);
    displayQuotes += QStringLiteral(" -Q \"") + quote + QLatin1Char('"');
  }
  request.StandardInput = ToCp1252(config);
  request.DisplayCommandLine = CurlProgram + QStringLiteral(" -T ") + QuotePath(LocalFile) + QStringLiteral(" -u \"") +
                               user + QLatin1Char(':') + PasswordMask + QLatin1Char('"') + displayQuotes +
                               QStringLiteral(" --ftp-create-dirs \"") + url + QLatin1Char('"');
  request.DeadlineMs = UploadDeadlineMs(QFileInfo(LocalFile).size());
  // Asked to stop, the program ends its file upload at once; the log's copy, sent while it
  // closes, still gets a few seconds.
  if (isLog) request.TimeOnStopMs = qint64(std::max(0, LogSecondsOnStop)) * 1000;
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
  if (curlReason && exitCode != 0) {
    // curl says why in one line of its own: "curl: (7) Failed to connect to ...".
    for (qsizetype i = output.size() - 1; i >= 0; --i)
      if (output[i].startsWith(QLatin1String("curl: ("))) {
        *curlReason = output[i].mid(6).trimmed().left(400);
        break;
      }
  }
  if (exitCode == KProcessDeadlineExitCode) throw ETelvError(ProcessDeadlineMessage(CurlProgram, request.DeadlineMs));
  if (exitCode == KProcessStoppedExitCode) {
    const QString notStarted = ProcessStoppedMessage(CurlProgram, false);
    throw ETelvError(output.contains(notStarted) ? notStarted : ProcessStoppedMessage(CurlProgram, true));
  }
  if (partFile && exitCode == CurlQuoteRefused)
    throw ETelvError(KRenameRefused + QStringLiteral(" : le fichier reçu ") + partName +
                     QStringLiteral(" n'a pas pu être renommé en ") + RemoteName + QStringLiteral(" (") +
                     QString::number(exitCode) + QLatin1Char(')'));
  if (exitCode == CurlTimedOut) {
    // Say which limit ended it: curl tells a stalled transfer ("too slow") from a server
    // that never answered.
    const bool stalled = output.join(QLatin1Char('\n')).contains(QLatin1String("too slow"), Qt::CaseInsensitive);
    throw ETelvError(stalled ? QStringLiteral("Délai dépassé : aucun octet transféré pendant ") +
                                   QString::number(StallSeconds) + QStringLiteral(" s")
                             : QStringLiteral("Délai dépassé : le serveur n'a pas répondu en ") +
                                   QString::number(ConnectTimeoutSeconds) + QStringLiteral(" s"));
  }
  if (exitCode != 0) throw ETelvError(QStringLiteral("Fichier non envoyé (") + QString::number(exitCode) + QLatin1Char(')'));
}
