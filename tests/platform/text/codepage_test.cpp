#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

// Every code page of the table the library converts.
constexpr std::uint32_t kIconvPages[] = {437,   850,   866,   874,   932,   936,   949,   950,   1250,  1251,
                                         1252,  1253,  1254,  1255,  1256,  1257,  1258,  10000, 20127, 20866,
                                         21866, 28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599,
                                         28600, 28601, 28603, 28604, 28605, 51932, 51949, 54936};

bool Refused(std::uint32_t cp, const std::string& bytes) {
  return MultiByteToUtf16(cp, kCodePageFailOnInvalid, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) == 0;
}

// Byte sequences of `cp` that are invalid on their own and cannot join the
// ASCII letters around them: single bytes, and for the multibyte pages lead
// and trail pairs. A few of each, spread over the byte range.
std::vector<std::string> InvalidSequences(std::uint32_t cp) {
  const std::string letters = "abxyz";
  auto standsAlone = [&](const std::string& x) {
    if (!Refused(cp, x)) return false;
    for (char c : letters)
      if (!Refused(cp, x + c) || !Refused(cp, x.substr(x.size() - 1) + c)) return false;
    return true;
  };
  std::vector<std::string> singles, pairs;
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string x(1, static_cast<char>(b));
    if (standsAlone(x)) singles.push_back(x);
  }
  for (int lead = 0x81; lead <= 0xFE && pairs.size() < 64; lead += 3) {
    if (!Refused(cp, std::string(1, static_cast<char>(lead)))) continue;  // a character on its own
    for (int trail = 0x80; trail <= 0xFF; trail += 5) {
      const std::string x{static_cast<char>(lead), static_cast<char>(trail)};
      if (standsAlone(x)) pairs.push_back(x);
    }
  }
  std::vector<std::string> picked;
  for (const auto* list : {&singles, &pairs})
    for (std::size_t i = 0; i < list->size(); i += 1 + list->size() / 4) picked.push_back((*list)[i]);
  return picked;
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
      ADD_FAILURE() << "code page " << c.codepage << " not available";
      continue;
    }
    EXPECT_EQ(ToUtf16(c.codepage, c.bytes), c.text) << c.codepage;
    EXPECT_EQ(FromUtf16(c.codepage, c.text), c.bytes) << c.codepage;
  }
}

// Where a Windows code page has no character for a byte 0x80-0x9F, its table
// defines the byte as the C1 control of the same value, both ways and also
// for strict conversions; every other C1 unit is not representable.
TEST(CodePage, UnassignedC1BytesAreTheirControls) {
  const struct {
    std::uint32_t codepage;
    std::string bytes;  // the bytes 0x80-0x9F that are their own controls
  } pages[] = {
      {874, "\x81\x82\x83\x84\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x98\x99\x9A\x9B\x9C\x9D\x9E\x9F"},
      {932, "\x80"},
      {1250, "\x81\x83\x88\x90\x98"},
      {1251, "\x98"},
      {1252, "\x81\x8D\x8F\x90\x9D"},
      {1253, "\x81\x88\x8A\x8C\x8D\x8E\x8F\x90\x98\x9A\x9C\x9D\x9E\x9F"},
      {1254, "\x81\x8D\x8E\x8F\x90\x9D\x9E"},
      {1255, "\x81\x8A\x8C\x8D\x8E\x8F\x90\x9A\x9C\x9D\x9E\x9F"},
      {1256, ""},
      {1257, "\x81\x83\x88\x8A\x8C\x90\x98\x9A\x9C\x9F"},
      {1258, "\x81\x8A\x8D\x8E\x8F\x90\x9A\x9D\x9E"},
  };
  for (const auto& page : pages) {
    for (unsigned unit = 0x80; unit <= 0x9F; ++unit) {
      const std::string byte(1, static_cast<char>(unit));
      const bool own = page.bytes.find(byte) != std::string::npos;
      SCOPED_TRACE(std::to_string(page.codepage) + " " + std::to_string(unit));
      if (own) {
        EXPECT_EQ(ToUtf16(page.codepage, byte, kCodePageFailOnInvalid), std::u16string(1, char16_t(unit)));
      }
      EXPECT_EQ(FromUtf16(page.codepage, std::u16string(1, char16_t(unit))), own ? byte : "?");
    }
  }
  // In a text, beside the characters of the page.
  EXPECT_EQ(ToUtf16(1252, "\x80\x81\x8D\x8F\x90\x9D"), u"\u20AC\u0081\u008D\u008F\u0090\u009D");
  EXPECT_EQ(ToUtf16(1251, "\xC0\x98"), u"\u0410\u0098");
  EXPECT_EQ(ToUtf16(932, "\x80\x82\xA0"), u"\u0080\u3042");
  EXPECT_EQ(FromUtf16(1252, u"\u20AC\u0081x"), "\x80\x81x");
  // The one other character of the Windows tables that iconv lacks.
  EXPECT_EQ(ToUtf16(1255, "\xCA", kCodePageFailOnInvalid), u"\u05BA");
  EXPECT_EQ(FromUtf16(1255, u"\u05BA", kCodePageFailOnInvalid), "\xCA");
}

