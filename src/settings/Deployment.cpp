#include "settings/Deployment.h"

#include "system/IniFile.h"
#include "system/SystemHelpers.h"

QString DeploymentFileName() {
  const QString fromEnvironment = qEnvironmentVariable("TELV_DEPLOYMENT_FILE");
  return fromEnvironment.isEmpty() ? AppFile("TELVExport.conf") : fromEnvironment;
}

QString DeploymentValue(const QString &key) {
  return TIniFile(DeploymentFileName()).ReadString("Deploiement", key, QString());
}

QString DeploymentDefaultPassword() { return DeploymentValue("DefaultPassword"); }
QString DeploymentDefaultDBAPassword() { return DeploymentValue("DefaultDBAPassword"); }
QString DeploymentAlternateDbPassword() { return DeploymentValue("AlternateDbPassword"); }
