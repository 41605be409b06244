// What each run did, file by file, kept in the engine's Outcome and in the transfer history.
#include "export/ExportEngine.h"

#include "db/OwnObjects.h"
#include "log/ErrorLines.h"
#include "log/Log.h"
#include "transfer/DataModuleFTPU.h"
#include "transfer/TransfertHistory.h"

void TExportEngine::BeginRunOutcome() {
  if (Options.Unattended) return;
  Outcome.Begin({});
  // Each run with a person at the window tells the faults it meets, even those told before.
  ForgetErrorsSaid();
}

void TExportEngine::EndRunOutcome() {
  if (Options.Unattended) return;
  Outcome.Finish();
  AddLog(Outcome.SummaryLine());
}

TFileOutcome &TExportEngine::AddFileOutcome() { return Outcome.AddFile(CurrentFileType, CurrentEtabId, CurrentUAI); }

bool TExportEngine::RecordDestinations(const QList<TUploadResult> &results, bool repas, bool successRow) {
  bool all = true;
  for (const TUploadResult &r : results) {
    if (TFileOutcome *file = Outcome.LastFile()) file->Destinations.append({r.Label, r.Host, r.Sent, r.Error});
    if (r.Sent) continue;
    all = false;
    // The history column holds 1000 characters; curl's reason is cut rather than the row lost.
    RecordHistory(repas, r.Error.left(1000), ExportFileName, CurrentEtabId, r.Destination);
  }
  if (all && successRow) RecordHistory(repas, QString(), ExportFileName, CurrentEtabId);
  return all;
}

void TExportEngine::RecordHistory(bool repas, const QString &erreur, const QString &fileName, int etabId,
                                  const QString &destination) {
  if (!History) return;
  const QString why = History->AddTransfertRecord(repas, erreur, fileName, etabId, destination);
  if (why.isEmpty()) return;
  TFileOutcome *file = Outcome.LastFile();
  if (file && file->FileName == fileName && file->HistoryError.isEmpty()) file->HistoryError = why;
}

void TExportEngine::KindStopped(TTELVFileType kind, const QString &message) {
  LogError(message);
  Outcome.KindFailed(kind, message);
  // The file being made when the run stopped was not made, and this is why.
  TFileOutcome *file = Outcome.LastFile();
  if (file && file->Kind == kind && !file->Made && file->Error.isEmpty()) file->Error = message;
}

QString TExportEngine::KindStopped(TTELVFileType kind, const std::exception &error) {
  const auto *database = dynamic_cast<const EDatabaseError *>(&error);
  const QString right = database && CDS.Connection() ? OwnObjects::ProductRightMessage(*CDS.Connection(), *database)
                                                     : QString();
  if (right.isEmpty()) {
    KindStopped(kind, ErrorMessage(error));
    return ErrorMessage(error);
  }
  LogErrorOnce(right);
  Outcome.KindFailed(kind, right);
  TFileOutcome *file = Outcome.LastFile();
  if (file && file->Kind == kind && !file->Made && file->Error.isEmpty()) file->Error = right;
  return right;
}
