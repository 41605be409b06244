// Deployment values: the file beside the program, or the one named by the environment.
#include "settings/Deployment.h"
#include "ScopedEnv.h"
#include "support/TestEnv.h"
#include "system/IniFile.h"
#include "system/SystemHelpers.h"

#include <gtest/gtest.h>

TEST(DeploymentTest, TheShippedFileIsBesideTheProgram) {
  TScopedEnv env("TELV_DEPLOYMENT_FILE", QByteArray());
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
    TScopedEnv env("TELV_DEPLOYMENT_FILE", path.toLocal8Bit());
    EXPECT_EQ(DeploymentFileName(), path);
    EXPECT_EQ(DeploymentAlternateDbPassword(), "site-pw");
    EXPECT_EQ(DeploymentDefaultPassword(), "");
  }
  TScopedEnv missing("TELV_DEPLOYMENT_FILE", dir.File("absent.conf").toLocal8Bit());
  EXPECT_EQ(DeploymentDefaultDBAPassword(), "");
  EXPECT_FALSE(QFile::exists(dir.File("absent.conf")));
}

struct TExportFolderCase {
  const char *Value;     // the ExportFolder line's value; null: no such line
  const char *Expected;  // "~" stands for the home folder; empty: not set
};

class DeploymentExportFolders : public ::testing::TestWithParam<TExportFolderCase> {};

TEST_P(DeploymentExportFolders, AreAbsoluteAndCleanWithTheHomeFolderForTilde) {
  TTempDir dir;
  const QString home = dir.File("home/staff");
  TScopedEnv homeEnv("HOME", home.toLocal8Bit());
  QByteArray conf = "[Deploiement]\r\nUploadStallTime=60\r\n";
  if (GetParam().Value) conf += QByteArray("ExportFolder=") + GetParam().Value + "\r\n";
  TScopedEnv env("TELV_DEPLOYMENT_FILE", dir.Write("site.conf", conf).toLocal8Bit());
  EXPECT_EQ(DeploymentExportFolder(), QString(GetParam().Expected).replace("~", home));
}

INSTANTIATE_TEST_SUITE_P(Values, DeploymentExportFolders,
                         ::testing::Values(TExportFolderCase{nullptr, ""},
                                           TExportFolderCase{"", ""},
                                           TExportFolderCase{"~", "~"},
                                           TExportFolderCase{"~/Exports TELV/", "~/Exports TELV"},
                                           TExportFolderCase{"exports", "~/exports"},
                                           TExportFolderCase{"/srv/telv//site/../commun", "/srv/telv/commun"}));
