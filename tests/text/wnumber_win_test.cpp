// Number parsing against the Windows C runtimes' own wide parsers (wcstol,
// wcstoul, _wcstoi64, _wcstoui64, _wtoi, _wtoi64, wcstod) of ucrtbase.dll and
// msvcrt.dll, found at run time, on tables and generated texts. Value, end
// position and overflow (the runtime's errno ERANGE) are compared. Every
// disagreement must be a documented difference (docs/text.md); the
// figures are printed.
#include "text/wnumber.h"

#include <gtest/gtest.h>

#include "support/show_text.h"

#include <windows.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace gat::platform {
namespace {

using Long = long(__cdecl*)(const wchar_t*, wchar_t**, int);
using ULong = unsigned long(__cdecl*)(const wchar_t*, wchar_t**, int);
using Int64 = long long(__cdecl*)(const wchar_t*, wchar_t**, int);
using UInt64 = unsigned long long(__cdecl*)(const wchar_t*, wchar_t**, int);
using AToI = int(__cdecl*)(const wchar_t*);
using AToI64 = long long(__cdecl*)(const wchar_t*);
using Double = double(__cdecl*)(const wchar_t*, wchar_t**);
using Errno = int*(__cdecl*)();

// Every pointer starts null, so a library that did not load and one that lacks an export look the
// same to Complete, and the tests skip instead of calling through null.
struct Runtime {
  const char* name = nullptr;
  Long wcstol = nullptr;
  ULong wcstoul = nullptr;
  Int64 wcstoi64 = nullptr;
  UInt64 wcstoui64 = nullptr;
  AToI wtoi = nullptr;
  AToI64 wtoi64 = nullptr;
  Double wcstod = nullptr;
  Errno errnoLocation = nullptr;
  bool Complete() const {
    return wcstol && wcstoul && wcstoi64 && wcstoui64 && wtoi && wtoi64 && wcstod && errnoLocation;
  }
};

// GetProcAddress gives null for a name the library does not export, and the casts keep it null.
// The step through void* avoids a direct cast between unrelated function pointer types, which
// compilers warn about.
template <typename F>
F Find(HMODULE m, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
}

Runtime Load(const char* name, const wchar_t* dll) {
  Runtime r;
  r.name = name;
  HMODULE m = ::LoadLibraryW(dll);
  if (m == nullptr) return r;
  r.wcstol = Find<Long>(m, "wcstol");
  r.wcstoul = Find<ULong>(m, "wcstoul");
  r.wcstoi64 = Find<Int64>(m, "_wcstoi64");
  r.wcstoui64 = Find<UInt64>(m, "_wcstoui64");
  r.wtoi = Find<AToI>(m, "_wtoi");
  r.wtoi64 = Find<AToI64>(m, "_wtoi64");
  r.wcstod = Find<Double>(m, "wcstod");
  // A runtime that this program is not linked with does not set this program's errno, so the
  // address must come from the same library as the parsers.
  r.errnoLocation = Find<Errno>(m, "_errno");
  return r;
}

using gat::testing::Show;

// One answer: the value as text, where parsing ended and whether it overflowed.
struct Answer {
  std::string value;
  // Counted in UTF-16 units from the start of the text; it stays 0 for the parsers that report no
  // end.
  std::ptrdiff_t end = 0;
  bool overflow = false;
  bool operator==(const Answer&) const = default;
  std::string Text() const { return value + " end " + std::to_string(end) + (overflow ? " overflow" : ""); }
};

std::string DoubleText(double d) {
  if (std::isnan(d)) return std::signbit(d) ? "-nan" : "nan";
  char buf[40];
  std::snprintf(buf, sizeof buf, "%a", d);
  return buf;
}

struct Parser {
  const char* name;
  bool takesBase;
  std::function<Answer(const char16_t*, int)> ours;
  std::function<Answer(const Runtime&, const wchar_t*, int)> theirs;
};

// Decimal text lets one Answer type carry signed and unsigned results of 32 and 64 bits, and makes
// long and std::int32_t comparable.
template <typename T>
Answer Integer(T value, std::ptrdiff_t end, bool overflow) {
  return {std::to_string(value), end, overflow};
}

std::vector<Parser> Parsers() {
  std::vector<Parser> p;
  p.push_back({"wcstol", true,
               [](const char16_t* s, int base) {
                 const char16_t* end = nullptr;
                 bool overflow = false;
                 // Windows' long has 32 bits, so the fixed-width result has the same range as the
                 // runtime's: 2147483648 is just beyond both.
                 const std::int32_t v = U16ToLong(s, &end, base, &overflow);
                 return Integer(v, end - s, overflow);
               },
               [](const Runtime& r, const wchar_t* s, int base) {
                 // errno has to be cleared before the call: a successful parse leaves it alone, so
                 // an ERANGE from an earlier text would be read as an overflow of this one.
                 wchar_t* end = nullptr;
                 *r.errnoLocation() = 0;
                 const long v = r.wcstol(s, &end, base);
                 return Integer(v, end - s, *r.errnoLocation() == ERANGE);
               }});
  p.push_back({"wcstoul", true,
               [](const char16_t* s, int base) {
                 const char16_t* end = nullptr;
                 bool overflow = false;
                 const std::uint32_t v = U16ToULong(s, &end, base, &overflow);
                 return Integer(v, end - s, overflow);
               },
               [](const Runtime& r, const wchar_t* s, int base) {
                 wchar_t* end = nullptr;
                 *r.errnoLocation() = 0;
                 // C negates a text with a minus sign in the unsigned type, so "-1" in base 10
                 // gives 4294967295 and no ERANGE.
                 const unsigned long v = r.wcstoul(s, &end, base);
                 return Integer(v, end - s, *r.errnoLocation() == ERANGE);
               }});
  p.push_back({"_wcstoi64", true,
               [](const char16_t* s, int base) {
                 const char16_t* end = nullptr;
                 bool overflow = false;
                 const std::int64_t v = U16ToInt64(s, &end, base, &overflow);
                 return Integer(v, end - s, overflow);
               },
               [](const Runtime& r, const wchar_t* s, int base) {
                 wchar_t* end = nullptr;
                 *r.errnoLocation() = 0;
                 const long long v = r.wcstoi64(s, &end, base);
                 return Integer(v, end - s, *r.errnoLocation() == ERANGE);
               }});
  p.push_back({"_wcstoui64", true,
               [](const char16_t* s, int base) {
                 const char16_t* end = nullptr;
                 bool overflow = false;
                 const std::uint64_t v = U16ToUInt64(s, &end, base, &overflow);
                 return Integer(v, end - s, overflow);
               },
               [](const Runtime& r, const wchar_t* s, int base) {
                 wchar_t* end = nullptr;
                 *r.errnoLocation() = 0;
                 const unsigned long long v = r.wcstoui64(s, &end, base);
                 return Integer(v, end - s, *r.errnoLocation() == ERANGE);
               }});
  // No end and no overflow are asked for here, so both sides get the same fixed end and flag and
  // the value alone decides.
  p.push_back({"_wtoi", false, [](const char16_t* s, int) { return Integer(U16AToI(s), 0, false); },
               [](const Runtime& r, const wchar_t* s, int) { return Integer(r.wtoi(s), 0, false); }});
  p.push_back({"_wtoi64", false, [](const char16_t* s, int) { return Integer(U16AToI64(s), 0, false); },
               [](const Runtime& r, const wchar_t* s, int) { return Integer(r.wtoi64(s), 0, false); }});
  p.push_back({"wcstod", false,
               [](const char16_t* s, int) {
                 const char16_t* end = nullptr;
                 const double v = U16ToDouble(s, &end);
                 // errno is not consulted for doubles, and the flag is false on both sides. A text
                 // out of range, such as "1e309", is compared by the value and end it gives.
                 return Answer{DoubleText(v), end - s, false};
               },
               [](const Runtime& r, const wchar_t* s, int) {
                 wchar_t* end = nullptr;
                 const double v = r.wcstod(s, &end);
                 return Answer{DoubleText(v), end - s, false};
               }});
  return p;
}

std::vector<std::u16string> Corpus() {
  std::vector<std::u16string> texts = {
      u"",
      u"0",
      u"42",
      u"-42",
      u"+7",
      u"  12abc",
      u"\t\n\v\f\r 5",
      u"0x1F",
      u"0X1f",
      u"0x",
      u"0xg",
      u"017",
      u"08",
      u"-0",
      u"2147483647",
      u"2147483648",
      u"-2147483648",
      u"-2147483649",
      u"4294967295",
      u"4294967296",
      u"-1",
      u"-4294967295",
      u"-4294967296",
      u"9223372036854775807",
      u"9223372036854775808",
      u"-9223372036854775808",
      u"-9223372036854775809",
      u"18446744073709551615",
      u"18446744073709551616",
      u"99999999999999999999999",
      u"zz",
      u"ZZ",
      u"1e5",
      u"1.5e-3",
      u".5",
      u"5.",
      u".",
      u"-.e1",
      u"1e",
      u"1e+",
      u"inf",
      u"-Infinity",
      u"infinit",
      u"nan",
      u"NAN(123)",
      u"nan(",
      u"0x1.8p3",
      u"0x.8",
      u"0x1p-1074",
      u"1e308",
      u"1e309",
      u"-1e309",
      u"1e-320",
      u"1e-400",
      u"2.2250738585072011e-308",
      u"4.9406564584124654e-324",
      u"\u00A012",
      u"\u300012",
      u"\u0661",
      u"\uFF11",
      u"1\u00A0",
      u"--1",
      u"+-1",
      u"- 1",
      u"0x-1",
      u"1,5",
      u"12345678901234567890.5e-10",
      u"1d2",
      u"1D-2",
      u"2.5d+3",
      u"1d",
      u"0x1d2",
      u"1e400d",
  };
  // The fixed seed and plain remainders give the same texts on every run, since the standard
  // defines mt19937's output exactly; a reported disagreement can thus be reproduced.
  std::mt19937 rng(1226);
  // Whole fragments instead of single characters make prefixes, exponents and names frequent;
  // joined at random they also give broken forms such as "0x" followed by "z".
  const std::u16string_view pieces[] = {u" ", u"\t", u"+",      u"-", u"0",  u"0x",  u"0X", u"1",     u"7",   u"9",
                                        u"a", u"F",  u"z",      u".", u"e",  u"E",   u"p",  u"99999", u"inf", u"nan",
                                        u"(", u")",  u"\u00A0", u"8", u"e-", u"e+3", u"d",  u"D2"};
  for (int i = 0; i < 6000; ++i) {
    std::u16string t;
    const int n = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < n; ++k) t += pieces[rng() % std::size(pieces)];
    texts.push_back(std::move(t));
  }
  return texts;
}

