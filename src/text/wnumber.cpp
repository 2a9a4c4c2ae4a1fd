#include "text/wnumber.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "text/wchar_class.h"

namespace gat::platform {

namespace {

int DigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

// The common scan of the strto* family: white space, sign, base prefix and
// digits, accumulated as an unsigned 64-bit magnitude.
struct Scanned {
  std::uint64_t magnitude = 0;
  bool negative = false;
  bool overflow64 = false;  // the magnitude exceeded 2^64 - 1
  bool any = false;         // at least one digit
  const char16_t* end = nullptr;
};

Scanned Scan(const char16_t* s, int base) {
  Scanned r;
  r.end = s;
  if (s == nullptr || base < 0 || base == 1 || base > 36) return r;
  const char16_t* p = s;
  while (AsciiIsSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') r.negative = (*p++ == u'-');
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X')) {
    if (DigitValue(p[2]) < 16) {
      p += 2;
      base = 16;
    } else {
      // "0x" without a hex digit: only the 0 is a number.
      r.any = true;
      r.end = p + 1;
      return r;
    }
  } else if (base == 0) {
    base = (p[0] == u'0') ? 8 : 10;
  }
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (;; ++p) {
    int d = DigitValue(*p);
    if (d >= base) break;
    r.any = true;
    if (!r.overflow64) {
      if (r.magnitude > (max - static_cast<unsigned>(d)) / static_cast<unsigned>(base)) r.overflow64 = true;
      else r.magnitude = r.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
  }
  if (r.any) r.end = p;
  return r;
}

template <typename T>
T ToSigned(const char16_t* s, const char16_t** end, int base, bool* overflow) {
  Scanned r = Scan(s, base);
  if (end) *end = r.end;
  bool over = false;
  T value = 0;
  using U = std::make_unsigned_t<T>;
  const std::uint64_t pos_limit = static_cast<U>(std::numeric_limits<T>::max());
  const std::uint64_t neg_limit = pos_limit + 1;
  if (!r.any) {
    value = 0;
  } else if (r.negative) {
    if (r.overflow64 || r.magnitude > neg_limit) {
      over = true;
      value = std::numeric_limits<T>::min();
    } else {
      value = static_cast<T>(static_cast<U>(0 - r.magnitude));
    }
  } else if (r.overflow64 || r.magnitude > pos_limit) {
    over = true;
    value = std::numeric_limits<T>::max();
  } else {
    value = static_cast<T>(r.magnitude);
  }
  if (overflow) *overflow = over;
  return value;
}

template <typename T>
T ToUnsigned(const char16_t* s, const char16_t** end, int base, bool* overflow) {
  Scanned r = Scan(s, base);
  if (end) *end = r.end;
  bool over = false;
  T value = 0;
  if (!r.any) {
    value = 0;
  } else if (r.overflow64 || r.magnitude > std::numeric_limits<T>::max()) {
    over = true;
    value = std::numeric_limits<T>::max();
  } else {
    value = static_cast<T>(r.magnitude);
    if (r.negative) value = static_cast<T>(0 - value);
  }
  if (overflow) *overflow = over;
  return value;
}

bool MatchNoCase(const char16_t* p, const char* word) {
  for (; *word; ++p, ++word)
    if (AsciiToLower(*p) != static_cast<char16_t>(*word)) return false;
  return true;
}

}  // namespace

int32_t U16ToLong(const char16_t* s, const char16_t** end, int base, bool* overflow) noexcept {
  return ToSigned<int32_t>(s, end, base, overflow);
}
uint32_t U16ToULong(const char16_t* s, const char16_t** end, int base, bool* overflow) noexcept {
  return ToUnsigned<uint32_t>(s, end, base, overflow);
}
int64_t U16ToInt64(const char16_t* s, const char16_t** end, int base, bool* overflow) noexcept {
  return ToSigned<int64_t>(s, end, base, overflow);
}
uint64_t U16ToUInt64(const char16_t* s, const char16_t** end, int base, bool* overflow) noexcept {
  return ToUnsigned<uint64_t>(s, end, base, overflow);
}
int32_t U16AToI(const char16_t* s) noexcept { return ToSigned<int32_t>(s, nullptr, 10, nullptr); }
int64_t U16AToI64(const char16_t* s) noexcept { return ToSigned<int64_t>(s, nullptr, 10, nullptr); }

double U16ToDouble(const char16_t* s, const char16_t** end) noexcept {
  if (end) *end = s;
  if (s == nullptr) return 0.0;
  const char16_t* p = s;
  while (AsciiIsSpace(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = (*p++ == u'-');
  const double sign = negative ? -1.0 : 1.0;

  // inf, infinity, nan, nan(n-char-sequence)
  if (MatchNoCase(p, "inf")) {
    p += MatchNoCase(p, "infinity") ? 8 : 3;
    if (end) *end = p;
    return sign * std::numeric_limits<double>::infinity();
  }
  if (MatchNoCase(p, "nan")) {
    p += 3;
    if (*p == u'(') {
      const char16_t* q = p + 1;
      while (AsciiIsAlnum(*q) || *q == u'_') ++q;
      if (*q == u')') p = q + 1;
    }
    if (end) *end = p;
    return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
  }

  bool hex =
      p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && (AsciiIsXDigit(p[2]) || (p[2] == u'.' && AsciiIsXDigit(p[3])));
  if (hex) p += 2;
  auto is_digit = [hex](char16_t c) { return hex ? AsciiIsXDigit(c) : AsciiIsDigit(c); };

  // The span of the number: digits, an optional point and digits, an
  // optional exponent that has at least one digit.
  const char16_t* first = p;
  bool digits = false;
  long long int_digits = 0;              // digits before the point from the first nonzero one
  long long leading_fraction_zeros = 0;  // zeros right after the point before a nonzero digit
  bool seen_nonzero = false;
  while (is_digit(*p)) {
    if (*p != u'0') seen_nonzero = true;
    if (seen_nonzero && int_digits < 100000000) ++int_digits;
    digits = true;
    ++p;
  }
  if (*p == u'.') {
    ++p;
    while (is_digit(*p)) {
      if (*p != u'0') seen_nonzero = true;
      else if (!seen_nonzero) ++leading_fraction_zeros;
      digits = true;
      ++p;
    }
  }
  if (!digits) return 0.0;
  long long exponent = 0;
  // A decimal exponent is marked e or, as the Microsoft runtimes also read
  // it (the Fortran form), d: "1d2" is 100.
  const char16_t mark = AsciiToLower(*p);
  if (hex ? mark == u'p' : (mark == u'e' || mark == u'd')) {
    const char16_t* q = p + 1;
    bool eneg = false;
    if (*q == u'+' || *q == u'-') eneg = (*q++ == u'-');
    if (AsciiIsDigit(*q)) {
      while (AsciiIsDigit(*q)) {
        if (exponent < 100000000) exponent = exponent * 10 + (*q - u'0');
        ++q;
      }
      if (eneg) exponent = -exponent;
      p = q;
    }
  }
  if (end) *end = p;
  if (!seen_nonzero) return sign * 0.0;

  std::string text;
  try {
    text.reserve(static_cast<std::size_t>(p - first));
    for (const char16_t* q = first; q < p; ++q)
      text.push_back(!hex && AsciiToLower(*q) == u'd' ? 'e' : static_cast<char>(*q));
  } catch (...) {
    if (end) *end = s;
    return 0.0;
  }
  double value = 0.0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), value,
                           hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // Overflow or underflow, told apart by the sign of the order of magnitude.
    const long long scale = hex ? 4 : 1;
    const long long magnitude =
        int_digits > 0 ? scale * int_digits + exponent : exponent - scale * leading_fraction_zeros;
    bool big = magnitude > 0;
    value = big ? HUGE_VAL : 0.0;
  }
  return sign * value;
}

}  // namespace gat::platform
