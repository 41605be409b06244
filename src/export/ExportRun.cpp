/*
 * Runs the meal exports kind by kind and sends an earlier file again on request. An entry point
 * refuses while FRunning is set, then opens a TRunScope and brackets its work with BeginRunOutcome
 * and EndRunOutcome. CreateRepasFiles takes the kind's lock, reads the establishments, and for
 * each one builds, writes and sends a file. The steps pass little to each other: they share
 * CurrentFileType, the current establishment, NumOrdre and the file name as members, so their
 * order matters. The order number is stored before the first file leaves, or at the end of a run
 * that sent none. An error in one kind stops that kind, while a failed sending costs just that
 * file its delivery.
 */
#include "export/ExportEngine.h"

#include "db/DataSetUtils.h"
#include "db/OwnObjects.h"
#include "export/RunLock.h"
#include "export/TelvFileTypes.h"
#include "log/Log.h"
#include "system/StopRequest.h"
#include "system/SystemHelpers.h"
#include "transfer/DataModuleFTPU.h"
#include "transfer/TransfertHistory.h"

#include <QDeadlineTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

// Marks a run in progress for its whole length, and tells the host when it ends however it
// ends.
class TExportEngine::TRunScope {
public:
  explicit TRunScope(TExportEngine &engine) : FEngine(engine) {
    FEngine.FRunning = true;
    FEngine.FHost->RunStarted();
  }
  ~TRunScope() {
    // The flag falls before the host is told, so Running() already answers false inside RunEnded.
    FEngine.FRunning = false;
    // An exception leaving a destructor would end the program, above all while a run's own error
    // is unwinding the stack.
    try {
      FEngine.FHost->RunEnded();
    } catch (...) {
    }
  }
  TRunScope(const TRunScope &) = delete;
  TRunScope &operator=(const TRunScope &) = delete;

private:
  TExportEngine &FEngine;
};

// FHost is not null from here on, since SetHost makes the same substitution; the calls to it
// therefore need no test.
TExportEngine::TExportEngine(IExportHost *host) : FHost(host ? host : &FNoHost) {
  Today = [] { return QDate::currentDate(); };
  CDS.setObjectName("CDS");
  CDSEtab.setObjectName("CDSEtab");
  CDSQF.setObjectName("CDSQF");
  CDS_QF_Regime.setObjectName("CDS_QF_Regime");
  CDSRepasRes.setObjectName("CDSRepasRes");
  CDSRepasConv.setObjectName("CDSRepasConv");
  CDSRepasHor.setObjectName("CDSRepasHor");
  CDSEleve.setObjectName("CDSEleve");
  CDSRunRows.setObjectName("CDSRunRows");
  DeclareFields();
}

TExportEngine::~TExportEngine() = default;

void TExportEngine::SetConnection(TFbConnection *connection) {
  // A dataset added to the class must join this list to be bound. CDS matters beyond its own
  // reads: the run lock, the counter statements and the dialect of MealQuery all take their
  // connection from it.
  for (THBZClientDataSet *ds : {&CDS, &CDSEtab, &CDSQF, &CDS_QF_Regime, &CDSRepasRes, &CDSRepasConv, &CDSRepasHor,
                                &CDSEleve, &CDSRunRows})
    ds->SetConnection(connection);
}

void TExportEngine::AddLog(const QString &text, bool withDate) const { LogMessage(text, withDate, 1); }

TMealQuery TExportEngine::MealQuery() {
  // A snapshot of the engine's state: EnterEstablishment must have set the current establishment
  // before a builder asks for it.
  TMealQuery q;
  q.UAI = CurrentUAI;
  q.EtabId = CurrentEtabId;
  q.Debut = Options.DateDebut;
  q.Fin = Options.DateFin;
  if (CDS.Connection()) q.SetDialectOf(*CDS.Connection());
  return q;
}

bool TExportEngine::IsFileTypeSelected(TTELVFileType kind) const {
  // ExportAll wins over the kind boxes, whatever they hold.
  if (Options.ExportAll) return true;
  switch (kind) {
  case telv_file_eleve: return Options.Eleves;
  case telv_file_repas: return Options.RepasElevesQF;
  case telv_file_repas_convives: return Options.RepasConv;
  case telv_file_repas_res: return Options.ResasElevesQF;
  case telv_file_passborne: return Options.PassBorne;
  }
  return false;
}

