// The builders of the four daily meal files.
#include "export/ExportEngine.h"

#include "data/QuotientFamilialTELV.h"
#include "db/DataSetUtils.h"
#include "log/Log.h"
#include "system/SystemHelpers.h"

namespace {
// A letter's position here is its column number everywhere below: the index in TRow::Counts, the
// offset after the key fields of CDS_QF_Regime, and the order of the header's NB_TRANCHE_ columns.
// Reordering the string moves all of them together.
const char *const KTrancheLetters = "ABCDEFGHIJ";

// A time stamp loses its time of day first, so two passages of one day give the same text. 5 March
// 2024 gives "05032024"; a null value gives an empty string.
QString DayText(const QVariant &value) {
  QDate day = value.typeId() == QMetaType::QDateTime ? value.toDateTime().date() : value.toDate();
  return day.toString("ddMMyyyy");
}
} // namespace

void TExportEngine::DeclareFields() {
  // The three key fields must stay first: BuildRepasDataSet writes the ten counts by position,
  // starting at field 3.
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
  // The joined letters form the expression A+B+...+J, so the grand total is summed over the same
  // ten columns as the totals by letter.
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
  // Not a column of the meal file's own: ShowEtabRows filters on it, so a dataset that serves a
  // whole run must carry it.
  CDSRepasRes.AddField("ETAB", TFieldType::Integer);
  // Both calculated fields derive from the lower-case columns the query returns. A bare letter
  // gets the prefix, "A" becoming "TRANCHE_A", while a designation of two or more characters is
  // kept as it stands.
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
  CDSRepasConv.AddField("ETAB", TFieldType::Integer);
  CDSRepasConv.AddSumAggregate("sumNBrepas", "NB_REPAS");
  // Three guest codes get "0" in TOTAL_REC; for the other codes the field is not assigned.
  CDSRepasConv.OnCalcFields = [](THBZClientDataSet &ds) {
    ds.FieldByName("DATE_JOUR").SetAsString(DayText(ds.FieldByName("jour").Value()));
    const QString code = ds.FieldByName("CONVIVES").AsString();
    if (code == "8_INT_HEB" || code == "9_INTH_HEB" || code == "10_INT_AUT")
      ds.FieldByName("TOTAL_REC").SetAsString("0");
  };

  // These five fields follow the order of the first five columns of OnePass::PassBorneStatement,
  // from which BuildPassBorneDataSet copies its rows. The statement's sixth column, ETAB, has no
  // field here.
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
  // The letter is taken at position 8, just after a leading "TRANCHE_": "TRANCHE_C" gives "C" and
  // so column 2, as do "C" and "c". "K" is not among the letters and gives -1.
  QString column = designation.contains("TRANCHE_") ? designation.mid(8, 1) : designation;
  // Without this test an empty text would be found at index 0 and its meals counted in tranche A,
  // and so would "AB".
  if (column.size() != 1) return -1;
  const int index = QString::fromLatin1(KTrancheLetters).indexOf(column, 0, Qt::CaseInsensitive);
  return index;
}

// The thirteen names follow the field order of CDS_QF_Regime; a change to one needs the same
// change to the other.
QString TExportEngine::RepasHeaderLine() const {
  QString header = "CODE_UAI" + QString(FieldSeparator) + "REGIME" + QString(FieldSeparator) + "DATE_JOUR";
  for (int i = 0; i < 10; ++i) header += QString(FieldSeparator) + "NB_TRANCHE_" + QLatin1Char(KTrancheLetters[i]);
  return header;
}

// ---------------------------------------------------------------- one read per run

THBZClientDataSet &TExportEngine::RunRowsDataSet() {
  // Names the dataset that holds the rows of all establishments for the current file type. The
  // time slots have one apart, because CDSRepasHor is emptied and refilled at each build.
  switch (CurrentFileType) {
  case telv_file_repas: return CDSQF;
  case telv_file_repas_convives: return CDSRepasConv;
  case telv_file_repas_res: return CDSRepasRes;
  case telv_file_passborne: return CDSRunRows;
  case telv_file_eleve: break;
  }
  throw ETelvError("Pas de fichier repas du type " + TelvFileTypeName(CurrentFileType));
}

