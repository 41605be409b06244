#pragma once
// Values fixed at deployment time rather than in the program: the built-in database
// passwords. They live in "TELVExport.conf" beside the program (INI form, section
// [Deploiement]), or in the file named by the environment variable TELV_DEPLOYMENT_FILE.
// A missing file or key gives the empty text.
#include <QString>

// The deployment file in use.
QString DeploymentFileName();
// One value of the [Deploiement] section; empty when the file or the key is missing.
QString DeploymentValue(const QString &key);

// Default of the settings file's "Password" key.
QString DeploymentDefaultPassword();
// Default of the settings file's "DBAPassword" key.
QString DeploymentDefaultDBAPassword();
// The second candidate password of the database user.
QString DeploymentAlternateDbPassword();