QString TExportEngine::NumOrdreColumn(TTELVFileType kind) { return QString::fromLatin1(FileTypeInfo(kind).CounterColumn); }

bool TExportEngine::ExportFilesRepas() {
  // The refusal must come before the scope is made: a second scope would clear FRunning on
  // leaving, while the first run is still going.
  if (FRunning) {
    AddLog("Une exportation est déjà en cours");
    return false;
  }
  TRunScope scope(*this);
  BeginRunOutcome();
  // DoExportFileType keeps a kind's error to itself, so the next kind still runs. After a stop
  // request the remaining kinds are passed over without being begun in Outcome.
  for (TTELVFileType kind : {telv_file_repas, telv_file_repas_convives, telv_file_repas_res, telv_file_passborne})
    if (IsFileTypeSelected(kind) && !StopRequested()) DoExportFileType(kind);
  // Called while the scope still stands, so the outcome is closed before the host hears RunEnded.
  EndRunOutcome();
  return true;
}

// The option boxes are not consulted: the kind given is run even when IsFileTypeSelected would
// answer false for it.
bool TExportEngine::ExportFileType(TTELVFileType kind) {
  if (FRunning) {
    AddLog("Une exportation est déjà en cours");
    return false;
  }
  TRunScope scope(*this);
  BeginRunOutcome();
  DoExportFileType(kind);
  EndRunOutcome();
  return true;
}

void TExportEngine::DoExportFileType(TTELVFileType kind) {
  // Set before anything else, because the counter column, the file name, the builder and the
  // outcome entries are all chosen from it.
  CurrentFileType = kind;
  Outcome.KindBegun(kind);
  if (ModuleFTP) {
    try {
      // SendCurrentFile does not pass this option on, so the module must have it before the kind's
      // first sending.
      ModuleFTP().LogCommand = Options.LogCommand;
    } catch (const std::exception &) {
      // No module: the sending reports it for each file.
    }
  }
  try {
    CreateRepasFiles();
    // A run stopped on request did not end: the log says so, not "terminée".
    if (!Options.Unattended) AddLog(StopRequested() ? "Exportation arrêtée avant sa fin" : "Exportation terminée");
  } catch (const std::exception &e) {
    KindStopped(kind, e);
  }
}

bool TExportEngine::SafeFileNamePart(const QString &text) { return IsSafeFileNamePart(text); }

bool TExportEngine::EnterEstablishment(int etabId, const QString &uai, int index, int count) {
  // The current establishment is set before its code is checked, so that a refusal is recorded
  // against the right one.
  CurrentEtabId = etabId;
  CurrentUAI = uai;
  FHost->Progress(CurrentFileType, index, count, CurrentUAI);
  if (SafeFileNamePart(CurrentUAI)) return true;
  const QString message = "ERREUR : code UAI \"" + CurrentUAI + "\" refusé pour un nom de fichier (établissement " +
                          QString::number(CurrentEtabId) + "), fichier non créé";
  AddLog(message);
  // A refused code gets its own outcome entry, and the caller goes on with the next establishment.
  // With three establishments and the second refused, progress still shows 1, 2 and 3 of 3.
  AddFileOutcome().Error = message;
  return false;
}

