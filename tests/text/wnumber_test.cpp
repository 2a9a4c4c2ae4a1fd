#include "text/wnumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace gat::platform {
namespace {

// T is the parser's result type, so the limits in the rows are checked without a conversion.
template <typename T>
struct IntCase {
  const char16_t* text;
  int base;
  T value;
  // Counted in UTF-16 units from the start of the text, so skipped white space and the sign are
  // included: two spaces, a tab, a newline and "-17" make 7. Where nothing is converted it is 0,
  // even after leading spaces.
  std::size_t consumed;
  bool overflow;
};

TEST(WNumber, U16ToLong) {
  const IntCase<int32_t> cases[] = {
      {u"42", 10, 42, 2, false},
      {u"  \t\n-17xyz", 10, -17, 7, false},
      {u"+8", 10, 8, 2, false},
      {u"12abc", 10, 12, 2, false},
      {u"ff", 16, 255, 2, false},
      {u"0xff", 16, 255, 4, false},
      {u"0x1f", 0, 31, 4, false},
      {u"0X1F", 0, 31, 4, false},
      {u"017", 0, 15, 3, false},
      {u"019", 0, 1, 2, false},  // octal stops at 9
      {u"0x", 0, 0, 1, false},   // only the 0 is a number
      {u"0xg", 16, 0, 1, false},
      {u"z", 36, 35, 1, false},
      {u"101", 2, 5, 3, false},
      {u"2147483647", 10, INT32_MAX, 10, false},
      {u"2147483648", 10, INT32_MAX, 10, true},
      {u"99999999999999999999999", 10, INT32_MAX, 23, true},
      {u"-2147483648", 10, INT32_MIN, 11, false},
      {u"-2147483649", 10, INT32_MIN, 11, true},
      {u"", 10, 0, 0, false},
      {u"   ", 10, 0, 0, false},
      {u"-", 10, 0, 0, false},
      {u"+x", 10, 0, 0, false},
      {u"12", 1, 0, 0, false},  // invalid base
      {u"12", 37, 0, 0, false},
      {u"\u0661", 10, 0, 0, false},   // only ASCII digits
      {u"\u00A05", 10, 0, 0, false},  // only ASCII white space
  };
  for (const auto& c : cases) {
    const char16_t* end = nullptr;
    bool overflow = !c.overflow;
    EXPECT_EQ(U16ToLong(c.text, &end, c.base, &overflow), c.value) << std::u16string(c.text).size();
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed);
    EXPECT_EQ(overflow, c.overflow);
  }
  EXPECT_EQ(U16ToLong(nullptr, nullptr, 10), 0);
}

// A minus sign negates modulo 2^32, so "-1" becomes 4294967295 without overflow. The range check
// looks at the magnitude: "-4294967296" is one too large and gives the maximum with the flag set,
// not the 0 that wrapping would give.
TEST(WNumber, U16ToULongNegatesAndSaturates) {
  const IntCase<uint32_t> cases[] = {
      {u"-1", 10, 4294967295u, 2, false},
      {u"-2", 10, 4294967294u, 2, false},
      {u"4294967295", 10, 4294967295u, 10, false},
      {u"4294967296", 10, 4294967295u, 10, true},
      {u"-4294967296", 10, 4294967295u, 11, true},
      {u"0xFFFFFFFF", 0, 4294967295u, 10, false},
      {u" 12 ", 10, 12, 3, false},
  };
  for (const auto& c : cases) {
    const char16_t* end = nullptr;
    bool overflow = !c.overflow;
    EXPECT_EQ(U16ToULong(c.text, &end, c.base, &overflow), c.value);
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed);
    EXPECT_EQ(overflow, c.overflow);
  }
}

