#include "text/wformat.h"

#include <gtest/gtest.h>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "text/utf16.h"

namespace gat::platform {
namespace {

struct Row {
  const char* name;
  std::u16string expected;
  std::u16string actual;
};

// The double with the given bits (NaNs of a chosen kind and payload).
double DoubleOf(std::uint64_t bits) {
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Each row formats at construction, so one table mixes argument types.
TEST(WFormat, MicrosoftWideConventions) {
  const std::u16string long_text(300, u'z');
  int untouched = 7;
  const Row rows[] = {
      // Texts and characters: %s/%c wide, %S/%C narrow, h narrow, l/w wide.
      {"%s wide", u"ab", U16FormatString(u"%s", u"ab")},
      {"%S narrow", u"xy", U16FormatString(u"%S", "xy")},
      {"%hs narrow", u"xy", U16FormatString(u"%hs", "xy")},
      {"%ls wide", u"xy", U16FormatString(u"%ls", u"xy")},
      {"%lS wide", u"xy", U16FormatString(u"%lS", u"xy")},
      {"%ws wide", u"xy", U16FormatString(u"%ws", u"xy")},
      {"%S utf-8", u"\u00E9\U0001F600", U16FormatString(u"%S", "\xC3\xA9\xF0\x9F\x98\x80")},
      {"%S invalid utf-8", u"a\uFFFDb",
       U16FormatString(u"%S",
                       "a\xFF"
                       "b")},
      {"%S cut before a NUL", u"\uFFFD", U16FormatString(u"%S", "\xE2\x82")},
      {"%c %C %hc %lc", u"\u03A9AbZ", U16FormatString(u"%c%C%hc%lc", u'\u03A9', 'A', 'b', u'Z')},
      {"%C high byte", u"\u00E9", U16FormatString(u"%C", 0xE9)},
      {"%5c", u"    x", U16FormatString(u"%5c", u'x')},
      {"%-8s", u"ab      |", U16FormatString(u"%-8s|", u"ab")},
      {"%8s", u"      ab", U16FormatString(u"%8s", u"ab")},
      {"%.2s", u"ab", U16FormatString(u"%.2s", u"abcdef")},
      {"%.*s", u"abc", U16FormatString(u"%.*s", 3, u"abcdef")},
      {"%5.1S", u"    a", U16FormatString(u"%5.1S", "abc")},
      {"%.1S keeps pairs whole", u"", U16FormatString(u"%.1S", "\xF0\x9F\x98\x80")},
      {"%.255s", long_text.substr(0, 255), U16FormatString(u"%.255s", long_text.c_str())},
      {"null %s", u"(null)", U16FormatString(u"%s", static_cast<const char16_t*>(nullptr))},
      {"null %S", u"(null)", U16FormatString(u"%S", static_cast<const char*>(nullptr))},
      {"null %8s", u"  (null)", U16FormatString(u"%8s", static_cast<const char16_t*>(nullptr))},
      {"null %.3s", u"(nu", U16FormatString(u"%.3s", static_cast<const char16_t*>(nullptr))},
      {"%c of NUL", std::u16string(u"a\0b", 3), U16FormatString(u"a%cb", 0)},
      // Integers.
      {"%I64d min", u"-9223372036854775808", U16FormatString(u"%I64d", INT64_MIN)},
      {"%I64u max", u"18446744073709551615", U16FormatString(u"%I64u", UINT64_MAX)},
      {"%I64x", u"ffffffffffffffff", U16FormatString(u"%I64x", UINT64_MAX)},
      {"%016I64X", u"000000000000BEEF", U16FormatString(u"%016I64X", std::uint64_t{0xBEEF})},
      {"%lld", u"-5", U16FormatString(u"%lld", -5LL)},
      {"%I32d", u"-1", U16FormatString(u"%I32d", -1)},
      {"%Id", u"-1", U16FormatString(u"%Id", std::ptrdiff_t{-1})},
      {"%zu", u"42", U16FormatString(u"%zu", std::size_t{42})},
      {"%ld is 32-bit", u"5", U16FormatString(u"%ld", 0x100000005L)},
      {"%lu", u"4294967295", U16FormatString(u"%lu", 4294967295UL)},
      {"%hd", u"-1", U16FormatString(u"%hd", 0xFFFF)},
      {"%hhu", u"44", U16FormatString(u"%hhu", 300)},
      {"%hx", u"2345", U16FormatString(u"%hx", 0x12345)},
      {"%d min", u"-2147483648", U16FormatString(u"%d", INT32_MIN)},
      {"%i", u"17", U16FormatString(u"%i", 17)},
      {"%u of -1", u"4294967295", U16FormatString(u"%u", -1)},
      {"%08X", u"0000BEEF", U16FormatString(u"%08X", 0xBEEFu)},
      {"%08d negative", u"-0000042", U16FormatString(u"%08d", -42)},
      {"%-6d|", u"-3    |", U16FormatString(u"%-6d|", -3)},
      {"%-06d| ignores 0", u"-3    |", U16FormatString(u"%-06d|", -3)},
      {"%+d % d", u"+5  5", U16FormatString(u"%+d % d", 5, 5)},
      {"%+u ignores +", u"5", U16FormatString(u"%+u", 5u)},
      {"%.3d", u"007", U16FormatString(u"%.3d", 7)},
      {"%05.3d ignores 0", u"  007", U16FormatString(u"%05.3d", 7)},
      {"%.0d of 0", u"", U16FormatString(u"%.0d", 0)},
      {"%#x %#X %#x0", u"0xff 0XFF 0", U16FormatString(u"%#x %#X %#x", 255u, 255u, 0u)},
      {"%#o", u"010 0", U16FormatString(u"%#o %#o", 8u, 0u)},
      {"%#.0o of 0", u"0", U16FormatString(u"%#.0o", 0u)},
      {"%o", u"777", U16FormatString(u"%o", 0777u)},
      {"%*d", u"   42", U16FormatString(u"%*d", 5, 42)},
      {"%*d negative width", u"42   |", U16FormatString(u"%*d|", -5, 42)},
      {"%.*d negative precision", u"42", U16FormatString(u"%.*d", -1, 42)},
      {"%p", u"0000000000001234", U16FormatString(u"%p", reinterpret_cast<void*>(0x1234))},
      {"%20p", u"    00000000DEADBEEF", U16FormatString(u"%20p", reinterpret_cast<void*>(0xDEADBEEF))},
      // Floating point.
      {"%5.2f", u" 3.14", U16FormatString(u"%5.2f", 3.14159)},
      {"%f", u"1.500000", U16FormatString(u"%f", 1.5)},
      {"%f -0", u"-0.000000", U16FormatString(u"%f", -0.0)},
      {"%.2f", u"2.67", U16FormatString(u"%.2f", 2.675)},
      {"%.0f half even", u"2", U16FormatString(u"%.0f", 2.5)},
      {"%#.0f", u"3.", U16FormatString(u"%#.0f", 3.0)},
      {"%010.2f", u"-000003.14", U16FormatString(u"%010.2f", -3.14159)},
      {"%-10.1f|", u"2.5       |", U16FormatString(u"%-10.1f|", 2.5)},
      {"%-010.1f| ignores 0", u"2.5       |", U16FormatString(u"%-010.1f|", 2.5)},
      {"%+.1f", u"+1.0", U16FormatString(u"%+.1f", 1.0)},
      {"%Lf reads a double", u"1.500000", U16FormatString(u"%Lf", 1.5)},
      {"%Lg %Le after a double", u"0.25 2.500000e+00 7", U16FormatString(u"%Lg %Le %d", 0.25, 2.5, 7)},
      {"%.*f", u"3.14", U16FormatString(u"%.*f", 2, 3.14159)},
      {"%e", u"1.234568e+04", U16FormatString(u"%e", 12345.678)},
      {"%E", u"1.000000E-300", U16FormatString(u"%E", 1e-300)},
      {"%.0e", u"2e+00", U16FormatString(u"%.0e", 2.5)},
      {"%#.0e", u"2.e+00", U16FormatString(u"%#.0e", 2.0)},
      {"%g small", u"0.0001", U16FormatString(u"%g", 0.0001)},
      {"%g tiny", u"1e-05", U16FormatString(u"%g", 1e-5)},
      {"%g 100000", u"100000", U16FormatString(u"%g", 100000.0)},
      {"%g 1e6", u"1e+06", U16FormatString(u"%g", 1e6)},
      {"%G", u"1.23457E+08", U16FormatString(u"%G", 123456789.0)},
      {"%#g", u"1.00000", U16FormatString(u"%#g", 1.0)},
      {"%.0g", u"2", U16FormatString(u"%.0g", 2.0)},
      {"%g 0", u"0", U16FormatString(u"%g", 0.0)},
      {"%a", u"0x1.0000000000000p+0", U16FormatString(u"%a", 1.0)},
      {"%.1a", u"0x1.8p+1", U16FormatString(u"%.1a", 3.0)},
      {"%A", u"-0X1.0000000000000P-1", U16FormatString(u"%A", -0.5)},
      {"inf", u"inf -inf INF", U16FormatString(u"%f %e %G", HUGE_VAL, -HUGE_VAL, HUGE_VAL)},
      {"nan", u"nan", U16FormatString(u"%f", std::numeric_limits<double>::quiet_NaN())},
      {"-nan", u"-nan(ind)", U16FormatString(u"%f", -std::numeric_limits<double>::quiet_NaN())},
      {"%08f inf pads with spaces", u"     inf", U16FormatString(u"%08f", HUGE_VAL)},
      // The quiet bit is the mantissa's highest: the other bits do not count.
      {"signalling nan", u"nan(snan) NAN(SNAN)",
       U16FormatString(u"%f %G", DoubleOf(0x7FF0000000000001), DoubleOf(0x7FF4000000000000))},
      {"quiet nan payload", u"nan", U16FormatString(u"%f", DoubleOf(0x7FF8000000000001))},
      // The tracker's own formats.
      {"url", u"https://h/collect?z=-5", U16FormatString(u"%s?z=%d", u"https://h/collect", -5)},
      {"transaction id", u"cid_42", U16FormatString(u"%s_%d", u"cid", 42)},
      {"resolution", u"1920x1080", U16FormatString(u"%dx%d", 1920, 1080)},
      {"time text", u"1700000000_123456", U16FormatString(u"%I64d_%lu", std::int64_t{1700000000}, 123456UL)},
      {"translation", u"040904b0", U16FormatString(u"%4.4x%4.4x", 0x409u, 0x4B0u)},
      // Escapes and malformed parts.
      {"%%", u"100%", U16FormatString(u"100%%")},
      {"%n writes nothing", u"ab", U16FormatString(u"a%nb", &untouched)},
      {"unknown conversion", u"%y %5k", U16FormatString(u"%y %5k")},
      {"trailing %", u"abc%", U16FormatString(u"abc%")},
      {"trailing %-5", u"abc%-5", U16FormatString(u"abc%-5")},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Utf16ToUtf8(r.actual), Utf16ToUtf8(r.expected)) << r.name;
    EXPECT_EQ(r.actual.size(), r.expected.size()) << r.name;
  }
  EXPECT_EQ(untouched, 7);
  EXPECT_EQ(U16FormatString(u"%.1100f", 1.7976931348623157e308).size(), 309u + 1 + 1100);
}

// The argument each directive reads, in the Microsoft widths whatever the
// platform's own: l is 32 bits, ll / I64 / j 64 bits, I / z / t pointer size.
TEST(WFormat, DirectiveArguments) {
  using A = FormatArgument;
  const struct {
    const char16_t* text;  // after the '%'
    A argument;
    std::size_t length;
    bool narrow;
  } rows[] = {
      {u"d", A::kInt, 1, false},           {u"-08.3i", A::kInt, 6, false},
      {u"hd", A::kInt, 2, false},          {u"hhx", A::kInt, 3, false},
      {u"I32u", A::kInt, 4, false},        {u"wd", A::kInt, 2, false},
      {u"ld", A::kLong, 2, false},         {u"lX", A::kLong, 2, false},
      {u"lld", A::kInt64, 3, false},       {u"I64o", A::kInt64, 4, false},
      {u"jd", A::kInt64, 2, false},        {u"Ld", A::kInt64, 2, false},
      {u"Id", A::kPointerSized, 2, false}, {u"zu", A::kPointerSized, 2, false},
      {u"td", A::kPointerSized, 2, false}, {u"I6d", A::kNone, 2, false},  // I, then the unknown conversion 6
      {u"f", A::kDouble, 1, false},        {u"lf", A::kDouble, 2, false},
      {u"Lg", A::kDouble, 2, false},       {u"*.*A", A::kDouble, 4, false},
      {u"s", A::kWideText, 1, false},      {u"ls", A::kWideText, 2, false},
      {u"hhs", A::kWideText, 3, false},    {u"hs", A::kNarrowText, 2, true},
      {u"S", A::kNarrowText, 1, true},     {u"wS", A::kWideText, 2, false},
      {u"lS", A::kWideText, 2, false},     {u"c", A::kInt, 1, false},
      {u"hc", A::kInt, 2, true},           {u"C", A::kInt, 1, true},
      {u"lC", A::kInt, 2, false},          {u"p", A::kPointer, 1, false},
      {u"n", A::kPointer, 1, false},       {u"5k", A::kNone, 2, false},
      {u"-5", A::kNone, 2, false},         {u"", A::kNone, 0, false},
  };
  for (const auto& r : rows) {
    FormatDirective d;
    ParseFormatDirective(r.text, d);
    const std::string name = Utf16ToUtf8(r.text);
    EXPECT_EQ(d.argument, r.argument) << name;
    EXPECT_EQ(d.length, r.length) << name;
    EXPECT_EQ(d.narrow, r.narrow) << name;
    EXPECT_FALSE(d.tooLarge) << name;
  }
  FormatDirective d;
  ParseFormatDirective(u"-2147483648d", d);
  EXPECT_TRUE(d.tooLarge);
}

TEST(WFormat, CapacityAndResult) {
  char16_t buf[8];
  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(U16Format(buf, 4, u"abcdef"), 6);
  EXPECT_EQ(std::u16string(buf), u"abc");
  EXPECT_EQ(buf[4], u'#');

  std::fill(std::begin(buf), std::end(buf), u'#');
  EXPECT_EQ(U16Format(buf, 0, u"%d", 12345), 5);
  EXPECT_EQ(buf[0], u'#');
  EXPECT_EQ(U16Format(nullptr, 0, u"%s", u"xyz"), 3);
  EXPECT_EQ(U16Format(buf, 1, u"%s", u"xyz"), 3);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(U16Format(buf, 8, u"%-7d", 1), 7);
  EXPECT_EQ(std::u16string(buf), u"1      ");

  EXPECT_EQ(U16Format(buf, 8, nullptr), -1);
  EXPECT_EQ(U16Format(buf, 8, u"%99999999999d", 1), -1);
  EXPECT_EQ(U16Format(buf, 8, u"%.99999999999f", 1.0), -1);
  // A width at the limit is measured without being written.
  EXPECT_EQ(U16Format(buf, 8, u"%2147483647d", 1), 2147483647);
  EXPECT_EQ(U16Format(buf, 8, u"x%2147483647d", 1), -1);
  EXPECT_EQ(std::u16string(buf).size(), 7u);
}

// Random formats and capacities: the output never goes past the capacity, is
// always terminated, is a prefix of the complete text, and the result is the
// complete length whatever the capacity.
TEST(WFormat, NeverWritesPastCapacity) {
  std::mt19937 rng(777);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+#"};
  const char* literals[] = {"", "a", "xyz ", "%%", "%y", "\xC3\xA9", "%5k", "-"};
  auto directive = [&](const char* sizes[], std::size_t nsizes, const char* convs) {
    std::string s = "%";
    s += flags[pick(std::size(flags))];
    if (pick(2)) s += std::to_string(pick(pick(4) == 0 ? 400 : 12));
    if (pick(2)) s += "." + std::to_string(pick(pick(4) == 0 ? 400 : 12));
    s += sizes[pick(nsizes)];
    s += convs[pick(std::strlen(convs))];
    return s;
  };
  const char* int_sizes[] = {"", "h", "hh", "l", "I32", "w"};
  const char* text_sizes[] = {""};
  const char* float_sizes[] = {""};
  const char* i64_sizes[] = {"I64", "ll", "I", "z"};
  const std::u16string wide_arg = u"w\u00E9\U0001F600text";
  const char* narrow_arg = "n\xC3\xA9\xF0\x9F\x98\x80\xFFtext";
  const double doubles[] = {0.0, -1.5, 1e300, 4.9e-324, 123.456, HUGE_VAL, std::nan("")};
  for (int iter = 0; iter < 3000; ++iter) {
    // Argument order: int, wide text, double, narrow text, 64-bit.
    std::string fmt;
    fmt += literals[pick(std::size(literals))] + directive(int_sizes, std::size(int_sizes), "diuoxXcC");
    fmt += literals[pick(std::size(literals))] + directive(text_sizes, 1, "s");
    fmt += literals[pick(std::size(literals))] + directive(float_sizes, 1, "eEfFgGaA");
    fmt += literals[pick(std::size(literals))] + directive(text_sizes, 1, "S");
    fmt += literals[pick(std::size(literals))] + directive(i64_sizes, std::size(i64_sizes), "diuxX");
    fmt += literals[pick(std::size(literals))];
    if (pick(8) == 0) fmt += "%";
    const std::u16string f = U16(fmt);
    const int iv = static_cast<int>(rng());
    const double dv = doubles[pick(std::size(doubles))];
    const long long lv = static_cast<long long>(std::uint64_t{rng()} * std::uint64_t{rng()});
    const char16_t* ws = pick(5) ? wide_arg.c_str() : nullptr;
    const char* ns = pick(5) ? narrow_arg : nullptr;

    const int full_len = U16Format(nullptr, 0, f.c_str(), iv, ws, dv, ns, lv);
    ASSERT_GE(full_len, 0) << fmt;
    std::u16string full(static_cast<std::size_t>(full_len), u'\0');
    ASSERT_EQ(U16Format(full.data(), full.size() + 1, f.c_str(), iv, ws, dv, ns, lv), full_len);
    for (int k = 0; k < 4; ++k) {
      std::size_t cap = pick(static_cast<std::size_t>(full_len) + 3);
      // Exact-size heap block: ASan reports any write beyond it.
      std::unique_ptr<char16_t[]> buf(new char16_t[cap]);
      ASSERT_EQ(U16Format(buf.get(), cap, f.c_str(), iv, ws, dv, ns, lv), full_len) << fmt;
      if (cap == 0) continue;
      std::size_t stored = std::min(cap - 1, static_cast<std::size_t>(full_len));
      ASSERT_EQ(buf[stored], 0) << fmt;
      ASSERT_EQ(std::u16string(buf.get(), stored), full.substr(0, stored)) << fmt;
    }
  }
}

TEST(WFormat, FormatStringGrowsPastTheLocalBuffer) {
  for (std::size_t units : {255u, 256u, 257u}) {  // around the local buffer's size
    const std::u16string text(units - 1, u'q');
    EXPECT_EQ(U16FormatString(u"%s!", text.c_str()), text + u"!") << units;
  }
  const std::u16string big(1000, u'q');
  EXPECT_EQ(U16FormatString(u"<%s>", big.c_str()), u"<" + big + u">");
  EXPECT_EQ(U16FormatString(u"%300d", 1).size(), 300u);
  EXPECT_EQ(U16FormatString(nullptr), u"");
}

}  // namespace
}  // namespace gat::platform
