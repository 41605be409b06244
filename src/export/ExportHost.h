#pragma once
// What an export run needs from whoever started it: the window shows its message panel and
// the busy pointer, the progress, the dataset preview of debugger runs and the mapping
// dialogs. The engine runs without any of it: every method does nothing by default, and an
// unattended run never calls the dialogs.
#include "data/TelvFileType.h"

#include <QString>

class THBZClientDataSet;

class IExportHost {
public:
  virtual ~IExportHost() = default;
  // A run begins / has ended (in every case).
  virtual void RunStarted() {}
  virtual void RunEnded() {}
  // The run is at establishment `index` (1-based) of `count` for a kind.
  virtual void Progress(TTELVFileType /*kind*/, int /*index*/, int /*count*/, const QString & /*uai*/) {}
  // Under a debugger, each meal dataset is shown before its file is written; the run waits.
  virtual void ShowDataSetListing(THBZClientDataSet & /*dataSet*/, const QString & /*title*/,
                                  const QString & /*message*/) {}
  // The pupils run opens these when a mapping is missing (interactive runs only).
  virtual void ShowRegimesDialog() {}
  virtual void ShowDivisionStatutDialog() {}
};
