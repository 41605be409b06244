#pragma once
// One program at a time per user and program folder: a second start finds the lock of the
// first, asks it to bring its window forward, and says that the program is already running,
// instead of failing on the database the first one holds open.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

class TSingleInstance : public QObject {
public:
  // folder: where the lock lives (the per-user settings folder); key: what one program is
  // (its own folder).
  TSingleInstance(const QString &folder, const QString &key, QObject *parent = nullptr);
  ~TSingleInstance() override;

  // Takes the lock and listens for later starts; false when a running program holds it
  // (its process id then in OtherPid, when known).
  bool Acquire();
  qint64 OtherPid() const { return FOtherPid; }
  // From a second start: asks the running program to show its window. True when it
  // received the request within a second.
  bool AskToShow() const;
  // In the running program: what a later start's request does.
  std::function<void()> ShowRequested;

  QString LockFileName() const { return FLockFileName; }
  QString ServerName() const { return FServerName; }

private:
  QString FLockFileName;
  QString FServerName;
  std::unique_ptr<QLockFile> FLock;
  QLocalServer *FServer = nullptr;
  qint64 FOtherPid = 0;
};
