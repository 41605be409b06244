// The builders of the four daily meal files.
#include "export/ExportEngine.h"

#include "data/QuotientFamilialTELV.h"
#include "db/DataSetUtils.h"
#include "log/Log.h"
#include "system/SystemHelpers.h"

namespace {
const char *const KTrancheLetters = "ABCDEFGHIJ";

QString DayText(const QVariant &value) {
  QDate day = value.typeId() == QMetaType::QDateTime ? value.toDateTime().date() : value.toDate();
  return day.toString("ddMMyyyy");
}
} // namespace

void TExportEngine::DeclareFields() {
  CDS_QF_Regime.AddField("CODE_UAI", TFieldType::String, 8);
  CDS_QF_Regime.AddField("REGIME", TFieldType::String, 10);
  CDS_QF_Regime.AddField("DATE_JOUR", TFieldType::String, 8);
  QStringList letters;
  for (int i = 0; i < 10; ++i) {
    const QString letter = QString(QLatin1Char(KTrancheLetters[i]));
    CDS_QF_Regime.AddField(letter, TFieldType::Integer);
    CDS_QF_Regime.AddSumAggregate("sum" + letter, letter);
    letters << letter;
  }
  CDS_QF_Regime.AddSumAggregate("sumTotal", letters.join('+'));

  CDSRepasRes.AddField("CODE_UAI", TFieldType::String, 8);
  CDSRepasRes.AddField("REGIME", TFieldType::String, 10);
  CDSRepasRes.AddField("DATE_JOUR", TFieldType::String, 10, TFieldKind::Calculated);
  CDSRepasRes.AddField("TRANCHE_QF", TFieldType::String, 10, TFieldKind::Calculated);
  CDSRepasRes.AddField("NB_REPAS_RES", TFieldType::Integer);
  CDSRepasRes.AddField("NB_REPAS_PRIS", TFieldType::Integer);
  CDSRepasRes.AddField("NB_REPAS_PRIS_NON_RES", TFieldType::Integer);
  CDSRepasRes.AddField("jour", TFieldType::Date);
  CDSRepasRes.AddField("qf", TFieldType::String, 10);
  CDSRepasRes.OnCalcFields = [](THBZClientDataSet &ds) {
    ds.FieldByName("DATE_JOUR").SetAsString(DayText(ds.FieldByName("jour").Value()));
    const QString qf = ds.FieldByName("qf").AsString();
    ds.FieldByName("TRANCHE_QF").SetAsString(qf.size() < 2 ? "TRANCHE_" + qf : qf);
  };

  CDSRepasConv.AddField("CODE_UAI", TFieldType::String, 20);
  CDSRepasConv.AddField("DATE_JOUR", TFieldType::String, 20, TFieldKind::Calculated);
  CDSRepasConv.AddField("CONVIVES", TFieldType::String, 20);
  CDSRepasConv.AddField("NB_REPAS", TFieldType::Integer);
  CDSRepasConv.AddField("TOTAL_REC", TFieldType::String, 10, TFieldKind::Calculated);
  CDSRepasConv.AddField("jour", TFieldType::Date);
  CDSRepasConv.AddSumAggregate("sumNBrepas", "NB_REPAS");
  CDSRepasConv.OnCalcFields = [](THBZClientDataSet &ds) {
    ds.FieldByName("DATE_JOUR").SetAsString(DayText(ds.FieldByName("jour").Value()));
    const QString code = ds.FieldByName("CONVIVES").AsString();
    if (code == "8_INT_HEB" || code == "9_INTH_HEB" || code == "10_INT_AUT")
      ds.FieldByName("TOTAL_REC").SetAsString("0");
  };

  CDSRepasHor.AddField("CODE_UAI", TFieldType::String, 10);
  CDSRepasHor.AddField("DATE_JOUR", TFieldType::String, 10);
  CDSRepasHor.AddField("HEURE_PASSAGE", TFieldType::String, 5);
  CDSRepasHor.AddField("NB_REPAS_PRIS", TFieldType::Integer);
  CDSRepasHor.AddField("DATE_JOURDate", TFieldType::Date);

  // The pupils' fields 6 to 10 are computed by the run itself as the rows are read.
  CDSEleve.AddField("INDIVIDU", TFieldType::Integer);
  CDSEleve.AddField("CODE_UAI", TFieldType::String);
  CDSEleve.AddField("ANNEE_SCOLAIRE", TFieldType::String, 4);
  CDSEleve.AddField("ID_ELEVE", TFieldType::String);
  CDSEleve.AddField("NOM_ELEVE", TFieldType::String, 40);
  CDSEleve.AddField("PRENOM_ELEVE", TFieldType::String, 40);
  CDSEleve.AddField("NOM_UTILISATEUR", TFieldType::String, 40);
  CDSEleve.AddField("PRENOM_UTILSATEUR", TFieldType::String, 40);
  CDSEleve.AddField("TYPE_JUSTIFICATIF", TFieldType::String, 15);
  CDSEleve.AddField("VALEUR_QF", TFieldType::Float);
  CDSEleve.AddField("TRANCHE_QF", TFieldType::String, 15);
  CDSEleve.AddField("REGIME", TFieldType::String);
  CDSEleve.AddField("STATUT_ELEVE", TFieldType::String);
  CDSEleve.AddField("CLASSE_ELEVE", TFieldType::String, 40);
}

