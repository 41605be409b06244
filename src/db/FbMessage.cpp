/*
 * Moves values between Qt variants and the Firebird client's message buffers, in both directions.
 * On the way out, DescribeColumn and LayoutOf turn a statement's output metadata into column
 * descriptions and offsets, and AppendRow uses those offsets to copy a fetched message into a row
 * set. On the way in, BindParams chooses a wire form for each parameter, builds metadata to match,
 * then fills a message laid out by it. Blob columns and parameters hold only an id in the message,
 * so their content is read or written through the attachment and transaction passed in, which must
 * still be alive.
 */
#include "db/FbMessage.h"

#include "db/FbValues.h"
#include "system/CodePage.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace FbClient {

namespace {

// Collects the whole blob in memory. RESULT_SEGMENT means the segment was longer than the chunk
// and its rest comes with the next call, so it carries data just like RESULT_OK; any other code
// ends the loop.
QByteArray ReadBlob(IAttachment *att, ITransaction *tra, ISC_QUAD id) {
  TStatus st;
  TBlobRef blob(att->openBlob(&st, tra, &id, 0, nullptr));
  QByteArray bytes;
  char chunk[32768];
  for (;;) {
    unsigned got = 0;
    int rc = blob->getSegment(&st, sizeof(chunk), chunk, &got);
    if (rc == IStatus::RESULT_OK || rc == IStatus::RESULT_SEGMENT)
      bytes.append(chunk, got);
    else
      break;
  }
  blob.Finish();
  return bytes;
}

// A scaled integer as a double: raw / 10^-scale, the powers of ten exact (the engine's
// scales go down to -18), without a call to pow per value.
double Scaled(qint64 raw, int scale) {
  // Each of these powers is exactly representable as a double, so the division rounds only once:
  // raw 12345 with scale -2 gives 12345 / 100 = 123.45. Multiplying by 0.01 would add the rounding
  // error of 0.01 itself.
  static const double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                  1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  // Callers pass a negative scale only, which keeps the index from going below zero.
  const int digits = -scale;
  const double divisor = digits < int(std::size(powers)) ? powers[digits] : std::pow(10.0, digits);
  return static_cast<double>(raw) / divisor;
}

QVariant ReadValue(const TColumnLayout &c, TMessage &msg, IAttachment *att, ITransaction *tra) {
  // The null flag must be tested first: for a null column the value bytes mean nothing. The result
  // is then an invalid QVariant.
  if (msg.At<ISC_SHORT>(c.NullOffset) != 0) return QVariant();
  const unsigned offset = c.Offset;
  switch (c.Type) {
  case SQL_SHORT: {
    qint64 v = msg.At<ISC_SHORT>(offset);
    // A negative scale marks a NUMERIC or DECIMAL stored as an integer; scale 0 keeps the value an
    // integer.
    return c.Scale < 0 ? QVariant(Scaled(v, c.Scale)) : QVariant(qint32(v));
  }
  case SQL_LONG: {
    qint64 v = msg.At<ISC_LONG>(offset);
    return c.Scale < 0 ? QVariant(Scaled(v, c.Scale)) : QVariant(qint32(v));
  }
  case SQL_INT64: {
    qint64 v = msg.At<ISC_INT64>(offset);
    return c.Scale < 0 ? QVariant(Scaled(v, c.Scale)) : QVariant(v);
  }
  case SQL_FLOAT: return QVariant(double(msg.At<float>(offset)));
  case SQL_DOUBLE:
  case SQL_D_FLOAT: return QVariant(msg.At<double>(offset));
  case SQL_TEXT: {
    // CHAR keeps its trailing blanks.
    const char *p = reinterpret_cast<const char *>(msg.Data() + offset);
    return QVariant(FromCp1252(QByteArrayView(p, c.Length)));
  }
  case SQL_VARYING: {
    unsigned short length = msg.At<unsigned short>(offset);
    const char *p = reinterpret_cast<const char *>(msg.Data() + offset + sizeof(unsigned short));
    return QVariant(FromCp1252(QByteArrayView(p, length)));
  }
  case SQL_TYPE_DATE: return FbDateValue(msg.At<ISC_DATE>(offset));
  case SQL_TYPE_TIME: return FbTimeValue(msg.At<ISC_TIME>(offset));
  case SQL_TIMESTAMP: {
    const ISC_TIMESTAMP &ts = msg.At<ISC_TIMESTAMP>(offset);
    return FbTimeStampValue(ts.timestamp_date, ts.timestamp_time);
  }
  case SQL_BLOB: {
    // The message holds just the blob's id, so this column costs extra calls to the engine for
    // each row.
    QByteArray bytes = ReadBlob(att, tra, msg.At<ISC_QUAD>(offset));
    // Subtype 1 is text and is decoded to a string; other subtypes stay raw bytes.
    if (c.SubType == 1) return QVariant(FromCp1252(bytes));
    return QVariant(bytes);
  }
  case SQL_BOOLEAN: return QVariant(msg.At<FB_BOOLEAN>(offset) != 0);
  default: return QVariant();
  }
}

// Stores the bytes as a new blob and returns the id that createBlob filled in. 70000 bytes go out
// as segments of 32768, 32768 and 4464, each below the 64 KB limit of a segment. Empty input
// writes no segment but still yields the id of an empty blob, which is not the same as null.
ISC_QUAD WriteBlob(IAttachment *att, ITransaction *tra, const QByteArray &bytes) {
  TStatus st;
  ISC_QUAD id;
  std::memset(&id, 0, sizeof(id));
  TBlobRef blob(att->createBlob(&st, tra, &id, 0, nullptr));
  const int chunk = 32768;
  for (qsizetype pos = 0; pos < bytes.size(); pos += chunk) {
    qsizetype n = std::min<qsizetype>(chunk, bytes.size() - pos);
    blob->putSegment(&st, unsigned(n), bytes.constData() + pos);
  }
  blob.Finish();
  return id;
}

// How one parameter travels: the SQL type we send it as and its bytes.
struct TParamSlot {
  // Type decides which of the value fields below is meaningful; the others keep their defaults.
  unsigned Type = SQL_VARYING;
  unsigned SubType = 0;
  unsigned Length = 1;
  QByteArray Bytes;  // text, or raw blob content
  bool Null = false;
  qint64 Int = 0;
  double Double = 0;
  qint32 Days = 0;    // engine days of a date or time stamp
  quint32 Ticks = 0;  // ten-thousandths of a second of a time or time stamp
  bool Bool = false;
};

// The form follows the value's own kind rather than the declared type, leaving the conversion to
// the engine. The declared type matters only for nulls, booleans and blobs.
TParamSlot SlotFor(const QVariant &value, unsigned declaredType, unsigned declaredSubType) {
  TParamSlot s;
  if (!value.isValid() || value.isNull()) {
    s.Null = true;
    s.Type = declaredType == SQL_NULL ? SQL_VARYING : declaredType;
    s.SubType = declaredSubType;
    s.Length = 0;
    return s;
  }
  const TValueKind kind = KindOf(value);
  switch (kind) {
  case TValueKind::Bool:
    if (declaredType == SQL_BOOLEAN) {
      s.Type = SQL_BOOLEAN;
      s.Length = sizeof(FB_BOOLEAN);
      s.Bool = value.toBool();
    } else {
      // Flags of the catering base are small integers (domain t_bool).
      s.Type = SQL_INT64;
      s.Length = sizeof(ISC_INT64);
      s.Int = value.toBool() ? 1 : 0;
    }
    return s;
  case TValueKind::UInt:
    // An unsigned value above 9223372036854775807 does not fit SQL_INT64, so it leaves the switch
    // and travels as its decimal text. Smaller ones share the signed path.
    if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max())) break;
    [[fallthrough]];
  case TValueKind::Int:
    s.Type = SQL_INT64;
    s.Length = sizeof(ISC_INT64);
    s.Int = value.toLongLong();
    return s;
  case TValueKind::Float:
    s.Type = SQL_DOUBLE;
    s.Length = sizeof(double);
    s.Double = value.toDouble();
    return s;
  case TValueKind::Date:
  case TValueKind::Time:
  case TValueKind::DateTime: {
    // Fills both parts; the type chosen next decides whether days, ticks or both reach the
    // message.
    FbParts(value, s.Days, s.Ticks);
    s.Type = kind == TValueKind::Date ? SQL_TYPE_DATE : kind == TValueKind::Time ? SQL_TYPE_TIME : SQL_TIMESTAMP;
    s.Length = unsigned(kind == TValueKind::Date   ? sizeof(ISC_DATE)
                        : kind == TValueKind::Time ? sizeof(ISC_TIME)
                                                   : sizeof(ISC_TIMESTAMP));
    return s;
  }
  default:
    break;
  }
  // Raw bytes as they are; text, and anything else through its text form.
  s.Bytes = value.typeId() == QMetaType::QByteArray ? value.toByteArray() : ToCp1252(value.toString());
  if (declaredType == SQL_BLOB) {
    s.Type = SQL_BLOB;
    s.SubType = declaredSubType;
    // Only the id has a place in the message; BindParams writes Bytes to a blob when it fills the
    // slot.
    s.Length = sizeof(ISC_QUAD);
  } else {
    s.Type = SQL_VARYING;
    // An empty text is described as one byte wide, but its stored length is 0, so it arrives as an
    // empty string and not as null.
    s.Length = unsigned(std::max<qsizetype>(1, s.Bytes.size()));
  }
  return s;
}

} // namespace

