#include "system/IniDocument.h"

#include "system/CodePage.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

QByteArray TrimBlanks(QByteArray bytes) {
  qsizetype from = 0, to = bytes.size();
  while (from < to && IsBlank(bytes[from])) ++from;
  while (to > from && IsBlank(bytes[to - 1])) --to;
  return bytes.mid(from, to - from);
}

bool SameName(const QString &left, const QString &right) {
  return left.compare(right, Qt::CaseInsensitive) == 0;
}

} // namespace

TIniDocument::TIniDocument(const QByteArray &bytes) {
  qsizetype from = 0;
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    FByteOrderMark = bytes.left(3);
    from = 3;
  }
  while (from < bytes.size()) {
    qsizetype end = from;
    while (end < bytes.size() && bytes[end] != '\n' && bytes[end] != '\r') ++end;
    if (end == bytes.size()) {
      FLines << Parse(bytes.mid(from), QByteArray());
      break;
    }
    const qsizetype endLength = bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1;
    FLines << Parse(bytes.mid(from, end - from), bytes.mid(end, endLength));
    from = end + endLength;
  }
}

QString TIniDocument::Decode(const QByteArray &bytes) const {
  return FByteOrderMark.isEmpty() ? FromCp1252(bytes) : QString::fromUtf8(bytes);
}

QByteArray TIniDocument::Encode(const QString &text) const {
  return FByteOrderMark.isEmpty() ? ToCp1252(text) : text.toUtf8();
}

// The kinds of line as the Windows profile functions see them: leading blanks do not
// count, ";" starts a comment, "[name]" a section (anything after "]" is ignored), a line
// with "=" is a key; any other line is kept but means nothing.
TIniDocument::TLine TIniDocument::Parse(QByteArray text, QByteArray end) const {
  TLine line;
  line.Text = std::move(text);
  line.End = std::move(end);
  const QByteArray &t = line.Text;
  qsizetype at = 0;
  while (at < t.size() && IsBlank(t[at])) ++at;
  if (at == t.size() || t[at] == ';') return line;
  if (t[at] == '[') {
    const qsizetype close = t.indexOf(']', at + 1);
    if (close > at) {
      line.Kind = TLine::Section;
      line.Name = Decode(TrimBlanks(t.mid(at + 1, close - at - 1)));
      return line;
    }
  }
  const qsizetype equals = t.indexOf('=', at);
  if (equals >= 0) {
    line.Kind = TLine::Key;
    line.Name = Decode(TrimBlanks(t.mid(at, equals - at)));
    line.ValueStart = equals + 1;
  }
  return line;
}

QByteArray TIniDocument::Bytes() const {
  QByteArray bytes = FByteOrderMark;
  for (const TLine &line : FLines) bytes += line.Text + line.End;
  return bytes;
}

qsizetype TIniDocument::FindSection(const QString &section) const {
  for (qsizetype i = 0; i < FLines.size(); ++i)
    if (FLines[i].Kind == TLine::Section && SameName(FLines[i].Name, section)) return i;
  return -1;
}

qsizetype TIniDocument::BlockEnd(qsizetype sectionLine) const {
  qsizetype i = sectionLine + 1;
  while (i < FLines.size() && FLines[i].Kind != TLine::Section) ++i;
  return i;
}

qsizetype TIniDocument::FindKey(qsizetype sectionLine, const QString &key) const {
  const qsizetype end = BlockEnd(sectionLine);
  for (qsizetype i = sectionLine + 1; i < end; ++i)
    if (FLines[i].Kind == TLine::Key && SameName(FLines[i].Name, key)) return i;
  return -1;
}

bool TIniDocument::SectionExists(const QString &section) const { return FindSection(section) >= 0; }

// Blanks around the value do not count, and one pair of quotes around it (both single or
// both double) is taken off, as Windows does when it reads a key.
std::optional<QString> TIniDocument::Value(const QString &section, const QString &key) const {
  const qsizetype s = FindSection(section);
  if (s < 0) return std::nullopt;
  const qsizetype k = FindKey(s, key);
  if (k < 0) return std::nullopt;
  QByteArray value = TrimBlanks(FLines[k].Text.mid(FLines[k].ValueStart));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
    value = value.mid(1, value.size() - 2);
  return Decode(value);
}

int TIniDocument::Integer(const QString &section, const QString &key, int defaultValue) const {
  const std::optional<QString> value = Value(section, key);
  if (!value) return defaultValue;
  bool ok = false;
  const int number = value->trimmed().toInt(&ok, 10);
  return ok ? number : defaultValue;
}

QStringList TIniDocument::Keys(const QString &section) const {
  QStringList names;
  const qsizetype s = FindSection(section);
  if (s < 0) return names;
  const qsizetype end = BlockEnd(s);
  for (qsizetype i = s + 1; i < end; ++i) {
    if (FLines[i].Kind != TLine::Key) continue;
    if (!names.contains(FLines[i].Name, Qt::CaseInsensitive)) names << FLines[i].Name;
  }
  return names;
}

// A new line takes the line end of the line it follows, or else the first one of the
// file; a file without any gets CR LF like the product's own files.
QByteArray TIniDocument::NewLineEnd(qsizetype near) const {
  if (near >= 0 && near < FLines.size() && !FLines[near].End.isEmpty()) return FLines[near].End;
  for (const TLine &line : FLines)
    if (!line.End.isEmpty()) return line.End;
  return QByteArrayLiteral("\r\n");
}

void TIniDocument::Set(const QString &section, const QString &key, const QString &value) {
  Q_ASSERT(!value.contains('\n') && !value.contains('\r'));
  const QByteArray valueBytes = Encode(value);
  FChanges << TIniEntry{section, key, value};

  const qsizetype s = FindSection(section);
  if (s >= 0) {
    const qsizetype k = FindKey(s, key);
    if (k >= 0) {
      TLine &line = FLines[k];
      qsizetype valueAt = line.ValueStart;
      if (!valueBytes.isEmpty())
        while (valueAt < line.Text.size() && IsBlank(line.Text[valueAt])) ++valueAt;
      line.Text = line.Text.left(valueAt) + valueBytes;
      return;
    }
    qsizetype after = s;
    const qsizetype end = BlockEnd(s);
    for (qsizetype i = s + 1; i < end; ++i)
      if (FLines[i].Kind == TLine::Key) after = i;
    const QByteArray lineEnd = NewLineEnd(after);
    if (FLines[after].End.isEmpty()) FLines[after].End = lineEnd;
    FLines.insert(after + 1, Parse(Encode(key) + '=' + valueBytes, lineEnd));
    return;
  }

  const QByteArray lineEnd = NewLineEnd(FLines.size() - 1);
  if (!FLines.isEmpty()) {
    if (FLines.last().End.isEmpty()) FLines.last().End = lineEnd;
    // A blank line before the new section, as between the product's own sections.
    if (!TrimBlanks(FLines.last().Text).isEmpty()) FLines << Parse(QByteArray(), lineEnd);
  }
  FLines << Parse('[' + Encode(section) + ']', lineEnd);
  FLines << Parse(Encode(key) + '=' + valueBytes, lineEnd);
}
