#pragma once
// The export runs: for every establishment with a UAI code, one file of a kind — named and
// numbered from the kind's order counter, built, written whole, sent to the upload
// destinations — and, at the end of the run, the counter advanced. Holds the run state and
// the datasets of the builders. Runs without any window: what it needs of one goes through
// IExportHost, and questions through the program's message boxes (asked only when a person
// is there).
#include "data/TelvFileType.h"
#include "db/DataSetUtils.h"
#include "db/OwnObjects.h"
#include "db/HBZClientDataSet.h"
#include "export/ExportHost.h"
#include "export/ExportOptions.h"
#include "export/MealStatements.h"
#include "export/RunOutcome.h"

#include <QChar>
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

class TDataModuleFTP;
class TTransfertHistory;
struct TUploadResult;

// The kind's counter could not be written: the run stops, with nothing sent under a number
// the next run could use again.
class ENumOrdreNotStored : public ETelvError {
public:
  using ETelvError::ETelvError;
};

// The lines of one export file, with what had to be mended in its values to keep them.
struct TExportLines {
  QStringList Lines;
  TValueMending Mending;
};

class TExportEngine {
public:
  explicit TExportEngine(IExportHost *host = nullptr);
  ~TExportEngine();
  TExportEngine(const TExportEngine &) = delete;
  TExportEngine &operator=(const TExportEngine &) = delete;

  // Binds every dataset of the engine to a connection (the program-wide one).
  void SetConnection(TFbConnection *connection);
  void SetHost(IExportHost *host) { FHost = host ? host : &FNoHost; }

  // ---- Set by the owner ----
  TExportOptions Options;
  QString ExportDir;
  int AnneeCourante = 0;
  QString UserNom;
  QString UserPrenom;
  // The upload module; raises when it could not be loaded. Unset: no upload configuration.
  std::function<TDataModuleFTP &()> ModuleFTP;
  // Where failed uploads and pupils files are recorded; none: nothing is recorded.
  TTransfertHistory *History = nullptr;
  // Today, for the file names (tests pin it).
  std::function<QDate()> Today;

  // ---- Run state ----
  TTELVFileType CurrentFileType = telv_file_repas;
  int CurrentEtabId = 0;
  QString CurrentUAI;
  int NumOrdre = 0;
  QString ExportFileName;
  QString ExportFilePath;
  QChar FieldSeparator = QLatin1Char('|');
  QString TotalsText;
  bool Running() const { return FRunning; }
  // What the runs since Outcome.Begin made and sent: read for the history, the summary
  // line, the run report and the exit status. A run with a person at the window begins it
  // afresh and ends by logging its summary line; unattended, the owner begins it once for
  // the whole program run and tells its outcome at the end.
  TRunOutcome Outcome;

  // ---- Runs (entry points of the buttons and the command line) ----
  // Each returns false, doing nothing but a log line, when another run is in progress.
  // The meal kinds selected by the options, in the order 1, 2, 3, 4.
  bool ExportFilesRepas();
  // One meal kind.
  bool ExportFileType(TTELVFileType kind);
  // The pupils files of every establishment.
  bool ExportEleves();
  bool IsFileTypeSelected(TTELVFileType kind) const;
  // Sends again a file that an earlier run made and could not send: same name, same order
  // number, the counter untouched; only to the destinations whose history rows say they
  // missed it (every active one when none could be tried), each of them then getting its
  // own row. Nothing is recorded when no destination can be tried. False (and a log line)
  // when another run is in progress, the file is not in the export folder any more, or the
  // history says every destination has it.
  bool ResendFile(const QString &fileName, int etabId);
  // The file of a history row in the export folder; empty when the name is none of the
  // program's or the file is gone.
  QString ExportedFilePath(const QString &fileName) const;
  // Removes the temporaries that a writing cut short (a kill, a power cut) left beside the
  // export files ("REC_REPASPRIS_…_1.csv.asqMIv"): those of the program's own file names, in
  // the kinds' folders, untouched for LeftTemporaryAgeSeconds at least (a younger one may be
  // another start's file being written). Returns the paths removed.
  static QStringList RemoveLeftTemporaries(const QString &exportDir);
  static constexpr int LeftTemporaryAgeSeconds = 600;

  // ---- Pieces of a run ----
  void CreateRepasFiles();
  // The kind's order number, read once per run (under the kind's lock) at its first
  // establishment: every file of the run carries it. Its column is added when missing.
  void ReadNumOrdre();
  // Writes NumOrdre into the kind's counter, once per run: before the run's first file may
  // leave for an upload server (a number sent is never used again, whatever stops the run
  // afterwards), else at the end of a run that wrote at least one file. Raises
  // ENumOrdreNotStored when it cannot be written.
  void StoreNumOrdre();
  // The counter column of a kind, as the program adds it.
  static TOwnObject CounterColumn(TTELVFileType kind);
  // Names the current establishment's file with NumOrdre and makes its folder.
  void PrepareExportFile();
  static QString NumOrdreColumn(TTELVFileType kind);
  THBZClientDataSet &GetRepasDataSet();
  TExportLines WriteRepasFile();

  // ---- Builders of the meal files (one establishment, the date range of Options) ----
  THBZClientDataSet &BuildRepasDataSet();
  THBZClientDataSet &BuildRepasResDataSet();
  THBZClientDataSet &BuildRepasConvDataSet();
  THBZClientDataSet &BuildPassBorneDataSet();
  // Column A..J (0..9) of a tranche designation; -1 when it names none.
  static int TrancheColumn(const QString &designation);
  // The header line of the meals-by-tranche file.
  QString RepasHeaderLine() const;

