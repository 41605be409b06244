#include "data/QuotientFamilialTELV.h"

#include "data/ParamsTableU.h"

namespace {
const char *const OptionSection = "TELV";
const char *const OptionDesignation = "AncienneMethodeRegimeIndiv";
} // namespace

bool TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv() {
  return TParamsTable::ReadParamBool(OptionSection, OptionDesignation);
}

void TQuotientFamilialTELV::SetAncienneMethodeRegimeIndiv(bool flag) {
  TParamsTable::WriteParamBool(OptionSection, OptionDesignation, flag);
}
