#pragma once
// Values in and out of the engine's messages: the columns of a result, its rows as QVariants,
// and the parameters of a statement bound from QVariants (the types of db/FbValues.h).
#include "db/FbClient.h"

#include <QVariant>
#include <QVector>
#include <memory>
#include <vector>

namespace FbClient {

TFbColumn DescribeColumn(IMessageMetadata *meta, unsigned i);

// Where each column of an output message lies, read once per statement: asking the
// metadata for every value costs more than the fetch itself on large results.
struct TColumnLayout {
  unsigned Type = 0;
  int SubType = 0;
  int Scale = 0;
  unsigned Length = 0;
  unsigned Offset = 0;
  unsigned NullOffset = 0;
};

std::vector<TColumnLayout> LayoutOf(IMessageMetadata *meta);
// Adds one fetched row to the rows (made with the result's column types); blobs are read
// through the attachment and transaction.
void AppendRow(TFbRows &rows, const std::vector<TColumnLayout> &layout, TMessage &msg, IAttachment *att,
               ITransaction *tra);

// The input message of a statement, typed after the values given rather than after the
// parameters' declared types: the engine converts between them as it does for literals.
struct TInput {
  TRef<IMessageMetadata> Meta;
  std::unique_ptr<TMessage> Msg;
};

// Builds the statement's input message from the values (EDatabaseError when their number is
// not the statement's); blobs are written through the attachment and transaction.
void BindParams(TInput &in, IStatement *stmt, IAttachment *att, ITransaction *tra, const QVector<QVariant> &params);

} // namespace FbClient
