#pragma once
// A window made by a test writes its files and its log in a folder of its own (through the
// deployment file's ExportFolder), so that tests run side by side never replace each other's
// export files under the test program's folder.
#include "settings/ScopedEnv.h"
#include "support/TestEnv.h"

#include <QFile>

class TOwnExportFolder {
public:
  TOwnExportFolder() : FEnv("TELV_DEPLOYMENT_FILE", Deployment(FDir)) {}

private:
  static QByteArray Deployment(const TTempDir &dir) {
    QFile source(QStringLiteral(TELV_SOURCE_DIR "/config/TELVExport.conf"));
    QByteArray text = source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray("[Deploiement]\n");
    text.replace("\nExportFolder=\n", "\n");
    text += "ExportFolder=" + dir.File("TELV").toLocal8Bit() + "\n";
    return dir.Write("TELVExport.conf", text).toLocal8Bit();
  }
  TTempDir FDir;
  TScopedEnv FEnv;
};
