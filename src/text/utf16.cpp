#include "text/utf16.h"

#include <type_traits>

namespace gat::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

inline bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::size_t U16Length(const char16_t* s) noexcept {
  if (s == nullptr) return 0;
  const char16_t* p = s;
  while (*p != 0) ++p;
  return static_cast<std::size_t>(p - s);
}

std::size_t U16Copy(char16_t* dst, std::size_t capacity, const char16_t* src) noexcept {
  if (capacity == 0 || dst == nullptr) return 0;
  std::size_t n = 0;
  if (src != nullptr) {
    while (n + 1 < capacity && src[n] != 0) {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = 0;
  return n;
}

int U16Compare(const char16_t* a, const char16_t* b) noexcept {
  static const char16_t kEmpty[1] = {0};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return (*a < *b) ? -1 : (*a > *b ? 1 : 0);
}

int U16CompareN(const char16_t* a, const char16_t* b, std::size_t n) noexcept {
  static const char16_t kEmpty[1] = {0};
  if (a == nullptr) a = kEmpty;
  if (b == nullptr) b = kEmpty;
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    if (a[i] == 0) return 0;
  }
  return 0;
}

char32_t DecodeUtf16(std::u16string_view s, std::size_t& i) noexcept {
  if (i >= s.size()) return kReplacement;
  char32_t c = s[i++];
  if (IsHighSurrogate(c)) {
    if (i < s.size() && IsLowSurrogate(s[i])) {
      char32_t lo = s[i++];
      return 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
    }
    return kReplacement;
  }
  if (IsLowSurrogate(c)) return kReplacement;
  return c;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at s[i], advancing i past it. A maximal invalid
// subpart (a lead byte followed by the valid continuation bytes it allows,
// cut short) gives one U+FFFD, as the Unicode standard recommends.
char32_t DecodeUtf8(std::string_view s, std::size_t& i) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i++);
  if (b0 < 0x80) return b0;
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return kReplacement;  // continuation byte, C0, C1 or F5..FF
  }
  for (int k = 0; k < need; ++k) {
    if (i >= s.size()) return kReplacement;
    unsigned char b = byte(i);
    unsigned char l = (k == 0) ? lo : 0x80, h = (k == 0) ? hi : 0xBF;
    if (b < l || b > h) return kReplacement;
    cp = (cp << 6) | (b & 0x3F);
    ++i;
  }
  return cp;
}

namespace {

// The length of the leading ASCII run, which both conversions copy in one
// step (most text they meet is ASCII throughout).
template <typename Char>
std::size_t AsciiPrefix(std::basic_string_view<Char> text) noexcept {
  std::size_t n = 0;
  while (n < text.size() && static_cast<std::make_unsigned_t<Char>>(text[n]) < 0x80) ++n;
  return n;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::size_t i = AsciiPrefix(utf8);
  std::u16string out(utf8.begin(), utf8.begin() + static_cast<std::ptrdiff_t>(i));
  if (i == utf8.size()) return out;
  out.reserve(utf8.size());
  while (i < utf8.size()) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    AppendUtf16(out, DecodeUtf8(utf8, i));
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::size_t i = AsciiPrefix(utf16);
  std::string out(utf16.begin(), utf16.begin() + static_cast<std::ptrdiff_t>(i));
  if (i == utf16.size()) return out;
  out.reserve(utf16.size());
  while (i < utf16.size()) {
    char16_t c = utf16[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    AppendUtf8(out, DecodeUtf16(utf16, i));
  }
  return out;
}

std::u16string Utf8ToUtf16(const char* utf8) {
  if (utf8 == nullptr) return {};
  return Utf8ToUtf16(std::string_view(utf8));
}

std::string Utf16ToUtf8(const char16_t* utf16) {
  if (utf16 == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(utf16, U16Length(utf16)));
}

}  // namespace gat::platform
