/*
 * Turns the run report's JSON into one status line and a status from 0 to 3. RunCheckCommand reads
 * the options, picks the report file and hands its bytes to CheckRunReport, which opens no file
 * and reads no clock: the moment and the age limit are arguments. CheckRunReport first rules out
 * what it cannot interpret, then tests start failure, run failure and age in that order, so a
 * failed run stays CRITICAL however old its report is.
 */
#include "app/RunCheck.h"

#include "app/ExportFolder.h"
#include "export/RunOutcome.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdio>

namespace {
TRunCheck Unknown(const QString &why) { return {TRunCheck::Unknown, "TELV UNKNOWN - " + why}; }

QString Moment(const QDateTime &moment) { return moment.toLocalTime().toString("dd/MM/yyyy HH:mm"); }

// A text of the report on the check's one line: an agent reads the performance data after
// the first "|" and the line's end as the end of the summary (a database's messages span
// several lines).
QString OnOneLine(QString text) {
  // "a | b", a line break, then "c" comes out as "a / b c".
  text.replace(QLatin1Char('|'), QLatin1Char('/'));
  return text.simplified();
}
} // namespace

TRunCheck CheckRunReport(const QByteArray &json, const QString &path, const QDateTime &now, int maxAgeHours) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject())
    return Unknown("rapport d'exécution illisible : " + path +
                   (json.isEmpty() ? QStringLiteral(" (vide)") : " (" + error.errorString() + ")"));
  const QJsonObject report = doc.object();
  // Reports before the format had a version are version 1; a later one may mean otherwise.
  const int version = report.value("version_format").toInt(1);
  if (version > TRunOutcome::ReportFormatVersion)
    return Unknown("format de rapport " + QString::number(version) + " inconnu de cette version : " + path);
  // toInt() would turn a missing status into 0, the number of a successful run, so its presence is
  // tested first.
  if (!report.value("statut").isDouble()) return Unknown("rapport d'exécution sans statut : " + path);
  const int statut = report.value("statut").toInt();
  QString endText = report.value("fin").toString();
  // Without an end time the age counts from the start. An end that is present but malformed does
  // not fall back: it gives UNKNOWN.
  if (endText.isEmpty()) endText = report.value("debut").toString();
  const QDateTime end = QDateTime::fromString(endText, Qt::ISODate);
  if (!end.isValid()) return Unknown("rapport d'exécution sans date de fin : " + path);

  int made = 0, notMade = 0, notSent = 0;
  for (const QJsonValue &value : report.value("fichiers").toArray()) {
    const QJsonObject file = value.toObject();
    // A file that was not created counts here only, not also as unsent. These counts feed the
    // line; the status rests on "statut" and the age.
    if (!file.value("cree").toBool()) {
      ++notMade;
      continue;
    }
    ++made;
    if (!file.value("complet").toBool() && !file.value("envoi_desactive").toBool()) ++notSent;
  }
  // An end later than `now`, as after a clock change, counts as age 0.
  const qint64 age = std::max<qint64>(0, end.secsTo(now));
  const qint64 limit = qint64(maxAgeHours) * 3600;
  // Value, warning limit, empty critical limit, minimum: two hours under the 26-hour limit gives
  // "age=7200s;93600;;0".
  const QString perf = " | crees=" + QString::number(made) + " non_crees=" + QString::number(notMade) +
                       " non_envoyes=" + QString::number(notSent) + " statut=" + QString::number(statut) +
                       " age=" + QString::number(age) + "s;" + QString::number(limit) + ";;0";
  QString bilan = OnOneLine(report.value("bilan").toString());
  if (bilan.isEmpty()) bilan = "Bilan : " + QString::number(made) + " fichier(s) créé(s)";
  const QString when = "exécution du " + Moment(end);

  if (statut == TRunOutcome::ExitNotStarted) {
    const QString why = OnOneLine(report.value("erreur_demarrage").toString());
    return {TRunCheck::Critical, "TELV CRITICAL - " + when + " non démarrée : " + (why.isEmpty() ? bilan : why) + perf};
  }
  if (statut != TRunOutcome::ExitSuccess)
    return {TRunCheck::Critical, "TELV CRITICAL - " + when + " en échec (statut " + QString::number(statut) + ") : " +
                                     bilan + perf};
  // Exactly at the limit is still OK. The hours shown are rounded down: 95000 s prints as 26 h,
  // though it is past 26 h.
  if (age > limit)
    return {TRunCheck::Warning, "TELV WARNING - pas de rapport depuis " + QString::number(age / 3600) +
                                    " h (plus de " + QString::number(maxAgeHours) + " h) : dernière " + when + " : " +
                                    bilan + perf};
  return {TRunCheck::Ok, "TELV OK - " + when + " : " + bilan + perf};
}

int RunCheckCommand(const QStringList &words) {
  int maxAge = TRunCheck::DefaultMaxAgeHours;
  QString path;
  TRunCheck check;
  static const QRegularExpression hours("^[0-9]{1,4}$");
  for (qsizetype i = 0; i < words.size(); ++i) {
    const QString &word = words[i];
    if (word == "--etat") continue;
    const bool hasValue = i + 1 < words.size();
    // Accepts 1 to 9999 hours. A missing or refused value drops to the last branch, which names
    // the option, not the value. When an option is repeated, the last one wins.
    if (word == "--age-max" && hasValue && hours.match(words[i + 1]).hasMatch() && words[i + 1].toInt() > 0) {
      maxAge = words[++i].toInt();
    } else if (word == "--rapport" && hasValue) {
      path = words[++i];
    } else {
      check = Unknown("option de --etat non comprise : " + word +
                      " (TELVExport --etat [--age-max HEURES] [--rapport FICHIER])");
      std::fputs((check.Line + "\n").toLocal8Bit().constData(), stdout);
      return check.Status;
    }
  }
  if (path.isEmpty()) {
    const QStringList candidates = RunReportCandidates();
    // The first candidate stays when none is an existing file, so that the UNKNOWN line has a path
    // to name.
    path = candidates.first();
    for (const QString &candidate : candidates)
      if (QFileInfo(candidate).isFile()) {
        path = candidate;
        break;
      }
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    check = Unknown("aucun rapport d'exécution lisible : " + path + " (" + file.errorString() + ")");
  else
    check = CheckRunReport(file.readAll(), path, QDateTime::currentDateTime(), maxAge);
  std::fputs((check.Line + "\n").toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  return check.Status;
}
