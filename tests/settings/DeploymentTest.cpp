// Deployment values: the file beside the program, or the one named by the environment.
#include "settings/Deployment.h"
#include "ScopedEnv.h"
#include "support/TestEnv.h"
#include "system/IniFile.h"
#include "system/SystemHelpers.h"

#include <gtest/gtest.h>

TEST(DeploymentTest, TheShippedFileIsBesideTheProgram) {
  // A null QByteArray makes TScopedEnv remove the variable, so a value exported in the shell that
  // starts the tests cannot redirect the lookup.
  TScopedEnv env("TELV_DEPLOYMENT_FILE", QByteArray());
  EXPECT_EQ(DeploymentFileName(), AppFile("TELVExport.conf"));
  // The expected values come from the source tree's own file, so this test repeats no password and
  // fails when the copy beside the program differs for one of these keys.
  TIniFile shipped(QStringLiteral(TELV_SOURCE_DIR) + "/config/TELVExport.conf");
  for (const char *key : {"DefaultPassword", "DefaultDBAPassword", "AlternateDbPassword"}) {
    const QString value = shipped.ReadString("Deploiement", key, QString());
    // Checked first because a key absent from both files would otherwise compare equal, empty
    // against empty.
    EXPECT_FALSE(value.isEmpty()) << key;
    EXPECT_EQ(DeploymentValue(key), value) << key;
  }
}

TEST(DeploymentTest, TheEnvironmentNamesAnotherFileAndMissingValuesAreEmpty) {
  TTempDir dir;
  // Section and key are in lower case here, unlike in the first test, so the lookup has to ignore
  // case.
  const QString path = dir.Write("site.conf", "[deploiement]\r\nalternatedbpassword=site-pw\r\n");
  {
    TScopedEnv env("TELV_DEPLOYMENT_FILE", path.toLocal8Bit());
    EXPECT_EQ(DeploymentFileName(), path);
    EXPECT_EQ(DeploymentAlternateDbPassword(), "site-pw");
    EXPECT_EQ(DeploymentDefaultPassword(), "");
  }
  TScopedEnv missing("TELV_DEPLOYMENT_FILE", dir.File("absent.conf").toLocal8Bit());
  EXPECT_EQ(DeploymentDefaultDBAPassword(), "");
  // Looking a value up must not create the file as a side effect.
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
  // The home folder is redirected to a path that is never created, so the result cannot depend on
  // the folder existing.
  TScopedEnv homeEnv("HOME", home.toLocal8Bit());
  QByteArray conf = "[Deploiement]\r\nUploadStallTime=60\r\n";
  // Null leaves the line out, while "" writes "ExportFolder=" with nothing after it; both must
  // read as not set.
  if (GetParam().Value) conf += QByteArray("ExportFolder=") + GetParam().Value + "\r\n";
  TScopedEnv env("TELV_DEPLOYMENT_FILE", dir.Write("site.conf", conf).toLocal8Bit());
  EXPECT_EQ(DeploymentExportFolder(), QString(GetParam().Expected).replace("~", home));
}

// A relative "exports" is taken from the home folder, not the working directory. In the last case
// the double slash collapses and "site/.." cancels out, which leaves /srv/telv/commun.
INSTANTIATE_TEST_SUITE_P(Values, DeploymentExportFolders,
                         ::testing::Values(TExportFolderCase{nullptr, ""},
                                           TExportFolderCase{"", ""},
                                           TExportFolderCase{"~", "~"},
                                           TExportFolderCase{"~/Exports TELV/", "~/Exports TELV"},
                                           TExportFolderCase{"exports", "~/exports"},
                                           TExportFolderCase{"/srv/telv//site/../commun", "/srv/telv/commun"}));

// Seconds from the deployment file: a whole number from 1 to the maximum, else the default,
// said once per key.
TEST(DeploymentSeconds, ValuesOutOfRangeOrNotWholeNumbersGiveTheDefaultAndAreSaidOnce) {
  // Both bounds are accepted: 1 and 600 pass, 0 and 601 fall back to 30. An absent or empty value
  // gives the default silently; only a value that is present and refused is reported.
  const struct {
    const char *Value;  // null: no such line
    int Expected;
    bool Said;
  } cases[] = {
      {nullptr, 30, false}, {"", 30, false},   {"45", 45, false}, {" 45 ", 45, false},
      {"1", 1, false},      {"600", 600, false}, {"601", 30, true}, {"0", 30, true},
      {"-5", 30, true},     {"abc", 30, true},  {"9999999999999", 30, true}, {"4.5", 30, true},
      {"+5", 30, true},     {"12abc", 30, true},
  };
  TTempDir dir;
  int n = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Value ? c.Value : "(no line)");
    // A key of its own for each case: each is said the first time only.
    const QString key = "UploadCase" + QString::number(++n);
    QByteArray conf = "[Deploiement]\r\n";
    if (c.Value) conf += key.toLatin1() + "=" + c.Value + "\r\n";
    // Each case rewrites the same path, so a value cached from the previous file content would be
    // noticed.
    const QString path = dir.Write("site.conf", conf);
    TScopedEnv env("TELV_DEPLOYMENT_FILE", path.toLocal8Bit());
    QString warning;
    EXPECT_EQ(DeploymentSeconds(key, 30, 600, &warning), c.Expected);
    EXPECT_EQ(warning, c.Said ? "Valeur incorrecte pour " + key + " dans le fichier de déploiement " + path + " : \"" +
                                    QString(c.Value).trimmed() +
                                    "\" (nombre entier de secondes de 1 à 600 attendu) ; valeur utilisée : 30"
                              : QString());
    // The second call with the same key must still return the right value but leave the warning
    // empty.
    QString again;
    EXPECT_EQ(DeploymentSeconds(key, 30, 600, &again), c.Expected);
    EXPECT_EQ(again, QString());
  }
}
