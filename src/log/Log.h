#pragma once
// The program log: a Windows-1252 text file per program start, buffered, with an optional
// on-screen copy, a size limit with archiving, and a copy made for upload.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// The on-screen copy of the log. The log layer has no widgets; the window gives it one of
// these. It receives every line and bounds its own size; a view that fails to take a line is
// forgotten.
class ILogView {
public:
  virtual ~ILogView() = default;
  virtual void AddLine(const QString &line) = 0;
  virtual int LineCount() const = 0;
  virtual void Clear() = 0;
};

// Names of the levels 0 to 6; the empty text for any other level.
QString LogLevelName(int level);

class TLogger : public QObject {
public:
  using TClock = std::function<QDateTime()>;

  // An empty file name means "log.txt" in the current folder. Never raises: a log whose
  // file cannot be prepared simply keeps its lines buffered.
  TLogger(QObject *owner, int level, const QString &fileName);
  // A log of level 6 in the program's own path followed by ".log.txt".
  static TLogger *CreateDefault(QObject *owner);
  // Writes " - Arrêt du log - " + date-time text as the last line.
  ~TLogger() override;

  void SetFileName(const QString &fileName);
  const QString &FileName() const { return FFileName; }
  bool Html() const { return FHtml; }

  void AddLine(const QString &text, int level);
  void AddLines(const QStringList &lines, int level);

  // Writes the buffer to the file, archiving the file first when it outgrew MaxFileSize.
  // Raises ETelvError when the file cannot be opened or written (a full disk, a folder
  // gone): the lines then stay buffered, in order, for the next flush, nothing of them is
  // left half written in the file, and the view is told once, until a write succeeds.
  void Flush();
  // Writes the buffer as the whole content of the file.
  void SaveBuffer();
  // Flushes and copies the file beside itself; returns the copy's path. When lines could
  // not be written, the copy is the file followed by the lines kept in memory, and it goes
  // beside the fallback file when the log's folder cannot take it.
  QString CopyLog();
  void FlushEveryLine() { MaxBufferedLines = 1; }

  void SetMemo(ILogView *view) { FMemo = view; }
  ILogView *Memo() const { return FMemo; }
  bool Stopping() const { return FStopping; }
  // True from a failed write until the next successful one.
  bool WriteFailing() const { return FWriteFailing; }
  // A file outside the log's folder that receives the lines the file cannot take, as they
  // come, so that they are not lost when the program ends before the file can be written
  // again. Its first line, also written on standard error, names both files. Empty: none.
  void SetFallbackFileName(const QString &fileName) { FFallbackFileName = fileName; }
  const QString &FallbackFileName() const { return FFallbackFileName; }
  // Where a program log of that file name falls back: the user's cache folder,
  // telv-export/log.
  static QString DefaultFallbackFileName(const QString &fileName);
  const QStringList &Buffer() const { return FBuffer; }

  // The moment used for prefixes and archive names; tests pin it.
  void SetClock(TClock clock);
  QDateTime Now() const;

  int Level = 6;
  int MaxBufferedLines = 1000;
  qint64 MaxFileSize = 1000000;
  bool WithDateTime = false;
  bool WithTimeStamp = false;
  bool Disabled = false;
  bool MemoOff = false;

private:
  QString NextTimeStamp();
  void AddToMemo(const QString &line);
  // Flush for the automatic paths: a failure leaves the lines buffered and is not raised.
  bool TryFlush();
  // Renames the full file to a free archive name; empty when no rename could be done.
  QString ArchiveFile();
  // Flush without the failure bookkeeping; true when lines reached the file.
  bool WriteBuffer();
  bool AppendBuffer();
  // Appends the buffered lines not yet there to the fallback file; never raises.
  void WriteToFallback();

  QString FFileName;
  bool FHtml = false;
  QStringList FBuffer;
  ILogView *FMemo = nullptr;
  bool FStopping = false;
  bool FWriteFailing = false;
  QString FFallbackFileName;
  bool FFallbackStarted = false;
  bool FFallbackFailureSaid = false;
  qsizetype FInFallback = 0; // leading lines of FBuffer already in the fallback file
  int FLastLineMs = 0;
  int FDelta = 0;
  TClock FClock;
};

// The path up to, not including, its last "." wherever it stands; the whole path without ".".
QString FileNameWithoutExt(const QString &path);

// The program-wide log, created and destroyed by the main window; none outside its life.
extern TLogger *ProgramLog;

// Never fail: lines are dropped without a log, and every error is swallowed.
void LogMessage(const QString &text, bool withDate, int level);
// LogMessage without handing an error line to the error-line sink (ErrorLines.h): for a line
// whose caller tells it there in a fuller form.
void LogMessageOnly(const QString &text, bool withDate, int level);
void LogLines(const QStringList &lines, int level);
