#include "system/CodePage.h"

#include "system/Errors.h"

#include <array>
#include <cstdint>
#include <iconv.h>
#include <memory>

namespace {

// Built once from the C library's converter, so the mapping is the system's, not ours.
struct TCp1252Tables {
  std::array<char16_t, 256> Decode{};
  // Indexed by UTF-16 code unit: the byte + 1, 0 when the character has no byte.
  std::array<std::uint16_t, 0x10000> Encode{};
};

std::unique_ptr<TCp1252Tables> BuildTables() {
  iconv_t cd = iconv_open("UTF-32LE", "WINDOWS-1252");
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw ETelvError(QStringLiteral("Conversion Windows-1252 indisponible sur ce système"));
  auto tables = std::make_unique<TCp1252Tables>();
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char *inPtr = &in;
    size_t inLeft = 1;
    unsigned char out[4] = {0, 0, 0, 0};
    char *outPtr = reinterpret_cast<char *>(out);
    size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char32_t code = static_cast<char32_t>(b); // bytes the code page leaves undefined keep their value
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && outLeft == 0)
      code = char32_t(out[0]) | char32_t(out[1]) << 8 | char32_t(out[2]) << 16 | char32_t(out[3]) << 24;
    // Every character of this code page lies in the first plane.
    tables->Decode[b] = static_cast<char16_t>(code);
  }
  iconv_close(cd);
  for (int b = 0; b < 256; ++b)
    tables->Encode[tables->Decode[b]] = static_cast<std::uint16_t>(b + 1);
  return tables;
}

const TCp1252Tables &Tables() {
  static const std::unique_ptr<TCp1252Tables> tables = BuildTables();
  return *tables;
}

// Calls f(unit, isLoneOrPair) for each character; a surrogate pair counts as one
// character that has no byte.
template <typename F> void ForEachChar(QStringView text, F f) {
  const qsizetype n = text.size();
  const QChar *p = text.data();
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = p[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
      ++i;
      f(u, true);
    } else {
      f(u, false);
    }
  }
}

} // namespace

QString FromCp1252(QByteArrayView bytes) {
  QString text(0, Qt::Uninitialized);  // empty, not null, for no bytes
  AppendFromCp1252(text, bytes);
  return text;
}

void AppendFromCp1252(QString &text, QByteArrayView bytes) {
  const auto &decode = Tables().Decode;
  const qsizetype start = text.size();
  text.resize(start + bytes.size());
  QChar *out = text.data() + start;
  for (qsizetype i = 0; i < bytes.size(); ++i)
    out[i] = QChar(decode[static_cast<unsigned char>(bytes[i])]);
}

void AppendCp1252(QByteArray &bytes, QStringView text) {
  const auto &encode = Tables().Encode;
  // Written in place: one character gives at most one byte.
  const qsizetype start = bytes.size();
  bytes.resize(start + text.size());
  char *out = bytes.data() + start;
  ForEachChar(text, [&](char16_t u, bool pair) {
    const std::uint16_t e = pair ? 0 : encode[u];
    *out++ = e ? static_cast<char>(e - 1) : '?';
  });
  bytes.truncate(out - bytes.constData());
}

QByteArray ToCp1252(const QString &text) {
  QByteArray bytes;
  AppendCp1252(bytes, text);
  return bytes;
}

bool IsCp1252Encodable(const QString &text) {
  const auto &encode = Tables().Encode;
  bool all = true;
  ForEachChar(text, [&](char16_t u, bool pair) {
    if (pair || encode[u] == 0) all = false;
  });
  return all;
}
