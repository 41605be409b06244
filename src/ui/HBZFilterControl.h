#pragma once
// What every filter control of the maker's library offers: the user's choice as an SQL
// condition for a WHERE clause and as a readable description.
#include <QString>

class IHBZFilterControl {
public:
  virtual ~IHBZFilterControl() = default;
  // The condition for the current choice; empty when the choice restricts nothing.
  // WithAnd asks for the form that can follow an earlier condition.
  virtual QString GetSQLCondition(bool withAnd) const = 0;
  // Appends the condition to a WHERE clause being built.
  virtual void AddSQLCondition(QString &where) const {
    if (where.isEmpty()) where = GetSQLCondition(false);
    else where += GetSQLCondition(true);
  }
  // The choice as a readable text followed by Suffix; empty when nothing is restricted.
  virtual QString GetDescription(const QString &suffix) const = 0;
};

// An id from a dataset as it goes into a statement. Plain decimal numbers are written as
// they are; with stringIdentifiers, or when the text is not a plain number, the id becomes
// a string literal (quotes doubled) so that no stored value can change the statement.
QString HBZSqlId(const QString &id, bool stringIdentifiers);
