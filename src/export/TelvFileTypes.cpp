/*
 * Looks up the fixed data of an export file kind in a constant table, by scanning the rows for the
 * one whose Kind field matches.
 */
#include "export/TelvFileTypes.h"

#include "system/Errors.h"

namespace {
const TTELVFileTypeInfo KInfos[] = {
    {telv_file_eleve, "DOS_ELEVE", "ELEVES", "TELV_NUM_ORDRE_ELEVES", "CheckBoxEleves"},
    {telv_file_repas, "REC_REPASPRIS", "REPAS", "TELV_NUM_ORDRE_REPAS", "CheckBoxRepasElevesQF"},
    {telv_file_repas_convives, "REC_AUT_CONVIVES", "REPAS_CONV", "TELV_NUM_ORDRE_REPAS_CONV", "CheckBoxrRepasConv"},
    {telv_file_repas_res, "REC_REPASRES", "REPAS_RES", "TELV_NUM_ORDRE_REPAS_RES", "CheckBoxResasElevesQF"},
    {telv_file_passborne, "REC_PASSBORNE", "PASS_BORNE", "TELV_NUM_ORDRE_PASSBORNE", "CheckBoxPassBorne"},
};
} // namespace

const TTELVFileTypeInfo &FileTypeInfo(TTELVFileType kind) {
  // Kind is compared, never used as an index, so the rows may stand in any order.
  for (const TTELVFileTypeInfo &info : KInfos)
    if (info.Kind == kind) return info;
  throw ETelvError("Type de fichier inconnu : " + QString::number(int(kind)));
}
