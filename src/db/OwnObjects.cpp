/*
 * Looks objects up in the system tables, runs their creation and grant statements, and turns
 * refused rights into French messages an administrator can act on. Ensure drives the making: it
 * checks with Exists, runs CreateSQL, checks again on failure, and passes through
 * GrantWhereMissing whenever the object turns out to be there. The message functions work from an
 * engine error: its codes choose the kind of message, and its text supplies the right and the
 * object. No state is kept between calls, so each question goes back to the connection given.
 */
#include "db/OwnObjects.h"

#include <QRegularExpression>
#include <QStringList>

#include <ibase.h>

namespace OwnObjects {

namespace {

// The privilege letters of RDB$USER_PRIVILEGES for the words of a GRANT.
QString PrivilegeLetters(const QString &rights) {
  // One letter per known word, in the order given: "select, insert, update" gives "SIU". Case and
  // blanks are ignored, and an unknown word adds nothing, so it can never count as a missing
  // right.
  QString letters;
  for (QString right : rights.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    right = right.trimmed().toLower();
    if (right == QLatin1String("select")) letters += QLatin1Char('S');
    else if (right == QLatin1String("insert")) letters += QLatin1Char('I');
    else if (right == QLatin1String("update")) letters += QLatin1Char('U');
    else if (right == QLatin1String("delete")) letters += QLatin1Char('D');
    else if (right == QLatin1String("usage")) letters += QLatin1Char('G');
  }
  return letters;
}

// The account the statements run under, as the engine names it.
QString Account(TFbConnection &db) {
  // A failed query is swallowed because this runs while another error is being reported; the
  // connection's own user name then stands in, upper-cased.
  try {
    const TFbResult r = db.Execute(QStringLiteral("select current_user from RDB$DATABASE"));
    if (!r.Rows.isEmpty()) return r.Rows[0][0].toString().trimmed();
  } catch (const EDatabaseError &) {
  }
  return db.Param(QStringLiteral("User_Name")).toUpper();
}

// The engine's own reason: the last line of its message, without the leading "-".
QString Reason(const EDatabaseError &error) {
  // The size test in the loop keeps at least one line, so a message made only of position lines
  // still gives a reason. An empty message gives an empty reason.
  QStringList lines = error.Message().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // "At line 1, column 15" says where, not why.
  while (lines.size() > 1 && lines.last().trimmed().startsWith(QLatin1String("-At line"))) lines.removeLast();
  QString reason = lines.isEmpty() ? QString() : lines.last().trimmed();
  if (reason.startsWith(QLatin1Char('-'))) reason.remove(0, 1);
  return reason;
}

QString ObjectWords(const QString &type, const QString &name) {
  const QString t = type.toUpper();
  if (t == QLatin1String("TABLE")) return "la table " + name;
  // The engine names a column TABLE.COLUMN.
  if (t == QLatin1String("COLUMN")) {
    // "T.C" has its dot at 1 and gives "la colonne C de la table T". Without a dot, or with one in
    // front, the name is shown whole.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot > 0) return "la colonne " + name.mid(dot + 1) + " de la table " + name.left(dot);
    return "la colonne " + name;
  }
  // The engine's message may use either word for the same kind of object.
  if (t == QLatin1String("GENERATOR") || t == QLatin1String("SEQUENCE")) return "le générateur " + name;
  if (t == QLatin1String("VIEW")) return "la vue " + name;
  if (t == QLatin1String("PROCEDURE")) return "la procédure " + name;
  return t.toLower() + " " + name;
}

QString Described(const TOwnObject &object) {
  switch (object.Kind) {
  case TOwnObject::TKind::Table: return "la table " + object.Name;
  case TOwnObject::TKind::Generator: return "le générateur " + object.Name;
  case TOwnObject::TKind::Column: return "la colonne " + object.Name + " de la table " + object.Table;
  }
  return object.Name;
}

} // namespace

// The name is compared exactly as given, so it must be in the case the catalogue stores. Unquoted
// names in a statement are folded to upper case, which is why upper-case names match here.
bool Exists(TFbConnection &db, const TOwnObject &object) {
  switch (object.Kind) {
  case TOwnObject::TKind::Table:
    return !db.Execute(QStringLiteral("select 1 from RDB$RELATIONS where RDB$RELATION_NAME = ?"), {object.Name})
                .Rows.isEmpty();
  case TOwnObject::TKind::Generator:
    return !db.Execute(QStringLiteral("select 1 from RDB$GENERATORS where RDB$GENERATOR_NAME = ?"), {object.Name})
                .Rows.isEmpty();
  case TOwnObject::TKind::Column:
    return !db.Execute(QStringLiteral("select 1 from RDB$RELATION_FIELDS where RDB$RELATION_NAME = ? and "
                                      "RDB$FIELD_NAME = ?"),
                       {object.Table, object.Name})
                .Rows.isEmpty();
  }
  return false;
}

QString GrantSQL(const TOwnObject &object) {
  switch (object.Kind) {
  case TOwnObject::TKind::Table: return "grant " + object.Rights + " on " + object.Name + " to PUBLIC";
  case TOwnObject::TKind::Generator: return "grant " + object.Rights + " on generator " + object.Name + " to PUBLIC";
  case TOwnObject::TKind::Column:
    // Without rights of its own a column gives no statement, and callers test for the empty text
    // before adding it to a message.
    if (!object.Rights.isEmpty())
      return "grant " + object.Rights + " (" + object.Name + ") on " + object.Table + " to PUBLIC";
    break;
  }
  return QString();
}

void GrantWhereMissing(TFbConnection &db, const TOwnObject &object) {
  // Empty rights would leave nothing to compare and no statement to run, so the catalogue is not
  // read.
  if (object.Rights.isEmpty()) return;
  try {
    const bool column = object.Kind == TOwnObject::TKind::Column;
    // The object type keeps a table and a generator of the same name apart, since both are looked
    // up in the same name column.
    const int objectType = object.Kind == TOwnObject::TKind::Generator ? 14 : 0;
    // A right on a column is held by a grant on the column or on its whole table.
    const TFbResult held =
        column ? db.Execute(QStringLiteral("select RDB$PRIVILEGE from RDB$USER_PRIVILEGES where RDB$USER = 'PUBLIC' "
                                           "and RDB$USER_TYPE = 8 and RDB$RELATION_NAME = ? and RDB$OBJECT_TYPE = 0 "
                                           "and (RDB$FIELD_NAME is null or RDB$FIELD_NAME = ?)"),
                            {object.Table, object.Name})
               : db.Execute(QStringLiteral("select RDB$PRIVILEGE from RDB$USER_PRIVILEGES where RDB$USER = 'PUBLIC' "
                                           "and RDB$USER_TYPE = 8 and RDB$RELATION_NAME = ? and RDB$OBJECT_TYPE = ?"),
                            {object.Name, objectType});
    // Each row holds one privilege, so the letters are gathered before comparing. The trim removes
    // the blanks that pad a fixed-length column.
    QString letters;
    for (const TFbRow &row : held.Rows) letters += row.value(0).toString().trimmed();
    bool missing = false;
    // One missing letter is enough to send the whole grant again: with "SI" held and "SIU" wanted,
    // U is absent and all three rights are granted.
    for (const QChar letter : PrivilegeLetters(object.Rights))
      if (!letters.contains(letter)) missing = true;
    if (missing) db.Execute(GrantSQL(object));
  } catch (const EDatabaseError &) {
    // Only the object's owner or an administrator may grant: the use of the object says
    // what is missing, if anything.
  }
}

// The result tells who made the object, not whether it is usable: false also covers an object made
// by someone else between the check and the creation. If the catalogue cannot be read, the plain
// EDatabaseError passes through.
bool Ensure(TFbConnection &db, const TOwnObject &object) {
  if (Exists(db, object)) {
    GrantWhereMissing(db, object);
    return false;
  }
  try {
    db.Execute(object.CreateSQL);
  } catch (const EDatabaseError &e) {
    // Another workstation may have made it at the same moment: its statement won.
    if (!Exists(db, object)) {
      // Still not there: the other's change was not committed within the lock wait.
      if (e.HasCode(int(isc_unique_key_violation)) || e.HasCode(int(isc_no_dup)))
        throw EOwnObjectMissing("ERREUR : " + Described(object) +
                                    " est en cours de création par une autre connexion, qui ne l'a pas encore "
                                    "validée : " + Reason(e),
                                e.SqlState(), e.GdsCode(), e.LockFault(), e.Codes());
      // Every other failure is worded as an account unable to create the object, with the engine's
      // reason in brackets. The codes are carried over so that callers can still test for a lock
      // or a lost connection.
      throw EOwnObjectMissing(MissingMessage(db, object, e), e.SqlState(), e.GdsCode(), e.LockFault(), e.Codes());
    }
    GrantWhereMissing(db, object);
    return false;
  }
  GrantWhereMissing(db, object);
  return true;
}

// The first code is a refused access to an object, the second a refused change of the database's
// structure. RightsMessage answers them differently: a grant for the first, a creation statement
// for the second.
bool IsMissingRight(const EDatabaseError &error) {
  return error.HasCode(int(isc_no_priv)) || error.HasCode(int(isc_dyn_no_priv));
}

namespace {
// What the engine's "no permission for SELECT access to TABLE T" names: the right, the kind
// of object and the object; empty when the message has no such words.
struct TRefusedRight {
  QString Right, Type, Name;
};
// The codes do not name the object, so it is read from the message text. "no permission for UPDATE
// access to COLUMN T.C" gives UPDATE, COLUMN and T.C; when nothing matches, all three are empty
// and callers test Name.
TRefusedRight RefusedRight(const EDatabaseError &error) {
  static const QRegularExpression refused(QStringLiteral("no permission for (\\w+) access to (\\w+) (\\S+)"));
  const QRegularExpressionMatch m = refused.match(error.Message());
  if (!m.hasMatch()) return {};
  return {m.captured(1).toUpper(), m.captured(2).toUpper(), m.captured(3)};
}
bool IsGeneratorType(const QString &type) {
  return type == QLatin1String("GENERATOR") || type == QLatin1String("SEQUENCE");
}
// "ERREUR : le compte C n'a pas le droit R sur la table T. Un administrateur de la base "
QString RefusedStart(const QString &account, const TRefusedRight &refused) {
  return "ERREUR : le compte " + account +
         (refused.Right.isEmpty() ? QStringLiteral(" n'a pas les droits") : " n'a pas le droit " + refused.Right) +
         " sur " + ObjectWords(refused.Type, refused.Name) + ". Un administrateur de la base ";
}
// "le lui donne avec : grant r on [generator |procedure ]T to C"
QString GrantToAccount(const QString &account, const TRefusedRight &refused) {
  const QString right = refused.Right.isEmpty() ? QStringLiteral("all") : refused.Right.toLower();
  // A column grant needs the two halves apart: UPDATE refused on T.C for account A becomes "grant
  // update (C) on T to A".
  const qsizetype dot = refused.Name.indexOf(QLatin1Char('.'));
  if (refused.Type == QLatin1String("COLUMN") && dot > 0)
    return "le lui donne avec : grant " + right + " (" + refused.Name.mid(dot + 1) + ") on " + refused.Name.left(dot) +
           " to " + account;
  const QString prefix = refused.Type == QLatin1String("TABLE") ? QString()
                         : IsGeneratorType(refused.Type)        ? QStringLiteral("generator ")
                                                                : refused.Type.toLower() + " ";
  return "le lui donne avec : grant " + right + " on " + prefix + refused.Name + " to " + account;
}
} // namespace

QString MissingRightMessage(TFbConnection &db, const TOwnObject &object, const EDatabaseError &error) {
  const QString account = Account(db);
  TRefusedRight refused = RefusedRight(error);
  if (refused.Name.isEmpty())
    refused = {QString(), QStringLiteral("TABLE"), object.Kind == TOwnObject::TKind::Column ? object.Table : object.Name};
  // True when the engine refused the very object described, whose own grant to PUBLIC then mends
  // it for everyone. Anything else, such as a column's whole table, gets a grant to this account
  // alone, limited to the right refused.
  const bool own =
      (refused.Name == object.Name &&
       ((object.Kind == TOwnObject::TKind::Table && refused.Type == QLatin1String("TABLE")) ||
        (object.Kind == TOwnObject::TKind::Generator && IsGeneratorType(refused.Type)))) ||
      (object.Kind == TOwnObject::TKind::Column && !object.Rights.isEmpty() && refused.Type == QLatin1String("COLUMN") &&
       refused.Name == object.Table + "." + object.Name);
  return RefusedStart(account, refused) +
         (own ? "le donne à tous les comptes avec : " + GrantSQL(object) : GrantToAccount(account, refused));
}

QString ProductRightMessage(TFbConnection &db, const EDatabaseError &error) {
  // Empty means the error is not one this function can explain, so the caller must word it
  // otherwise. The account is asked for only after both tests, which spares a query for unrelated
  // errors.
  if (!error.HasCode(int(isc_no_priv))) return QString();
  const TRefusedRight refused = RefusedRight(error);
  if (refused.Name.isEmpty()) return QString();
  const QString account = Account(db);
  return RefusedStart(account, refused) + GrantToAccount(account, refused);
}

QString MissingMessage(TFbConnection &db, const TOwnObject &object, const EDatabaseError &error) {
  const QString account = Account(db);
  const QString what = Described(object) + " n'existe pas";
  // The verb forms follow the French gender of the object: "la créer" for a table, "le créer" for
  // a generator, while a column is added to its table.
  QString make, made;
  switch (object.Kind) {
  case TOwnObject::TKind::Table:
    make = "la créer";
    made = "la crée";
    break;
  case TOwnObject::TKind::Generator:
    make = "le créer";
    made = "le crée";
    break;
  case TOwnObject::TKind::Column:
    make = "l'ajouter";
    made = "l'ajoute";
    break;
  }
  QString mend = object.CreateSQL;
  // A column made is covered by its table's grants where the site gives them table-wide.
  if (object.Kind != TOwnObject::TKind::Column && !GrantSQL(object).isEmpty()) mend += "; " + GrantSQL(object);
  return "ERREUR : " + what + " et le compte " + account + " ne peut pas " + make + " (" + Reason(error) +
         "). Un administrateur de la base " + made + " en lançant une fois le programme sous son compte, ou avec : " +
         mend;
}

QString RightsMessage(TFbConnection &db, const TOwnObject &object, const EDatabaseError &error) {
  // This test must come first: such an error carries the engine's codes, so the tests below could
  // wrap a finished message inside a second one. It also keeps the wording for an object another
  // connection is still creating, whose codes are no refused right.
  if (dynamic_cast<const EOwnObjectMissing *>(&error)) return error.Message();
  if (error.HasCode(int(isc_no_priv))) return MissingRightMessage(db, object, error);
  if (error.HasCode(int(isc_dyn_no_priv))) return MissingMessage(db, object, error);
  return QString();
}

} // namespace OwnObjects