// ---------------------------------------------------------------- meals by tranche

int TExportEngine::TrancheColumn(const QString &designation) {
  QString column = designation.contains("TRANCHE_") ? designation.mid(8, 1) : designation;
  if (column.size() != 1) return -1;
  const int index = QString::fromLatin1(KTrancheLetters).indexOf(column, 0, Qt::CaseInsensitive);
  return index;
}

QString TExportEngine::RepasHeaderLine() const {
  QString header = "CODE_UAI" + QString(FieldSeparator) + "REGIME" + QString(FieldSeparator) + "DATE_JOUR";
  for (int i = 0; i < 10; ++i) header += QString(FieldSeparator) + "NB_TRANCHE_" + QLatin1Char(KTrancheLetters[i]);
  return header;
}

THBZClientDataSet &TExportEngine::BuildRepasDataSet() {
  CDSQF.Close();
  try {
    TQuotientFamilialTELV::SetAncienneMethodeRegimeIndiv(Options.AncienneMethode);
  } catch (const std::exception &) {
    // The count then follows the option as stored.
  }
  const TMealQuery q = MealQuery();
  QString sql;
  if (Options.MethodeORT) {
    AddLog("Compte repas par méthode ORT");
    sql = OnePass::OrtStatement(q);
  } else {
    AddLog(Options.AncienneMethode ? "Compte repas par ancienne méthode : régime de l'individu"
                                   : "Compte repas par méthode du 22.01.2016");
    sql = OnePass::MealCountStatement(q, TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());
  }
  CDSQF.OpenSQL(sql);
  CDSQF.SetIndexFieldNames("jour;regime;qf");
  CDSQF.First();
  CDS_QF_Regime.Close();
  CDS_QF_Regime.CreateDataSet();

  // Rows are made in ascending (day, code) order and each new one goes before the previous
  // one, so the file lists the latest day first and, within a day, codes in descending order.
  struct TRow {
    QString Regime;
    QString Day;
    qint64 Counts[10] = {};
  };
  std::vector<TRow> rows;
  const TField &jour = CDSQF.FieldByName("jour");
  const TField &regime = CDSQF.FieldByName("regime");
  const TField &regimeId = CDSQF.FieldByName("regimeid");
  const TField &qf = CDSQF.FieldByName("qf");
  const TField &nombre = CDSQF.FieldByName("NOMBRE");
  for (; !CDSQF.Eof(); CDSQF.Next()) {
    const QString code = regime.AsString();
    if (code.isEmpty()) {
      const QString message = "Le régime " +
                              CDS.StringValueOf("select designation from regime where id = " +
                                                QString::number(regimeId.AsInteger())) +
                              " n'a pas de régime quotient familial associé";
      if (!Options.Unattended) throw ETelvError(message);
      AddLog(message);
      continue;
    }
    const int column = TrancheColumn(qf.AsString());
    if (column < 0) continue;
    const QString day = DayText(jour.Value());
    if (rows.empty() || rows.back().Regime != code || rows.back().Day != day) rows.push_back(TRow{code, day, {}});
    rows.back().Counts[column] += nombre.AsLargeInt();
  }
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    CDS_QF_Regime.Append();
    CDS_QF_Regime.FieldByName("CODE_UAI").SetAsString(CurrentUAI);
    CDS_QF_Regime.FieldByName("REGIME").SetAsString(it->Regime);
    CDS_QF_Regime.FieldByName("DATE_JOUR").SetAsString(it->Day);
    for (int i = 0; i < 10; ++i) CDS_QF_Regime.Fields(3 + i).SetAsLargeInt(it->Counts[i]);
    CDS_QF_Regime.Post();
  }
  CDS_QF_Regime.First();
  try {
    QString text = "Somme total : " + CDS_QF_Regime.AggregateText("sumTotal") + "\r\r" + "Somme par tranche : ";
    for (int i = 0; i < 10; ++i) {
      const QString letter = QString(QLatin1Char(KTrancheLetters[i]));
      text += letter + " = " + CDS_QF_Regime.AggregateText("sum" + letter) + " - ";
      if (letter == "D") text += "\r";
    }
    TotalsText = text;
  } catch (const std::exception &e) {
    AddLog("erreur _TotalInfosLog : " + ErrorMessage(e));
  }
  return CDS_QF_Regime;
}

