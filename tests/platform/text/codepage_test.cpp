#include "platform/codepage.h"
#include "platform/posix/codepage_posix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>

namespace gat::platform {
namespace {

// Converts with the size query first, then into an exact-size heap buffer
// (so that ASan sees any write past the count).
std::u16string ToUtf16(std::uint32_t cp, const std::string& bytes, unsigned flags = 0) {
  const int len = static_cast<int>(bytes.size());
  const int need = MultiByteToUtf16(cp, flags, bytes.data(), len, nullptr, 0);
  if (need == 0) return u"<fail>";
  std::unique_ptr<char16_t[]> buf(new char16_t[static_cast<std::size_t>(need)]);
  const int got = MultiByteToUtf16(cp, flags, bytes.data(), len, buf.get(), need);
  EXPECT_EQ(got, need);
  return std::u16string(buf.get(), static_cast<std::size_t>(got));
}

std::string FromUtf16(std::uint32_t cp, const std::u16string& text, unsigned flags = 0) {
  const int len = static_cast<int>(text.size());
  const int need = Utf16ToMultiByte(cp, flags, text.data(), len, nullptr, 0);
  if (need == 0) return "<fail>";
  std::unique_ptr<char[]> buf(new char[static_cast<std::size_t>(need)]);
  const int got = Utf16ToMultiByte(cp, flags, text.data(), len, buf.get(), need);
  EXPECT_EQ(got, need);
  return std::string(buf.get(), static_cast<std::size_t>(got));
}

struct Case {
  std::uint32_t codepage;
  std::string bytes;
  std::u16string text;
};

TEST(CodePage, RoundTripsThroughTheTable) {
  const Case cases[] = {
      {65001, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
      {1252, "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
      {1250, "\x8A\xE8", u"\u0160\u010D"},
      {1251, "\xCF\xF0\xE8", u"\u041F\u0440\u0438"},
      {1253, "\xC1", u"\u0391"},
      {1254, "\xF0", u"\u011F"},
      {1256, "\xC7", u"\u0627"},
      {1257, "\xE0", u"\u0105"},
      {437, "\x82\xB0", u"\u00E9\u2591"},
      {850, "\x82", u"\u00E9"},
      {866, "\x80", u"\u0410"},
      {874, "\xA1", u"\u0E01"},
      {932, "\x82\xA0\x93\xFA", u"\u3042\u65E5"},
      {936, "\xD6\xD0", u"\u4E2D"},
      {949, "\xB0\xA1", u"\uAC00"},
      {950, "\xA4\xA4", u"\u4E2D"},
      {20127, "plain", u"plain"},
      {28591, "\xE9", u"\u00E9"},
      {28592, "\xA9", u"\u0160"},
      {28595, "\xB0", u"\u0410"},
      {28597, "\xC1", u"\u0391"},
      {28605, "\xA4", u"\u20AC"},
  };
  for (const auto& c : cases) {
    if (!IsCodePageAvailable(c.codepage)) {
      ADD_FAILURE() << "code page " << c.codepage << " not available (" << CodePageCharset(c.codepage) << ")";
      continue;
    }
    EXPECT_EQ(ToUtf16(c.codepage, c.bytes), c.text) << c.codepage;
    EXPECT_EQ(FromUtf16(c.codepage, c.text), c.bytes) << c.codepage;
  }
}

TEST(CodePage, AsciiRuleIsTheLibrarysOwn) {
  EXPECT_EQ(ToUtf16(65002, "a\xE9" "b\x7F"), u"a?b\x7F");
  EXPECT_EQ(FromUtf16(65002, u"a\u00E9b\U0001F600"), "a?b??");  // one '?' per unit
  EXPECT_STREQ(CodePageCharset(65002), "ASCII");
}

TEST(CodePage, InvalidInputIsReplacedOrRefused) {
  // Undecodable bytes become U+FFFD; unrepresentable text becomes '?'.
  EXPECT_EQ(ToUtf16(65001, "a\xFF" "b\xE2\x82"), u"a\uFFFDb\uFFFD");
  EXPECT_EQ(ToUtf16(932, "a\x82"), u"a\uFFFD");  // lead byte cut short
  EXPECT_EQ(FromUtf16(1252, u"a\u4E2Db"), "a?b");
  EXPECT_EQ(FromUtf16(1252, u"x\U0001F600y"), "x?y");  // a pair is one character
  EXPECT_EQ(FromUtf16(1252, std::u16string{u'a', 0xD800, u'b'}), "a?b");
  EXPECT_EQ(FromUtf16(65001, std::u16string{u'a', 0xDC00}), "a\xEF\xBF\xBD");
  // A genuine U+FFFD is valid input.
  EXPECT_EQ(ToUtf16(65001, "\xEF\xBF\xBD", kCodePageFailOnInvalid), u"\uFFFD");
  // Refused with the strict flag.
  EXPECT_EQ(ToUtf16(65001, "a\xFF", kCodePageFailOnInvalid), u"<fail>");
  EXPECT_EQ(ToUtf16(932, "a\x82", kCodePageFailOnInvalid), u"<fail>");
  EXPECT_EQ(FromUtf16(1252, u"a\u4E2D", kCodePageFailOnInvalid), "<fail>");
  EXPECT_EQ(FromUtf16(65001, std::u16string{0xD800}, kCodePageFailOnInvalid), "<fail>");
}

TEST(CodePage, ArgumentsAndCapacity) {
  char16_t wbuf[8];
  char nbuf[8];
  // Unknown code pages, null and empty input fail.
  EXPECT_FALSE(IsCodePageAvailable(12345));
  EXPECT_EQ(CodePageCharset(12345), nullptr);
  EXPECT_EQ(MultiByteToUtf16(12345, 0, "abc", 3, wbuf, 8), 0);
  EXPECT_EQ(Utf16ToMultiByte(12345, 0, u"abc", 3, nbuf, 8), 0);
  EXPECT_EQ(MultiByteToUtf16(65001, 0, nullptr, 3, wbuf, 8), 0);
  EXPECT_EQ(MultiByteToUtf16(65001, 0, "abc", 0, wbuf, 8), 0);
  EXPECT_EQ(MultiByteToUtf16(65001, 0, "abc", -2, wbuf, 8), 0);
  EXPECT_EQ(Utf16ToMultiByte(1252, 0, u"", 0, nbuf, 8), 0);
  // -1 converts and counts the NUL.
  EXPECT_EQ(MultiByteToUtf16(1252, 0, "ab", -1, nullptr, 0), 3);
  EXPECT_EQ(MultiByteToUtf16(1252, 0, "ab", -1, wbuf, 8), 3);
  EXPECT_EQ(std::u16string(wbuf), u"ab");
  EXPECT_EQ(Utf16ToMultiByte(65001, 0, u"\u00E9", -1, nbuf, 8), 3);
  EXPECT_STREQ(nbuf, "\xC3\xA9");
  // An explicit length stops there, even without a NUL.
  const char unterminated[3] = {'x', 'y', 'z'};
  EXPECT_EQ(MultiByteToUtf16(65001, 0, unterminated, 2, wbuf, 8), 2);
  // Too small an output fails and never writes past the capacity.
  for (std::uint32_t cp : {65001u, 1252u, 932u, 65002u}) {
    std::unique_ptr<char16_t[]> small(new char16_t[2]);
    EXPECT_EQ(MultiByteToUtf16(cp, 0, "abcd", 4, small.get(), 2), 0) << cp;
    std::unique_ptr<char[]> nsmall(new char[2]);
    EXPECT_EQ(Utf16ToMultiByte(cp, 0, u"abcd", 4, nsmall.get(), 2), 0) << cp;
  }
  // Long input is counted across the converter's scratch area.
  const std::string big(5000, '\xE9');
  EXPECT_EQ(MultiByteToUtf16(1252, 0, big.data(), static_cast<int>(big.size()), nullptr, 0), 5000);
  EXPECT_EQ(Utf16ToMultiByte(932, 0, std::u16string(3000, u'\u3042').data(), 3000, nullptr, 0), 6000);
}

TEST(CodePage, DefaultIsTheLocaleCharsetOrUtf8) {
  // This process runs in the "C" locale: the default code page is UTF-8.
  EXPECT_STREQ(CodePageCharset(0), "UTF-8");
  EXPECT_EQ(ToUtf16(0, "\xC3\xA9"), u"\u00E9");
  EXPECT_EQ(FromUtf16(0, u"\u20AC"), "\xE2\x82\xAC");
}

TEST(CodePage, RandomBytesNeverOverrun) {
  std::mt19937 rng(99);
  for (std::uint32_t cp : {65001u, 932u, 936u, 949u, 950u, 1255u, 1258u, 437u}) {
    for (int iter = 0; iter < 200; ++iter) {
      const std::size_t n = 1 + rng() % 24;
      std::unique_ptr<char[]> bytes(new char[n]);
      for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(rng());
      const int need = MultiByteToUtf16(cp, 0, bytes.get(), static_cast<int>(n), nullptr, 0);
      ASSERT_GT(need, 0) << cp;
      std::unique_ptr<char16_t[]> out(new char16_t[static_cast<std::size_t>(need)]);
      ASSERT_EQ(MultiByteToUtf16(cp, 0, bytes.get(), static_cast<int>(n), out.get(), need), need) << cp;
      // And back: never more than the size query said.
      const int back = Utf16ToMultiByte(cp, 0, out.get(), need, nullptr, 0);
      ASSERT_GT(back, 0);
      std::unique_ptr<char[]> again(new char[static_cast<std::size_t>(back)]);
      ASSERT_EQ(Utf16ToMultiByte(cp, 0, out.get(), need, again.get(), back), back) << cp;
    }
  }
}

}  // namespace
}  // namespace gat::platform
