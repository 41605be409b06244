#pragma once
// A copy of the built program in a folder of its own, beside its deployment file and a
// settings file naming the database, started as a user or a scheduler would start it.
#include "support/TestEnv.h"
#include "system/CodePage.h"
#include "system/Registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <memory>

// A copy of the program in <temp>/<folder>, beside its deployment file and a settings
// file naming the given database.
class TProgramFolder {
public:
  TProgramFolder(const QString &folder, const QString &database) {
    FDir = FTemp.File(folder);
    QDir().mkpath(FDir);
    QFileInfo built(TELV_PROGRAM_PATH);
    QFile::copy(built.absoluteFilePath(), Program());
    QFile::copy(built.absolutePath() + "/TELVExport.conf", FDir + "/TELVExport.conf");
    QFile ini(FDir + "/CalvoroCSv2.ini");
    if (ini.open(QIODevice::WriteOnly))
      ini.write(ToCp1252("[General]\r\nBaseName=" + database + "\r\nUserName=SYSDBA\r\n"));
  }
  QString Dir() const { return FDir; }
  // Sets a value of the program's deployment file (its only section), replacing the line
  // of the key when there is one.
  void SetDeploymentValue(const QString &key, const QString &value) const {
    const QString path = FDir + "/TELVExport.conf";
    QStringList lines = QString::fromUtf8(TTempDir::Read(path)).split('\n');
    const QString line = key + "=" + value;
    bool replaced = false;
    for (QString &l : lines)
      if (l.startsWith(key + "=")) {
        l = line;
        replaced = true;
      }
    if (!replaced) lines.insert(lines.size() - (lines.last().isEmpty() ? 1 : 0), line);
    QFile conf(path);
    if (conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) conf.write(lines.join('\n').toUtf8());
  }
  QString Program() const { return FDir + "/TELVExport"; }
  QString Temp() const { return FTemp.Path(); }

private:
  TTempDir FTemp;
  QString FDir;
};

// The folder's program started as a scheduler or a user would, on the offscreen platform,
// with its per-user settings in registryDir; standard output and error merged.
inline std::unique_ptr<QProcess> StartProgram(const TProgramFolder &folder, const QStringList &words,
                                              const QString &registryDir) {
  auto p = std::make_unique<QProcess>();
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TELV_REGISTRY_DIR", registryDir);
  p->setProcessEnvironment(env);
  p->setProcessChannelMode(QProcess::MergedChannels);
  p->start(folder.Program(), words);
  EXPECT_TRUE(p->waitForStarted(10000));
  return p;
}

// The program's log files of the folder (not the copies made to send them), in the order
// written, as one text.
inline QString ProgramLogs(const TProgramFolder &folder) {
  const QString dir = folder.Dir() + "/TELV/log";
  QStringList logs = QDir(dir).entryList({"DUDADEZIVE_*.log"}, QDir::Files, QDir::Name);
  logs.removeIf([](const QString &name) { return name.contains(".copy."); });
  QString text;
  for (const QString &log : logs) text += FromCp1252(TTempDir::Read(dir + "/" + log));
  return text;
}

// The boxes as a user left them: "Tout exporter" off, only the time slots ticked.
inline void TickOnlyTimeSlots() {
  TRegistry reg(TRootKey::CurrentUser);
  ASSERT_TRUE(reg.OpenKey("software\\TELVExport", true));
  reg.WriteInteger("CheckBoxExportAll", 0);
  for (const char *box : {"CheckBoxRepasElevesQF", "CheckBoxResasElevesQF", "CheckBoxrRepasConv"})
    reg.WriteInteger(box, 0);
  reg.WriteInteger("CheckBoxPassBorne", 1);
}
