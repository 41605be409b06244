/*
 * Stores rows column by column, with a state byte and a 64-bit number per cell, and turns cells
 * back into QVariants when they are read. A value set on a cell goes through Encode; when that
 * refuses it, the QVariant itself goes into the column's hash under its row number. Decode mirrors
 * Encode, so a change to one packed form needs the matching change in the other. Texts live in a
 * byte arena shared by the columns, and their cells hold an offset and a length. A row must be
 * appended before its cells are set, as the setters ignore a row out of range.
 */
#include "db/FbRows.h"

#include "db/FbValues.h"
#include "system/CodePage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace {

// Texts' bytes lie in chunks of this size; a longer text is kept as its QVariant.
constexpr int ChunkBits = 20;
constexpr quint64 ChunkSize = quint64(1) << ChunkBits;
// A text's place has its length in the low 24 bits and its offset above them. Lengths stay below a
// chunk's 1048576 bytes, well under the mask's 16777215, and 40 bits remain for the offset.
constexpr int LengthBits = 24;
constexpr quint64 LengthMask = (quint64(1) << LengthBits) - 1;

} // namespace

TFbRows::TStorage TFbRows::StorageOf(TFieldType type) {
  switch (type) {
  case TFieldType::Smallint:
  case TFieldType::Integer: return TStorage::Int32;
  case TFieldType::Largeint: return TStorage::Int64;
  case TFieldType::Float:
  case TFieldType::Numeric: return TStorage::Real;
  case TFieldType::Boolean: return TStorage::Bool;
  case TFieldType::Date: return TStorage::Date;
  case TFieldType::Time: return TStorage::Time;
  case TFieldType::TimeStamp: return TStorage::Stamp;
  case TFieldType::String:
  case TFieldType::Memo: return TStorage::Text;
  // Unknown and Blob columns end here: Encode refuses their values, so each valid one is kept as
  // its QVariant.
  default: return TStorage::Variant;
  }
}

TFbRows::TFbRows(const QVector<TFieldType> &types) {
  FColumns.resize(size_t(types.size()));
  for (qsizetype c = 0; c < types.size(); ++c) {
    FColumns[size_t(c)].Type = types[c];
    FColumns[size_t(c)].Storage = StorageOf(types[c]);
  }
}

TFbRows::TFbRows(const TFbRows &other)
    : FColumns(other.FColumns), FCount(other.FCount), FArenaUsed(other.FArenaUsed) {
  FChunks.reserve(other.FChunks.size());
  // Places are offsets and not pointers, so copying the chunks in order keeps them good in the
  // copy.
  for (const auto &chunk : other.FChunks) {
    FChunks.push_back(std::make_unique<char[]>(ChunkSize));
    std::memcpy(FChunks.back().get(), chunk.get(), ChunkSize);
  }
}

