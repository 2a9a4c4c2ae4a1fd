// RkAString / RkWString: conversions, the ASCII rule, buffers and isUTF8.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "osal/codepage_string.h"
#include "osal/rk_text.h"
#include "osal/string.h"
#include "platform/codepage.h"

namespace {

using RkOSAL::eCodepageAscii;
using RkOSAL::eCodepageUtf8;
using RkOSAL::RkAString;
using RkOSAL::RkCodepages;
using RkOSAL::RkWString;

std::string Bytes(const RkAString& s) { return std::string(static_cast<const char*>(s)); }
RkText Units(const RkWString& s) { return RkText(s.c_str()); }

TEST(RkCodepageString, EmptyInputStoresNoText) {
  const char* nullNarrow = nullptr;
  const RkWChar* nullWide = nullptr;
  const RkAString narrow[] = {
      RkAString(RK_WTEXT(""), RkOSAL::eCodepageDefault), RkAString(nullWide), RkAString(""), RkAString(nullNarrow),
      RkAString(static_cast<const RkAString*>(nullptr)), RkAString()};
  for (const RkAString& s : narrow) {
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_TRUE(s.IsEmpty());
    ASSERT_NE(static_cast<const char*>(s), nullptr);
    EXPECT_EQ(static_cast<const char*>(s), RkAString::m_gszEmpty);
  }
  const RkWString wide[] = {RkWString(RK_WTEXT("")), RkWString(nullNarrow),
                            RkWString(static_cast<const RkAString*>(nullptr)), RkWString()};
  for (const RkWString& s : wide) {
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.c_str(), RkWString::m_gwszEmpty);
  }
}

TEST(RkCodepageString, AsciiRule) {
  EXPECT_EQ(Bytes(RkAString(RK_WTEXT("a\u00E9b"), eCodepageAscii)), "a?b");
  EXPECT_EQ(Units(RkWString("a\xE9", eCodepageAscii)), RK_WTEXT("a?"));
  RkAString fromNarrow("a\xC3\xA9", eCodepageAscii, eCodepageUtf8);
  EXPECT_EQ(Bytes(fromNarrow), "a?");
}