TFbColumn DescribeColumn(IMessageMetadata *meta, unsigned i) {
  TStatus st;
  TFbColumn c;
  c.Name = FromCp1252(meta->getAlias(&st, i));
  c.Relation = FromCp1252(meta->getRelation(&st, i));
  c.Field = FromCp1252(meta->getField(&st, i));
  c.Nullable = meta->isNullable(&st, i);
  // The engine gives scales as negative numbers: NUMERIC(9,2) reports -2, which becomes Numeric
  // with Scale 2.
  int scale = meta->getScale(&st, i);
  switch (meta->getType(&st, i)) {
  case SQL_SHORT:
  case SQL_LONG:
  case SQL_INT64: {
    unsigned type = meta->getType(&st, i);
    if (scale < 0) {
      c.Type = TFieldType::Numeric;
      c.Scale = -scale;
    } else {
      c.Type = type == SQL_SHORT ? TFieldType::Smallint
             : type == SQL_LONG  ? TFieldType::Integer
                                 : TFieldType::Largeint;
    }
    break;
  }
  case SQL_FLOAT:
  case SQL_DOUBLE:
  case SQL_D_FLOAT:
    // Dialect 1 stores NUMERIC(15,2) as a double that still carries its scale.
    if (scale < 0) {
      c.Type = TFieldType::Numeric;
      c.Scale = -scale;
    } else {
      c.Type = TFieldType::Float;
    }
    break;
  case SQL_TEXT:
  case SQL_VARYING:
    c.Type = TFieldType::String;
    c.Size = int(meta->getLength(&st, i));
    break;
  case SQL_TYPE_DATE: c.Type = TFieldType::Date; break;
  case SQL_TYPE_TIME: c.Type = TFieldType::Time; break;
  case SQL_TIMESTAMP: c.Type = TFieldType::TimeStamp; break;
  case SQL_BLOB:
    // Same subtype test as in ReadValue, so a Memo column receives strings and a Blob column
    // bytes.
    c.Type = meta->getSubType(&st, i) == 1 ? TFieldType::Memo : TFieldType::Blob;
    break;
  case SQL_BOOLEAN: c.Type = TFieldType::Boolean; break;
  default: c.Type = TFieldType::Unknown; break;
  }
  return c;
}

