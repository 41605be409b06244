#pragma once
// Family-quotient rules of the platform's meal counts; here, the counting-method option kept in
// the PARAMS table (section "TELV", designation "AncienneMethodeRegimeIndiv").
class TQuotientFamilialTELV {
public:
  // True when meals by tranche are counted with the tariff test on the individual's current
  // régime (old method); false when the entry is absent, not "1" or unreadable.
  static bool GetAncienneMethodeRegimeIndiv();
  // Stores "1" or "0"; raises the database's error.
  static void SetAncienneMethodeRegimeIndiv(bool flag);
};
