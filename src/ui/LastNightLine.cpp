/*
 * Turns the JSON report of the last unattended run into one coloured French sentence on a label.
 * ShowReport reads the file and hands its bytes to Describe, which stops at the first case that
 * applies: no report, unreadable, too old, failed to start, finished with failures, good. The
 * current time is passed in, so the age and wording depend only on the arguments.
 */
#include "ui/LastNightLine.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {
const char *const KPrefix = "Dernière exécution automatique : ";
// More school days than this without an unattended run is worth a warning.
const int KSchoolDaysWithoutRun = 2;
// A reason longer than this is cut on the line; the tooltip holds it whole.
const int KReasonLength = 110;

QString Count(int n, const QString &singular, const QString &plural) {
  return QString::number(n) + " " + (n > 1 ? plural : singular);
}

// Trims as well as joining lines, so a reason made only of blanks comes out empty and counts as no
// start error.
QString OneLine(QString text) {
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  text.replace(QLatin1Char('\n'), QLatin1Char(' '));
  text.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return text.simplified();
}
} // namespace

TLastNightLine::TLastNightLine(QWidget *parent) : QLabel(parent) {
  setObjectName("LabelLastNight");
  // A start error copied from the report is shown literally, even if it contains markup.
  setTextFormat(Qt::PlainText);
  // The line never widens the tab: it wraps, a long reason is cut, and the tooltip holds it
  // whole.
  setWordWrap(true);
  setMinimumWidth(1);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TLastNightLine::ShowReport(const QString &fileName, const QDateTime &now) {
  QByteArray bytes;
  QFile file(fileName);
  if (file.exists() && file.open(QIODevice::ReadOnly)) bytes = file.readAll();
  // The placeholder is not valid JSON, so Describe reports an unreadable file rather than no run
  // at all. An existing but empty file takes this path too.
  if (file.exists() && bytes.isEmpty()) bytes = "?";  // there, but unreadable
  const TDescription d = Describe(bytes, now);
  FState = d.State;
  setText(d.Text);
  setToolTip(d.ToolTip.isEmpty() ? d.Text : d.ToolTip);
  setStyleSheet(d.State == TState::Good     ? QStringLiteral("color: #1b5e20;")
                : d.State == TState::Failed ? QStringLiteral("color: #c62828;")
                                            : QStringLiteral("color: #a04000;"));
}

// Counts Monday to Friday, leaving out the day of the run and including today. After a Friday run,
// Tuesday gives 2 and no warning; Wednesday gives 3 and the warning. A run dated after today gives
// 0.
int TLastNightLine::SchoolDaysSince(const QDate &last, const QDate &today) {
  int days = 0;
  for (QDate d = last.addDays(1); d <= today; d = d.addDays(1))
    if (d.dayOfWeek() <= 5) ++days;
  return days;
}

QString TLastNightLine::MomentText(const QDateTime &moment, const QDateTime &now) {
  // French whatever the desktop's language.
  const QLocale french(QLocale::French, QLocale::France);
  const QString format = moment.date().year() == now.date().year() ? QStringLiteral("dddd d MMMM 'à' HH:mm")
                                                                   : QStringLiteral("dddd d MMMM yyyy 'à' HH:mm");
  return french.toString(moment, format);
}

TLastNightLine::TDescription TLastNightLine::Describe(const QByteArray &report, const QDateTime &now) {
  TDescription d;
  if (report.isEmpty()) {
    d.Text = QStringLiteral("Aucune exécution automatique enregistrée : vérifiez que le transfert automatique est "
                            "programmé");
    return d;
  }
  QJsonParseError error;
  const QJsonObject r = QJsonDocument::fromJson(report, &error).object();
  // A report written by a version that gave its times with their offset, or without.
  QDateTime start = QDateTime::fromString(r.value("debut").toString(), Qt::ISODate);
  // JSON whose root is not an object parses without error but yields an empty object, so the
  // missing start time catches it.
  if (error.error != QJsonParseError::NoError || !start.isValid()) {
    d.Text = QStringLiteral("Rapport de la dernière exécution automatique illisible : voir le dossier \"log\"");
    return d;
  }
  // Needed before dates are compared: a run stored in UTC late in the evening may belong to the
  // next local day.
  start = start.toLocalTime();
  const QString when = MomentText(start, now);

  // Tested before the outcome, so an old report warns about its age even if that run failed.
  const int missed = SchoolDaysSince(start.date(), now.date());
  if (missed > KSchoolDaysWithoutRun) {
    d.Text = "Attention : aucune exécution automatique depuis le " + when + " (" +
             Count(missed, "jour de classe", "jours de classe") + ") : vérifiez le transfert automatique";
    return d;
  }

  const QString startError = OneLine(r.value("erreur_demarrage").toString());
  if (!startError.isEmpty()) {
    d.State = TState::Failed;
    const QString head = KPrefix + when + " — n'a pas pu démarrer : ";
    d.Text = head + (startError.size() > KReasonLength ? startError.left(KReasonLength) + "…" : startError);
    d.ToolTip = head + startError;
    return d;
  }

  int made = 0, sent = 0, switchedOff = 0, notMade = 0, notSent = 0;
  // The order matters: a file with sending switched off never counts as unsent. A missing flag
  // reads as false, so an entry without "cree" counts as not made.
  for (const QJsonValue &v : r.value("fichiers").toArray()) {
    const QJsonObject f = v.toObject();
    if (!f.value("cree").toBool()) ++notMade;
    else if (f.value("envoi_desactive").toBool()) ++made, ++switchedOff;
    else if (f.value("complet").toBool()) ++made, ++sent;
    else ++made, ++notSent;
  }
  const bool stopped = !r.value("arrets").toArray().isEmpty();
  // Without an integer "statut", the status is derived from the counts and stops.
  const int status = r.value("statut").toInt(notMade + notSent > 0 || stopped ? 1 : 0);

  QStringList failures;
  if (notSent > 0) failures << Count(notSent, "fichier non envoyé", "fichiers non envoyés");
  if (notMade > 0) failures << Count(notMade, "fichier non créé", "fichiers non créés");
  if (stopped) failures << QStringLiteral("arrêtée avant sa fin");
  if (status != 0 || !failures.isEmpty()) {
    d.State = TState::Failed;
    if (failures.isEmpty()) failures << QStringLiteral("en échec");
    d.Text = KPrefix + when + " — " + failures.join(", ") + (notSent > 0 ? " (voir Historiques)" : " (voir le journal)");
    return d;
  }

  d.State = TState::Good;
  // No failures remain here, so made equals sent plus switchedOff: 3 sent and 2 switched off give
  // "5 fichiers créés, dont 3 envoyés".
  QString result;
  if (made == 0) result = QStringLiteral("aucun fichier à créer");
  else if (switchedOff == 0) result = Count(made, "fichier créé et envoyé", "fichiers créés et envoyés");
  else if (sent == 0) result = Count(made, "fichier créé", "fichiers créés") + " (envoi par FTP désactivé)";
  else
    result = Count(made, "fichier créé", "fichiers créés") + ", dont " + QString::number(sent) +
             (sent > 1 ? " envoyés" : " envoyé");
  d.Text = KPrefix + when + " — " + result;
  return d;
}