TEST(WNumber, SixtyFourBit) {
  bool overflow = false;
  EXPECT_EQ(U16ToInt64(u"-9223372036854775808", nullptr, 10, &overflow), INT64_MIN);
  // The flag is shared by the calls below, so a successful parse has to clear what an overflowing
  // one left behind.
  EXPECT_FALSE(overflow);
  EXPECT_EQ(U16ToInt64(u"9223372036854775808", nullptr, 10, &overflow), INT64_MAX);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(U16ToInt64(u"-99999999999999999999", nullptr, 10, &overflow), INT64_MIN);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(U16ToUInt64(u"18446744073709551615", nullptr, 10, &overflow), UINT64_MAX);
  EXPECT_FALSE(overflow);
  EXPECT_EQ(U16ToUInt64(u"18446744073709551616", nullptr, 10, &overflow), UINT64_MAX);
  EXPECT_TRUE(overflow);
  EXPECT_EQ(U16ToUInt64(u"-1", nullptr, 10, &overflow), UINT64_MAX);
  EXPECT_FALSE(overflow);

  EXPECT_EQ(U16AToI64(u"  -12345678901234xyz"), -12345678901234LL);
  EXPECT_EQ(U16AToI64(u"0x10"), 0);  // base 10 only
  EXPECT_EQ(U16AToI64(u"99999999999999999999"), INT64_MAX);
  EXPECT_EQ(U16AToI(u"-42"), -42);
  // The short forms have no overflow flag; a value out of range shows only as the clamped limit.
  EXPECT_EQ(U16AToI(u"3000000000"), INT32_MAX);
  EXPECT_EQ(U16AToI(nullptr), 0);
}

TEST(WNumber, U16ToDouble) {
  struct Case {
    const char16_t* text;
    double value;
    std::size_t consumed;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {u"1.5", 1.5, 3},
      {u"  -2.25e2xyz", -225.0, 9},
      {u"+.5", 0.5, 3},
      {u"5.", 5.0, 2},
      {u"1e", 1.0, 1},  // an exponent needs digits
      {u"1e+", 1.0, 1},
      {u"1E-2", 0.01, 4},
      {u"1d2", 100.0, 3},  // d and D mark an exponent too
      {u"-2.5D-1x", -0.25, 7},
      {u"1d", 1.0, 1},
      {u"0x1d2", 466.0, 5},  // in hexadecimal d is a digit
      {u"0x1.8p1", 3.0, 7},
      {u"0X10", 16.0, 4},
      {u"0x", 0.0, 1},  // only the 0
      {u"0x.8", 0.5, 4},
      {u"inf", inf, 3},
      {u"-Infinity", -inf, 9},
      {u"infinit", inf, 3},
      {u"1e400", HUGE_VAL, 5},
      {u"-1e400", -HUGE_VAL, 6},
      {u"1e-400", 0.0, 6},
      {u"0.0000001e-400", 0.0, 14},
      {u"4.9e-324", 4.9406564584124654e-324, 8},
      {u"2.2250738585072011e-308", 2.2250738585072011e-308, 23},
      {u"0.1", 0.1, 3},
      {u"1,5", 1.0, 1},  // "C" rules: the point only
      {u"", 0.0, 0},
      {u".", 0.0, 0},
      {u"-", 0.0, 0},
      {u"e5", 0.0, 0},
      {u"0", 0.0, 1},
      {u"-0", -0.0, 2},
  };
  for (const auto& c : cases) {
    const char16_t* end = nullptr;
    double v = U16ToDouble(c.text, &end);
    EXPECT_EQ(v, c.value) << std::u16string(c.text).size();
    EXPECT_EQ(std::signbit(v), std::signbit(c.value));
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.consumed);
  }
  // A long run of digits before a negative exponent is still a large value.
  std::u16string big = u"1" + std::u16string(400, u'0') + u"e-10";
  EXPECT_EQ(U16ToDouble(big.c_str(), nullptr), HUGE_VAL);
  std::u16string exact = u"1" + std::u16string(300, u'0') + u"e-290";
  EXPECT_DOUBLE_EQ(U16ToDouble(exact.c_str(), nullptr), 1e10);

  const char16_t* end = nullptr;
  EXPECT_TRUE(std::isnan(U16ToDouble(u"nan(123)x", &end)));
  EXPECT_EQ(*end, u'x');
  EXPECT_TRUE(std::isnan(U16ToDouble(u"NaN(", &end)));
  EXPECT_EQ(*end, u'(');
  EXPECT_EQ(U16ToDouble(nullptr, &end), 0.0);
}

}  // namespace
}  // namespace gat::platform
