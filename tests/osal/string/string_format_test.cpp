// RkString::Format / FormatV: results, the reserved capacity, and formats
// whose output the estimate does not bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "osal/rk_text.h"
#include "osal/string.h"
#include "string_probe.h"
#include "text/message_format.h"
#include "text/utf16.h"
#include "text/wformat.h"

namespace {

using gat::test::Text;
using RkOSAL::RkString;

TEST(RkStringFormat, Basics) {
  RkString s;
  s.Format(RK_WTEXT("%s=%d"), RK_WTEXT("a"), 5);
  EXPECT_EQ(Text(s), RK_WTEXT("a=5"));
  EXPECT_EQ(s.GetAllocLength(), 64);  // estimate 1 + 3 + 32
  s.Format(RK_WTEXT("%S"), "xy");
  EXPECT_EQ(Text(s), RK_WTEXT("xy"));
  s.Format(RK_WTEXT("%s"), static_cast<const RkWChar*>(nullptr));
  EXPECT_EQ(Text(s), RK_WTEXT("(null)"));
  s.Format(RK_WTEXT("%hs|%ls|%C|%c|%%"), "n", RK_WTEXT("w"), 'A', RK_WTEXT('\u00E9'));
  EXPECT_EQ(Text(s), RK_WTEXT("n|w|A|\u00E9|%"));
  s.Format(RK_WTEXT("%I64d %u %x %5.1f %e"), INT64_C(-9000000000), 7u, 255u, 2.25, 1.0);
  EXPECT_EQ(Text(s), RK_WTEXT("-9000000000 7 ff   2.2 1.000000e+00"));
  s.Format(RK_WTEXT(""));
  EXPECT_EQ(s.GetLength(), 0);
  s.Format(RK_WTEXT("a%cb%d"), RK_WTEXT('\0'), 7);  // the length stops at a printed NUL
  EXPECT_EQ(s.GetLength(), 1);
  EXPECT_EQ(s[2], RK_WTEXT('b'));
}

// Every case's output is longer than the estimate's share for it, or uses a
// conversion the estimate does not know; the text must still be complete and
// inside the buffer, and later arguments must stay in step.
TEST(RkStringFormat, OutputTheEstimateDoesNotBound) {
  RkString s;
  auto check = [&](const char* what, const RkText& expected) {
    EXPECT_EQ(Text(s), expected) << what;
    EXPECT_LE(s.GetLength(), s.GetAllocLength()) << what;
  };
  auto padded = [](std::size_t pad, const RkWChar* tail) { return RkText(pad, RK_WTEXT(' ')).append(tail); };
  s.Format(RK_WTEXT("%200c"), RK_WTEXT('x'));
  check("wide %c", padded(199, RK_WTEXT("x")));
  s.Format(RK_WTEXT("%.100d"), -7);
  check("precision", RkText(RK_WTEXT("-")).append(99, RK_WTEXT('0')).append(RK_WTEXT("7")));
  s.Format(RK_WTEXT("%.200E|%d"), 3.5, 9);
  check("%E", FromUtf16(gat::platform::U16FormatString(u"%.200E", 3.5)).append(RK_WTEXT("|9")));
  s.Format(RK_WTEXT("%a %d"), 0.5, 4);
  check("%a", FromUtf16(gat::platform::U16FormatString(u"%a", 0.5)).append(RK_WTEXT(" 4")));
  s.Format(RK_WTEXT("%lld %zu %I32d %ws %hhd"), -9223372036854775807LL, std::size_t{18}, -3, RK_WTEXT("wide"), 5);
  check("size prefixes", RK_WTEXT("-9223372036854775807 18 -3 wide 5"));
  s.Format(RK_WTEXT("%k%d"), 1);
  check("unknown conversion", RK_WTEXT("%k1"));
  s.Format(RK_WTEXT("50%"));
  EXPECT_LE(s.GetLength(), s.GetAllocLength());
  s.Format(RK_WTEXT("%-*d|"), -300, 5);
  check("negative * width", RkText(RK_WTEXT("5")).append(299, RK_WTEXT(' ')).append(RK_WTEXT("|")));
}

// One directive grammar: RkString::Format (its estimate and the formatter),
// the formatter alone and a message insert give the same text for the same
// directive, and the text argument after it is still read in step.
TEST(RkStringFormat, SameDirectivesAsTheFormatterAndMessages) {
  using gat::platform::U16FormatString;
  auto check = [](const char* expected, const RkWChar* directive, auto... args) {
    const RkText d(directive);
    const RkText format = RK_WTEXT("[%") + d + RK_WTEXT("]%s");
    const RkText want = RK_WTEXT("[") + FromUtf16(gat::platform::Utf8ToUtf16(expected)) + RK_WTEXT("]end");
    RkString s;
    s.Format(format.c_str(), args..., RK_WTEXT("end"));
    EXPECT_EQ(gat::platform::Utf16ToUtf8(Utf16(Text(s))), gat::platform::Utf16ToUtf8(Utf16(want))) << expected;
    EXPECT_LE(s.GetLength(), s.GetAllocLength()) << expected;
    EXPECT_EQ(FromUtf16(U16FormatString(Utf16(format).data(), args..., RK_WTEXT("end"))), want) << expected;
    // In a message the '*' fields are inserts of their own.
    const auto stars = static_cast<RkWChar>(std::count(d.begin(), d.end(), RK_WTEXT('*')));
    const RkText message = RK_WTEXT("[%1!") + d + RK_WTEXT("!]%") + static_cast<RkWChar>(RK_WTEXT('2') + stars);
    std::u16string out;
    EXPECT_TRUE(gat::platform::FormatMessage(out, Utf16(message).data(), args..., RK_WTEXT("end"))) << expected;
    EXPECT_EQ(FromUtf16(out), want) << expected;
  };
  check("-5", RK_WTEXT("d"), -5);
  check("  -5", RK_WTEXT("4i"), -5);
  check("4294967295", RK_WTEXT("u"), -1);
  check("5", RK_WTEXT("ld"), 0x100000005L);  // l is 32 bits
  check("4294967295", RK_WTEXT("lu"), -1L);
  check("ffffffff", RK_WTEXT("lx"), -1L);
  check("-9223372036854775808", RK_WTEXT("lld"), INT64_MIN);
  check("-9223372036854775808", RK_WTEXT("I64d"), INT64_MIN);
  check("18446744073709551615", RK_WTEXT("I64u"), UINT64_MAX);
  check("-1", RK_WTEXT("I32d"), -1);
  check("18446744073709551615", RK_WTEXT("Iu"), SIZE_MAX);
  check("18446744073709551615", RK_WTEXT("zu"), SIZE_MAX);
  check("-2", RK_WTEXT("td"), std::ptrdiff_t{-2});
  check("-7", RK_WTEXT("jd"), std::intmax_t{-7});
  check("-1", RK_WTEXT("hd"), 0xFFFF);
  check("44", RK_WTEXT("hhu"), 300);
  check("0x00ff", RK_WTEXT("#06x"), 255u);
  check("     -0042", RK_WTEXT("*.*d"), 10, 4, -42);
  check("0000000000001234", RK_WTEXT("p"), reinterpret_cast<void*>(0x1234));
  check("1.500000", RK_WTEXT("f"), 1.5);
  check("1.500000", RK_WTEXT("Lf"), 1.5);  // L reads a double, as on Windows
  check("2.500000E+00", RK_WTEXT("LE"), 2.5);
  check("1.250000e+00", RK_WTEXT("le"), 1.25);
  check("0x1.8p+1", RK_WTEXT(".1a"), 3.0);
  check("1e+100", RK_WTEXT("g"), 1e100);
  check(std::string(120, ' ').append("1.0e+00").c_str(), RK_WTEXT("127.1e"), 1.0);
  check("wide", RK_WTEXT("s"), RK_WTEXT("wide"));
  check("wide", RK_WTEXT("ls"), RK_WTEXT("wide"));
  check("wide", RK_WTEXT("ws"), RK_WTEXT("wide"));
  check("wide", RK_WTEXT("hhs"), RK_WTEXT("wide"));  // only h forces narrow
  check("narrow", RK_WTEXT("S"), "narrow");
  check("narrow", RK_WTEXT("hs"), "narrow");
  check("wide", RK_WTEXT("lS"), RK_WTEXT("wide"));
  check("  nar", RK_WTEXT("5.3S"), "narrow");
  check("(null)", RK_WTEXT("s"), static_cast<const RkWChar*>(nullptr));
  check("\u00e9", RK_WTEXT("c"), RK_WTEXT('\u00E9'));
  check("\u00e9", RK_WTEXT("lc"), RK_WTEXT('\u00E9'));
  check("A", RK_WTEXT("C"), 'A');
}

// Formats with the given arguments into a new string and into a shared one
// that is longer than the result, and expects the formatter's text.
template <typename... Args>
void ExpectTheFormattersText(const char16_t* format, Args... args) {
  const std::u16string want = gat::platform::U16FormatString(format, args...);
  RkString fresh;
  RkString shared(RK_WTEXT("a longer text than any of the results here"));
  const RkString copy = shared;
  for (RkString* s : {&fresh, &shared}) {
    s->Format(reinterpret_cast<const RkWChar*>(format), args...);
    EXPECT_EQ(Text(*s), FromUtf16(want)) << gat::platform::Utf16ToUtf8(format);
    EXPECT_EQ(static_cast<std::size_t>(s->GetLength()), want.size()) << gat::platform::Utf16ToUtf8(format);
  }
  EXPECT_EQ(Text(copy), RK_WTEXT("a longer text than any of the results here"));
}

// The common formats (bare %s, %d, %i, %u, %x, %X, %%) give what the
// formatter gives: at the integers' limits, for a null or empty text, with
// more pieces than the short path keeps, and next to directives it does
// not take.
TEST(RkStringFormat, CommonDirectivesGiveWhatTheFormatterGives) {
  ExpectTheFormattersText(u"%s=%d", u"timeout", INT32_MIN);
  ExpectTheFormattersText(u"%s=%d", u"", INT32_MAX);
  ExpectTheFormattersText(u"%s=%i", static_cast<const char16_t*>(nullptr), -1);
  ExpectTheFormattersText(u"<%u|%x|%X>%s", UINT32_MAX, UINT32_MAX, 0xABCDEFu, u"z");
  ExpectTheFormattersText(u"%u%%%x", 0u, 0u);
  ExpectTheFormattersText(u"100%% %s %d", u"\u00e9\U0001F600", 0);
  ExpectTheFormattersText(u"%d", 7);
  ExpectTheFormattersText(u"%d%d%d%d%d%d%d%d%d:%d%d%d%d%d%d%d%d%d", 1, -2, 3, -4, 5, -6, 7, -8, 9, 1, 2, 3, 4, 5, 6, 7,
                          8, 9);
  ExpectTheFormattersText(u"%s=%5d", u"w", 3);
  ExpectTheFormattersText(u"%s=%ld|%lx", u"l", -5L, 17UL);
  ExpectTheFormattersText(u"%s%", u"lone");
}

TEST(RkStringFormat, ArgumentsInsideTheTargetString) {
  RkString s(RK_WTEXT("abc"));
  s.Format(RK_WTEXT("%s!%s"), s.c_str(), s.c_str() + 1);
  EXPECT_EQ(Text(s), RK_WTEXT("abc!bc"));
  RkString f(RK_WTEXT("<%d>"));
  f.Format(f.c_str(), 42);
  EXPECT_EQ(Text(f), RK_WTEXT("<42>"));
  // Empty strings all share one read-only text.
  RkString empty, other;
  empty.Format(RK_WTEXT("%s|"), other.c_str());
  EXPECT_EQ(Text(empty), RK_WTEXT("|"));
  RkString nothing;
  nothing.Format(nothing.c_str());
  EXPECT_EQ(nothing.GetLength(), 0);
}

TEST(RkStringFormat, LongFormatsReserveTheExactLength) {
  const RkText format(3000, RK_WTEXT('a'));
  RkString s;
  s.Format(format.c_str());
  EXPECT_EQ(s.GetLength(), 3000);
  EXPECT_EQ(s.GetAllocLength(), 3000);
}

TEST(RkStringFormat, SharedTargetIsNotChanged) {
  RkString a(RK_WTEXT("original"));
  RkString b(a);
  b.Format(RK_WTEXT("%d"), 1);
  EXPECT_EQ(Text(a), RK_WTEXT("original"));
  EXPECT_EQ(Text(b), RK_WTEXT("1"));
}

}  // namespace
