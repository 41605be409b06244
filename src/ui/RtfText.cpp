#include "ui/RtfText.h"

#include "system/CodePage.h"

#include <QHash>
#include <QSet>
#include <QVector>

namespace {

// Writes the byte as \'hh, high half first: 0xE9 gives \'e9.
void AppendHexByte(QByteArray &out, unsigned char byte) {
  static const char Digits[] = "0123456789abcdef";
  out += "\\'";
  out += Digits[byte >> 4];
  out += Digits[byte & 0x0F];
}

} // namespace

QByteArray PlainTextToRtf(const QString &text, const QString &fontName, int fontHalfPoints) {
  QByteArray out;
  out.reserve(text.size() + 256);
  out += "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1036{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset0 ";
  // The font name is text of the document like any other: escape it the same way.
  for (QChar c : fontName) {
    // These are dropped rather than escaped: a semicolon ends a font table entry, and braces or a
    // backslash would start RTF syntax.
    if (c == u'\\' || c == u'{' || c == u'}' || c == u';') continue;
    out += ToCp1252(QString(c));
  }
  out += ";}}\r\n\\viewkind4\\uc1\\pard\\f0\\fs" + QByteArray::number(fontHalfPoints) + " ";

  bool lineStart = true;
  QChar previous;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'\n') {
      out += "\\par\r\n";
      lineStart = true;
      previous = QChar();
      continue;
    }
    // In "a", two blanks, "b", the first blank is written plainly and the second as \'20, because
    // previous is then a blank.
    if (u == u' ') {
      // Several readers fold runs of blanks into one; the columns of a listing depend on
      // every blank, so all but a single blank between words are written as hex.
      if (lineStart || previous == u' ') AppendHexByte(out, 0x20);
      else out += ' ';
    } else if (u == u'\\' || u == u'{' || u == u'}') {
      out += '\\';
      out += char(u);
    } else if (u == u'\t') {
      out += "\\tab ";
    } else if (u == u'\r') {
      // Line ends come as "\n" only; a stray CR carries no text.
    } else if (u >= 0x20 && u < 0x7F) {
      out += char(u);
    } else if (u < 0x20) {
      AppendHexByte(out, static_cast<unsigned char>(u));
    } else if (IsCp1252Encodable(QString(c))) {
      AppendHexByte(out, static_cast<unsigned char>(ToCp1252(QString(c)).at(0)));
    } else {
      // \u takes a signed 16-bit value; surrogate halves are written one by one.
      out += "\\u" + QByteArray::number(static_cast<qint16>(u)) + "?";
    }
    lineStart = false;
    previous = c;
  }
  out += "\r\n}\r\n";
  return out;
}

bool LooksLikeRtf(const QByteArray &bytes) { return bytes.startsWith("{\\rtf"); }

namespace {

struct TRtfGroup {
  bool Skip = false;
  int Uc = 1;
};

// \fldrslt is not in the set, so a field's visible result is kept while its instruction is
// dropped.
bool IsSkippedDestination(const QByteArray &word) {
  static const QSet<QByteArray> Skipped = {
      "fonttbl",  "colortbl",  "stylesheet", "info",      "pict",       "object",
      "header",   "headerl",   "headerr",    "headerf",   "footer",     "footerl",
      "footerr",  "footerf",   "fldinst",    "listtable", "listoverridetable",
      "revtbl",   "rsidtbl",   "generator",  "xmlnstbl",  "themedata",  "colorschememapping",
      "latentstyles", "datastore", "filetbl", "pgdsctbl", "footnote",   "annotation",
      "atnid",    "atnauthor", "txe",        "xe",        "tc",         "private",
      "objdata",  "nonshppict", "shpinst",   "bkmkstart", "bkmkend",    "field_inst"};
  return Skipped.contains(word);
}

// A null QChar means that the word is no symbol; no entry maps to 0, so the two cannot be
// confused.
QChar SymbolOf(const QByteArray &word) {
  static const QHash<QByteArray, char16_t> Symbols = {
      {"emdash", 0x2014},    {"endash", 0x2013},    {"lquote", 0x2018}, {"rquote", 0x2019},
      {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"bullet", 0x2022}, {"emspace", 0x2003},
      {"enspace", 0x2002},   {"qmspace", 0x2005},   {"tab", u'\t'},     {"cell", u'\t'},
      {"par", u'\n'},        {"line", u'\n'},       {"sect", u'\n'},    {"page", u'\n'},
      {"row", u'\n'}};
  auto it = Symbols.constFind(word);
  return it == Symbols.cend() ? QChar() : QChar(it.value());
}

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

} // namespace

