// The wide formatter against the Windows C runtimes' own wide formatting on
// the same directives and arguments: the Universal C Runtime
// (__stdio_common_vswprintf of ucrtbase.dll, with the Microsoft wide
// specifiers, as swprintf uses it) and the older msvcrt.dll (_vsnwprintf,
// which MinGW programs link by default). The runtimes are found at run time,
// so that no MinGW replacement stands in for them. Every disagreement must
// be a documented difference (docs/text.md); the figures are printed.
#include "text/wformat.h"

#include <gtest/gtest.h>

#include "support/show_text.h"

#include <windows.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace gat::platform {
namespace {

using UcrtFormat = int(__cdecl*)(unsigned long long, wchar_t*, size_t, const wchar_t*, void*, va_list);
using MsvcrtFormat = int(__cdecl*)(wchar_t*, size_t, const wchar_t*, va_list);

// _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR | _LEGACY_WIDE_SPECIFIERS.
constexpr unsigned long long kUcrtOptions = 0x2 | 0x4;

UcrtFormat Ucrt() {
  static const UcrtFormat f = [] {
    HMODULE m = ::LoadLibraryW(L"ucrtbase.dll");
    return m ? reinterpret_cast<UcrtFormat>(reinterpret_cast<void*>(::GetProcAddress(m, "__stdio_common_vswprintf")))
             : nullptr;
  }();
  return f;
}

MsvcrtFormat Msvcrt() {
  static const MsvcrtFormat f = [] {
    HMODULE m = ::LoadLibraryW(L"msvcrt.dll");
    return m ? reinterpret_cast<MsvcrtFormat>(reinterpret_cast<void*>(::GetProcAddress(m, "_vsnwprintf"))) : nullptr;
  }();
  return f;
}

struct Answers {
  std::u16string ours, ucrt, msvcrt;
};

std::u16string FromWide(const wchar_t* s, int n) {
  return n < 0 ? std::u16string(u"<fails>")
               : std::u16string(reinterpret_cast<const char16_t*>(s), static_cast<std::size_t>(n));
}

Answers FormatAll(const char16_t* format, ...) {
  Answers a;
  va_list args;
  va_start(args, format);
  char16_t ours[1024];
  const int n = U16FormatV(ours, std::size(ours), format, args);
  a.ours = n < 0 || n >= static_cast<int>(std::size(ours)) ? std::u16string(u"<fails>")
                                                           : std::u16string(ours, static_cast<std::size_t>(n));
  wchar_t buf[1024];
  va_list copy;
  if (UcrtFormat f = Ucrt()) {
    va_copy(copy, args);
    a.ucrt =
        FromWide(buf, f(kUcrtOptions, buf, std::size(buf), reinterpret_cast<const wchar_t*>(format), nullptr, copy));
    va_end(copy);
  }
  if (MsvcrtFormat f = Msvcrt()) {
    va_copy(copy, args);
    a.msvcrt = FromWide(buf, f(buf, std::size(buf) - 1, reinterpret_cast<const wchar_t*>(format), copy));
    va_end(copy);
  }
  va_end(args);
  return a;
}

using gat::testing::Show;

struct Case {
  std::u16string format;
  Answers answers;
};

// The directives of the generated cases: every flag set, width and
// precision with each conversion and a spread of values.
std::vector<Case> Corpus() {
  std::vector<Case> cases;
  const char16_t* flags[] = {u"", u"-", u"+", u" ", u"#", u"0", u"-+", u"0#", u"+ ", u"-0"};
  const char16_t* widths[] = {u"", u"1", u"6", u"12"};
  const char16_t* precisions[] = {u"", u".", u".0", u".3", u".17"};
  const int ints[] = {0, 1, -1, 42, -42, 123456789, INT32_MIN, INT32_MAX};
  const std::int64_t longs[] = {0, -1, INT64_MIN, INT64_MAX, 1234567890123456789LL};
  const double doubles[] = {0.0,        -0.0, 1.0,  -1.5,       0.1,
                            123456.789, 1e-5, 1e21, 1e300,      2.2250738585072014e-308,
                            4.9e-324,   0.5,  2.5,  1e15 + 0.3, 9.999999e-5};
  const char16_t* texts[] = {u"", u"a", u"wide text", nullptr};
  for (const char16_t* fl : flags)
    for (const char16_t* w : widths)
      for (const char16_t* p : precisions) {
        const std::u16string directive = u"%" + std::u16string(fl) + w + p;
        for (const char16_t* conv : {u"d", u"i", u"u", u"x", u"X", u"o", u"ld", u"lx", u"hd", u"hu"})
          for (int v : ints) {
            const std::u16string f = u"[" + directive + conv + u"]";
            cases.push_back({f, FormatAll(f.c_str(), v)});
          }
        for (const char16_t* conv : {u"I64d", u"I64u", u"I64x", u"lld", u"llX"})
          for (std::int64_t v : longs) {
            const std::u16string f = u"[" + directive + conv + u"]";
            cases.push_back({f, FormatAll(f.c_str(), v)});
          }
        for (const char16_t* conv : {u"e", u"E", u"f", u"g", u"G", u"Lf", u"Lg"})  // L: a double, as there
          for (double v : doubles) {
            const std::u16string f = u"[" + directive + conv + u"]";
            cases.push_back({f, FormatAll(f.c_str(), v)});
          }
        for (const char16_t* conv : {u"s", u"ls", u"ws"})
          for (const char16_t* v : texts) {
            const std::u16string f = u"[" + directive + conv + u"]";
            cases.push_back({f, FormatAll(f.c_str(), v)});
          }
        for (const char* v : {"", "narrow", static_cast<const char*>(nullptr)}) {
          const std::u16string f = u"[" + directive + u"S|" + directive + u"hs]";
          cases.push_back({f, FormatAll(f.c_str(), v, v)});
        }
        const std::u16string fc = u"[" + directive + u"c|" + directive + u"C|" + directive + u"lc]";
        cases.push_back({fc, FormatAll(fc.c_str(), u'W', 'n', u'z')});
        const std::u16string fp = u"[" + directive + u"p]";
        cases.push_back({fp, FormatAll(fp.c_str(), reinterpret_cast<void*>(0x1234ABCDull))});
      }
  const double special[] = {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN()};
  for (const char16_t* conv : {u"%e", u"%E", u"%f", u"%F", u"%g", u"%G", u"%a", u"%A", u"%10.3f", u"%-8e"})
    for (double v : special) cases.push_back({conv, FormatAll(conv, v)});
  for (const char16_t* conv : {u"%a", u"%A", u"%.3a", u"%20.1a", u"%#a"})
    for (double v : {1.0, -0.5, 0.1, 1e300, 4.9e-324, 0.0}) cases.push_back({conv, FormatAll(conv, v)});
  for (const char16_t* f : {u"%zd", u"%zu", u"%td", u"%jd", u"%hhd", u"%hhu", u"%Id", u"%I32d", u"%I32x"})
    for (std::int64_t v : {std::int64_t{-1}, std::int64_t{300}, std::int64_t{65537}})
      cases.push_back({f, FormatAll(f, v)});
  for (const char16_t* f : {u"%%", u"100%", u"%y", u"%-", u"%5", u"%.", u"%ll", u"%I6d", u"%I64"})
    cases.push_back({f, FormatAll(f, 5)});
  return cases;
}

bool Has(std::u16string_view s, std::u16string_view part) { return s.find(part) != std::u16string_view::npos; }
bool IsFloatConversion(std::u16string_view f) {
  for (char16_t c : {u'e', u'E', u'f', u'F', u'g', u'G', u'a', u'A'})
    if (f.find(c) != std::u16string_view::npos) return true;
  return false;
}

// ours and theirs differ in one digit only, theirs one higher: a tie rounded
// away from zero where ours rounds it to even.
bool TieRoundedAway(std::u16string_view ours, std::u16string_view theirs) {
  if (ours.size() != theirs.size()) return false;
  int diffs = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    if (ours[i] == theirs[i]) continue;
    if (++diffs > 1 || ours[i] < u'0' || ours[i] > u'8' || theirs[i] != ours[i] + 1 || (ours[i] - u'0') % 2 != 0)
      return false;
  }
  return diffs == 1;
}

