/*
 * Reads the status vectors of the Firebird client library and turns them into the program's
 * database errors. A vector is a run of tagged entries ended by isc_arg_end, and the functions
 * here either walk it or hand it to the library for formatting. ToDatabaseError brings the results
 * together: engine text, SQLSTATE, error codes and the kind of lock fault.
 */
#include "db/FbClient.h"

#include "system/CodePage.h"

namespace FbClient {

IMaster *Master() {
  static IMaster *master = fb_get_master_interface();
  return master;
}

IUtil *Util() { return Master()->getUtilInterface(); }

QString EngineText(IStatus *status) {
  char buffer[8192];
  unsigned length = Util()->formatStatus(buffer, sizeof(buffer), status);
  if (length >= sizeof(buffer)) length = sizeof(buffer) - 1;
  QString text = FromCp1252(QByteArrayView(buffer, length));
  while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
  return text;
}

QString SqlStateOf(IStatus *status) {
  // Five characters of SQLSTATE and the terminating zero.
  char state[6] = {0};
  fb_sqlstate(state, status->getErrors());
  return QString::fromLatin1(state);
}

int FirstGdsCode(IStatus *status) {
  const intptr_t *v = status->getErrors();
  return (v[0] == isc_arg_gds) ? static_cast<int>(v[1]) : 0;
}

bool IsConnectionLost(IStatus *status) {
  static const intptr_t lostCodes[] = {isc_network_error, isc_net_read_err, isc_net_write_err,
                                       isc_lost_db_connection, isc_conn_lost, isc_att_shutdown,
                                       isc_shutdown};
  for (intptr_t code : lostCodes)
    if (HasCode(status, code)) return true;
  // SQLSTATE class 08 covers connection errors, which catches those whose code is not in the list.
  return SqlStateOf(status).startsWith("08");
}

bool HasCode(IStatus *status, intptr_t code) {
  const intptr_t *v = status->getErrors();
  while (*v != isc_arg_end) {
    intptr_t kind = v[0];
    if (kind == isc_arg_gds && v[1] == code) return true;
    // A counted string takes three slots (tag, length, pointer), other entries two; a wrong step
    // would read a value as a tag.
    v += (kind == isc_arg_cstring) ? 3 : 2;
  }
  return false;
}

EDatabaseError ToDatabaseError(IStatus *status, int waitSeconds, qint64 waitedMs) {
  QString text = EngineText(status);
  TLockFault fault = TLockFault::None;
  // The order matters: the engine can report an update conflict together with isc_deadlock, so the
  // deadlock is tested last. With a 30 s wait, a conflict after 29000 ms counts as WaitEnded, one
  // after 12000 ms as Conflict.
  if (HasCode(status, isc_lock_timeout)) fault = TLockFault::WaitEnded;
  else if (HasCode(status, isc_update_conflict) || HasCode(status, isc_lock_conflict))
    // The engine counts whole seconds: a wait of n seconds ends during the last one.
    fault = waitedMs >= qint64(waitSeconds - 1) * 1000 ? TLockFault::WaitEnded : TLockFault::Conflict;
  else if (HasCode(status, isc_deadlock))
    fault = TLockFault::Deadlock;
  if (waitSeconds > 0) {
    switch (fault) {
    case TLockFault::WaitEnded:
      text = QString("Attente de verrou terminée (au plus %1 s) : un enregistrement est resté verrouillé par une "
                     "autre connexion pendant toute l'attente.\n")
                 .arg(waitSeconds) +
             text;
      break;
    case TLockFault::Conflict:
      text = "Conflit de mise à jour : une autre connexion a modifié et validé cet enregistrement pendant que le "
             "programme attendait pour l'écrire.\n" +
             text;
      break;
    case TLockFault::Deadlock:
      text = "Interblocage : le programme et une autre connexion attendaient chacun un enregistrement de l'autre.\n" +
             text;
      break;
    case TLockFault::None: break;
    }
  }
  // Keeps every engine code, not just the first, so that callers can look for one further down the
  // vector.
  QVector<int> codes;
  for (const intptr_t *v = status->getErrors(); *v != isc_arg_end; v += (v[0] == isc_arg_cstring) ? 3 : 2)
    if (v[0] == isc_arg_gds) codes.append(int(v[1]));
  return EDatabaseError(text, SqlStateOf(status), FirstGdsCode(status), fault, codes);
}

} // namespace FbClient
