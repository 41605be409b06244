#include "support/OtherUser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Calls a function of the test services' shell helpers: its output, and whether it ended
// with status 0.
bool CallServiceHelper(const QStringList &call, QString *output) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start("bash", QStringList{"-c", "source \"$0\" && \"$@\"", TELV_SOURCE_DIR "/scripts/services/lib.sh"} + call);
  const bool ended = p.waitForFinished(60000);
  *output = QString::fromLocal8Bit(p.readAll()).trimmed();
  if (!ended) *output += " (did not end)";
  return ended && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Accounts are kept in files that one program changes at a time: a test program running
// beside this one may hold them for a moment.
bool CallWithRetries(const QStringList &call, QString *output) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (CallServiceHelper(call, output)) return true;
    QThread::msleep(500);
  }
  return false;
}

} // namespace

TOtherUser::TOtherUser() {
  OpenTheWayTo(FDir.Path());
  FHome = FDir.File("home");
  FRuntime = FDir.File("run");
  if (!QDir().mkpath(FRuntime) || !QFile::setPermissions(FRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
    FError = "cannot make " + FRuntime;
  if (geteuid() != 0) {
    FUid = getuid();
    FGid = getgid();
    if (!QDir().mkpath(FHome)) FError = "cannot make " + FHome;
    return;
  }
  QString name;
  if (!CallServiceHelper({"account_name", "telvu", FDir.Path()}, &name) || name.isEmpty()) {
    FError = "no account name: " + name;
    return;
  }
  const QString password = QString::number(QRandomGenerator::system()->generate64(), 36);
  QString output;
  if (!CallWithRetries({"ensure_user", name, FHome, password}, &output)) {
    FError = "no throwaway account could be made: " + output;
    CallServiceHelper({"remove_user", name}, &output);
    return;
  }
  FName = name;
  const passwd *account = getpwnam(FName.toLocal8Bit().constData());
  if (!account) {
    FError = "the account " + FName + " was made but cannot be found";
    return;
  }
  FUid = account->pw_uid;
  FGid = account->pw_gid;
  Give(FRuntime);
}

TOtherUser::~TOtherUser() {
  if (FName.isEmpty()) return;
  // remove_user says nothing of a failure: the account is looked up again.
  QString output;
  for (int attempt = 0; attempt < 5 && getpwnam(FName.toLocal8Bit().constData()); ++attempt) {
    if (attempt > 0) QThread::msleep(500);
    CallServiceHelper({"remove_user", FName}, &output);
  }
}

void TOtherUser::Give(const QString &path) const {
  if (FName.isEmpty()) return;
  QProcess::execute("chown", {"-R", QString("%1:%2").arg(FUid).arg(FGid), path});
}

void TOtherUser::OpenTheWayTo(const QString &path) {
  // Only the folders this process owns, and only the bits missing: a shared folder such as
  // /tmp keeps its mode (and its sticky bit).
  for (QString folder = QFileInfo(path).absoluteFilePath(); folder != "/"; folder = QFileInfo(folder).path()) {
    struct stat st;
    const QByteArray native = QFile::encodeName(folder);
    if (::stat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) continue;
    const mode_t wanted = st.st_mode | S_IRGRP | S_IXGRP | S_IROTH | S_IXOTH;
    if (wanted != st.st_mode) ::chmod(native.constData(), wanted & 07777);
  }
}

QStringList TOtherUser::Command(const QStringList &commandLine, int seconds) const {
  QStringList command{"timeout", "--kill-after=10", QString::number(seconds)};
  if (!FName.isEmpty())
    command << "setpriv" << QString("--reuid=%1").arg(FUid) << QString("--regid=%1").arg(FGid) << "--init-groups"
            << "--";
  return command + commandLine;
}
