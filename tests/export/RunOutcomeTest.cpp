// The record of a run on its own: what a stop request adds to it, and the report's times.
#include "export/RunOutcome.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

TEST(RunOutcome, AStopNamesTheKindsItKeptFromBeginningAndIsSaidOnce) {
  const struct {
    const char *Name;
    QList<TTELVFileType> Begun;
    QStringList FailuresBefore;
    QStringList Failures;
    QList<TTELVFileType> Skipped;
  } cases[] = {
      {"before the first kind", {}, {},
       {"arrêt demandé : non exécuté(s) : telv_file_eleve, telv_file_repas, telv_file_passborne"},
       {telv_file_eleve, telv_file_repas, telv_file_passborne}},
      {"between two kinds", {telv_file_eleve}, {},
       {"arrêt demandé : non exécuté(s) : telv_file_repas, telv_file_passborne"}, {telv_file_repas, telv_file_passborne}},
      {"during the last kind, which says it stopped", {telv_file_eleve, telv_file_repas, telv_file_passborne},
       {"telv_file_passborne : arrêt demandé"}, {"telv_file_passborne : arrêt demandé"}, {}},
      {"after the last kind's work", {telv_file_eleve, telv_file_repas, telv_file_passborne}, {}, {"arrêt demandé"}, {}},
      {"after a kind that failed for another reason", {telv_file_eleve, telv_file_repas, telv_file_passborne},
       {"telv_file_repas : table absente"}, {"telv_file_repas : table absente", "arrêt demandé"}, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TRunOutcome outcome;
    outcome.Begin({"eleves", "repas"});
    for (TTELVFileType kind : c.Begun) outcome.KindBegun(kind);
    outcome.Failures = c.FailuresBefore;
    outcome.Stopped({telv_file_eleve, telv_file_repas, telv_file_passborne});
    // A second request changes nothing.
    outcome.Stopped({telv_file_eleve, telv_file_repas, telv_file_passborne});
    EXPECT_EQ(outcome.Failures, c.Failures);
    EXPECT_EQ(outcome.KindsSkipped, c.Skipped);
    EXPECT_TRUE(outcome.StopAsked);
    EXPECT_EQ(outcome.ExitStatus(), TRunOutcome::ExitFailed);
  }
}

TEST(RunOutcome, AReportThatCouldNotBeWrittenFailsTheRunAndIsInItsSummary) {
  TRunOutcome outcome;
  outcome.Begin({"repas"});
  EXPECT_EQ(outcome.ExitStatus(), TRunOutcome::ExitSuccess);
  outcome.ReportError = "Impossible d'écrire le fichier /x/derniere-execution.json : No space left on device";
  EXPECT_EQ(outcome.ExitStatus(), TRunOutcome::ExitFailed);
  EXPECT_EQ(outcome.SummaryLine(), "Bilan : 0 fichier(s) créé(s), 0 envoyé(s), rapport non écrit : Impossible d'écrire "
                                   "le fichier /x/derniere-execution.json : No space left on device");
}

TEST(RunOutcome, ReportTimesCarryTheirOffsetFromUtc) {
  const QDate day(2027, 1, 3);
  const QTime time(2, 5, 9);
  const struct {
    QDateTime Moment;
    const char *Text;
  } cases[] = {
      {QDateTime(day, time, QTimeZone(3600)), "2027-01-03T02:05:09+01:00"},
      {QDateTime(day, time, QTimeZone(-(3 * 3600 + 1800))), "2027-01-03T02:05:09-03:30"},
      {QDateTime(day, time, QTimeZone::utc()), "2027-01-03T02:05:09+00:00"},
      {QDateTime(), ""},
  };
  for (const auto &c : cases) EXPECT_EQ(TRunOutcome::ReportTime(c.Moment), c.Text);

  TRunOutcome outcome;
  outcome.Start = QDateTime(day, time, QTimeZone(7200));
  outcome.End = QDateTime(day, time.addSecs(60), QTimeZone(7200));
  const QJsonObject report = QJsonDocument::fromJson(outcome.ReportJson()).object();
  EXPECT_EQ(report["debut"].toString(), "2027-01-03T02:05:09+02:00");
  EXPECT_EQ(report["fin"].toString(), "2027-01-03T02:06:09+02:00");
  EXPECT_EQ(report["version_format"].toInt(), 2);
}

} // namespace
