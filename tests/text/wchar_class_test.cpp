#include "text/wchar_class.h"

#include <gtest/gtest.h>

namespace gat::platform {
namespace {

TEST(WCharClass, AsciiRulesOnly) {
  for (char32_t c = 0; c <= 0xFFFF; ++c) {
    const char16_t u = static_cast<char16_t>(c);
    const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
    ASSERT_EQ(AsciiToUpper(u), lower ? u - 32 : u) << static_cast<unsigned>(c);
    ASSERT_EQ(AsciiToLower(u), upper ? u + 32 : u) << static_cast<unsigned>(c);
    ASSERT_EQ(AsciiIsSpace(u), c == ' ' || (c >= 9 && c <= 13)) << static_cast<unsigned>(c);
    ASSERT_EQ(AsciiIsDigit(u), c >= '0' && c <= '9') << static_cast<unsigned>(c);
    ASSERT_EQ(AsciiIsAlpha(u), upper || lower) << static_cast<unsigned>(c);
    ASSERT_EQ(AsciiIsXDigit(u), (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        << static_cast<unsigned>(c);
  }
  // Non-ASCII letters and spaces are left alone.
  EXPECT_EQ(AsciiToUpper(u'\u00E9'), u'\u00E9');
  EXPECT_FALSE(AsciiIsSpace(u'\u00A0'));
  EXPECT_FALSE(AsciiIsSpace(u'\u3000'));
}

TEST(WCharClass, UnicodeLettersAndDigits) {
  struct Case {
    char32_t cp;
    bool letter, digit;
  };
  const Case cases[] = {
      {U'a', true, false},      {U'Z', true, false},  {U'5', false, true}, {U'_', false, false},
      {U'-', false, false},     {U' ', false, false}, {0xE9, true, false},  // e acute
      {0xAA, true, false},                                                  // feminine ordinal (Lo)
      {0xB2, false, false},                                                 // superscript two (No), not a decimal digit
      {0xD7, false, false},                                                 // multiplication sign
      {0x3A9, true, false},                                                 // Greek Omega
      {0x416, true, false},                                                 // Cyrillic Zhe
      {0x5D0, true, false},                                                 // Hebrew Alef
      {0x661, false, true},                                                 // Arabic-Indic one
      {0x966, false, true},                                                 // Devanagari zero
      {0x2160, false, false},                                               // Roman numeral one (Nl)
      {0x3042, true, false},                                                // Hiragana A
      {0x4E2D, true, false},                                                // CJK ideograph
      {0xFF10, false, true},                                                // fullwidth zero
      {0xD800, false, false},                                               // surrogate
      {0xFFFD, false, false},                                               // replacement character
      {0x1D400, true, false},                                               // mathematical bold A
      {0x1D7CE, false, true},                                               // mathematical bold zero
      {0x20000, true, false},                                               // CJK extension B
      {0x10FFFF, false, false},                                             // last code point
      {0x110000, false, false},                                             // beyond Unicode
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnicodeIsLetter(c.cp), c.letter) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(UnicodeIsDigit(c.cp), c.digit) << std::hex << static_cast<unsigned>(c.cp);
    EXPECT_EQ(UnicodeIsLetterOrDigit(c.cp), c.letter || c.digit);
  }
}

TEST(WCharClass, CompareNoCase) {
  EXPECT_EQ(U16CompareNoCase(u"Hello", u"hELLO"), 0);
  EXPECT_LT(U16CompareNoCase(u"abc", u"ABD"), 0);
  EXPECT_GT(U16CompareNoCase(u"abcd", u"ABC"), 0);
  EXPECT_EQ(U16CompareNoCase(nullptr, u""), 0);
  // Folding is to lower case: '_' (0x5F) sorts after 'A' folded to 'a'? No:
  // 'a' is 0x61, so "_" < "A" once folded.
  EXPECT_LT(U16CompareNoCase(u"_", u"A"), 0);
  EXPECT_NE(U16CompareNoCase(u"\u00C9", u"\u00E9"), 0);  // only ASCII folds
  EXPECT_EQ(U16CompareNoCaseN(u"abcX", u"ABCy", 3), 0);
  EXPECT_NE(U16CompareNoCaseN(u"abcX", u"ABCy", 4), 0);
  EXPECT_EQ(U16CompareNoCaseN(u"ab", u"AB", 100), 0);
}

}  // namespace
}  // namespace gat::platform
