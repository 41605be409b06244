#pragma once
// The kinds of export file. Each kind has its own remote folder on the upload servers, its
// own order counter and its own builder; the kind's name appears in log lines.
#include <QString>

// Kept unscoped: the kinds are named bare throughout the program, as users see them in logs.
enum TTELVFileType : int {
  telv_file_eleve,           // pupils
  telv_file_repas,           // meals by tranche
  telv_file_repas_convives,  // meals of other guests
  telv_file_repas_res,       // reserved meals
  telv_file_passborne        // meals by time slot
};

// The member's name as written in the source, e.g. "telv_file_repas_res"; empty for a value
// outside the enumeration.
inline QString TelvFileTypeName(TTELVFileType fileType) {
  switch (fileType) {
  case telv_file_eleve: return QStringLiteral("telv_file_eleve");
  case telv_file_repas: return QStringLiteral("telv_file_repas");
  case telv_file_repas_convives: return QStringLiteral("telv_file_repas_convives");
  case telv_file_repas_res: return QStringLiteral("telv_file_repas_res");
  case telv_file_passborne: return QStringLiteral("telv_file_passborne");
  }
  return QString();
}
