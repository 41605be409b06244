#pragma once
// What /proc says of the processes a test started: their state, parent and process group,
// and the children they run.
#include "support/TestEnv.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>

// What /proc/PID/stat says of a process: its state, parent and process group.
struct TProcStat {
  bool Exists = false;
  char State = 0;
  qint64 Parent = 0;
  qint64 Group = 0;
  QByteArray Name;
};

inline TProcStat ReadStat(qint64 pid) {
  TProcStat s;
  const QByteArray stat = TTempDir::Read(QStringLiteral("/proc/%1/stat").arg(pid));
  const qsizetype open = stat.indexOf('(');
  const qsizetype close = stat.lastIndexOf(')');
  if (open < 0 || close < open) return s;
  const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
  if (fields.size() < 3) return s;
  s.Exists = true;
  s.Name = stat.mid(open + 1, close - open - 1);
  s.State = fields[0].isEmpty() ? 0 : fields[0][0];
  s.Parent = fields[1].toLongLong();
  s.Group = fields[2].toLongLong();
  return s;
}

// A zombie waiting for its parent counts as ended.
inline bool Alive(qint64 pid) {
  const TProcStat s = ReadStat(pid);
  return s.Exists && s.State != 'Z';
}

// The first live child of parent running the named program; 0 when none.
inline qint64 ChildNamed(qint64 parent, const QByteArray &name) {
  for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool isPid = false;
    const qint64 pid = entry.toLongLong(&isPid);
    if (!isPid) continue;
    const TProcStat s = ReadStat(pid);
    if (s.Exists && s.Parent == parent && s.Name == name && s.State != 'Z') return pid;
  }
  return 0;
}

