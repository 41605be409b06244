/*
 * Writes an id as SQL text: -12 stays bare, while 12a becomes a quoted literal.
 */
#include "ui/HBZFilterControl.h"

#include "system/SystemHelpers.h"

#include <QRegularExpression>

QString HBZSqlId(const QString &id, bool stringIdentifiers) {
  static const QRegularExpression PlainNumber(QStringLiteral("^-?[0-9]+$"));
  if (!stringIdentifiers && PlainNumber.match(id).hasMatch()) return id;
  return QuotedStr(id);
}
