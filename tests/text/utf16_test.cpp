#include "text/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace gat::platform {
namespace {

TEST(Utf16, LengthCopyCompare) {
  EXPECT_EQ(U16Length(nullptr), 0u);
  EXPECT_EQ(U16Length(u""), 0u);
  EXPECT_EQ(U16Length(u"abc"), 3u);

  char16_t buf[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(U16Copy(buf, 0, u"abc"), 0u);
  EXPECT_EQ(buf[0], u'x');  // capacity 0 writes nothing
  EXPECT_EQ(U16Copy(buf, 3, u"abcdef"), 2u);
  EXPECT_EQ(std::u16string(buf), u"ab");
  EXPECT_EQ(U16Copy(buf, 4, nullptr), 0u);
  EXPECT_EQ(buf[0], 0);

  EXPECT_EQ(U16Compare(u"abc", u"abc"), 0);
  EXPECT_LT(U16Compare(u"ab", u"abc"), 0);
  EXPECT_GT(U16Compare(u"b", u"abc"), 0);
  EXPECT_EQ(U16Compare(nullptr, u""), 0);
  // Ordinal by unsigned code unit: U+FFFF sorts after ASCII.
  EXPECT_GT(U16Compare(u"\xFFFF", u"z"), 0);
  EXPECT_EQ(U16CompareN(u"abcX", u"abcY", 3), 0);
  EXPECT_LT(U16CompareN(u"abcX", u"abcY", 4), 0);
  EXPECT_EQ(U16CompareN(u"ab", u"ab", 10), 0);  // stops at the NUL
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf16, Utf8ToUtf16Table) {
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"two-byte", "\xC3\xA9", u"\u00E9"},
      {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
      {"four-byte", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded NUL kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"lone continuation", "a\x80z", u"a\uFFFDz"},
      {"truncated three-byte", "\xE2\x82", u"\uFFFD"},
      {"truncated then ascii", "\xE2\x82z", u"\uFFFDz"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"F5 lead", "\xF5", u"\uFFFD"},
      {"FF byte",
       "\xFF"
       "a",
       u"\uFFFDa"},
      {"truncated four-byte at end", "\xF0\x9F\x98", u"\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.name;
  }
}

TEST(Utf16, Utf16ToUtf8Table) {
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"bmp", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
      {"pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone high",
       "\xEF\xBF\xBD"
       "a",
       std::u16string{0xD83D, u'a'}},
      {"lone low", "a\xEF\xBF\xBD", std::u16string{u'a', 0xDE00}},
      {"high at end", "\xEF\xBF\xBD", std::u16string{0xD83D}},
      {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD", std::u16string{0xDE00, 0xD83D}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.name;
  }
  EXPECT_EQ(Utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
  EXPECT_EQ(Utf8ToUtf16(static_cast<const char*>(nullptr)), u"");
}

TEST(Utf16, RoundTripAllScalarValues) {
  std::u16string all;
  for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x20000 ? 1 : 97)) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string one;
    AppendUtf8(one, cp);
    std::u16string back = Utf8ToUtf16(one);
    std::size_t i = 0;
    ASSERT_EQ(DecodeUtf16(back, i), cp);
    ASSERT_EQ(i, back.size());
    all += back;
  }
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(all)), all);
}

TEST(Utf16, DecodersNeverReadPastTheirInput) {
  // Every prefix of a multi-byte text decodes within its own bounds (ASan
  // checks the heap copies).
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  for (std::size_t n = 0; n <= text.size(); ++n) {
    std::string prefix = text.substr(0, n);
    std::string heap(prefix);  // exact-size heap copy
    heap.shrink_to_fit();
    std::size_t i = 0;
    while (i < n) {
      std::size_t before = i;
      DecodeUtf8(std::string_view(heap.data(), n), i);
      ASSERT_GT(i, before);
      ASSERT_LE(i, n);
    }
  }
  std::u16string s{0xD83D};
  std::size_t i = 0;
  EXPECT_EQ(DecodeUtf16(s, i), 0xFFFDu);
  EXPECT_EQ(i, 1u);
}

}  // namespace
}  // namespace gat::platform
