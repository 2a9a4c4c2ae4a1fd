// RkString::Format / FormatV: results, the reserved capacity, and formats
// whose output the estimate does not bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "osal/string.h"
#include "text/message_format.h"
#include "text/utf16.h"
#include "text/wformat.h"
#include "string_probe.h"

namespace {

using gat::test::Text;
using RkOSAL::RkString;

TEST(RkStringFormat, Basics) {
  RkString s;
  s.Format(u"%s=%d", u"a", 5);
  EXPECT_EQ(Text(s), u"a=5");
  EXPECT_EQ(s.GetAllocLength(), 64);  // estimate 1 + 3 + 32
  s.Format(u"%S", "xy");
  EXPECT_EQ(Text(s), u"xy");
  s.Format(u"%s", static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(Text(s), u"(null)");
  s.Format(u"%hs|%ls|%C|%c|%%", "n", u"w", 'A', u'\u00E9');
  EXPECT_EQ(Text(s), u"n|w|A|\u00E9|%");
  s.Format(u"%I64d %u %x %5.1f %e", INT64_C(-9000000000), 7u, 255u, 2.25, 1.0);
  EXPECT_EQ(Text(s), u"-9000000000 7 ff   2.2 1.000000e+00");
  s.Format(u"");
  EXPECT_EQ(s.GetLength(), 0);
  s.Format(u"a%cb%d", u'\0', 7);  // the length stops at a printed NUL
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(s[2], u'b');
}

// Every case's output is longer than the estimate's share for it, or uses a
// conversion the estimate does not know; the text must still be complete and
// inside the buffer, and later arguments must stay in step.
TEST(RkStringFormat, OutputTheEstimateDoesNotBound) {
  RkString s;
  auto check = [&](const char* what, const std::u16string& expected) {
    EXPECT_EQ(Text(s), expected) << what;
    EXPECT_LE(s.GetLength(), s.GetAllocLength()) << what;
  };
  auto padded = [](std::size_t pad, const char16_t* tail) { return std::u16string(pad, u' ').append(tail); };
  s.Format(u"%200c", u'x');
  check("wide %c", padded(199, u"x"));
  s.Format(u"%.100d", -7);
  check("precision", std::u16string(u"-").append(99, u'0').append(u"7"));
  s.Format(u"%.200E|%d", 3.5, 9);
  check("%E", gat::platform::U16FormatString(u"%.200E", 3.5).append(u"|9"));
  s.Format(u"%a %d", 0.5, 4);
  check("%a", gat::platform::U16FormatString(u"%a", 0.5).append(u" 4"));
  s.Format(u"%lld %zu %I32d %ws %hhd", -9223372036854775807LL, std::size_t{18}, -3, u"wide", 5);
  check("size prefixes", u"-9223372036854775807 18 -3 wide 5");
  s.Format(u"%k%d", 1);
  check("unknown conversion", u"%k1");
  s.Format(u"50%");
  EXPECT_LE(s.GetLength(), s.GetAllocLength());
  s.Format(u"%-*d|", -300, 5);
  check("negative * width", std::u16string(u"5").append(299, u' ').append(u"|"));
}

// One directive grammar: RkString::Format (its estimate and the formatter),
// the formatter alone and a message insert give the same text for the same
// directive, and the text argument after it is still read in step.
TEST(RkStringFormat, SameDirectivesAsTheFormatterAndMessages) {
  using gat::platform::U16FormatString;
  auto check = [](const char* expected, const char16_t* directive, auto... args) {
    const std::u16string d(directive);
    const std::u16string format = u"[%" + d + u"]%s";
    const std::u16string want = u"[" + gat::platform::Utf8ToUtf16(expected) + u"]end";
    RkString s;
    s.Format(format.c_str(), args..., u"end");
    EXPECT_EQ(gat::platform::Utf16ToUtf8(Text(s)), gat::platform::Utf16ToUtf8(want)) << expected;
    EXPECT_LE(s.GetLength(), s.GetAllocLength()) << expected;
    EXPECT_EQ(U16FormatString(format.c_str(), args..., u"end"), want) << expected;
    // In a message the '*' fields are inserts of their own.
    const auto stars = static_cast<char16_t>(std::count(d.begin(), d.end(), u'*'));
    const std::u16string message = u"[%1!" + d + u"!]%" + static_cast<char16_t>(u'2' + stars);
    std::u16string out;
    EXPECT_TRUE(gat::platform::FormatMessage(out, message.c_str(), args..., u"end")) << expected;
    EXPECT_EQ(out, want) << expected;
  };
  check("-5", u"d", -5);
  check("  -5", u"4i", -5);
  check("4294967295", u"u", -1);
  check("5", u"ld", 0x100000005L);  // l is 32 bits
  check("4294967295", u"lu", -1L);
  check("ffffffff", u"lx", -1L);
  check("-9223372036854775808", u"lld", INT64_MIN);
  check("-9223372036854775808", u"I64d", INT64_MIN);
  check("18446744073709551615", u"I64u", UINT64_MAX);
  check("-1", u"I32d", -1);
  check("18446744073709551615", u"Iu", SIZE_MAX);
  check("18446744073709551615", u"zu", SIZE_MAX);
  check("-2", u"td", std::ptrdiff_t{-2});
  check("-7", u"jd", std::intmax_t{-7});
  check("-1", u"hd", 0xFFFF);
  check("44", u"hhu", 300);
  check("0x00ff", u"#06x", 255u);
  check("     -0042", u"*.*d", 10, 4, -42);
  check("0000000000001234", u"p", reinterpret_cast<void*>(0x1234));
  check("1.500000", u"f", 1.5);
  check("0.250000", u"Lf", 0.25L);
  check("2.500000E+00", u"LE", 2.5L);
  check("1.250000e+00", u"le", 1.25);
  check("0x1.8p+1", u".1a", 3.0);
  check("1e+100", u"g", 1e100);
  check(std::string(120, ' ').append("1.0e+00").c_str(), u"127.1e", 1.0);
  check("wide", u"s", u"wide");
  check("wide", u"ls", u"wide");
  check("wide", u"ws", u"wide");
  check("wide", u"hhs", u"wide");  // only h forces narrow
  check("narrow", u"S", "narrow");
  check("narrow", u"hs", "narrow");
  check("wide", u"lS", u"wide");
  check("  nar", u"5.3S", "narrow");
  check("(null)", u"s", static_cast<const char16_t*>(nullptr));
  check("\u00e9", u"c", u'\u00E9');
  check("\u00e9", u"lc", u'\u00E9');
  check("A", u"C", 'A');
}

TEST(RkStringFormat, ArgumentsInsideTheTargetString) {
  RkString s(u"abc");
  s.Format(u"%s!%s", s.c_str(), s.c_str() + 1);
  EXPECT_EQ(Text(s), u"abc!bc");
  RkString f(u"<%d>");
  f.Format(f.c_str(), 42);
  EXPECT_EQ(Text(f), u"<42>");
  // Empty strings all share one read-only text.
  RkString empty, other;
  empty.Format(u"%s|", other.c_str());
  EXPECT_EQ(Text(empty), u"|");
  RkString nothing;
  nothing.Format(nothing.c_str());
  EXPECT_EQ(nothing.GetLength(), 0);
}

TEST(RkStringFormat, LongFormatsReserveTheExactLength) {
  const std::u16string format(3000, u'a');
  RkString s;
  s.Format(format.c_str());
  EXPECT_EQ(s.GetLength(), 3000);
  EXPECT_EQ(s.GetAllocLength(), 3000);
}

TEST(RkStringFormat, SharedTargetIsNotChanged) {
  RkString a(u"original");
  RkString b(a);
  b.Format(u"%d", 1);
  EXPECT_EQ(Text(a), u"original");
  EXPECT_EQ(Text(b), u"1");
}

}  // namespace