TEST(CodePage, AsciiRuleIsTheLibrarysOwn) {
  EXPECT_EQ(ToUtf16(65002,
                    "a\xE9"
                    "b\x7F"),
            u"a?b\x7F");
  EXPECT_EQ(FromUtf16(65002, u"a\u00E9b\U0001F600"), "a?b??");  // one '?' per unit
}

TEST(CodePage, InvalidInputIsReplacedOrRefused) {
  // Undecodable bytes become U+FFFD; unrepresentable text becomes '?'.
  EXPECT_EQ(ToUtf16(65001,
                    "a\xFF"
                    "b\xE2\x82"),
            u"a\uFFFDb\uFFFD");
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

// An invalid sequence at the start, in the middle and at the end of the text
// becomes U+FFFD (at most one per byte) and no neighbouring character is lost.
TEST(CodePage, InvalidSequencesKeepTheirNeighbours) {
  int pagesWithInvalidInput = 0;
  for (std::uint32_t cp : kIconvPages) {
    if (!IsCodePageAvailable(cp)) continue;  // not every system has every page (codepage_posix_test.cpp)
    const std::vector<std::string> invalid = InvalidSequences(cp);
    pagesWithInvalidInput += !invalid.empty();
    for (const std::string& x : invalid) {
      const struct { std::string before, after; } places[] = {{"", "xyz"}, {"ab", "yz"}, {"ab", ""}};
      for (const auto& at : places) {
        const std::u16string got = ToUtf16(cp, at.before + x + at.after);
        std::u16string letters;
        std::size_t replacements = 0;
        for (char16_t c : got) {
          if (c == u'\uFFFD') ++replacements;
          else letters.push_back(c);
        }
        const std::string where = std::to_string(cp) + " " + std::to_string(static_cast<unsigned char>(x[0])) + "/" +
                                  std::to_string(x.size()) + " after \"" + at.before + "\"";
        EXPECT_EQ(letters,
                  std::u16string(at.before.begin(), at.before.end()) + std::u16string(at.after.begin(), at.after.end()))
            << where;
        EXPECT_GE(replacements, 1u) << where;
        EXPECT_LE(replacements, x.size()) << where;
        EXPECT_EQ(got.find(u'\uFFFD'), at.before.size()) << where;
      }
    }
  }
  EXPECT_GE(pagesWithInvalidInput, 12);  // fewer where a system lacks some pages
}

TEST(CodePage, ArgumentsAndCapacity) {
  char16_t wbuf[8];
  char nbuf[8];
  // Unknown code pages, null and empty input fail.
  EXPECT_FALSE(IsCodePageAvailable(12345));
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

// Converting into a buffer of exactly the queried size succeeds with that
// size, and one unit less fails, for edge and random input in every page.
TEST(CodePage, SizeQueryAndConversionAgree) {
  std::vector<std::uint32_t> pages(std::begin(kIconvPages), std::end(kIconvPages));
  pages.insert(pages.end(), {65001u, 65002u});
  const std::u16string wideEdges[] = {
      u"a\U000E0000",
      u"a\U000E007F",
      u"\U000E0001\U000E0041\U000E007F",
      u"ab\U000E0020x",
      u"a\u4E00",
      u"a\u2014",
      u"a\u00E9",
      u"a\U0001F600",
      std::u16string{u'a', 0xD800},
      std::u16string{0xDC00},
      u"a\uFFFF",
      u"a\uE000",
      u"a\u0301",
      u"\u00E9\u0301",
      u"a\uFFFD",
      std::u16string(1, u'\0'),
      u"\u3042\u65E5\uAC00",
      u"\u20AC\u0153\uFB01",
  };
  const char16_t pool[] = {u'a',      u'Z',      u'\0',     u'\u00E9', u'\u0301', u'\u20AC',
                           u'\u3042', u'\u4E00', u'\uAC00', u'\uFF61', u'\uFFFD', u'\uE000',
                           0xD800,    0xDBFF,    0xDC00,    0xDB40,    0xDC01,    0xDC7F};
  const char bytePool[] = {'a',    '\0',   '\x80', '\x81', '\x8E', '\x8F', '\xA1',
                           '\xA2', '\xE8', '\xFE', '\xFF', '\x30', '\x40'};
  std::mt19937 rng(1010);
  auto checkWide = [](std::uint32_t cp, const std::u16string& text) {
    const int n = static_cast<int>(text.size());
    const int need = Utf16ToMultiByte(cp, 0, text.data(), n, nullptr, 0);
    if (need == 0) {  // nothing to write (iconv drops tag characters): the conversion agrees
      char room[64];
      EXPECT_EQ(Utf16ToMultiByte(cp, 0, text.data(), n, room, 64), 0) << cp;
      return;
    }
    std::unique_ptr<char[]> exact(new char[static_cast<std::size_t>(need)]);
    ASSERT_EQ(Utf16ToMultiByte(cp, 0, text.data(), n, exact.get(), need), need) << cp << " " << n;
    std::unique_ptr<char[]> less(new char[static_cast<std::size_t>(need)]);
    if (need > 1) {
      EXPECT_EQ(Utf16ToMultiByte(cp, 0, text.data(), n, less.get(), need - 1), 0) << cp;
    }
  };
  auto checkNarrow = [](std::uint32_t cp, const std::string& bytes) {
    const int n = static_cast<int>(bytes.size());
    const int need = MultiByteToUtf16(cp, 0, bytes.data(), n, nullptr, 0);
    ASSERT_GT(need, 0) << cp;
    std::unique_ptr<char16_t[]> exact(new char16_t[static_cast<std::size_t>(need)]);
    ASSERT_EQ(MultiByteToUtf16(cp, 0, bytes.data(), n, exact.get(), need), need) << cp << " " << n;
    if (need > 1) {
      EXPECT_EQ(MultiByteToUtf16(cp, 0, bytes.data(), n, exact.get(), need - 1), 0) << cp;
    }
  };
  for (std::uint32_t cp : pages) {
    if (!IsCodePageAvailable(cp)) continue;
    for (const auto& text : wideEdges) checkWide(cp, text);
    for (int i = 0; i < 300; ++i) {
      std::u16string text(1 + rng() % 8, u' ');
      for (char16_t& u : text) u = pool[rng() % std::size(pool)];
      checkWide(cp, text);
      std::string bytes(1 + rng() % 8, ' ');
      for (char& b : bytes) b = (rng() % 3 == 0) ? static_cast<char>(rng()) : bytePool[rng() % std::size(bytePool)];
      checkNarrow(cp, bytes);
    }
  }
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
