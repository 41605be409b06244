/*
 * Finds the deployment file and turns its text values into passwords, a folder path and bounded
 * numbers of seconds. Each read goes through DeploymentValue, which works out the file name again
 * on every call, so no path is kept between calls. The only state that lasts is the set of keys
 * already warned about in DeploymentSeconds, which a mutex guards.
 */
#include "settings/Deployment.h"

#include "system/IniFile.h"
#include "system/SystemHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

QString SystemDeploymentFileName() { return QStringLiteral("/etc/telv-export/TELVExport.conf"); }

QString DeploymentFileName() {
  const QString fromEnvironment = qEnvironmentVariable("TELV_DEPLOYMENT_FILE");
  // Returned without checking that the file exists: a wrong path gives empty values, not a
  // fallback to the other two places.
  if (!fromEnvironment.isEmpty()) return fromEnvironment;
  // A copy of the program in a folder of its own carries its file; an installed program
  // sits in a system folder beside other programs and uses the package's file.
  const QString beside = AppFile(QStringLiteral("TELVExport.conf"));
  return QFileInfo::exists(beside) ? beside : SystemDeploymentFileName();
}

QString DeploymentValue(const QString &key) {
  return TIniFile(DeploymentFileName()).ReadString("Deploiement", key, QString());
}

QString DeploymentDefaultPassword() { return DeploymentValue("DefaultPassword"); }
QString DeploymentDefaultDBAPassword() { return DeploymentValue("DefaultDBAPassword"); }
QString DeploymentAlternateDbPassword() { return DeploymentValue("AlternateDbPassword"); }

QString DeploymentExportFolder() {
  QString folder = DeploymentValue(QStringLiteral("ExportFolder"));
  if (folder.isEmpty()) return QString();
  // An emptied text resolves to the home folder itself; "~/exports" becomes "exports" below it,
  // and an absolute path passes through.
  if (folder == QLatin1String("~")) folder.clear();
  else if (folder.startsWith(QLatin1String("~/"))) folder.remove(0, 2);
  return QDir::cleanPath(QDir(QDir::homePath()).absoluteFilePath(folder));
}

int DeploymentSeconds(const QString &key, int defaultValue, int maximum, QString *warning) {
  const QString text = DeploymentValue(key).trimmed();
  if (text.isEmpty()) return defaultValue;
  // Nine digits at most keep the number below the int limit, so toInt cannot overflow.
  static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
  if (digits.match(text).hasMatch()) {
    const int seconds = text.toInt();
    if (seconds >= 1 && seconds <= maximum) return seconds;
  }
  static QMutex mutex;
  static QSet<QString> told;
  const QMutexLocker lock(&mutex);
  // A key counts as told only when a caller takes the text, so a call without warning does not use
  // up the message.
  if (warning && !told.contains(key)) {
    told.insert(key);
    *warning = QStringLiteral("Valeur incorrecte pour ") + key + QStringLiteral(" dans le fichier de déploiement ") +
               DeploymentFileName() + QStringLiteral(" : \"") + text +
               QStringLiteral("\" (nombre entier de secondes de 1 à ") + QString::number(maximum) +
               QStringLiteral(" attendu) ; valeur utilisée : ") + QString::number(defaultValue);
  }
  return defaultValue;
}
