#pragma once
// Values fixed at deployment time rather than in the program: the built-in database
// passwords, the upload limits and the export folder. They live in "TELVExport.conf" (INI
// form, section [Deploiement]): the file named by the environment variable
// TELV_DEPLOYMENT_FILE, else the one beside the program, else the one an installed package
// keeps in /etc/telv-export. A missing file or key gives the empty text.
#include <QString>

// The deployment file in use.
QString DeploymentFileName();
// The deployment file of an installed package, read when none is beside the program.
QString SystemDeploymentFileName();
// One value of the [Deploiement] section; empty when the file or the key is missing.
QString DeploymentValue(const QString &key);

// Default of the settings file's "Password" key.
QString DeploymentDefaultPassword();
// Default of the settings file's "DBAPassword" key.
QString DeploymentDefaultDBAPassword();
// The second candidate password of the database user.
QString DeploymentAlternateDbPassword();
// The export folder the deployment sets ("ExportFolder"), as a clean absolute path: "~" is
// the user's home folder, and a relative path is taken from it. Empty when not set.
QString DeploymentExportFolder();

// A whole number of seconds from the [Deploiement] section, from 1 to maximum; the default
// when the key is missing or empty. Any other text ("-5", "abc", "9999999999999", "0")
// gives the default too, and then warning, when given, receives the line that says so: the
// first time only for each key in a process, so that it is logged once.
int DeploymentSeconds(const QString &key, int defaultValue, int maximum, QString *warning);