void TExportEngine::CreateRepasFiles() {
  AddLog("============== CREATION / EXPORTATION du fichiers repas type " + TelvFileTypeName(CurrentFileType) +
             " =============== ",
         true);
  // The lock object lives until the function returns, so it spans both the reading and the storing
  // of the counter. Two runs of the same kind could otherwise take the same number.
  TRunLock lock(CDS.Connection(), CurrentFileType);
  if (!lock.Take(Outcome)) return;
  // There is no "order by": the files are made in whatever order the database returns the rows.
  CDSEtab.OpenSQL("select numero, id from etablissement where numero is not null and numero <> ''");
  // The rows are read once: the builders reopen CDSEtab's neighbours, never CDSEtab itself.
  QList<QPair<QString, int>> etabs;
  for (CDSEtab.First(); !CDSEtab.Eof(); CDSEtab.Next())
    etabs << qMakePair(CDSEtab.FieldByName("numero").AsString(), CDSEtab.FieldByName("id").AsInteger());
  // Every establishment's rows in one read, each file then made from its share.
  struct TForget {
    TExportEngine &Engine;
    // Runs on every way out, an exception included, so that the next kind does not find this
    // kind's rows.
    ~TForget() { Engine.ForgetRunRows(); }
  } forget{*this};
  if (!etabs.isEmpty()) ReadRunRows();

  bool numbered = false;
  // ReadNumOrdre resets these too, but it is not reached when no establishment is accepted. Flags
  // left by a kind that wrote a file and then failed to store its number would make the last line
  // of this function write that kind's number into this kind's counter.
  FNumOrdreUsed = FNumOrdreStored = false;
  int index = 0;
  for (const auto &etab : etabs) {
    // Leaves by break and not by return, so that the number of the files already written is still
    // stored below.
    if (StopAtSafePoint()) break;
    if (!EnterEstablishment(etab.second, etab.first, ++index, etabs.size())) continue;
    // The entry is added before the number is read and the folder made, so an error in those steps
    // finds the establishment already in Outcome.
    AddFileOutcome();
    // Read at the first accepted establishment: if the first code is refused and the next two are
    // good, the second reads 12, say, and the third reuses it. A run whose codes are all refused
    // leaves the counter alone.
    if (!std::exchange(numbered, true)) ReadNumOrdre();
    PrepareExportFile();
    // Must be filled before the writing: CurrentFileOutcome recognises the entry by its file name
    // and would otherwise add a second one.
    Outcome.LastFile()->FileName = ExportFileName;
    Outcome.LastFile()->NumOrdre = NumOrdre;
    // The building has to come before WriteRepasFile, which reads the builders' datasets as
    // members and not through this reference.
    THBZClientDataSet &dataSet = GetRepasDataSet();
    // Files are always "|"-separated, also under a debugger: the preview shows the dataset.
    FieldSeparator = QLatin1Char('|');
    if (DebuggerAttached()) {
      FHost->ShowDataSetListing(dataSet, "Export repas", "Export repas etablissement " + CurrentUAI + "\r" + TotalsText);
    }
    AddLog("Total : " + TotalsText);
    // A file that cannot be written raises out of the loop and ends the kind, so the following
    // establishments get no file in this run.
    WriteExportFile(WriteRepasFile());
    Outcome.LastFile()->Made = true;
    AddLog("Fichier créé " + ExportFilePath);
    if (Options.NoSendFTP) {
      AddLog("Fichier non envoyé par FTP suite configuration");
      Outcome.LastFile()->SendSwitchedOff = true;
    } else {
      // Kept outside the try below: a number that could not be stored must end the kind, not pass
      // for one failed sending and let the next file leave.
      KeepNumOrdreBeforeSending();
      try {
        RecordDestinations(SendCurrentFile(), true, false);
      } catch (const std::exception &e) {
        AddLog("ERREUR : Fichier non envoyé par FTP : " + ExportFileName);
        const QString error = "ERREUR : Fichier non envoyé par FTP : " + ErrorMessage(e);
        // The file stays marked as made, and the loop goes on with the next establishment.
        Outcome.LastFile()->Error = error;
        RecordHistory(true, error, ExportFileName, CurrentEtabId);
      }
    }
  }
  // Reached with the number still unstored when sending is switched off or there is no upload
  // module. With a counter at 11 the files carry 12 and 12 is stored, so the next run reads 13. If
  // no file was written, 12 is free to be used again.
  if (FNumOrdreUsed && !FNumOrdreStored) StoreNumOrdre();
}

TExportLines TExportEngine::FileLines(THBZClientDataSet &dataSet, int firstField, int lastField, bool withHeader) {
  FieldSeparator = QLatin1Char('|');
  TExportLines file;
  std::optional<QStringList> lines =
      DataSetToLines(dataSet, FieldSeparator, firstField, lastField, withHeader, &file.Mending);
  // A missing list means the reading failed; an empty list is a valid result and is passed on.
  if (!lines) throw ETelvError("Impossible de lire les lignes du fichier " + ExportFileName);
  file.Lines = std::move(*lines);
  return file;
}

