#pragma once
// The rows of a result or of a client dataset, held compactly: each column keeps its values in
// its own type (numbers, the engine's days and ticks, text as the database's bytes) instead of
// a QVariant per value, so that a million rows cost tens of bytes each. A row or a value is
// handed out as the QVariant the engine's reader makes of it; a value that has no compact form
// (a text with a character outside the code page, a value of another type than its column's)
// is kept as it was given, so that every value reads back exactly as it was stored.
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QVariant>
#include <QVector>
#include <cstdint>
#include <memory>
#include <vector>

enum class TFieldType {
  Unknown,
  Smallint,  // qint32 in QVariant
  Integer,   // qint32
  Largeint,  // qint64
  Float,     // double (FLOAT, DOUBLE PRECISION)
  Numeric,   // double (scaled NUMERIC/DECIMAL)
  String,    // QString (CHAR, VARCHAR; bytes decoded as Windows-1252)
  Date,      // QDate
  Time,      // QTime, or TFbTime when finer than the millisecond (db/FbValues.h)
  TimeStamp, // QDateTime in UTC (the database's values have no zone), or TFbTimeStamp
  Memo,      // QString (text blob)
  Blob,      // QByteArray (binary blob)
  Boolean    // bool
};

// Values: a null QVariant for NULL, otherwise the types given on TFieldType.
using TFbRow = QVector<QVariant>;

class TFbRows {
public:
  TFbRows() = default;
  // Empty rows of columns of these types.
  explicit TFbRows(const QVector<TFieldType> &types);
  TFbRows(TFbRows &&) noexcept = default;
  TFbRows &operator=(TFbRows &&) noexcept = default;
  TFbRows(const TFbRows &other);
  TFbRows &operator=(const TFbRows &other);

  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  TFieldType ColumnType(int column) const { return FColumns[size_t(column)].Type; }
  qsizetype size() const { return FCount; }
  bool isEmpty() const { return FCount == 0; }

  // A row's values, each as the engine's reader makes it: nulls for a row out of range, or
  // (value) an empty row there, as QVector::value gives.
  TFbRow at(qsizetype row) const;
  TFbRow operator[](qsizetype row) const { return at(row); }
  TFbRow value(qsizetype row) const { return row >= 0 && row < FCount ? at(row) : TFbRow(); }
  TFbRow last() const { return at(FCount - 1); }
  QVariant Value(qsizetype row, int column) const;
  bool IsNull(qsizetype row, int column) const;
  // The stored bytes of a text value kept as bytes; false for any other value (null too).
  bool TextBytes(qsizetype row, int column, QByteArrayView &bytes) const;

  // Adds a row of nulls and returns its index; its cells are then set one by one.
  qsizetype AppendNullRow();
  void Append(const TFbRow &values);
  // Replaces a row's values (missing ones become null).
  void SetRow(qsizetype row, const TFbRow &values);
  void SetValue(qsizetype row, int column, const QVariant &value);
  // A text cell set from the database's bytes, decoded only when read.
  void SetTextBytes(qsizetype row, int column, QByteArrayView bytes);
  void ClearRow(qsizetype row);
  void clear();
  void shrink_to_fit();

  class const_iterator {
  public:
    using value_type = TFbRow;
    using difference_type = qsizetype;
    const_iterator(const TFbRows *rows, qsizetype at) : FRowsOf(rows), FAt(at) {}
    TFbRow operator*() const { return FRowsOf->at(FAt); }
    const_iterator &operator++() {
      ++FAt;
      return *this;
    }
    bool operator==(const const_iterator &other) const { return FAt == other.FAt; }
    bool operator!=(const const_iterator &other) const { return FAt != other.FAt; }

  private:
    const TFbRows *FRowsOf;
    qsizetype FAt;
  };
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, FCount); }

private:
  // How a column keeps its values: a number of 8 bytes per cell for the fixed types, a place
  // in the byte arena for texts, a QVariant for the rest.
  enum class TStorage : quint8 { Int32, Int64, Real, Bool, Date, Time, Stamp, Text, Variant };
  // A cell's state.
  enum : quint8 { CellNull = 0, CellCompact = 1, CellKept = 2 };
  struct TColumn {
    TFieldType Type = TFieldType::Unknown;
    TStorage Storage = TStorage::Variant;
    std::vector<quint8> State;
    std::vector<quint64> Data;        // the value, or a text's place (offset << 24 | length)
    QHash<qsizetype, QVariant> Kept;  // cells kept as given
  };
  static TStorage StorageOf(TFieldType type);
  // Puts a value in its compact form; false when it has none.
  bool Encode(TColumn &column, qsizetype row, const QVariant &value);
  QVariant Decode(const TColumn &column, qsizetype row) const;
  quint64 StoreBytes(QByteArrayView bytes);
  QByteArrayView BytesAt(quint64 place) const;

  std::vector<TColumn> FColumns;
  qsizetype FCount = 0;
  // Texts' bytes, in chunks that are never moved once filled.
  std::vector<std::unique_ptr<char[]>> FChunks;
  quint64 FArenaUsed = 0;  // offset of the next free byte, over all chunks
};
