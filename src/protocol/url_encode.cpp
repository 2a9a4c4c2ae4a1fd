// UrlEncode: Unicode letters and digits kept, everything else as the "%XX"
// octets of its UTF-8 form.
//
// Two passes over the value: the first sizes the output (so the text grows
// once), the second writes it. ASCII goes through a table; other characters
// consult the Unicode classification.
#include <cstddef>
#include <cstdint>

#include "protocol/payload.h"
#include "text/wchar_class.h"

namespace gat {
namespace {

constexpr char16_t kHex[] = u"0123456789ABCDEF";
constexpr char32_t kReplacement = 0xFFFD;

// Output units of each ASCII character: 1 when kept, 3 when encoded.
struct AsciiTable {
  std::uint8_t width[128];
  constexpr AsciiTable() : width{} {
    for (int c = 0; c < 128; ++c) {
      bool keep = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      width[c] = keep ? 1 : 3;
    }
  }
};
constexpr AsciiTable kAscii;

inline bool IsHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes the non-ASCII character at v[i]; units = how many code units it spans.
inline char32_t Decode(std::u16string_view v, std::size_t i, std::size_t& units) {
  char16_t c = v[i];
  units = 1;
  if (IsHigh(c)) {
    if (i + 1 < v.size() && IsLow(v[i + 1])) {
      units = 2;
      return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (v[i + 1] - 0xDC00);
    }
    return kReplacement;
  }
  if (IsLow(c)) return kReplacement;
  return c;
}

inline std::size_t Utf8Octets(char32_t cp) { return cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

inline char16_t* PutOctet(char16_t* p, unsigned octet) {
  p[0] = u'%';
  p[1] = kHex[octet >> 4];
  p[2] = kHex[octet & 0xF];
  return p + 3;
}

inline char16_t* PutEncoded(char16_t* p, char32_t cp) {
  if (cp < 0x800) {
    p = PutOctet(p, 0xC0 | (cp >> 6));
  } else if (cp < 0x10000) {
    p = PutOctet(p, 0xE0 | (cp >> 12));
    p = PutOctet(p, 0x80 | ((cp >> 6) & 0x3F));
  } else {
    p = PutOctet(p, 0xF0 | (cp >> 18));
    p = PutOctet(p, 0x80 | ((cp >> 12) & 0x3F));
    p = PutOctet(p, 0x80 | ((cp >> 6) & 0x3F));
  }
  return PutOctet(p, 0x80 | (cp & 0x3F));
}

}  // namespace

void AppendUrlEncoded(std::u16string& out, std::u16string_view value) {
  const std::size_t n = value.size();
  std::size_t length = 0;
  for (std::size_t i = 0; i < n;) {
    char16_t c = value[i];
    if (c < 0x80) {
      length += kAscii.width[c];
      ++i;
      continue;
    }
    std::size_t units;
    char32_t cp = Decode(value, i, units);
    length += platform::UnicodeIsLetterOrDigit(cp) && cp != kReplacement ? units : 3 * Utf8Octets(cp);
    i += units;
  }
  const std::size_t start = out.size();
  if (length == n) {  // nothing to encode
    out.append(value);
    return;
  }
  out.resize(start + length);
  char16_t* p = out.data() + start;
  for (std::size_t i = 0; i < n;) {
    char16_t c = value[i];
    if (c < 0x80) {
      if (kAscii.width[c] == 1) {
        *p++ = c;
      } else {
        p = PutOctet(p, c);
      }
      ++i;
      continue;
    }
    std::size_t units;
    char32_t cp = Decode(value, i, units);
    if (platform::UnicodeIsLetterOrDigit(cp) && cp != kReplacement) {
      *p++ = value[i];
      if (units == 2) *p++ = value[i + 1];
    } else {
      p = PutEncoded(p, cp);
    }
    i += units;
  }
}

std::u16string UrlEncode(std::u16string_view value) {
  std::u16string out;
  AppendUrlEncoded(out, value);
  return out;
}

}  // namespace gat