TEST(RkCodepageString, Utf8Conversions) {
  RkAString utf8(RK_WTEXT("\u00E9t\u00E9"), eCodepageUtf8);
  EXPECT_EQ(Bytes(utf8), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(utf8.GetLength(), 5);
  RkWString back(&utf8);
  EXPECT_EQ(Units(back), RK_WTEXT("\u00E9t\u00E9"));
  EXPECT_EQ(back.GetLength(), 3);
  RkWString w("\xE2\x82\xAC", eCodepageUtf8);
  EXPECT_EQ(Units(w), RK_WTEXT("\u20AC"));
  w = RK_WTEXT("copy");
  EXPECT_EQ(Units(w), RK_WTEXT("copy"));
  w = "\xC3\xBC";
  EXPECT_EQ(Units(w), RK_WTEXT("\u00FC"));
}

TEST(RkCodepageString, PlatformCodepages) {
  const auto latin = static_cast<RkCodepages>(1252);
  const auto japanese = static_cast<RkCodepages>(932);
  if (!gat::platform::IsCodePageAvailable(1252) || !gat::platform::IsCodePageAvailable(932))
    GTEST_SKIP() << "code pages 1252 and 932 are not installed";
  EXPECT_EQ(Bytes(RkAString(RK_WTEXT("caf\u00E9 \u20AC"), latin)), "caf\xE9 \x80");
  EXPECT_EQ(Units(RkWString("caf\xE9", latin)), RK_WTEXT("caf\u00E9"));
  RkAString sjis("\xE3\x81\x82", japanese, eCodepageUtf8);  // U+3042 from UTF-8
  EXPECT_EQ(Bytes(sjis), "\x82\xA0");
  EXPECT_EQ(Units(RkWString(&sjis)), RK_WTEXT("\u3042"));
  EXPECT_EQ(RkText(RkOSAL::RkString("\x80", latin).c_str()), RK_WTEXT("\u20AC"));
}

// Code page 949 consumes the invalid pair A2 E8 before it reports it: the
// characters after it and its replacement must both survive.
TEST(RkCodepageString, InvalidPairKeepsItsNeighbours) {
  const auto korean = static_cast<RkCodepages>(949);
  if (!gat::platform::IsCodePageAvailable(949)) GTEST_SKIP() << "code page 949 is not installed";
  // The pair becomes one replacement character: U+FFFD from iconv, the code
  // page's default character '?' from Win32 (seen under Wine).
  const RkText alone = Units(RkWString("\xA2\xE8", korean));
  ASSERT_TRUE(alone == RK_WTEXT("\uFFFD") || alone == RK_WTEXT("?"));
  const RkWChar r = alone[0];
  EXPECT_EQ(Units(RkWString("\xA2\xE8xyz", korean)), RkText(1, r) + RK_WTEXT("xyz"));
  EXPECT_EQ(Units(RkWString("ab\xA2\xE8", korean)), RK_WTEXT("ab") + RkText(1, r));
  EXPECT_EQ(RkText(RkOSAL::RkString("a\xA2\xE8z", korean).c_str()), RK_WTEXT("a") + RkText(1, r) + RK_WTEXT("z"));
}

TEST(RkCodepageString, EqualCodepagesCopyBytesUnchanged) {
  RkAString s("\xFF\xFE invalid \xC3", eCodepageUtf8, eCodepageUtf8);
  EXPECT_EQ(Bytes(s), "\xFF\xFE invalid \xC3");
  RkAString copy(s);
  EXPECT_EQ(Bytes(copy), Bytes(s));
}

TEST(RkCodepageString, CopiesKeepTheHeldTextWhenCodepagesDiffer) {
  RkAString s("\xC3\xA9", eCodepageAscii, eCodepageUtf8);  // held as ASCII "?"
  RkAString copy(s);
  EXPECT_EQ(Bytes(copy), "?");
  RkAString assigned;
  assigned = s;
  EXPECT_EQ(Bytes(assigned), "?");
  RkAString& alias = assigned;
  assigned = alias;
  EXPECT_EQ(Bytes(assigned), "?");
}

TEST(RkCodepageString, UnknownCodepageGivesNoText) {
  const auto bogus = static_cast<RkCodepages>(54321);
  EXPECT_TRUE(RkWString("abc", bogus).IsEmpty());
  EXPECT_TRUE(RkAString(RK_WTEXT("abc"), bogus).IsEmpty());
  EXPECT_TRUE(RkAString("abc", bogus, eCodepageUtf8).IsEmpty());
}

TEST(RkCodepageString, Buffers) {
  RkAString s("abc", eCodepageUtf8, eCodepageUtf8);
  char* p = s.GetBuffer(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, "abc", 4), 0);
  EXPECT_EQ(s.GetBuffer(10), p);
  p[1] = 'X';
  EXPECT_EQ(Bytes(s), "abc");
  s.ReleaseBuffer();
  EXPECT_EQ(Bytes(s), "aXc");
  s.ReleaseBuffer();
  EXPECT_EQ(Bytes(s), "aXc");

  char* longer = s.GetBuffer(6);
  EXPECT_EQ(std::memcmp(longer, "aXc\0\0\0\0", 7), 0);
  std::memcpy(longer, "abcdef", 6);
  s.ReleaseBuffer();
  EXPECT_EQ(Bytes(s), "abcdef");

  RkWString w(RK_WTEXT("xyz"));
  RkWChar* q = w.GetBuffer(2);
  EXPECT_EQ(RkText(q), RK_WTEXT("xy"));
  q[0] = RK_WTEXT('Q');
  w.ReleaseBuffer();
  EXPECT_EQ(Units(w), RK_WTEXT("Qy"));

  RkWString none;
  EXPECT_EQ(none.GetBuffer(0)[0], RK_WTEXT('\0'));
  none.ReleaseBuffer();
  EXPECT_TRUE(none.IsEmpty());
}

TEST(RkCodepageString, IsUtf8Heuristic) {
  const struct {
    const char* bytes;
    bool utf8;
  } rows[] = {{"abc", false},  {"\xC3\xA9", true}, {"\xE9t\xE9", false},
              {"\xC3", false}, {"\xFF\x80", true}, {"", false}};
  for (const auto& row : rows) {
    RkAString s(row.bytes, eCodepageUtf8, eCodepageUtf8);
    EXPECT_EQ(RkAString::isUTF8(s), row.utf8) << row.bytes;
  }
}

}  // namespace
