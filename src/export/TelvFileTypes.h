#pragma once
// What each kind of export file is made of: its file-name prefix, its sub-folder of the
// export folder, its order counter in PARAMETRES_GENERAUX and the option box that selects
// it for the configured meal runs.
#include "data/TelvFileType.h"

#include <QString>

struct TTELVFileTypeInfo {
  TTELVFileType Kind;
  const char *Prefix;        // "REC_REPASPRIS"
  const char *SubDir;        // "REPAS"
  const char *CounterColumn; // "TELV_NUM_ORDRE_REPAS"
  const char *BoxName;       // "CheckBoxRepasElevesQF"
};

// The row of a kind; raises ETelvError for a value outside the enumeration.
const TTELVFileTypeInfo &FileTypeInfo(TTELVFileType kind);
