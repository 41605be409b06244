/*
 * Gathers what happens during an export run into one record and derives the verdicts from it.
 * Begin wipes the record and stamps the start, the adding methods fill it as kinds and files go
 * by, and Finish stamps the end, so it has to come before ReportJson for the end time to be there.
 * ExitStatus, SummaryLine and ReportJson store no result: they read the fields at each call, so a
 * ReportError set later changes what they give.
 */
#include "export/RunOutcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

// Error is tested before SendSwitchedOff, so a file with an error is incomplete even when sending
// is off.
bool TFileOutcome::Complete() const {
  if (!Made || !Error.isEmpty()) return false;
  if (SendSwitchedOff) return true;
  // The loop below would accept an empty list, so a file with no destination recorded has to be
  // refused here.
  if (Destinations.isEmpty()) return false;
  for (const TDestinationOutcome &d : Destinations)
    if (!d.Sent) return false;
  return true;
}

void TRunOutcome::Begin(const QStringList &words) {
  *this = TRunOutcome();
  Words = words;
  Start = QDateTime::currentDateTime();
}

void TRunOutcome::Finish() { End = QDateTime::currentDateTime(); }

// The file starts with Made false, so one whose making is cut short counts against ExitStatus with
// no further call.
TFileOutcome &TRunOutcome::AddFile(TTELVFileType kind, int etabId, const QString &uai) {
  TFileOutcome file;
  file.Kind = kind;
  file.EtabId = etabId;
  file.UAI = uai;
  Files.append(file);
  return Files.last();
}

// Stopped searches the entries for " : " followed by its own message, so the separator must stay
// the same in both.
void TRunOutcome::KindFailed(TTELVFileType kind, const QString &message) {
  Failures.append(TelvFileTypeName(kind) + " : " + message);
}

void TRunOutcome::CouldNotStart(const QString &message) {
  if (StartError.isEmpty()) StartError = message;
}

void TRunOutcome::KindBegun(TTELVFileType kind) {
  if (!KindsBegun.contains(kind)) KindsBegun.append(kind);
}

// With three kinds planned and only the first begun, the other two go to KindsSkipped and share
// one Failures entry. A second request returns at once, which keeps that entry from being doubled.
void TRunOutcome::Stopped(const QList<TTELVFileType> &planned) {
  if (StopAsked) return;
  StopAsked = true;
  for (TTELVFileType kind : planned)
    if (!KindsBegun.contains(kind) && !KindsSkipped.contains(kind)) KindsSkipped.append(kind);
  if (!KindsSkipped.isEmpty()) {
    QStringList names;
    for (TTELVFileType kind : KindsSkipped) names << TelvFileTypeName(kind);
    Failures.append("arrêt demandé : non exécuté(s) : " + names.join(", "));
    return;
  }
  // A kind cut by the stop already says so; otherwise the stop came after the last kind's
  // work, and is said alone.
  for (const QString &failure : Failures)
    if (failure.endsWith(QStringLiteral(" : arrêt demandé"))) return;
  Failures.append("arrêt demandé");
}

// StartError outranks the rest and gives 2 even when failures were noted. A HistoryError or
// LogCopyError leaves the status alone, and a run with no files and no errors gives 0.
int TRunOutcome::ExitStatus() const {
  if (!StartError.isEmpty()) return ExitNotStarted;
  if (!Failures.isEmpty() || !ReportError.isEmpty()) return ExitFailed;
  for (const TFileOutcome &f : Files)
    if (!f.Complete()) return ExitFailed;
  return ExitSuccess;
}