// ---------------------------------------------------------------- reserved meals, other guests

THBZClientDataSet &TExportEngine::BuildRepasResDataSet() {
  const TMealQuery q = MealQuery();
  try {
    CDS.OpenSQL("select * from TELV_REC_REPASRES where code_uai = '1'");
  } catch (const std::exception &) {
    CDS.ExecSQL(RepasResCreateTable(q));
  }
  CDS.ExecSQL("delete from TELV_REC_REPASRES");
  CDS.ExecSQL(OnePass::RepasResInsert(q));
  CDSRepasRes.OpenSQL(RepasResSelect);
  TotalsText.clear();
  return CDSRepasRes;
}

THBZClientDataSet &TExportEngine::BuildRepasConvDataSet() {
  CDSRepasConv.OpenSQL(OnePass::RepasConvStatement(MealQuery()));
  TotalsText = "Total repas : " + CDSRepasConv.AggregateText("sumNBrepas");
  return CDSRepasConv;
}

// ---------------------------------------------------------------- time slots

THBZClientDataSet &TExportEngine::BuildPassBorneDataSet() {
  CDSRepasHor.Close();
  // Filled in the order found and sorted once at the end: the order of the previous build
  // would otherwise sort the whole set again at every row added.
  CDSRepasHor.SetIndexFieldNames(QString());
  CDSRepasHor.CreateDataSet();
  // One statement gives every slot of every day and the type-1 rows.
  CDS.OpenSQL(OnePass::PassBorneStatement(MealQuery()));
  for (CDS.First(); !CDS.Eof(); CDS.Next()) {
    if (CDS.FieldByName("NB_REPAS_PRIS").AsLargeInt() <= 0) continue;
    CopyRecordFields(CDS, CDSRepasHor, 0, TCopyMode::NewRow, 4);
  }
  for (int row = 0; row < CDSRepasHor.RecordCount(); ++row) {
    CDSRepasHor.SetRecNo(row + 1);
    CDSRepasHor.Edit();
    CDSRepasHor.FieldByName("DATE_JOUR").SetAsString(DayText(CDSRepasHor.FieldByName("DATE_JOURDate").Value()));
    CDSRepasHor.Post();
  }
  CDSRepasHor.SetIndexFieldNames("DATE_JOURDate;HEURE_PASSAGE");
  CDSRepasHor.First();
  TotalsText.clear();
  return CDSRepasHor;
}