struct Difference {
  const char* name;
  std::function<bool(std::u16string_view text, const Answer& ours, const Answer& theirs)> covers;
};

bool Has(std::u16string_view s, std::u16string_view part) { return s.find(part) != std::u16string_view::npos; }

// What the runtimes do differently, named as docs/text.md names it.
const std::vector<Difference> kDifferences = {
    {"only ASCII white space is skipped (the runtime skips other space characters too)",
     [](std::u16string_view text, const Answer&, const Answer&) {
       return Has(text, u"\u00A0") || Has(text, u"\u3000");
     }},
    {"only ASCII digits count (the runtime takes other decimal digits)",
     [](std::u16string_view text, const Answer&, const Answer&) {
       return Has(text, u"\u0661") || Has(text, u"\uFF11");
     }},
    {"a \"0x\" without hexadecimal digits is the number 0 ending before the x, as C says (the runtime "
     "converts nothing)",
     [](std::u16string_view text, const Answer& ours, const Answer& theirs) {
       // For "0xg" in base 16 we read 0 and stop at 1, before the x, while the runtime also gives
       // 0 but reports end 0. A nonzero end on its side is not covered.
       return (Has(text, u"0x") || Has(text, u"0X")) && ours.value == theirs.value && theirs.end == 0 && ours.end > 0;
     }},
    {"\"-0x\" without digits is -0, as C says (the runtime gives +0)",
     [](std::u16string_view text, const Answer& ours, const Answer& theirs) {
       // These are the texts DoubleText makes for the two zeros. Integer parsers write zero as
       // "0", so this entry can match wcstod alone.
       return (Has(text, u"-0x") || Has(text, u"-0X")) && ours.value == "-0x0p+0" && theirs.value == "0x0p+0" &&
              ours.end == theirs.end;
     }},
    {"a negative text beyond the unsigned range gives the maximum (the runtime gives 1)",
     [](std::u16string_view text, const Answer& ours, const Answer& theirs) {
       // The 1 is what negating the maximum gives: -4294967295 modulo 2^32 is 1. So for
       // "-4294967296" in wcstoul the answers are 4294967295 and 1, both with overflow.
       return Has(text, u"-") && ours.overflow && theirs.overflow && theirs.value == "1";
     }},
    {"_wtoi64 saturates at the 64-bit range (the runtime wraps around)",
     [](std::u16string_view, const Answer& ours, const Answer&) {
       // Judged by our value, which sits at a limit once saturated: "99999999999999999999999"
       // gives 9223372036854775807.
       return ours.value == "9223372036854775807" || ours.value == "-9223372036854775808";
     }},
    {"nan(...) with its character sequence is taken whole, as C says (the runtime stops after nan)",
     [](std::u16string_view text, const Answer& ours, const Answer& theirs) {
       // For "NAN(123)" we end at 8, behind the parenthesis, and the runtime at 3. The value must
       // still be the same.
       return (Has(text, u"nan(") || Has(text, u"NAN(")) && ours.value == theirs.value && ours.end > theirs.end;
     }},
    {"a hexadecimal number ends after its last digit (Wine's runtime takes one more character)",
     [](std::u16string_view text, const Answer& ours, const Answer& theirs) {
       return (Has(text, u"0x") || Has(text, u"0X")) && ours.value == theirs.value && theirs.end == ours.end + 1;
     }},
};

