#pragma once
// Sets (or, with a null value, removes) an environment variable for the lifetime of the
// object, then puts the previous state back.
#include <QByteArray>
#include <QtGlobal>

class TScopedEnv {
public:
  TScopedEnv(const char *name, const QByteArray &value)
      : FName(name), FOld(qgetenv(name)), FHad(qEnvironmentVariableIsSet(name)) {
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
  }
  ~TScopedEnv() {
    if (FHad) qputenv(FName, FOld);
    else qunsetenv(FName);
  }
  TScopedEnv(const TScopedEnv &) = delete;
  TScopedEnv &operator=(const TScopedEnv &) = delete;

private:
  const char *FName;
  QByteArray FOld;
  bool FHad;
};
