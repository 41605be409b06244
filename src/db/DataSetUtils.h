#pragma once
// Dataset utilities: copying a row's fields between datasets, sorting a dataset on a grid
// column, and turning a dataset into separated text lines (the writer of every export file).
#include "system/TextFile.h"

#include <QChar>
#include <QString>
#include <QStringList>
#include <optional>

class THBZClientDataSet;

// How CopyRecordFields treats the destination row when it is not being edited already.
enum class TCopyMode {
  EditRow = 0,  // the destination's current row is edited, then posted
  NewRow = 1,   // a new row is appended to the destination, then posted
  AsIs = 2      // the destination is left in its state; nothing is started or posted
};

// Copies the fields at positions firstField..lastField of the source's current row into the
// same positions of the destination (lastField 0: every position both datasets have). A
// field whose value is equal is not touched; a field that refuses the value keeps its own
// and the next field follows.
void CopyRecordFields(THBZClientDataSet &source, THBZClientDataSet &dest, int firstField, TCopyMode mode,
                      int lastField);

// Orders the dataset on one field, as a click on a grid's column title: ascending on a new
// column, then descending, then ascending again on the same one. False (and nothing changed)
// when there is no such field or it cannot be ordered (blob, text blob).
bool SortByColumn(THBZClientDataSet &dataSet, const QString &fieldName);

// What DataSetToLines mended in the values of a file's rows: a value holding the separator
// would shift every later column of its line for the reader, and one holding a line break
// would cut its row in two. Each such value is counted once per kind of fault.
struct TValueMending {
  int SeparatorValues = 0;  // values whose separators became blanks
  int LineBreakValues = 0;  // values whose CR LF, CR or LF each became one blank
};

// The lines of a dataset: optionally a header of field names, then one line per row in the
// dataset's order, the text forms of the fields firstField..lastField joined by the separator
// without quoting or trimming. A firstField beyond the last field means 0; a lastField of 0
// or beyond the last field means the last field. Opens a closed dataset and leaves it after
// its last row. Nothing (nullopt) when any step fails.
// With `mending`, each row value is written with a blank for every separator, CR LF, CR and
// LF it holds, so that every line keeps the header's columns and stays one line; the counts
// are added to *mending. The header (the program's own names) is written as it is.
std::optional<QStringList> DataSetToLines(THBZClientDataSet &dataSet, QChar separator, int firstField, int lastField,
                                          bool withHeader, TValueMending *mending = nullptr);
// The same lines written to the file as they are made (Windows-1252, CR LF after each), for a
// caller that only writes them: only a small buffer of them is held. The file is replaced
// whole as SaveLinesToFile does: nothing is under the name until every byte is written.
// Raises ETelvError "Impossible de lire les données à enregistrer dans <file>" when a step of
// the dataset fails, or SaveLinesToFile's error when the file cannot be written.
void DataSetToFile(THBZClientDataSet &dataSet, QChar separator, int firstField, int lastField, bool withHeader,
                   const QString &fileName, TValueMending *mending = nullptr);
// All fields with ";" and a header.
std::optional<QStringList> DataSetToCsvLines(THBZClientDataSet &dataSet);
// Writes DataSetToCsvLines to the file; raises ETelvError when the lines cannot be made or
// the file cannot be written.
void SaveDataSetToCsv(THBZClientDataSet &dataSet, const QString &fileName);