TFbRows &TFbRows::operator=(const TFbRows &other) {
  if (this != &other) {
    // The copy is complete before this object changes, so a failed allocation leaves the old rows
    // as they were.
    TFbRows copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Appends bytes to the arena and returns their place. With 1048570 bytes used, a text of 10 would
// cross the chunk's end, so the position moves to 1048576 and the text starts chunk 1. The length
// must not exceed a chunk; both callers divert longer texts first. The bytes of a replaced text
// stay in the arena until clear.
quint64 TFbRows::StoreBytes(QByteArrayView bytes) {
  const quint64 length = quint64(bytes.size());
  // Place 0 belongs to the empty text alone, since a text stored at offset 0 has a length above
  // zero.
  if (length == 0) return 0;
  // A text never straddles two chunks.
  if ((FArenaUsed & (ChunkSize - 1)) + length > ChunkSize) FArenaUsed = (FArenaUsed | (ChunkSize - 1)) + 1;
  const size_t chunk = size_t(FArenaUsed >> ChunkBits);
  while (FChunks.size() <= chunk) FChunks.push_back(std::make_unique<char[]>(ChunkSize));
  const quint64 offset = FArenaUsed;
  std::memcpy(FChunks[chunk].get() + (offset & (ChunkSize - 1)), bytes.data(), size_t(length));
  FArenaUsed += length;
  return offset << LengthBits | length;
}

QByteArrayView TFbRows::BytesAt(quint64 place) const {
  const quint64 length = place & LengthMask;
  // Empty texts take no arena space, so there may be no chunk to look into.
  if (length == 0) return QByteArrayView("", 0);
  const quint64 offset = place >> LengthBits;
  return QByteArrayView(FChunks[size_t(offset >> ChunkBits)].get() + (offset & (ChunkSize - 1)), qsizetype(length));
}

// A refusal comes before data is written, and the caller sets the cell's state. Types must match
// exactly: a LongLong in an Integer column is refused, because Decode would hand it back as an
// Int.
bool TFbRows::Encode(TColumn &column, qsizetype row, const QVariant &value) {
  quint64 &data = column.Data[size_t(row)];
  const int type = value.typeId();
  switch (column.Storage) {
  case TStorage::Int32:
    if (type != QMetaType::Int) return false;
    data = quint64(qint64(value.toInt()));
    return true;
  case TStorage::Int64:
    if (type != QMetaType::LongLong) return false;
    data = quint64(value.toLongLong());
    return true;
  case TStorage::Real:
    if (type != QMetaType::Double) return false;
    data = std::bit_cast<quint64>(value.toDouble());
    return true;
  case TStorage::Bool:
    if (type != QMetaType::Bool) return false;
    data = value.toBool() ? 1 : 0;
    return true;
  case TStorage::Date: {
    if (type != QMetaType::QDate) return false;
    const QDate date = value.toDate();
    // An invalid date's Julian day is the lowest qint64, so subtracting from it would overflow.
    // Days can be negative: 16 November 1858 is -1, stored as 4294967295 and turned back into -1
    // by Decode's cast to qint32.
    const qint64 days = date.isValid() ? date.toJulianDay() - FbDayZero : 0;
    if (!date.isValid() || days < std::numeric_limits<qint32>::min() || days > std::numeric_limits<qint32>::max())
      return false;
    data = quint64(quint32(qint32(days)));
    return true;
  }
  case TStorage::Time: {
    // The reader's forms only: a whole millisecond is a QTime, a finer time a TFbTime.
    quint32 ticks = 0;
    if (type == QMetaType::QTime) {
      const QTime time = value.toTime();
      if (!time.isValid()) return false;
      ticks = quint32(time.msecsSinceStartOfDay()) * 10;
    } else if (type == FbTimeId()) {
      ticks = value.value<TFbTime>().Ticks;
      // FbTimeValue makes a QTime of ticks divisible by ten, so a TFbTime of 12340 would come back
      // as another type and is refused, while 12345 is packed.
      if (ticks % 10 == 0) return false;
    } else {
      return false;
    }
    data = ticks;
    return true;
  }
  case TStorage::Stamp: {
    qint32 days = 0;
    quint32 ticks = 0;
    if (type == QMetaType::QDateTime) {
      const QDateTime moment = value.toDateTime();
      // The packed number has no room for a zone and Decode answers in UTC, so a moment in another
      // zone is left to be kept whole.
      if (!moment.isValid() || moment.timeSpec() != Qt::UTC) return false;
    } else if (type == FbTimeStampId()) {
      if (value.value<TFbTimeStamp>().Ticks % 10 == 0) return false;
    } else {
      return false;
    }
    if (!FbParts(value, days, ticks)) return false;
    // Days fill the upper half and ticks the lower: one second past midnight on 1 January 1970
    // gives days 40587 and ticks 10000.
    data = quint64(quint32(days)) << 32 | ticks;
    return true;
  }
  case TStorage::Text: {
    if (type != QMetaType::QString) return false;
    const QString text = value.toString();
    if (quint64(text.size()) >= ChunkSize || !IsCp1252Encodable(text)) return false;
    data = StoreBytes(ToCp1252(text));
    return true;
  }
  case TStorage::Variant: return false;
  }
  return false;
}

QVariant TFbRows::Decode(const TColumn &column, qsizetype row) const {
  const quint64 data = column.Data[size_t(row)];
  switch (column.Storage) {
  case TStorage::Int32: return QVariant(qint32(qint64(data)));
  case TStorage::Int64: return QVariant(qint64(data));
  case TStorage::Real: return QVariant(std::bit_cast<double>(data));
  case TStorage::Bool: return QVariant(data != 0);
  case TStorage::Date: return FbDateValue(qint32(quint32(data)));
  case TStorage::Time: return FbTimeValue(quint32(data));
  case TStorage::Stamp: return FbTimeStampValue(qint32(quint32(data >> 32)), quint32(data));
  case TStorage::Text: return QVariant(FromCp1252(BytesAt(data)));
  case TStorage::Variant: break;
  }
  return QVariant();
}

QVariant TFbRows::Value(qsizetype row, int column) const {
  if (row < 0 || row >= FCount || column < 0 || column >= ColumnCount()) return QVariant();
  const TColumn &c = FColumns[size_t(column)];
  switch (c.State[size_t(row)]) {
  case CellCompact: return Decode(c, row);
  case CellKept: return c.Kept.value(row);
  default: return QVariant();
  }
}

bool TFbRows::IsNull(qsizetype row, int column) const {
  if (row < 0 || row >= FCount || column < 0 || column >= ColumnCount()) return true;
  const TColumn &c = FColumns[size_t(column)];
  switch (c.State[size_t(row)]) {
  case CellCompact: return false;
  // A kept QVariant can be null itself, when it carries a type but no value.
  case CellKept: return c.Kept.value(row).isNull();
  default: return true;
  }
}

// The view points into the arena and must not outlive a clear of these rows. A text kept as a
// QVariant gives false, and the caller then has to read it through Value.
bool TFbRows::TextBytes(qsizetype row, int column, QByteArrayView &bytes) const {
  if (row < 0 || row >= FCount || column < 0 || column >= ColumnCount()) return false;
  const TColumn &c = FColumns[size_t(column)];
  if (c.Storage != TStorage::Text || c.State[size_t(row)] != CellCompact) return false;
  bytes = BytesAt(c.Data[size_t(row)]);
  return true;
}

TFbRow TFbRows::at(qsizetype row) const {
  TFbRow values(ColumnCount());
  if (row < 0 || row >= FCount) return values;
  for (int c = 0; c < ColumnCount(); ++c) values[c] = Value(row, c);
  return values;
}

// Each column grows by a state and a number whatever its storage, so a row below FCount is a valid
// index in both vectors.
qsizetype TFbRows::AppendNullRow() {
  for (TColumn &c : FColumns) {
    c.State.push_back(CellNull);
    c.Data.push_back(0);
  }
  return FCount++;
}

void TFbRows::Append(const TFbRow &values) { SetRow(AppendNullRow(), values); }

void TFbRows::SetRow(qsizetype row, const TFbRow &values) {
  for (int c = 0; c < ColumnCount(); ++c) SetValue(row, c, c < values.size() ? values[c] : QVariant());
}

void TFbRows::SetValue(qsizetype row, int column, const QVariant &value) {
  if (row < 0 || row >= FCount || column < 0 || column >= ColumnCount()) return;
  TColumn &c = FColumns[size_t(column)];
  quint8 &state = c.State[size_t(row)];
  // Removing the old entry first keeps the rule that the hash holds a row only while its state is
  // CellKept.
  if (state == CellKept) c.Kept.remove(row);
  if (!value.isValid()) {
    state = CellNull;
  } else if (Encode(c, row, value)) {
    state = CellCompact;
  } else {
    state = CellKept;
    c.Kept.insert(row, value);
  }
}

void TFbRows::SetTextBytes(qsizetype row, int column, QByteArrayView bytes) {
  if (row < 0 || row >= FCount || column < 0 || column >= ColumnCount()) return;
  TColumn &c = FColumns[size_t(column)];
  if (c.Storage != TStorage::Text || quint64(bytes.size()) >= ChunkSize) {
    SetValue(row, column, QVariant(FromCp1252(bytes)));
    return;
  }
  quint8 &state = c.State[size_t(row)];
  if (state == CellKept) c.Kept.remove(row);
  // The bytes go in as given, without the code page test that Encode makes. Empty bytes give a
  // compact cell, which reads as an empty text and not as NULL.
  c.Data[size_t(row)] = StoreBytes(bytes);
  state = CellCompact;
}

void TFbRows::ClearRow(qsizetype row) {
  for (int c = 0; c < ColumnCount(); ++c) SetValue(row, c, QVariant());
}

// The columns keep their types, so rows can be appended again. The chunks and the arena position
// go back together, because StoreBytes derives the chunk from the position.
void TFbRows::clear() {
  for (TColumn &c : FColumns) {
    c.State.clear();
    c.Data.clear();
    c.Kept.clear();
  }
  FChunks.clear();
  FArenaUsed = 0;
  FCount = 0;
}

void TFbRows::shrink_to_fit() {
  for (TColumn &c : FColumns) {
    c.State.shrink_to_fit();
    c.Data.shrink_to_fit();
  }
}
