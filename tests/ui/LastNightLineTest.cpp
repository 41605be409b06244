// The line that tells staff how the last unattended run went, from the run's report: what it
// says for a good night, a failed one, a run that could not start, a run stopped, days
// without any run, and a report missing, unreadable or from an older version.
#include "ui/LastNightLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

using TState = TLastNightLine::TState;

// A file of a report: made, complete, sending switched off.
struct TFile {
  bool Made = true;
  bool Complete = true;
  bool SwitchedOff = false;
};

QByteArray Report(const QString &start, const QList<TFile> &files, int status = 0, const QString &startError = {},
                  const QStringList &stops = {}) {
  QJsonArray list;
  for (const TFile &f : files)
    list.append(QJsonObject{{"cree", f.Made}, {"complet", f.Complete}, {"envoi_desactive", f.SwitchedOff}});
  return QJsonDocument(QJsonObject{{"debut", start},
                                   {"statut", status},
                                   {"erreur_demarrage", startError},
                                   {"arrets", QJsonArray::fromStringList(stops)},
                                   {"fichiers", list}})
      .toJson();
}

QList<TFile> Files(int n, TFile f = {}) { return QList<TFile>(n, f); }

TEST(LastNightLine, SaysHowTheLastUnattendedRunWent) {
  // Monday 4 January 2027, in the morning.
  const QDateTime now(QDate(2027, 1, 4), QTime(8, 30));
  const QString monday = "2027-01-04T02:00:00";
  const QString head = "Dernière exécution automatique : lundi 4 janvier à 02:00 — ";
  const QString longReason = "Unable to complete network request to host \"10.0.0.5\". " + QString(120, 'x');
  const struct {
    const char *Name;
    QByteArray Report;
    TState State;
    QString Text;
  } cases[] = {
      {"every file made and sent", Report(monday, Files(19)), TState::Good, head + "19 fichiers créés et envoyés"},
      {"one file", Report(monday, Files(1)), TState::Good, head + "1 fichier créé et envoyé"},
      {"nothing to make", Report(monday, {}), TState::Good, head + "aucun fichier à créer"},
      {"sending switched off", Report(monday, Files(3, {true, true, true})), TState::Good,
       head + "3 fichiers créés (envoi par FTP désactivé)"},
      {"files not sent", Report(monday, Files(3) + Files(2, {true, false}), 1), TState::Failed,
       head + "2 fichiers non envoyés (voir Historiques)"},
      {"a file not made", Report(monday, Files(2) + Files(1, {false, false}), 1), TState::Failed,
       head + "1 fichier non créé (voir le journal)"},
      {"stopped", Report(monday, Files(2), 1, {}, {"telv_file_repas : arrêt demandé"}), TState::Failed,
       head + "arrêtée avant sa fin (voir le journal)"},
      {"could not start",
       Report(monday, {}, 2, "Unable to complete network request to host \"127.0.0.1\".\n-Failed to establish a connection."),
       TState::Failed,
       head + "n'a pas pu démarrer : Unable to complete network request to host \"127.0.0.1\". -Failed to establish a "
              "connection."},
      {"could not start, a long reason cut", Report(monday, {}, 2, longReason), TState::Failed,
       head + "n'a pas pu démarrer : " + longReason.left(110) + "…"},
      {"a failed status the files do not explain", Report(monday, Files(1), 1), TState::Failed,
       head + "en échec (voir le journal)"},
      // Friday's run read on Monday: the weekend has no school days.
      {"over a weekend", Report("2027-01-01T02:00:00", Files(4)), TState::Good,
       "Dernière exécution automatique : vendredi 1 janvier à 02:00 — 4 fichiers créés et envoyés"},
      {"more than two school days ago", Report("2026-12-29T02:00:00", Files(4)), TState::Warning,
       "Attention : aucune exécution automatique depuis le mardi 29 décembre 2026 à 02:00 (4 jours de classe) : "
       "vérifiez le transfert automatique"},
      {"no report", QByteArray(), TState::Warning,
       "Aucune exécution automatique enregistrée : vérifiez que le transfert automatique est programmé"},
      {"an unreadable report", QByteArray("{\"debut\": "), TState::Warning,
       "Rapport de la dernière exécution automatique illisible : voir le dossier \"log\""},
      // Fields an older report lacks count as absent.
      {"a report without status nor stops",
       QByteArray("{\"debut\": \"2027-01-04T02:00:00\", \"fichiers\": [{\"cree\": true, \"complet\": false}]}"),
       TState::Failed, head + "1 fichier non envoyé (voir Historiques)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TLastNightLine::TDescription d = TLastNightLine::Describe(c.Report, now);
    EXPECT_EQ(d.State, c.State);
    EXPECT_EQ(d.Text, c.Text);
  }
  // The tooltip holds the reason whole.
  EXPECT_EQ(TLastNightLine::Describe(Report(monday, {}, 2, longReason), now).ToolTip,
            head + "n'a pas pu démarrer : " + longReason);
}

TEST(LastNightLine, CountsSchoolDaysFromMondayToFriday) {
  const struct {
    QDate Last, Today;
    int Days;
  } cases[] = {
      {QDate(2027, 1, 4), QDate(2027, 1, 4), 0},  // the same Monday
      {QDate(2027, 1, 4), QDate(2027, 1, 6), 2},  // Monday to Wednesday
      {QDate(2027, 1, 4), QDate(2027, 1, 7), 3},  // Monday to Thursday
      {QDate(2027, 1, 8), QDate(2027, 1, 11), 1}, // Friday to Monday
      {QDate(2027, 1, 9), QDate(2027, 1, 10), 0}, // Saturday to Sunday
  };
  for (const auto &c : cases) EXPECT_EQ(TLastNightLine::SchoolDaysSince(c.Last, c.Today), c.Days) << c.Last.toString().toStdString();
}

} // namespace
