/*
 * Converts between QString and Windows-1252 bytes in both directions and compares the results. The
 * full byte range makes a round trip, chosen characters are tied to their byte, and text without a
 * byte in the code page is compared with its question-mark form. Encodability is asserted beside
 * the conversions, so the predicate and the converter have to agree.
 */
#include "system/CodePage.h"

#include <gtest/gtest.h>

TEST(CodePage, EveryByteRoundTrips) {
  QByteArray all;
  for (int b = 0; b < 256; ++b) all.append(static_cast<char>(b));
  const QString text = FromCp1252(all);
  ASSERT_EQ(text.size(), 256);
  EXPECT_TRUE(IsCp1252Encodable(text));
  EXPECT_EQ(ToCp1252(text), all);
}

TEST(CodePage, NamedCharacters) {
  struct TCase {
    char byte;
    char16_t unicode;
  };
  const TCase cases[] = {
      {'\xE9', u'é'}, {'\xC9', u'É'}, {'\x9C', u'œ'}, {'\x8C', u'Œ'}, {'\x80', u'€'},
      {'\x92', u'’'}, {'\xAB', u'«'}, {'\xBB', u'»'}, {'A', u'A'},    {'\x00', u'\0'},
      // bytes the code page leaves undefined keep their value as control characters
      {'\x81', u'\u0081'}, {'\x8D', u'\u008D'}, {'\x8F', u'\u008F'}, {'\x90', u'\u0090'},
      {'\x9D', u'\u009D'},
  };
  for (const TCase &c : cases) {
    // Going through unsigned char makes the trace show 233 for '\xE9'; where char is signed, a
    // direct conversion would show -23.
    SCOPED_TRACE(int(static_cast<unsigned char>(c.byte)));
    // Built with a count, so the '\x00' case stays one byte long.
    const QByteArray byte(1, c.byte);
    EXPECT_EQ(FromCp1252(byte), QString(QChar(c.unicode)));
    EXPECT_EQ(ToCp1252(QString(QChar(c.unicode))), byte);
  }
}

TEST(CodePage, TextWithAccentsEncodesToBytes) {
  EXPECT_EQ(ToCp1252(QStringLiteral("Élève cœur 5 €")), QByteArray("\xC9l\xE8ve c\x9Cur 5 \x80"));
  EXPECT_EQ(FromCp1252("\xC9l\xE8ve c\x9Cur 5 \x80"), QStringLiteral("Élève cœur 5 €"));
}

TEST(CodePage, CharactersOutsideTheCodePageBecomeQuestionMarks) {
  struct TCase {
    QString text;
    QByteArray bytes;
  };
  const TCase cases[] = {
      {QStringLiteral("a\u0080b"), "a?b"},     // U+0080 is not the euro sign's byte
      {QStringLiteral("\u0101x"), "?x"},       // a with macron
      {QStringLiteral("\u4E2D"), "?"},         // CJK
      {QStringLiteral("x\U0001F600y"), "x?y"}, // one character outside the first plane: one '?'
      {QString(QChar(0xD800)) + "z", "?z"},    // lone surrogate
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(ToCp1252(c.text), c.bytes);
    EXPECT_FALSE(IsCp1252Encodable(c.text));
  }
  EXPECT_TRUE(IsCp1252Encodable(QString()));
  EXPECT_TRUE(ToCp1252(QString()).isEmpty());
  EXPECT_TRUE(FromCp1252(QByteArray()).isEmpty());
}
