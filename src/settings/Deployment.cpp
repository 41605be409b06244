#include "settings/Deployment.h"

#include "system/IniFile.h"
#include "system/SystemHelpers.h"

#include <QDir>
#include <QFileInfo>

QString SystemDeploymentFileName() { return QStringLiteral("/etc/telv-export/TELVExport.conf"); }

QString DeploymentFileName() {
  const QString fromEnvironment = qEnvironmentVariable("TELV_DEPLOYMENT_FILE");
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
  if (folder == QLatin1String("~")) folder.clear();
  else if (folder.startsWith(QLatin1String("~/"))) folder.remove(0, 2);
  return QDir::cleanPath(QDir(QDir::homePath()).absoluteFilePath(folder));
}