struct Difference {
  const char* name;
  std::function<bool(const Case&, const std::u16string& theirs)> covers;
};

// What the runtimes do differently, named as docs/text.md names it.
const std::vector<Difference> kUcrtDifferences = {
    {"a tie between two decimal results rounds to the even one (the runtime rounds it away from zero)",
     [](const Case& c, const std::u16string& theirs) {
       return IsFloatConversion(c.format) && TieRoundedAway(c.answers.ours, theirs);
     }},
    {"'#' on %p adds no prefix (the runtime writes 0X)",
     [](const Case& c, const std::u16string& theirs) {
       return Has(c.format, u"#") && Has(c.format, u"p]") && Has(theirs, u"0X");
     }},
    {"'#' on %o with precision 0 keeps the 0 that C asks for (the runtime prints no digit for 0)",
     [](const Case& c, const std::u16string&) {
       return Has(c.format, u"#") && Has(c.format, u"o]") && Has(c.format, u".");
     }},
    {"the '0' flag pads numbers only (the runtime pads texts and characters with zeros too)",
     [](const Case& c, const std::u16string& theirs) {
       return Has(c.format, u"0") && (Has(c.format, u"s") || Has(c.format, u"S") || Has(c.format, u"c|")) &&
              Has(theirs, u"0");
     }},
    {"with a precision the '0' flag of an integer is ignored, as C says (the runtime still pads with zeros)",
     [](const Case& c, const std::u16string& theirs) {
       if (!Has(c.format, u"0") || !Has(c.format, u".")) return false;
       auto strip = [](std::u16string t) {
         std::erase_if(t, [](char16_t ch) { return ch == u' ' || ch == u'0'; });
         return t;
       };
       return c.answers.ours.size() == theirs.size() && strip(c.answers.ours) == strip(theirs);
     }},
    {"hh narrows the argument to a char (Wine's ucrtbase ignores hh)",
     [](const Case& c, const std::u16string&) { return Has(c.format, u"hh"); }},
    {"a precision on %c and %p is ignored (the runtime applies it: %.0c prints nothing)",
     [](const Case& c, const std::u16string&) {
       return Has(c.format, u".") && (Has(c.format, u"c|") || Has(c.format, u"p]"));
     }},
    {"the unknown directives %y, %-, %5, %. and %I6d print as written, and a format that ends inside a "
     "directive prints it (the runtime prints nothing or stops)",
     [](const Case& c, const std::u16string&) {
       return c.format == u"%y" || c.format == u"%-" || c.format == u"%5" || c.format == u"%." || c.format == u"100%" ||
              c.format == u"%ll" || c.format == u"%I6d" || c.format == u"%I64";
     }},
};

