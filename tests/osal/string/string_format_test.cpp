// RkString::Format / FormatV: results, the reserved capacity, and formats
// whose output the estimate does not bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "osal/string.h"
#include "platform/wformat.h"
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
}

// Every case's output is longer than the estimate's share for it, or uses a
// conversion the estimate does not know; the text must still be complete and
// inside the buffer, and later arguments must stay in step.
TEST(RkStringFormat, OutputTheEstimateDoesNotBound) {
  struct Case {
    const char16_t* format;
    std::u16string expected;
  };
  RkString s;
  auto check = [&](const Case& c) {
    EXPECT_EQ(Text(s), c.expected) << "format of " << std::u16string(c.format).size() << " units";
    EXPECT_LE(s.GetLength(), s.GetAllocLength());
  };
  Case widthChar{u"%200c", std::u16string(199, u' ') + u"x"};
  s.Format(widthChar.format, u'x');
  check(widthChar);
  Case precision{u"%.100d", u"-" + std::u16string(99, u'0') + u"7"};
  s.Format(precision.format, -7);
  check(precision);
  Case bigE{u"%.200E|%d", gat::platform::U16FormatString(u"%.200E", 3.5) + u"|9"};
  s.Format(bigE.format, 3.5, 9);
  check(bigE);
  Case hexFloat{u"%a %d", gat::platform::U16FormatString(u"%a", 0.5) + u" 4"};
  s.Format(hexFloat.format, 0.5, 4);
  check(hexFloat);
  Case prefixes{u"%lld %zu %I32d %ws %hhd", u"-9223372036854775807 18 -3 wide 5"};
  s.Format(prefixes.format, -9223372036854775807LL, std::size_t{18}, -3, u"wide", 5);
  check(prefixes);
  Case unknown{u"%k%d", u"%k1"};
  s.Format(unknown.format, 1);
  check(unknown);
  Case trailing{u"50%", u"50%"};
  s.Format(trailing.format);
  EXPECT_LE(s.GetLength(), s.GetAllocLength());
  Case starWidth{u"%-*d|", u"5" + std::u16string(299, u' ') + u"|"};
  s.Format(starWidth.format, -300, 5);
  check(starWidth);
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