// The kind is compared too: once CurrentFileType changes, rows read for another type no longer
// count and the builders query for themselves.
bool TExportEngine::HoldsRunRows() const { return FRunRowsRead && FRunRowsKind == CurrentFileType; }

// Reads the current type's rows once for every establishment; the builders then only filter them
// through ShowEtabRows instead of running a statement each.
void TExportEngine::ReadRunRows() {
  TMealQuery q = MealQuery();
  q.EveryEtab = true;
  THBZClientDataSet &rows = RunRowsDataSet();
  // A filter left by an earlier build would otherwise still hide the other establishments' rows.
  ShowAllRows(rows);
  switch (CurrentFileType) {
  case telv_file_repas:
    CDSQF.Close();
    // Must come before MealCountSql, which reads the stored setting back rather than Options.
    StoreMealCountMethod();
    CDSQF.OpenSQL(MealCountSql(q));
    CDSQF.SetIndexFieldNames("jour;regime;qf");
    break;
  case telv_file_repas_convives: CDSRepasConv.OpenSQL(OnePass::RepasConvStatement(q)); break;
  case telv_file_repas_res: ReadRepasRes(q); break;
  case telv_file_passborne: CDSRunRows.OpenSQL(OnePass::PassBorneStatement(q)); break;
  case telv_file_eleve: return;
  }
  // An exception from the read skips both assignments, so rows are marked as held only once they
  // have been opened.
  FRunRowsKind = CurrentFileType;
  FRunRowsRead = true;
}

void TExportEngine::ForgetRunRows() {
  // The builders' own datasets keep the last establishment's rows, as after a build of its own.
  FRunRowsRead = false;
  // No builder returns CDSRunRows: the time slots are copied out of it, so closing it takes
  // nothing from a finished build.
  CDSRunRows.Close();
}

// The test reads CurrentEtabId when it runs, not a copy taken here. After a change of
// establishment, call this again so that the rows are filtered anew and the cursor goes back to
// the first.
void TExportEngine::ShowEtabRows(THBZClientDataSet &rows) {
  rows.SetOnFilterRecord(
      [this](const THBZClientDataSet &ds) { return ds.FieldByName("ETAB").AsInteger() == CurrentEtabId; });
  rows.SetFiltered(true);
  rows.First();
}

void TExportEngine::ShowAllRows(THBZClientDataSet &rows) {
  rows.SetFiltered(false);
  rows.SetOnFilterRecord(nullptr);
}

// ---------------------------------------------------------------- meals by tranche

void TExportEngine::StoreMealCountMethod() {
  try {
    TQuotientFamilialTELV::SetAncienneMethodeRegimeIndiv(Options.AncienneMethode);
  } catch (const std::exception &) {
    // The count then follows the option as stored.
  }
}

// The ORT method wins over AncienneMethode when both options are set. Otherwise the choice comes
// from the stored setting, hence the call to StoreMealCountMethod before this one.
QString TExportEngine::MealCountSql(const TMealQuery &q) {
  if (Options.MethodeORT) return OnePass::OrtStatement(q);
  return OnePass::MealCountStatement(q, TQuotientFamilialTELV::GetAncienneMethodeRegimeIndiv());
}

