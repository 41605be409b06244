// Deployment values: the file beside the program, or the one named by the environment.
#include "settings/Deployment.h"
#include "support/TestEnv.h"
#include "system/IniFile.h"
#include "system/SystemHelpers.h"

#include <gtest/gtest.h>

namespace {
class TDeploymentFileEnv {
public:
  explicit TDeploymentFileEnv(const QString &path) : FOld(qgetenv("TELV_DEPLOYMENT_FILE")) {
    if (path.isNull()) qunsetenv("TELV_DEPLOYMENT_FILE");
    else qputenv("TELV_DEPLOYMENT_FILE", path.toLocal8Bit());
  }
  ~TDeploymentFileEnv() {
    if (FOld.isNull()) qunsetenv("TELV_DEPLOYMENT_FILE");
    else qputenv("TELV_DEPLOYMENT_FILE", FOld);
  }

private:
  QByteArray FOld;
};
} // namespace

TEST(DeploymentTest, TheShippedFileIsBesideTheProgram) {
  TDeploymentFileEnv env{QString()};
  EXPECT_EQ(DeploymentFileName(), AppFile("TELVExport.conf"));
  TIniFile shipped(QStringLiteral(TELV_SOURCE_DIR) + "/config/TELVExport.conf");
  for (const char *key : {"DefaultPassword", "DefaultDBAPassword", "AlternateDbPassword"}) {
    const QString value = shipped.ReadString("Deploiement", key, QString());
    EXPECT_FALSE(value.isEmpty()) << key;
    EXPECT_EQ(DeploymentValue(key), value) << key;
  }
}

TEST(DeploymentTest, TheEnvironmentNamesAnotherFileAndMissingValuesAreEmpty) {
  TTempDir dir;
  const QString path = dir.Write("site.conf", "[deploiement]\r\nalternatedbpassword=site-pw\r\n");
  {
    TDeploymentFileEnv env(path);
    EXPECT_EQ(DeploymentFileName(), path);
    EXPECT_EQ(DeploymentAlternateDbPassword(), "site-pw");
    EXPECT_EQ(DeploymentDefaultPassword(), "");
  }
  TDeploymentFileEnv missing(dir.File("absent.conf"));
  EXPECT_EQ(DeploymentDefaultDBAPassword(), "");
  EXPECT_FALSE(QFile::exists(dir.File("absent.conf")));
}
