#pragma once
// What the password fallback of the installation settings needs of a database connection:
// named parameters ("Password" among them) and an open that raises with the engine's text.
#include <QString>

class IPasswordConnection {
public:
  virtual ~IPasswordConnection() = default;
  virtual void SetParam(const QString &name, const QString &value) = 0;
  virtual QString Param(const QString &name) const = 0;
  // Opens the connection; raises an exception carrying the engine's message on failure.
  virtual void Open() = 0;
  virtual bool Connected() const = 0;
};