QString TRunOutcome::SummaryLine() const {
  int made = 0, sent = 0;
  QStringList notMade, notSent, notRecorded;
  for (const TFileOutcome &f : Files) {
    const QString name = f.FileName.isEmpty() ? TelvFileTypeName(f.Kind) + " " + f.UAI : f.FileName;
    if (!f.HistoryError.isEmpty()) notRecorded << name;
    if (!f.Made) {
      notMade << name;
      continue;
    }
    ++made;
    // Counted as made, but neither as sent nor as unsent: one file sent and one with sending off
    // give "2 fichier(s) créé(s), 1 envoyé(s)".
    if (f.SendSwitchedOff) continue;
    if (f.Complete())
      ++sent;
    else
      notSent << name;
  }
  QString line = "Bilan : " + QString::number(made) + " fichier(s) créé(s), " + QString::number(sent) +
                 " envoyé(s)";
  if (!StartError.isEmpty()) line += ", exportation non démarrée : " + StartError;
  if (!notMade.isEmpty()) line += ", non créé(s) : " + notMade.join(", ");
  if (!notSent.isEmpty()) line += ", non envoyé(s) : " + notSent.join(", ");
  if (!notRecorded.isEmpty()) line += ", historique non enregistré : " + notRecorded.join(", ");
  if (!Failures.isEmpty()) line += ", arrêté(s) : " + Failures.join(", ");
  if (!IgnoredWords.isEmpty()) line += ", mot(s) ignoré(s) : " + IgnoredWords.join(", ");
  if (!ReportError.isEmpty()) line += ", rapport non écrit : " + ReportError;
  // One line, whatever the messages it quotes (the database's span several).
  line.replace(QLatin1String("\r\n"), QLatin1String(" "));
  // The pair "\r\n" is replaced first, so it becomes one space rather than two.
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  line.replace(QLatin1Char('\r'), QLatin1Char(' '));
  return line;
}

QByteArray TRunOutcome::ReportJson() const {
  QJsonArray files;
  for (const TFileOutcome &f : Files) {
    QJsonArray destinations;
    for (const TDestinationOutcome &d : f.Destinations)
      destinations.append(QJsonObject{{"libelle", d.Label}, {"hote", d.Host}, {"envoye", d.Sent}, {"erreur", d.Error}});
    files.append(QJsonObject{{"type", TelvFileTypeName(f.Kind)},
                             {"etablissement", f.EtabId},
                             {"uai", f.UAI},
                             {"nom", f.FileName},
                             {"numero_ordre", f.NumOrdre},
                             {"cree", f.Made},
                             {"envoi_desactive", f.SendSwitchedOff},
                             {"complet", f.Complete()},
                             {"erreur", f.Error},
                             {"historique_erreur", f.HistoryError},
                             {"destinations", destinations}});
  }
  QStringList skipped;
  for (TTELVFileType kind : KindsSkipped) skipped << TelvFileTypeName(kind);
  QJsonObject report{{"version_format", ReportFormatVersion},
                     {"debut", ReportTime(Start)},
                     {"fin", ReportTime(End)},
                     {"mots", QJsonArray::fromStringList(Words)},
                     {"mots_ignores", QJsonArray::fromStringList(IgnoredWords)},
                     {"statut", ExitStatus()},
                     {"bilan", SummaryLine()},
                     {"erreur_demarrage", StartError},
                     {"arrets", QJsonArray::fromStringList(Failures)},
                     {"arret_demande", StopAsked},
                     {"types_non_executes", QJsonArray::fromStringList(skipped)},
                     {"journal", LogFile},
                     {"journal_envoye", LogCopySent},
                     {"erreur_journal", LogCopyError},
                     {"fichiers", files}};
  return QJsonDocument(report).toJson(QJsonDocument::Indented);
}

QString TRunOutcome::ReportTime(const QDateTime &moment) {
  if (!moment.isValid()) return QString();
  const int offset = moment.offsetFromUtc();
  // The sign is written apart from the digits: -1800 seconds gives 30 minutes and "-00:30", where
  // a signed hour of 0 would lose the minus.
  const int minutes = std::abs(offset) / 60;
  return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + (offset < 0 ? '-' : '+') +
         QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