void TExportEngine::WriteExportFile(const TExportLines &file) {
  if (file.Mending.SeparatorValues > 0)
    AddLog("Séparateur \"" + QString(FieldSeparator) + "\" remplacé par un blanc dans " +
           QString::number(file.Mending.SeparatorValues) + " valeur(s) du fichier " + ExportFileName);
  if (file.Mending.LineBreakValues > 0)
    AddLog("Retour à la ligne remplacé par un blanc dans " + QString::number(file.Mending.LineBreakValues) +
           " valeur(s) du fichier " + ExportFileName);
  try {
    SaveLinesToFile(file.Lines, ExportFilePath);
    // Set after the save has succeeded, so a failed first file does not use up the number.
    FNumOrdreUsed = true;
  } catch (const ETelvError &e) {
    // Nothing is under the file's name: the file is neither sent nor counted.
    TFileOutcome &outcome = CurrentFileOutcome();
    outcome.Made = false;
    outcome.Error = "ERREUR : " + e.Message();
    // The raised text is the one kept in the entry, so what stops the kind and what the file
    // reports agree.
    throw ETelvError(outcome.Error);
  }
}

TFileOutcome &TExportEngine::CurrentFileOutcome() {
  TFileOutcome *last = Outcome.LastFile();
  // All three must match: the last entry may belong to the preceding establishment or kind, and
  // writing into it would blame the wrong file.
  if (last && last->Kind == CurrentFileType && last->EtabId == CurrentEtabId && last->FileName == ExportFileName)
    return *last;
  TFileOutcome &file = Outcome.AddFile(CurrentFileType, CurrentEtabId, CurrentUAI);
  file.FileName = ExportFileName;
  file.NumOrdre = NumOrdre;
  return file;
}

QList<TUploadResult> TExportEngine::SendCurrentFile() {
  // CreateRepasFiles catches this and records it as the file's error, so a setup without upload
  // still writes every file.
  if (!ModuleFTP) throw ETelvError("Il n'y a pas de configuration FTP");
  return ModuleFTP().SendFile(ExportFilePath, CurrentFileType, QString(), true, true, QString());
}

bool TExportEngine::StopAtSafePoint() {
  if (!StopRequested()) return false;
  AddLog("Arrêt demandé : exportation interrompue");
  // An interrupted kind counts as failed, so that its outcome does not read as a complete run.
  Outcome.KindFailed(CurrentFileType, "arrêt demandé");
  return true;
}

TOwnObject TExportEngine::CounterColumn(TTELVFileType kind) {
  const QString column = NumOrdreColumn(kind);
  // A site may grant the product's row column by column: the counter's column is then
  // granted to every account too.
  return TOwnObject::ForColumn(QStringLiteral("PARAMETRES_GENERAUX"), column,
                               "alter table PARAMETRES_GENERAUX add " + column + " integer", QStringLiteral("update"));
}

void TExportEngine::ReadNumOrdre() {
  // The counter holds the last number used: 11 stored gives 12 here. In SQL a null counter plus 1
  // stays null.
  const QString read = "select " + NumOrdreColumn(CurrentFileType) + " + 1 as N  from PARAMETRES_GENERAUX";
  const TOwnObject column = CounterColumn(CurrentFileType);
  TFbConnection &db = *CDS.Connection();
  // Cleared first, so that a failed read cannot leave the preceding kind's number behind; 0 means
  // "none read" for the last line of this method.
  NumOrdre = 0;
  FNumOrdreUsed = FNumOrdreStored = false;
  try {
    NumOrdre = CDS.IntValueOf(read);
    OwnObjects::GrantWhereMissing(db, column);
  } catch (const EDatabaseError &) {
    try {
      // A column that is there was not read for another reason: that one is passed on.
      if (OwnObjects::Exists(db, column)) throw;
      // Another workstation may add it at the same moment: then its value is read.
      if (!OwnObjects::Ensure(db, column)) NumOrdre = CDS.IntValueOf(read);
    } catch (const EDatabaseError &again) {
      const QString why = OwnObjects::RightsMessage(db, column, again);
      if (why.isEmpty()) throw;
      throw ETelvError(why);
    }
  }
  // The path of a column just added: Ensure returns true, nothing is read again, NumOrdre is still
  // 0 and the kind starts at 1.
  if (NumOrdre == 0) NumOrdre = 1;
}

