#pragma once
// The program's error type: every failure is raised with a French message text.
#include <QString>
#include <exception>
#include <string>

class ETelvError : public std::exception {
public:
  explicit ETelvError(QString message) : FMessage(std::move(message)), FUtf8(FMessage.toStdString()) {}
  const QString &Message() const noexcept { return FMessage; }
  const char *what() const noexcept override { return FUtf8.c_str(); }

private:
  QString FMessage;
  std::string FUtf8;
};

// Raised by the settings store (missing value, wrong kind of value).
class ERegistryError : public ETelvError {
public:
  using ETelvError::ETelvError;
};

// Raised when a text cannot be converted to a number.
class EConvertError : public ETelvError {
public:
  using ETelvError::ETelvError;
};

// The message of any exception, for logging and message boxes.
inline QString ErrorMessage(const std::exception &e) {
  if (auto *t = dynamic_cast<const ETelvError *>(&e))
    return t->Message();
  return QString::fromUtf8(e.what());
}