// msvcrt.dll's wcstod predates C99.
bool NamesC99Number(std::u16string_view text) {
  // Lowering the ASCII letters first lets one search per name catch "0X1f", "NAN(123)" and
  // "-Infinity" alike; other characters pass unchanged.
  std::u16string lower(text);
  for (char16_t& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  return Has(lower, u"0x") || Has(lower, u"inf") || Has(lower, u"nan");
}

// The extra entry goes last, and Compare takes the first match, so a disagreement that a shared
// entry also covers is counted under that one.
std::vector<Difference> MsvcrtDifferences() {
  std::vector<Difference> all = kDifferences;
  all.push_back({"hexadecimal floating point, inf and nan are read (msvcrt's wcstod reads none of them)",
                 [](std::u16string_view text, const Answer&, const Answer&) { return NamesC99Number(text); }});
  return all;
}

// Documented disagreements are just counted and printed; the others fail the test, with the
// parser, text, base and both answers in the message.
void Compare(const Runtime& r, const std::vector<Difference>& differences) {
  const std::vector<std::u16string> texts = Corpus();
  for (const Parser& p : Parsers()) {
    int agree = 0, total = 0;
    std::map<std::string, int> explained;
    std::vector<std::string> unexplained;
    for (const std::u16string& text : texts) {
      // Six bases give six comparisons per text, so the printed total is six times the number of
      // texts for the parsers that take a base. Base 0 lets the prefix choose: "017" is then
      // octal, 15.
      for (int base : p.takesBase ? std::vector<int>{0, 10, 16, 8, 2, 36} : std::vector<int>{10}) {
        const Answer ours = p.ours(text.c_str(), base);
        // wchar_t has 16 bits on Windows, so both sides read the very same units, up to the zero
        // that c_str ends them with.
        const Answer theirs = p.theirs(r, reinterpret_cast<const wchar_t*>(text.c_str()), base);
        ++total;
        if (ours == theirs) {
          ++agree;
          continue;
        }
        const Difference* why = nullptr;
        for (const Difference& d : differences)
          if (d.covers(text, ours, theirs)) {
            why = &d;
            break;
          }
        if (why) {
          ++explained[why->name];
        } else if (unexplained.size() < 12) {
          // Twelve examples are kept per parser to bound the output; the first of them already
          // makes the test fail.
          unexplained.push_back(std::string(p.name) + "(" + Show(text) + ", " + std::to_string(base) + "): ours " +
                                ours.Text() + ", " + r.name + " " + theirs.Text());
        }
      }
    }
    std::printf("%-8s %-10s agrees on %6d of %6d texts\n", r.name, p.name, agree, total);
    for (const auto& [name, count] : explained) std::printf("    %6d: %s\n", count, name.c_str());
    // ADD_FAILURE does not stop the function, so the remaining examples and parsers are still
    // reported.
    for (const std::string& u : unexplained) ADD_FAILURE() << u;
  }
}

TEST(WNumberWinTest, AgreesWithTheUniversalCRuntime) {
  const Runtime r = Load("ucrtbase", L"ucrtbase.dll");
  if (!r.Complete()) GTEST_SKIP() << "no ucrtbase.dll";
  Compare(r, kDifferences);
}

TEST(WNumberWinTest, AgreesWithMsvcrt) {
  const Runtime r = Load("msvcrt", L"msvcrt.dll");
  if (!r.Complete()) GTEST_SKIP() << "no msvcrt.dll";
  Compare(r, MsvcrtDifferences());
}

}  // namespace
}  // namespace gat::platform
