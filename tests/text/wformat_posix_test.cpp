// The formatter against the C library of the POSIX build (glibc's wide
// formatter agrees with the Microsoft conventions on these conversions; the
// Windows tree compares with its C runtimes in wformat_win_test.cpp), and
// under a thread locale of the C library (uselocale).
#include <gtest/gtest.h>
#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>

#include "text/utf16.h"
#include "text/wformat.h"

namespace gat::platform {
namespace {

// Conversions where the Microsoft and the C conventions agree are checked
// against the C library's own wide formatter ("C" locale; this process never
// changes it).
TEST(WFormat, AgreesWithCLibraryOnNumbers) {
  std::mt19937_64 rng(12345);
  const char int_convs[] = "diuoxX";
  const char float_convs[] = "eEfgG";
  const char* flag_sets[] = {"", "-", "+", " ", "#", "0", "-+", "0#", "+0", " 0", "-#"};
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  for (int iter = 0; iter < 20000; ++iter) {
    std::string directive = "%";
    directive += flag_sets[pick(std::size(flag_sets))];
    if (pick(3)) directive += std::to_string(pick(25));
    if (pick(2)) directive += "." + std::to_string(pick(22));
    const bool is_float = pick(2);
    wchar_t expected[512];
    char16_t actual[512];
    int want, got;
    std::u16string fmt16;
    if (!is_float) {
      char conv = int_convs[pick(6)];
      if ((conv == 'd' || conv == 'i' || conv == 'u') && directive.find('#') != std::string::npos) continue;
      const bool wide = pick(2);
      directive += wide ? "ll" : "";
      directive += conv;
      fmt16 = U16(directive);
      std::wstring wfmt(directive.begin(), directive.end());
      if (wide) {
        long long v = static_cast<long long>(rng() >> pick(64));
        if (pick(2)) v = -v;
        want = std::swprintf(expected, 512, wfmt.c_str(), v);
        directive.replace(directive.find("ll"), 2, "I64");
        got = U16Format(actual, 512, U16(directive).c_str(), v);
      } else {
        int v = static_cast<int>(rng() >> pick(64));
        want = std::swprintf(expected, 512, wfmt.c_str(), v);
        got = U16Format(actual, 512, fmt16.c_str(), v);
      }
    } else {
      directive += float_convs[pick(5)];
      fmt16 = U16(directive);
      std::wstring wfmt(directive.begin(), directive.end());
      double v;
      switch (pick(4)) {
        case 0:
          v = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(pick(200)) - 100);
          break;
        case 1:
          v = static_cast<double>(static_cast<long long>(rng() % 2000000) - 1000000) / 1000.0;
          break;
        case 2: {
          std::uint64_t bits = rng();
          std::memcpy(&v, &bits, sizeof v);
          if (!std::isfinite(v)) v = 0.5;
          break;
        }
        default:
          v = static_cast<double>(pick(10)) * 0.5;
          break;
      }
      if (pick(2)) v = -v;
      want = std::swprintf(expected, 512, wfmt.c_str(), v);
      got = U16Format(actual, 512, fmt16.c_str(), v);
    }
    if (want < 0) continue;  // too long for the scratch buffer
    std::u16string e;
    for (int i = 0; i < want; ++i) e.push_back(static_cast<char16_t>(expected[i]));
    ASSERT_EQ(got, want) << directive;
    ASSERT_EQ(Utf16ToUtf8(std::u16string(actual, got)), Utf16ToUtf8(e)) << directive;
  }
}

TEST(WFormat, IgnoresTheThreadLocale) {
  locale_t de = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  if (de == static_cast<locale_t>(0)) GTEST_SKIP() << "no de_DE.UTF-8 locale installed";
  locale_t old = uselocale(de);
  std::u16string s = U16FormatString(u"%.2f %g", 1.5, 0.25);
  uselocale(old);
  freelocale(de);
  EXPECT_EQ(s, u"1.50 0.25");
}

}  // namespace
}  // namespace gat::platform