  // ---- Pupils ----
  void ExportElevesEtab();
  QString BuildElevesSelect(bool forfait) const;
  // What the pupils file reads besides BuildElevesSelect, for the current establishment:
  // the pupils' own tranches, their records of the year, and the record the product's
  // procedure takes as the latest for each of the pupils given (a few hundred at a time).
  QString PupilTranchesSelect() const;
  QString PupilRecordsSelect(int annee) const;
  static QString LatestRecordsSelect(int annee, const QList<int> &pupils);
  // Pupils per LatestRecordsSelect.
  static constexpr int PupilsPerLatestRecordsSelect = 500;
  int ExportAnnee() const;
  QString TrancheCode(int trancheId) const;

  // The query parameters of the current establishment and range.
  TMealQuery MealQuery();

  // ---- Datasets ----
  THBZClientDataSet CDS;            // general purpose
  THBZClientDataSet CDSEtab;        // establishments of the run
  THBZClientDataSet CDSQF;          // raw counts of the meals by tranche
  THBZClientDataSet CDS_QF_Regime;  // meals by tranche, file rows
  THBZClientDataSet CDSRepasRes;    // reserved meals
  THBZClientDataSet CDSRepasConv;   // other guests
  THBZClientDataSet CDSRepasHor;    // time slots
  THBZClientDataSet CDSEleve;       // pupils
  THBZClientDataSet CDSRunRows;     // time slots of every establishment of a run

private:
  class TRunScope;
  void AddLog(const QString &text, bool withDate = false) const;
  void DoExportFileType(TTELVFileType kind);
  void DoExportEleves();
  QList<TUploadResult> SendCurrentFile();
  // The outcome of one run with a person at the window (nothing when unattended).
  void BeginRunOutcome();
  void EndRunOutcome();
  // A new file of the run in Outcome, for the current kind and establishment.
  TFileOutcome &AddFileOutcome();
  // What the upload said of each destination, into the current file's outcome, and one
  // history row per destination that did not get the file; with successRow, one row with no
  // error when every destination got it. True when every destination got it.
  bool RecordDestinations(const QList<TUploadResult> &results, bool repas, bool successRow);
  // A history row, through History when there is one; a row that could not be written is
  // the current file's HistoryError in Outcome.
  void RecordHistory(bool repas, const QString &erreur, const QString &fileName, int etabId,
                     const QString &destination = QString());
  // A kind's run that stopped: logged as an error, and in Outcome.
  void KindStopped(TTELVFileType kind, const QString &message);
  // The same for the error that stopped it: a right the account lacks on one of the
  // product's objects is said in plain words with its grant, once a run (every kind may
  // meet it); any other error by its message. Returns what was said.
  QString KindStopped(TTELVFileType kind, const std::exception &error);
  // Runs a statement that writes absolute values: when another connection changes and
  // commits a row it waits for, it is run again, for as long as the lock wait lasts, and
  // retryLine is logged at each new try. Raises the last error otherwise.
  void ExecSQLRetryingConflicts(const QString &sql, const QString &retryLine);
  // True, with a log line and the kind recorded as stopped, once the program is asked to
  // stop: no further file is begun.
  bool StopAtSafePoint();
  void DeclareFields();
  // The pupils rows of the current establishment, computed fields included.
  void LoadEleves();
  // The establishment's code may be used in a file name: no folder level, no control byte,
  // and a name the file system can hold.
  static bool SafeFileNamePart(const QString &text);
  // Makes an establishment the current one of the run (n of m, for the host); false, with a
  // log line, when its code cannot name a file.
  bool EnterEstablishment(int etabId, const QString &uai, int index, int count);
  // The lines of the current file from a dataset, separated by "|", every value mended
  // (TValueMending); raises ETelvError when they cannot be read.
  TExportLines FileLines(THBZClientDataSet &dataSet, int firstField, int lastField, bool withHeader);
  // Writes the lines of the current file whole; the log says, once per file and kind of
  // fault, how many values had to be mended.
  // When the file cannot be written whole (a full disk), nothing is left under its name and
  // the error raised, "ERREUR : " + the system's reason, is the file's in Outcome.
  void WriteExportFile(const TExportLines &file);
  // The Outcome entry of the current file, added when the run has none for it yet.
  TFileOutcome &CurrentFileOutcome();

  // One read per meal kind and run: every establishment's rows of the kind, read at the start
  // of its run into the builder's dataset (RunRowsDataSet); the builders then show the
  // current establishment's share of them instead of reading its rows.
  void ReadRunRows();
  void ForgetRunRows();
  bool HoldsRunRows() const;
  THBZClientDataSet &RunRowsDataSet();
  void ShowEtabRows(THBZClientDataSet &rows);
  static void ShowAllRows(THBZClientDataSet &rows);
  void StoreMealCountMethod();
  QString MealCountSql(const TMealQuery &q);
  // The work table of the reserved meals, made when missing and granted to every account;
  // the number of rows it holds. Raises with the plain reason and its mend when the account
  // cannot make or use it.
  int UseRepasResTable(const TMealQuery &q);
  // The reserved meals of the query through the work table, into CDSRepasRes.
  void ReadRepasRes(const TMealQuery &q);
  // StoreNumOrdre before the first send of the run, when there is an upload module.
  void KeepNumOrdreBeforeSending();
  bool FNumOrdreUsed = false;    // a file of the run was written under NumOrdre
  bool FNumOrdreStored = false;  // the counter holds NumOrdre
  bool FRunRowsRead = false;
  TTELVFileType FRunRowsKind = telv_file_repas;

  IExportHost FNoHost;
  IExportHost *FHost;
  bool FRunning = false;
  QString FEtabDesignation;  // of the pupils run's current establishment
};