// Turns the counts, one row per day, régime and tranche, into one row per day and régime code with
// ten tranche columns. The source is either the run's rows, filtered, or a query for the current
// establishment.
THBZClientDataSet &TExportEngine::BuildRepasDataSet() {
  const bool runRows = HoldsRunRows();
  if (!runRows) {
    CDSQF.Close();
    StoreMealCountMethod();
  }
  if (Options.MethodeORT)
    AddLog("Compte repas par méthode ORT");
  else
    AddLog(Options.AncienneMethode ? "Compte repas par ancienne méthode : régime de l'individu"
                                   : "Compte repas par méthode du 22.01.2016");
  if (runRows) {
    ShowEtabRows(CDSQF);
  } else {
    ShowAllRows(CDSQF);
    CDSQF.OpenSQL(MealCountSql(MealQuery()));
    // The grouping loop below compares a row with the previous one only, so rows of the same day
    // and code must be adjacent.
    CDSQF.SetIndexFieldNames("jour;regime;qf");
  }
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
    // When attended, the first régime without a code stops the build. When unattended, each such
    // row is logged and its meals enter no count.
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
    // Skipped before any row is made: a day and code with only unknown tranches gives no line at
    // all.
    if (column < 0) continue;
    const QString day = DayText(jour.Value());
    // Rows (day 1, X, A, 3), (day 1, X, B, 2), (day 1, Y, A, 1) give two entries: X with 3 and 2,
    // then Y with 1. The count is added, not assigned, because "A" and "TRANCHE_A", or two régimes
    // sharing a code, fall in the same cell.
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
  // The totals are for information only: a failure here is logged, and the rows are still
  // returned.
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

void TExportEngine::ReadRepasRes(const TMealQuery &q) {
  // Leftover rows are deleted before the transaction opens, so the rollback below does not bring
  // them back.
  const int left = UseRepasResTable(q);
  // Rows are never committed any more: these are an earlier version's.
  if (left > 0) CDS.ExecSQL("delete from TELV_REC_REPASRES");
  // The work table is one per database: filled, read and undone in one transaction, its rows
  // are this build's alone, never seen by a run on another connection (nor theirs by it).
  TFbTransaction transaction(*CDS.Connection());
  CDS.ExecSQL("delete from TELV_REC_REPASRES");
  // During this build the table's CODE_UAI column holds the establishment's id; the select that
  // follows joins on it to find the real code.
  CDS.ExecSQL(OnePass::RepasResInsert(q));
  CDSRepasRes.OpenSQL(OnePass::RepasResSelect);
  // Must stay after OpenSQL: once undone, the inserted rows can no longer be selected.
  transaction.Rollback();
}

THBZClientDataSet &TExportEngine::BuildRepasResDataSet() {
  if (HoldsRunRows()) {
    ShowEtabRows(CDSRepasRes);
  } else {
    ShowAllRows(CDSRepasRes);
    ReadRepasRes(MealQuery());
  }
  // This file has no totals; without the clearing, the text of a previous build would remain.
  TotalsText.clear();
  return CDSRepasRes;
}

THBZClientDataSet &TExportEngine::BuildRepasConvDataSet() {
  if (HoldsRunRows()) {
    ShowEtabRows(CDSRepasConv);
  } else {
    ShowAllRows(CDSRepasConv);
    CDSRepasConv.OpenSQL(OnePass::RepasConvStatement(MealQuery()));
  }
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
  THBZClientDataSet *rows = &CDSRunRows;
  if (HoldsRunRows()) {
    ShowEtabRows(CDSRunRows);
  } else {
    // The rows are read straight from the shared CDS, so nothing in the copy loop may open another
    // query on it.
    rows = &CDS;
    CDS.OpenSQL(OnePass::PassBorneStatement(MealQuery()));
  }
  const TField &count = rows->FieldByName("NB_REPAS_PRIS");
  for (rows->First(); !rows->Eof(); rows->Next()) {
    if (count.AsLargeInt() <= 0) continue;
    CopyRecordFields(*rows, CDSRepasHor, 0, TCopyMode::NewRow, 4);
  }
  // Rewrites the day as ddMMyyyy text from the true date. Rows are reached by number, which holds
  // because no index is set until the loop ends.
  for (int row = 0; row < CDSRepasHor.RecordCount(); ++row) {
    CDSRepasHor.SetRecNo(row + 1);
    CDSRepasHor.Edit();
    CDSRepasHor.FieldByName("DATE_JOUR").SetAsString(DayText(CDSRepasHor.FieldByName("DATE_JOURDate").Value()));
    CDSRepasHor.Post();
  }
  // Sorted on the true date because the text would put 01022024 before 31012024. Within a day the
  // type-1 row, marked 99:99, comes after every time slot.
  CDSRepasHor.SetIndexFieldNames("DATE_JOURDate;HEURE_PASSAGE");
  CDSRepasHor.First();
  TotalsText.clear();
  return CDSRepasHor;
}
