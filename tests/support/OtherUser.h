#pragma once
// A user who is not root, to start the program as, for what only such a user meets: a
// folder it may not write in, the embedded engine's shared lock folder out of reach. When
// the tests run as root it is a throwaway account made for the test the way the test
// services make theirs (scripts/services/lib.sh) and removed with this object; otherwise
// it is the tests' own account.
#include "support/TestEnv.h"

#include <QString>
#include <QStringList>
#include <sys/types.h>

class TOtherUser {
public:
  TOtherUser();
  ~TOtherUser();
  TOtherUser(const TOtherUser &) = delete;
  TOtherUser &operator=(const TOtherUser &) = delete;

  // Empty when the user can be used, else why it cannot.
  QString Error() const { return FError; }
  // A fresh home folder that belongs to the user.
  QString Home() const { return FHome; }
  // The user's runtime folder, as a service manager hands it over (XDG_RUNTIME_DIR): without
  // one, Qt makes /tmp/runtime-<user>.
  QString RuntimeDir() const { return FRuntime; }
  // Gives a file or a folder with everything under it to the user.
  void Give(const QString &path) const;
  // Lets every user into the folders on the way to path (read and traverse, not write).
  static void OpenTheWayTo(const QString &path);
  // The command line that starts commandLine as the user, ended after `seconds` by
  // `timeout` (status 124) when it has not ended by itself.
  QStringList Command(const QStringList &commandLine, int seconds) const;

private:
  TTempDir FDir;
  QString FName;  // the throwaway account, empty when running as the tests' own user
  QString FHome;
  QString FRuntime;
  QString FError;
  uid_t FUid = 0;
  gid_t FGid = 0;
};
