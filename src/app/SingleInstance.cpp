#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#include <unistd.h>

namespace {
const QByteArray KShowRequest = "show\n";
}

TSingleInstance::TSingleInstance(const QString &folder, const QString &key, QObject *parent) : QObject(parent) {
  // The key may be any path: its digest names the lock and the socket, short enough for a
  // socket's name and free of separators.
  const QString digest = QString::fromLatin1(
      QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
  FLockFileName = folder + "/telv-export-" + digest + ".lock";
  FServerName = "telv-export-" + QString::number(::getuid()) + "-" + digest;
}

TSingleInstance::~TSingleInstance() {
  if (FServer) FServer->close();
}

bool TSingleInstance::Acquire() {
  QDir().mkpath(QFileInfo(FLockFileName).absolutePath());
  FLock = std::make_unique<QLockFile>(FLockFileName);
  // A lock whose program is gone (killed, crashed) is taken over at once; a running one is
  // never waited for.
  FLock->setStaleLockTime(0);
  if (!FLock->tryLock(0)) {
    if (FLock->error() == QLockFile::LockFailedError) {
      QString host, app;
      FLock->getLockInfo(&FOtherPid, &host, &app);
      FLock.reset();
      return false;
    }
    // A folder where no lock can be made must not keep the program from starting.
    FLock.reset();
    return true;
  }
  FServer = new QLocalServer(this);
  FServer->setSocketOptions(QLocalServer::UserAccessOption);
  // The lock is ours: a socket left by a program that was killed is stale.
  QLocalServer::removeServer(FServerName);
  if (!FServer->listen(FServerName)) return true;  // no window brought forward, nothing worse
  connect(FServer, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket *socket = FServer->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->readAll().contains(KShowRequest)) return;
        socket->write("ok\n");
        socket->flush();
        if (ShowRequested) ShowRequested();
      });
    }
  });
  return true;
}

bool TSingleInstance::AskToShow() const {
  QLocalSocket socket;
  socket.connectToServer(FServerName);
  if (!socket.waitForConnected(1000)) return false;
  socket.write(KShowRequest);
  if (!socket.waitForBytesWritten(1000)) return false;
  const bool answered = socket.waitForReadyRead(1000) && socket.readAll().contains("ok");
  socket.disconnectFromServer();
  return answered;
}