// Copies the metadata into plain structs once, so that reading a row needs no interface call per
// cell. The offsets hold only for messages built from this same metadata.
std::vector<TColumnLayout> LayoutOf(IMessageMetadata *meta) {
  TStatus st;
  std::vector<TColumnLayout> layout(meta->getCount(&st));
  for (unsigned i = 0; i < layout.size(); ++i) {
    TColumnLayout &c = layout[i];
    c.Type = meta->getType(&st, i);
    c.SubType = meta->getSubType(&st, i);
    c.Scale = meta->getScale(&st, i);
    c.Length = meta->getLength(&st, i);
    c.Offset = meta->getOffset(&st, i);
    c.NullOffset = meta->getNullOffset(&st, i);
  }
  return layout;
}

void AppendRow(TFbRows &rows, const std::vector<TColumnLayout> &layout, TMessage &msg, IAttachment *att,
               ITransaction *tra) {
  // The new row starts all null, so null columns can simply be skipped below.
  const qsizetype row = rows.AppendNullRow();
  for (size_t i = 0; i < layout.size(); ++i) {
    const TColumnLayout &c = layout[i];
    if (msg.At<ISC_SHORT>(c.NullOffset) != 0) continue;
    // Text stays the stored bytes until it is read.
    if (c.Type == SQL_VARYING) {
      // A VARYING value is a two-byte length followed by its text: at offset 8 with length 5, the
      // characters are bytes 10 to 14.
      const unsigned short length = msg.At<unsigned short>(c.Offset);
      rows.SetTextBytes(row, int(i), QByteArrayView(msg.Data() + c.Offset + sizeof(unsigned short), length));
    } else if (c.Type == SQL_TEXT) {
      // CHAR keeps its trailing blanks.
      rows.SetTextBytes(row, int(i), QByteArrayView(msg.Data() + c.Offset, c.Length));
    } else {
      rows.SetValue(row, int(i), ReadValue(c, msg, att, tra));
    }
  }
}