std::vector<Difference> MsvcrtDifferences() {
  std::vector<Difference> all = {
      {"exponents have at least two digits (msvcrt writes three)",
       [](const Case& c, const std::u16string& theirs) {
         return IsFloatConversion(c.format) &&
                (Has(theirs, u"e+0") || Has(theirs, u"e-0") || Has(theirs, u"E+0") || Has(theirs, u"E-0"));
       }},
      {"infinities and NaNs print inf, nan, -nan(ind) (msvcrt writes 1.#INF, 1.#QNAN, -1.#IND)",
       [](const Case&, const std::u16string& theirs) { return Has(theirs, u"#"); }},
      {"hexadecimal floating point, z, t, j and hh are known (msvcrt knows none of them)",
       [](const Case& c, const std::u16string&) {
         return Has(c.format, u"a") || Has(c.format, u"A") || Has(c.format, u"z") || Has(c.format, u"t") ||
                Has(c.format, u"j") || Has(c.format, u"hh") || Has(c.format, u"F");
       }},
  };
  all.insert(all.end(), kUcrtDifferences.begin(), kUcrtDifferences.end());
  return all;
}

struct Tally {
  int agree = 0, total = 0;
  std::map<std::string, int> explained = {};
  std::vector<std::string> unexplained = {};
};

void Compare(const char* runtime, const std::vector<Case>& cases, std::u16string Answers::*side,
             const std::vector<Difference>& differences) {
  Tally t;
  for (const Case& c : cases) {
    const std::u16string& theirs = c.answers.*side;
    ++t.total;
    if (theirs == c.answers.ours) {
      ++t.agree;
      continue;
    }
    const Difference* why = nullptr;
    for (const Difference& d : differences)
      if (d.covers(c, theirs)) {
        why = &d;
        break;
      }
    if (why) {
      ++t.explained[why->name];
    } else if (t.unexplained.size() < 16) {
      t.unexplained.push_back(Show(c.format) + ": ours " + Show(c.answers.ours) + ", " + runtime + " " + Show(theirs));
    }
  }
  std::printf("%-8s agrees on %6d of %6d directives\n", runtime, t.agree, t.total);
  for (const auto& [name, count] : t.explained) std::printf("    %6d: %s\n", count, name.c_str());
  for (const std::string& u : t.unexplained) ADD_FAILURE() << u;
}

TEST(WFormatWinTest, AgreesWithTheUniversalCRuntime) {
  if (Ucrt() == nullptr) GTEST_SKIP() << "no ucrtbase.dll";
  Compare("ucrtbase", Corpus(), &Answers::ucrt, kUcrtDifferences);
}

TEST(WFormatWinTest, AgreesWithMsvcrtOutsideItsOldConventions) {
  if (Msvcrt() == nullptr) GTEST_SKIP() << "no msvcrt.dll";
  Compare("msvcrt", Corpus(), &Answers::msvcrt, MsvcrtDifferences());
}

}  // namespace
}  // namespace gat::platform
