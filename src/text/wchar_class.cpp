#include "text/wchar_class.h"

#include <algorithm>

namespace gat::platform {

namespace {

struct CodePointRange {
  char32_t lo, hi;
};

#include "text/unicode_tables.inc"

template <std::size_t N>
bool InRanges(const CodePointRange (&ranges)[N], char32_t cp) {
  const CodePointRange* end = ranges + N;
  const CodePointRange* it =
      std::upper_bound(ranges, end, cp, [](char32_t v, const CodePointRange& r) { return v < r.lo; });
  return it != ranges && cp <= (it - 1)->hi;
}

}  // namespace

char16_t AsciiToUpper(char16_t c) noexcept { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
char16_t AsciiToLower(char16_t c) noexcept { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
bool AsciiIsSpace(char16_t c) noexcept { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool AsciiIsDigit(char16_t c) noexcept { return c >= u'0' && c <= u'9'; }
bool AsciiIsAlpha(char16_t c) noexcept { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool AsciiIsAlnum(char16_t c) noexcept { return AsciiIsAlpha(c) || AsciiIsDigit(c); }
bool AsciiIsXDigit(char16_t c) noexcept {
  return AsciiIsDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool UnicodeIsLetter(char32_t cp) noexcept {
  if (cp < 0x80) return AsciiIsAlpha(static_cast<char16_t>(cp));
  return InRanges(kLetterRanges, cp);
}

bool UnicodeIsDigit(char32_t cp) noexcept {
  if (cp < 0x80) return AsciiIsDigit(static_cast<char16_t>(cp));
  return InRanges(kDigitRanges, cp);
}

int U16CompareNoCase(const char16_t* a, const char16_t* b) noexcept {
  static const char16_t kEmpty[1] = {0};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  for (;; ++a, ++b) {
    char16_t x = AsciiToLower(*a), y = AsciiToLower(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int U16CompareNoCaseN(const char16_t* a, const char16_t* b, std::size_t n) noexcept {
  static const char16_t kEmpty[1] = {0};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  for (std::size_t i = 0; i < n; ++i) {
    char16_t x = AsciiToLower(a[i]), y = AsciiToLower(b[i]);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
  return 0;
}

}  // namespace gat::platform
