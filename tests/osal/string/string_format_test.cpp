// RkString::Format / FormatV: results, the reserved capacity, and formats
// whose output the estimate does not bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "osal/string.h"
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