QString RtfToPlainText(const QByteArray &rtf) {
  QString out;
  QVector<TRtfGroup> stack{TRtfGroup()};
  int fallbackToSkip = 0;  // characters standing in for the last \uN

  const qsizetype n = rtf.size();
  qsizetype i = 0;

  auto current = [&]() -> TRtfGroup & { return stack.last(); };
  auto put = [&](QChar c) {
    if (fallbackToSkip > 0) {
      --fallbackToSkip;
      return;
    }
    if (!current().Skip) out += c;
  };
  auto putByte = [&](char byte) {
    if (fallbackToSkip > 0) {
      --fallbackToSkip;
      return;
    }
    if (!current().Skip) out += FromCp1252(QByteArrayView(&byte, 1));
  };

  while (i < n) {
    const char c = rtf.at(i);
    if (c == '{') {
      // The new group starts as a copy of its parent, so groups nested in a skipped destination
      // are skipped too.
      stack.append(stack.last());
      fallbackToSkip = 0;
      ++i;
      continue;
    }
    if (c == '}') {
      // The bottom entry stays even when closing braces outnumber opening ones, because current()
      // needs a non-empty stack.
      if (stack.size() > 1) stack.removeLast();
      fallbackToSkip = 0;
      ++i;
      continue;
    }
    // Raw line ends only lay out the RTF source; real breaks come from words such as \par.
    if (c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c != '\\') {
      if (c == '\t') put(QChar(u'\t'));
      else putByte(c);
      ++i;
      continue;
    }

    // A control word or a control symbol.
    ++i;
    if (i >= n) break;
    const char d = rtf.at(i);
    if (!IsLetter(d)) {
      ++i;
      switch (d) {
      case '\\':
      case '{':
      case '}':
        put(QChar(d));
        break;
      case '\'': {
        // A truncated or non-hex pair yields -1; then only the \' is consumed and what follows is
        // read as ordinary text.
        const int hi = i < n ? HexValue(rtf.at(i)) : -1;
        const int lo = i + 1 < n ? HexValue(rtf.at(i + 1)) : -1;
        if (hi >= 0 && lo >= 0) {
          putByte(static_cast<char>(hi * 16 + lo));
          i += 2;
        }
        break;
      }
      case '*':
        // {\*\dest ...}: a destination this reader does not know is skipped whole.
        current().Skip = true;
        break;
      case '~':
        put(QChar(0x00A0));
        break;
      case '_':
        put(QChar(u'-'));
        break;
      // For a backslash before CR LF, the CR gives the break and the main loop then drops the LF,
      // so one line end gives one "\n".
      case '\r':
      case '\n':
        put(QChar(u'\n'));
        break;
      default:
        // \- (optional hyphen), \| \: (formulas, index) carry no text.
        if (fallbackToSkip > 0) --fallbackToSkip;
        break;
      }
      continue;
    }

    qsizetype start = i;
    while (i < n && IsLetter(rtf.at(i)) && i - start < 32) ++i;
    const QByteArray word = rtf.mid(start, i - start);
    bool hasParam = false;
    qint64 param = 0;
    bool negative = false;
    // The minus sign belongs to the word only when a digit follows; otherwise it is left in place
    // as text.
    if (i < n && rtf.at(i) == '-' && i + 1 < n && IsDigit(rtf.at(i + 1))) {
      negative = true;
      ++i;
    }
    qsizetype digits = 0;
    // Ten digits at most keep param far inside 64 bits.
    while (i < n && IsDigit(rtf.at(i)) && digits < 10) {
      param = param * 10 + (rtf.at(i) - '0');
      hasParam = true;
      ++i;
      ++digits;
    }
    if (negative) param = -param;
    // One blank after a control word is its delimiter; a second one is text.
    if (i < n && rtf.at(i) == ' ') ++i;

    // The bytes must be jumped over unread, since they may contain braces or backslashes. A length
    // beyond the end of the data simply ends the loop.
    if (word == "bin") {
      // Raw bytes follow the word; they are never text.
      i += qMax<qint64>(0, param);
      continue;
    }
    if (word == "u" && hasParam) {
      // Undoes the signed form: -1279 + 65536 = 64257, which is U+FB01.
      const char16_t unit = static_cast<char16_t>(param < 0 ? param + 65536 : param);
      if (!current().Skip) out += QChar(unit);
      fallbackToSkip = current().Uc;
      continue;
    }
    if (word == "uc" && hasParam) {
      current().Uc = static_cast<int>(qMax<qint64>(0, param));
      continue;
    }
    // The flag lasts until the group's closing brace, so {\fonttbl{\f0 Arial;}} adds nothing to
    // the text.
    if (IsSkippedDestination(word)) {
      current().Skip = true;
      continue;
    }
    // Formatting words such as \b produce no text, but inside a fallback each still counts as one
    // character.
    const QChar symbol = SymbolOf(word);
    if (!symbol.isNull()) put(symbol);
    else if (fallbackToSkip > 0) --fallbackToSkip;
  }
  return out;
}
