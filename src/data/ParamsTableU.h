#pragma once
// The program-wide accessor of PARAMS, the key-value table that the catering suite and this
// tool share: values read as text or as a flag, written by update or insert.
#include <QObject>
#include <QPointer>
#include <QString>

class THBZClientDataSet;

class TParamsTable : public QObject {
public:
  // The stored value; empty text when there is no entry, the value is null or anything fails
  // (no connection, missing table, SQL error). Never raises, never shows a message.
  static QString ReadParam(const QString &section, const QString &designation);
  // True only when ReadParam gives exactly "1".
  static bool ReadParamBool(const QString &section, const QString &designation);
  // Updates the entry when its current value is not empty, otherwise inserts a row (an entry
  // with an empty or null value counts as absent). Raises the database's error.
  static void WriteParam(const QString &section, const QString &designation, const QString &value);
  // Writes "1" or "0" through WriteParam.
  static void WriteParamBool(const QString &section, const QString &designation, bool flag);

  // Destroys the shared instance; the next operation makes a new one on CurrentConnection().
  // For tests, which give every case its own database.
  static void ResetShared();

  ~TParamsTable() override;

private:
  explicit TParamsTable(QObject *owner);
  // The shared instance, created on first use: owned by the application object and bound to
  // the program-wide connection of that moment.
  static TParamsTable &Shared();
  static QString SelectSql(const QString &section, const QString &designation);

  THBZClientDataSet *FDataSet;
  static QPointer<TParamsTable> FShared;
};