int TExportEngine::UseRepasResTable(const TMealQuery &q) {
  const TOwnObject table = TOwnObject::ForTable(QStringLiteral("TELV_REC_REPASRES"), RepasResCreateTable(q),
                                                QStringLiteral("select, insert, delete"));
  TFbConnection &db = *CDS.Connection();
  try {
    OwnObjects::Ensure(db, table);
    // The count also tests the right to read: a table that exists but is closed to this account
    // fails here and gets the rights message.
    return CDS.IntValueOf("select count(*) from TELV_REC_REPASRES");
  } catch (const EDatabaseError &e) {
    const QString why = OwnObjects::RightsMessage(db, table, e);
    if (why.isEmpty()) throw;
    throw ETelvError(why);
  }
}

void TExportEngine::KeepNumOrdreBeforeSending() {
  // The first file to be sent stores the number and the later ones find the flag set. Without a
  // module nothing can leave, so the storing waits for the end of the run.
  if (ModuleFTP && !FNumOrdreStored) StoreNumOrdre();
}

void TExportEngine::StoreNumOrdre() {
  const QString column = NumOrdreColumn(CurrentFileType);
  // Writes the number itself and not "column + 1", so running the statement twice gives the same
  // result; the retries below depend on that. There is no where clause: each row of the table gets
  // it.
  const QString sql = "update PARAMETRES_GENERAUX set " + column + " = " + QString::number(NumOrdre);
  TFbConnection &db = *CDS.Connection();
  // The product writes its own settings in the same row, at any moment.
  try {
    ExecSQLRetryingConflicts(sql, "Compteur " + column + " : la ligne de PARAMETRES_GENERAUX a été modifiée au même "
                                  "moment par une autre connexion, nouvel essai");
    FNumOrdreStored = true;
  } catch (const EDatabaseError &e) {
    QString why = OwnObjects::RightsMessage(db, CounterColumn(CurrentFileType), e);
    // The message built below starts with the same nine characters, which would otherwise appear
    // twice.
    if (why.startsWith(QLatin1String("ERREUR : "))) why.remove(0, 9);
    throw ENumOrdreNotStored("ERREUR : numéro d'ordre " + QString::number(NumOrdre) + " non enregistré dans " + column +
                             " : " + (why.isEmpty() ? e.Message() : why));
  }
}

void TExportEngine::ExecSQLRetryingConflicts(const QString &sql, const QString &retryLine) {
  // A change another connection commits while the statement waits for its row makes the
  // statement fail; what it writes does not depend on what it read, so it is written again.
  const QDeadlineTimer deadline(qint64(CDS.Connection()->WaitSeconds()) * 1000);
  for (;;) {
    try {
      CDS.ExecSQL(sql);
      return;
    } catch (const EDatabaseError &e) {
      // The deadline is looked at after a failure, so the statement gets at least one try. With a
      // wait of 30 seconds, a conflict at second 29 is tried again and one at second 31 is raised.
      // Other errors are raised at once.
      if (e.LockFault() != TLockFault::Conflict || deadline.hasExpired()) throw;
      AddLog(retryLine);
    }
  }
}

void TExportEngine::PrepareExportFile() {
  const TTELVFileTypeInfo &info = FileTypeInfo(CurrentFileType);
  // Gives for instance REC_REPASPRIS_0123456X_yyyymmdd_12.csv, with the day of the run and not the
  // meals' dates. ResendFile takes the code and the number back out of this form, so the two must
  // change together.
  ExportFileName = QString::fromLatin1(info.Prefix) + "_" + CurrentUAI + "_" + Today().toString("yyyyMMdd") + "_" +
                   QString::number(NumOrdre) + ".csv";
  QDir dir;
  const QString subDir = JoinPath(ExportDir, QString::fromLatin1(info.SubDir));
  // mkdir makes one level at a time, so the export folder comes before its subfolder, and the
  // parent of ExportDir must already exist.
  for (const QString &folder : {ExportDir, subDir})
    if (!QDir(folder).exists() && !dir.mkdir(folder)) {
      const QString message = "Impossible de créer le dossier " + folder;
      // Without its export folder no run can make any file.
      if (folder == ExportDir) Outcome.CouldNotStart(message);
      throw ETelvError(message);
    }
  ExportFilePath = JoinPath(subDir, ExportFileName);
}

