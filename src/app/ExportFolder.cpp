/*
 * Settles the export folder by trying the deployment's setting, then the program's folder, then
 * the home folder, and derives the log folder and report path from it. The report candidates
 * follow the same order without touching the disk, so a change to one order must be made in the
 * other.
 */
#include "app/ExportFolder.h"

#include "settings/Deployment.h"
#include "system/SystemHelpers.h"

#include <QDir>
#include <QFile>
#include <unistd.h>

namespace {
QString ProgramExportDir() {
  const QString appDir = AppDir();
  // The whole path is searched, in either case: /opt/telv/bin is kept, while /opt/cantine becomes
  // /opt/cantine/TELV.
  return appDir.toUpper().contains("TELV") ? appDir : JoinPath(appDir, "TELV");
}
QString HomeExportDir() { return JoinPath(QDir::homePath(), "TELV"); }
} // namespace

TExportFolder ChooseExportFolder() {
  TExportFolder folder;
  const QString deployed = DeploymentExportFolder();
  if (!deployed.isEmpty()) {
    folder.ExportDir = deployed;
    folder.LogFolderShown = JoinPath(deployed, "log");
    folder.Line = "Dossier d'exportation fixé par le fichier de déploiement (ExportFolder) : fichiers et journal dans " +
                  deployed;
    return folder;
  }
  folder.ExportDir = ProgramExportDir();
  // The log's own folder (the program's folder "log" holds no log of this program's when
  // the exports go to its TELV sub-folder).
  folder.LogFolderShown = JoinPath(folder.ExportDir, "log");
  const QString logDir = JoinPath(folder.ExportDir, "log");
  // mkpath also succeeds on an existing folder, even a read-only one, so access checks that files
  // can be created in it.
  if (!QDir().mkpath(logDir) || ::access(QFile::encodeName(logDir).constData(), W_OK | X_OK) != 0) {
    folder.ExportDir = HomeExportDir();
    folder.LogFolderShown = JoinPath(folder.ExportDir, "log");
    folder.Line = "Dossier du programme non accessible en écriture : fichiers et journal dans " + folder.ExportDir;
  }
  return folder;
}

QString RunReportIn(const QString &logDir) { return JoinPath(logDir, "derniere-execution.json"); }

QStringList RunReportCandidates() {
  const QString deployed = DeploymentExportFolder();
  if (!deployed.isEmpty()) return {RunReportIn(JoinPath(deployed, "log"))};
  // Both are returned because the folder chosen depends on the write rights of the account that
  // ran.
  return {RunReportIn(JoinPath(ProgramExportDir(), "log")), RunReportIn(JoinPath(HomeExportDir(), "log"))};
}
