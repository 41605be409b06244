#include "system/IniFile.h"

#include "system/CodePage.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
// Only the 8-bit interface is used: the code page conversion is ours.
#define SI_NO_CONVERSION
#define SI_IMPLEMENTATION // header-only: the packaged library would bring ICU along
#include <SimpleIni.h>
#include <array>
#include <memory>
#include <string>

namespace {

// Section and key names compare without regard to case for accented letters too (é / É),
// which the library's own comparison limits to A-Z.
struct TCp1252NoCase {
  static const std::array<unsigned char, 256> &Fold() {
    static const std::array<unsigned char, 256> fold = [] {
      std::array<unsigned char, 256> t{};
      for (int b = 0; b < 256; ++b) {
        const QString lower = FromCp1252(QByteArray(1, static_cast<char>(b))).toLower();
        t[b] = lower.size() == 1 && IsCp1252Encodable(lower) ? static_cast<unsigned char>(ToCp1252(lower)[0])
                                                             : static_cast<unsigned char>(b);
      }
      return t;
    }();
    return fold;
  }
  bool operator()(const char *left, const char *right) const {
    const auto &fold = Fold();
    for (; *left && *right; ++left, ++right) {
      const unsigned char l = fold[static_cast<unsigned char>(*left)], r = fold[static_cast<unsigned char>(*right)];
      if (l != r) return l < r;
    }
    return *right != 0;
  }
};

using TSimpleIni = CSimpleIniTempl<char, TCp1252NoCase, SI_ConvertA<char>>;

// One read of the file. The product may change the file between two of our calls, so
// nothing is kept from one call to the next.
struct TIniContent {
  TSimpleIni Ini{/*isUtf8*/ false, /*multiKey*/ false, /*multiLine*/ false};
  bool CrLf = true; // line ends of the file; a new file gets CR LF like the product's own
};

QString CannotWrite(const QString &path) { return QStringLiteral("Impossible d'écrire dans le fichier ") + path; }

// forWrite: the content will be saved back, so a file that exists but cannot be read
// must stop the write instead of being replaced by an empty one.
std::unique_ptr<TIniContent> LoadIni(const QString &path, bool forWrite) {
  auto content = std::make_unique<TIniContent>();
  content->Ini.SetSpaces(false);
  QFile file(path);
  if (!file.exists()) return content;
  if (!file.open(QIODevice::ReadOnly)) {
    if (forWrite) throw ETelvError(CannotWrite(path));
    return content;
  }
  const QByteArray bytes = file.readAll();
  content->CrLf = bytes.contains("\r\n") || !bytes.contains('\n');
  if (content->Ini.LoadData(bytes.constData(), static_cast<size_t>(bytes.size())) < 0 && forWrite)
    throw ETelvError(CannotWrite(path));
  return content;
}

void SaveIni(const QString &path, const TIniContent &content) {
  std::string text;
  if (content.Ini.Save(text) < 0) throw ETelvError(CannotWrite(path));
  QByteArray bytes = QByteArray::fromStdString(text);
  // The library puts two blank lines between sections; one is enough to read the file.
  while (bytes.contains("\n\n\n")) bytes.replace("\n\n\n", "\n\n");
  if (content.CrLf) {
    bytes.replace("\r\n", "\n");
    bytes.replace("\n", "\r\n");
  }
  // A file without any write permission is a read-only file and stays as it is, even for
  // a user (root) whom the system would let replace it.
  const QFileInfo info(path);
  constexpr QFileDevice::Permissions anyWrite =
      QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
  if (info.exists() && (!info.isWritable() || !(info.permissions() & anyWrite))) throw ETelvError(CannotWrite(path));
  QSaveFile file(path);
  file.setDirectWriteFallback(true); // a writable file in a read-only folder is still written
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw ETelvError(CannotWrite(path));
}

// SimpleIni stores every name and value as code-page bytes.
struct TCp {
  explicit TCp(const QString &text) : Bytes(ToCp1252(text)) {}
  const char *c() const { return Bytes.constData(); }
  QByteArray Bytes;
};

} // namespace

TIniFile::TIniFile(QString fileName) : FFileName(std::move(fileName)) {}

bool TIniFile::SectionExists(const QString &section) const {
  return LoadIni(FFileName, false)->Ini.GetSection(TCp(section).c()) != nullptr;
}

bool TIniFile::ValueExists(const QString &section, const QString &key) const {
  return LoadIni(FFileName, false)->Ini.GetValue(TCp(section).c(), TCp(key).c(), nullptr) != nullptr;
}

QStringList TIniFile::ReadSection(const QString &section) const {
  const auto content = LoadIni(FFileName, false);
  TSimpleIni::TNamesDepend keys;
  content->Ini.GetAllKeys(TCp(section).c(), keys);
  keys.sort(TSimpleIni::Entry::LoadOrder());
  QStringList names;
  for (const auto &k : keys) names << FromCp1252(k.pItem);
  return names;
}

QString TIniFile::ReadString(const QString &section, const QString &key, const QString &defaultValue) const {
  const auto content = LoadIni(FFileName, false);
  const char *value = content->Ini.GetValue(TCp(section).c(), TCp(key).c(), nullptr);
  return value ? FromCp1252(value) : defaultValue;
}

int TIniFile::ReadInteger(const QString &section, const QString &key, int defaultValue) const {
  const auto content = LoadIni(FFileName, false);
  const char *value = content->Ini.GetValue(TCp(section).c(), TCp(key).c(), nullptr);
  if (!value) return defaultValue;
  bool ok = false;
  const int number = FromCp1252(value).trimmed().toInt(&ok, 10);
  return ok ? number : defaultValue;
}

bool TIniFile::ReadBool(const QString &section, const QString &key, bool defaultValue) const {
  return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void TIniFile::WriteString(const QString &section, const QString &key, const QString &value) {
  const auto content = LoadIni(FFileName, true);
  if (content->Ini.SetValue(TCp(section).c(), TCp(key).c(), TCp(value).c()) < 0)
    throw ETelvError(CannotWrite(FFileName));
  SaveIni(FFileName, *content);
}

void TIniFile::WriteInteger(const QString &section, const QString &key, int value) {
  WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString &section, const QString &key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