THBZClientDataSet &TExportEngine::GetRepasDataSet() {
  switch (CurrentFileType) {
  case telv_file_repas: return BuildRepasDataSet();
  case telv_file_repas_convives: return BuildRepasConvDataSet();
  case telv_file_repas_res: return BuildRepasResDataSet();
  case telv_file_passborne: return BuildPassBorneDataSet();
  case telv_file_eleve: break;
  }
  throw ETelvError("Pas de fichier repas du type " + TelvFileTypeName(CurrentFileType));
}

TExportLines TExportEngine::WriteRepasFile() {
  switch (CurrentFileType) {
  case telv_file_repas: {
    // The dataset's own header is left out because RepasHeaderLine supplies it. That line is added
    // after the mending, so separators inside it are kept.
    TExportLines file = FileLines(CDS_QF_Regime, 0, 0, false);
    file.Lines.prepend(RepasHeaderLine());
    return file;
  }
  // The numbers here and below are field positions in the builder's dataset: moving or inserting a
  // field there changes the columns of the file.
  case telv_file_repas_convives: return FileLines(CDSRepasConv, 0, 4, true);
  case telv_file_repas_res: return FileLines(CDSRepasRes, 0, 6, true);
  case telv_file_passborne: return FileLines(CDSRepasHor, 0, 3, true);
  case telv_file_eleve: break;
  }
  throw ETelvError("Impossible de lire les lignes du fichier " + ExportFileName);
}

QString TExportEngine::ExportedFilePath(const QString &fileName) const {
  // The name is joined to a path below, so one holding a folder level could point outside the
  // kind's folder.
  if (!SafeFileNamePart(fileName)) return QString();
  for (TTELVFileType kind :
       {telv_file_eleve, telv_file_repas, telv_file_repas_convives, telv_file_repas_res, telv_file_passborne}) {
    const TTELVFileTypeInfo &info = FileTypeInfo(kind);
    if (!fileName.startsWith(QString::fromLatin1(info.Prefix) + "_")) continue;
    const QString path = JoinPath(JoinPath(ExportDir, QString::fromLatin1(info.SubDir)), fileName);
    // The first matching prefix decides: a file missing from that kind's folder is not looked for
    // in the others.
    return QFileInfo(path).isFile() ? path : QString();
  }
  return QString();
}

QStringList TExportEngine::RemoveLeftTemporaries(const QString &exportDir) {
  QStringList removed;
  const QDateTime before = QDateTime::currentDateTime().addSecs(-LeftTemporaryAgeSeconds);
  for (TTELVFileType kind :
       {telv_file_eleve, telv_file_repas, telv_file_repas_convives, telv_file_repas_res, telv_file_passborne}) {
    const TTELVFileTypeInfo &info = FileTypeInfo(kind);
    const QDir dir(JoinPath(exportDir, QString::fromLatin1(info.SubDir)));
    // The writer's temporary is the file's name and six characters after a dot.
    const QString pattern = QString::fromLatin1(info.Prefix) + QStringLiteral("_*.csv.??????");
    for (const QFileInfo &file : dir.entryInfoList({pattern}, QDir::Files | QDir::Hidden)) {
      // With 600 seconds, a temporary last changed at 10:00:00 is kept until 10:10:00 and can be
      // removed from then on.
      if (file.lastModified() > before) continue;
      // One that cannot be removed is passed over in silence and is missing from the returned
      // list.
      if (QFile::remove(file.absoluteFilePath())) removed << file.absoluteFilePath();
    }
  }
  return removed;
}