// Works in two passes, because a slot's offset is known only once every parameter has its final
// type and length: the first describes the slots, the second writes the values.
void BindParams(TInput &in, IStatement *stmt, IAttachment *att, ITransaction *tra,
                const QVector<QVariant> &params) {
  TStatus st;
  TRef<IMessageMetadata> declared(stmt->getInputMetadata(&st));
  unsigned count = declared->getCount(&st);
  if (count != unsigned(params.size()))
    throw EDatabaseError(QString("Nombre de paramètres incorrect : %1 attendus, %2 donnés")
                             .arg(count)
                             .arg(params.size()));
  // Without parameters the input is left untouched, with no metadata or message made for it.
  if (count == 0) return;

  std::vector<TParamSlot> paramSlots;
  paramSlots.reserve(count);
  TRef<IMetadataBuilder> builder(declared->getBuilder(&st));
  for (unsigned i = 0; i < count; ++i) {
    TParamSlot s = SlotFor(params[int(i)], declared->getType(&st, i), declared->getSubType(&st, i));
    if (s.Null) {
      // Keep the declared description, only make room for the null flag.
      builder->setType(&st, i, declared->getType(&st, i) | 1);
    } else {
      // The low bit of an SQL type marks it as nullable.
      builder->setType(&st, i, s.Type | 1);
      builder->setSubType(&st, i, int(s.SubType));
      builder->setLength(&st, i, s.Length);
      // The declared scale must be cleared, since values are sent unscaled. For a NUMERIC(15,2)
      // parameter a leftover -2 would make the integer 5 read as 0.05; with 0 the engine converts
      // it to 5.00.
      builder->setScale(&st, i, 0);
      if (s.Type == SQL_VARYING || s.Type == SQL_TEXT) builder->setCharSet(&st, i, 0 /* NONE */);
    }
    paramSlots.push_back(std::move(s));
  }
  in.Meta.Reset(builder->getMetadata(&st));
  in.Msg = std::make_unique<TMessage>(in.Meta->getMessageLength(&st));
  TMessage &msg = *in.Msg;
  for (unsigned i = 0; i < count; ++i) {
    const TParamSlot &s = paramSlots[i];
    unsigned offset = in.Meta->getOffset(&st, i);
    // -1 marks a null; the value bytes are then left unwritten.
    msg.At<ISC_SHORT>(in.Meta->getNullOffset(&st, i)) = s.Null ? -1 : 0;
    if (s.Null) continue;
    switch (s.Type) {
    case SQL_BOOLEAN: msg.At<FB_BOOLEAN>(offset) = s.Bool ? FB_TRUE : FB_FALSE; break;
    case SQL_INT64: msg.At<ISC_INT64>(offset) = s.Int; break;
    case SQL_DOUBLE: msg.At<double>(offset) = s.Double; break;
    case SQL_TYPE_DATE: msg.At<ISC_DATE>(offset) = s.Days; break;
    case SQL_TYPE_TIME: msg.At<ISC_TIME>(offset) = s.Ticks; break;
    case SQL_TIMESTAMP: {
      ISC_TIMESTAMP &ts = msg.At<ISC_TIMESTAMP>(offset);
      ts.timestamp_date = s.Days;
      ts.timestamp_time = s.Ticks;
      break;
    }
    // The blob is created in the transaction given here, so the statement using its id has to run
    // in that same one.
    case SQL_BLOB: msg.At<ISC_QUAD>(offset) = WriteBlob(att, tra, s.Bytes); break;
    default: {
      msg.At<unsigned short>(offset) = static_cast<unsigned short>(s.Bytes.size());
      std::memcpy(msg.Data() + offset + sizeof(unsigned short), s.Bytes.constData(),
                  size_t(s.Bytes.size()));
      break;
    }
    }
  }
}

} // namespace FbClient