bool TExportEngine::ResendFile(const QString &fileName, int etabId) {
  if (FRunning) {
    AddLog("Une exportation est déjà en cours");
    return false;
  }
  // The refusals from here to the scope leave the host and Outcome untouched: no run has begun
  // yet.
  const QString path = ExportedFilePath(fileName);
  if (path.isEmpty()) {
    AddLog("Fichier introuvable dans le dossier d'exportation : " + fileName);
    return false;
  }
  // Only where the history says the file is missing; everywhere when no destination could
  // be tried for it, or when there is no history to tell.
  const std::optional<QStringList> destinations =
      History ? History->MissingDestinations(fileName) : std::optional<QStringList>();
  // Three cases: no value means every active destination, an empty list means nothing is left to
  // send, and a filled list limits the sending to its names.
  if (destinations && destinations->isEmpty()) {
    AddLog("Le fichier " + fileName + " a déjà été reçu par toutes ses destinations : il n'est pas renvoyé");
    return false;
  }
  TRunScope scope(*this);
  BeginRunOutcome();
  // The kind comes from the name: REC_REPASPRIS_ is not a prefix of any other.
  for (TTELVFileType kind : {telv_file_eleve, telv_file_repas, telv_file_repas_convives, telv_file_repas_res,
                             telv_file_passborne})
    if (fileName.startsWith(QString::fromLatin1(FileTypeInfo(kind).Prefix) + "_")) CurrentFileType = kind;
  CurrentEtabId = etabId;
  ExportFileName = fileName;
  ExportFilePath = path;
  AddLog("Nouvel envoi du fichier " + fileName + (destinations ? " à : " + destinations->join(", ") : QString()), true);
  TFileOutcome &file = AddFileOutcome();
  file.FileName = fileName;
  file.Made = true;
  // The code and the order number as the name holds them: prefix_UAI_yyyymmdd_n.csv.
  QString rest = fileName.mid(qstrlen(FileTypeInfo(CurrentFileType).Prefix) + 1);
  // Traced: "0123456X_yyyymmdd_12.csv" loses its ending and splits into three parts, giving the
  // code 0123456X and the number 12. A code with an underscore, such as AB_C, makes four parts,
  // and the first two are joined again.
  if (rest.endsWith(QLatin1String(".csv"))) rest.chop(4);
  const QStringList parts = rest.split(QLatin1Char('_'));
  if (parts.size() >= 3) {
    file.UAI = parts.mid(0, parts.size() - 2).join(QLatin1Char('_'));
    file.NumOrdre = parts.last().toInt();
  }
  file.Resent = true;
  const bool repas = CurrentFileType != telv_file_eleve;
  try {
    if (!ModuleFTP) throw ETelvError("Il n'y a pas de configuration FTP");
    TDataModuleFTP &module = ModuleFTP();
    // Set here because a resend does not pass through DoExportFileType.
    module.LogCommand = Options.LogCommand;
    TSendRequest request;
    request.LocalFile = path;
    request.FileType = CurrentFileType;
    request.Destinations = destinations;
    const QList<TUploadResult> results = module.Send(request);
    for (const TUploadResult &r : results) file.Destinations.append({r.Label, r.Host, r.Sent, r.Error});
    // One truth per destination: each one tried gets its row, the newer telling over the
    // older. A history without the destination column can only tell a file that reached
    // every destination it had missed.
    const bool perDestination = History && History->KeepsDestinations();
    // Suppose A gets the file and B fails. With a destination column, A gets a row without error
    // and B one with its error. Without that column just B's row is written, and the success row
    // below is withheld because "all" is false.
    bool all = true;
    for (const TUploadResult &r : results) {
      all = all && r.Sent;
      if (perDestination || !r.Sent)
        RecordHistory(repas, r.Sent ? QString() : r.Error.left(1000), fileName, etabId, r.Destination);
    }
    if (all && !perDestination) RecordHistory(repas, QString(), fileName, etabId);
  } catch (const std::exception &e) {
    // Nothing was tried: the rows that said where the file is missing still say it.
    AddLog("ERREUR : Fichier non envoyé par FTP : " + fileName);
    file.Error = "ERREUR : Fichier non envoyé par FTP : " + ErrorMessage(e);
    AddLog(ErrorMessage(e));
  }
  EndRunOutcome();
  // True says that the resend was run, not that the file arrived: a failure is caught above and
  // told in Outcome.
  return true;
}
