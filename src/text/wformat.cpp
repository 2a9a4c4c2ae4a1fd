#include "text/wformat.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/utf16.h"

// The formatter walks the format once, converting each item straight into a
// bounded sink that counts what it could not store. Numbers come from
// std::to_chars, which never consults a locale.

namespace gat::platform {

namespace {

// Output that stores what fits (leaving room for the NUL) and counts the rest.
struct Sink {
  char16_t* buf;
  std::size_t cap;
  std::size_t n = 0;

  std::size_t Room() const { return (n + 1 < cap) ? cap - 1 - n : 0; }

  void Put(char16_t c) {
    if (n + 1 < cap) buf[n] = c;
    ++n;
  }
  void Fill(char16_t c, std::size_t count) {
    std::size_t k = count < Room() ? count : Room();
    for (std::size_t i = 0; i < k; ++i) buf[n + i] = c;
    n += count;
  }
  void PutU16(const char16_t* s, std::size_t len) {
    std::size_t k = len < Room() ? len : Room();
    if (k) std::memcpy(buf + n, s, k * sizeof(char16_t));
    n += len;
  }
  void PutAscii(const char* s, std::size_t len) {
    std::size_t k = len < Room() ? len : Room();
    for (std::size_t i = 0; i < k; ++i) buf[n + i] = static_cast<unsigned char>(s[i]);
    n += len;
  }
  void Terminate() {
    if (cap == 0) return;
    buf[n < cap ? n : cap - 1] = 0;
  }
};

enum class Size { kNone, kHH, kH, kL, kLL, kI64, kI32, kIPtr, kJ, kZ, kT, kLongDouble, kW };

struct Directive {
  bool minus = false, plus = false, space = false, hash = false, zero = false;
  std::size_t width = 0;
  long long prec = -1;  // -1: not given
  Size size = Size::kNone;
};

constexpr long long kMaxWidth = INT_MAX;

// Pads `len` units of body to the directive's width: spaces left or right.
struct Padding {
  std::size_t left = 0, right = 0;
};
Padding PadFor(const Directive& directive, std::size_t len) {
  Padding p;
  if (directive.width > len) {
    if (directive.minus)
      p.right = directive.width - len;
    else
      p.left = directive.width - len;
  }
  return p;
}

// Writes the digits of v backwards, ending at `end`; returns their count.
// Constant divisors let the compiler avoid division instructions.
std::size_t ToDigits(char* end, std::uint64_t v, unsigned base, bool upper) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* p = end;
  if (base == 10) {
    while (v >= 100) {
      unsigned r = static_cast<unsigned>(v % 100);
      v /= 100;
      *--p = kPairs[2 * r + 1];
      *--p = kPairs[2 * r];
    }
    if (v >= 10) {
      *--p = kPairs[2 * v + 1];
      *--p = kPairs[2 * v];
    } else {
      *--p = static_cast<char>('0' + v);
    }
  } else if (base == 16) {
    const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
      *--p = alphabet[v & 15];
      v >>= 4;
    } while (v != 0);
  } else {
    do {
      *--p = static_cast<char>('0' + (v & 7));
      v >>= 3;
    } while (v != 0);
  }
  return static_cast<std::size_t>(end - p);
}

void FormatInteger(Sink& out, const Directive& directive, std::uint64_t mag, bool negative, bool is_signed, unsigned base,
                   bool upper) {
  char buf[24];
  const char* digits = buf + sizeof buf;
  std::size_t nd = 0;
  if (mag != 0 || directive.prec != 0) {
    nd = ToDigits(buf + sizeof buf, mag, base, upper);
    digits -= nd;
  }
  const bool had_value = !(nd == 0 || (nd == 1 && digits[0] == '0'));

  char prefix[3];
  std::size_t np = 0;
  if (is_signed) {
    if (negative)
      prefix[np++] = '-';
    else if (directive.plus)
      prefix[np++] = '+';
    else if (directive.space)
      prefix[np++] = ' ';
  }
  if (directive.hash && base == 16 && had_value) {
    prefix[np++] = '0';
    prefix[np++] = upper ? 'X' : 'x';
  }

  std::size_t zeros = 0;
  if (directive.prec > 0 && static_cast<std::size_t>(directive.prec) > nd) zeros = static_cast<std::size_t>(directive.prec) - nd;
  if (directive.hash && base == 8 && zeros == 0 && (nd == 0 || digits[0] != '0')) zeros = 1;
  if (directive.zero && !directive.minus && directive.prec < 0) {
    std::size_t used = np + zeros + nd;
    if (directive.width > used) zeros += directive.width - used;
  }
  Padding pad = PadFor(directive, np + zeros + nd);
  out.Fill(u' ', pad.left);
  out.PutAscii(prefix, np);
  out.Fill(u'0', zeros);
  out.PutAscii(digits, nd);
  out.Fill(u' ', pad.right);
}

void FormatSigned(Sink& out, const Directive& directive, std::int64_t v) {
  bool neg = v < 0;
  std::uint64_t mag = neg ? (0 - static_cast<std::uint64_t>(v)) : static_cast<std::uint64_t>(v);
  FormatInteger(out, directive, mag, neg, true, 10, false);
}

// Digits of a finite, non-negative double. `head` receives the digits up to
// the exponent marker, `tail` the exponent (if any); `extra` is a count of
// zeros to write between them, for precisions beyond what a double holds.
struct FloatText {
  char head[1500];
  std::size_t head_len = 0;
  char tail[16];
  std::size_t tail_len = 0;
  std::size_t extra = 0;
};

constexpr long long kFixedCap = 1100;   // every decimal a double can have
constexpr long long kSciCap = 800;      // every significant digit a double can have

void SplitExponent(FloatText& t, const char* s, std::size_t len, char marker) {
  const char* e = static_cast<const char*>(std::memchr(s, marker, len));
  std::size_t hl = e ? static_cast<std::size_t>(e - s) : len;
  std::memcpy(t.head, s, hl);
  t.head_len = hl;
  if (e) {
    t.tail_len = len - hl;
    std::memcpy(t.tail, e, t.tail_len);
  }
}

void Fixed(FloatText& t, double a, long long prec) {
  long long p = prec < kFixedCap ? prec : kFixedCap;
  auto r = std::to_chars(t.head, t.head + sizeof t.head, a, std::chars_format::fixed, static_cast<int>(p));
  t.head_len = static_cast<std::size_t>(r.ptr - t.head);
  t.tail_len = 0;
  t.extra = static_cast<std::size_t>(prec - p);
}

void Scientific(FloatText& t, double a, long long prec) {
  long long p = prec < kSciCap ? prec : kSciCap;
  char tmp[sizeof t.head];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, a, std::chars_format::scientific, static_cast<int>(p));
  SplitExponent(t, tmp, static_cast<std::size_t>(r.ptr - tmp), 'e');
  t.extra = static_cast<std::size_t>(prec - p);
}

int ExponentOf(const FloatText& t) {
  int x = 0;
  std::from_chars(t.tail + 1 + (t.tail[1] == '+' ? 1 : 0), t.tail + t.tail_len, x);
  return x;
}

void General(FloatText& t, double a, long long prec, bool hash) {
  long long p = prec < 0 ? 6 : (prec == 0 ? 1 : prec);
  Scientific(t, a, p - 1);
  int x = ExponentOf(t);
  if (p > x && x >= -4) Fixed(t, a, p - 1 - x);
  if (!hash) {
    t.extra = 0;
    if (std::memchr(t.head, '.', t.head_len)) {
      while (t.head_len && t.head[t.head_len - 1] == '0') --t.head_len;
      if (t.head_len && t.head[t.head_len - 1] == '.') --t.head_len;
    }
  }
}

void Hex(FloatText& t, double a, long long prec) {
  long long p = prec < 0 ? 13 : prec;
  long long q = p < 13 ? p : 13;
  char tmp[64];
  auto r = std::to_chars(tmp, tmp + sizeof tmp, a, std::chars_format::hex, static_cast<int>(q));
  SplitExponent(t, tmp, static_cast<std::size_t>(r.ptr - tmp), 'p');
  t.extra = static_cast<std::size_t>(p - q);
}

void FormatFloat(Sink& out, const Directive& directive, double v, char16_t conv) {
  const bool upper = conv == u'E' || conv == u'F' || conv == u'G' || conv == u'A';
  const bool neg = std::signbit(v);
  char sign = neg ? '-' : (directive.plus ? '+' : (directive.space ? ' ' : 0));

  if (!std::isfinite(v)) {
    const char* text;
    if (std::isinf(v)) {
      text = upper ? "INF" : "inf";
    } else {
      std::uint64_t bits;
      std::memcpy(&bits, &v, sizeof bits);
      const bool quiet = (bits >> 51) & 1;
      if (!quiet)
        text = upper ? "NAN(SNAN)" : "nan(snan)";
      else if (neg)
        text = upper ? "NAN(IND)" : "nan(ind)";
      else
        text = upper ? "NAN" : "nan";
    }
    std::size_t len = std::strlen(text) + (sign ? 1 : 0);
    Padding pad = PadFor(directive, len);
    out.Fill(u' ', pad.left);
    if (sign) out.Put(static_cast<char16_t>(sign));
    out.PutAscii(text, std::strlen(text));
    out.Fill(u' ', pad.right);
    return;
  }

  double a = std::fabs(v);
  FloatText t;
  const long long prec = directive.prec;
  switch (conv) {
    case u'f':
    case u'F':
      Fixed(t, a, prec < 0 ? 6 : prec);
      break;
    case u'e':
    case u'E':
      Scientific(t, a, prec < 0 ? 6 : prec);
      break;
    case u'g':
    case u'G':
      General(t, a, prec, directive.hash);
      break;
    default:
      Hex(t, a, prec);
      break;
  }
  if (directive.hash && !std::memchr(t.head, '.', t.head_len) && t.head_len < sizeof t.head) t.head[t.head_len++] = '.';
  if (upper) {
    for (std::size_t i = 0; i < t.head_len; ++i)
      if (t.head[i] >= 'a' && t.head[i] <= 'z') t.head[i] = static_cast<char>(t.head[i] - 32);
    for (std::size_t i = 0; i < t.tail_len; ++i)
      if (t.tail[i] >= 'a' && t.tail[i] <= 'z') t.tail[i] = static_cast<char>(t.tail[i] - 32);
  }
  const bool is_hex = conv == u'a' || conv == u'A';
  const std::size_t prefix_len = (sign ? 1 : 0) + (is_hex ? 2 : 0);
  const std::size_t body = prefix_len + t.head_len + t.extra + t.tail_len;
  std::size_t zeros = 0;
  if (directive.zero && !directive.minus && directive.width > body) zeros = directive.width - body;
  Padding pad = PadFor(directive, body + zeros);
  out.Fill(u' ', pad.left);
  if (sign) out.Put(static_cast<char16_t>(sign));
  if (is_hex) {
    out.Put(u'0');
    out.Put(upper ? u'X' : u'x');
  }
  out.Fill(u'0', zeros);
  out.PutAscii(t.head, t.head_len);
  out.Fill(u'0', t.extra);
  out.PutAscii(t.tail, t.tail_len);
  out.Fill(u' ', pad.right);
}

void FormatWideText(Sink& out, const Directive& directive, const char16_t* s) {
  if (s == nullptr) s = u"(null)";
  std::size_t len = 0;
  if (directive.prec >= 0) {
    const std::size_t limit = static_cast<std::size_t>(directive.prec);
    while (len < limit && s[len] != 0) ++len;
  } else {
    len = U16Length(s);
  }
  Padding pad = PadFor(directive, len);
  out.Fill(u' ', pad.left);
  out.PutU16(s, len);
  out.Fill(u' ', pad.right);
}

// Decodes one code point of a NUL-terminated UTF-8 text at p, reading only
// the bytes the sequence needs (never past the NUL).
char32_t NextUtf8(const char*& p) {
  unsigned char b0 = static_cast<unsigned char>(*p);
  if (b0 < 0x80) {
    ++p;
    return b0;
  }
  std::size_t need = b0 >= 0xF0 ? 3 : (b0 >= 0xE0 ? 2 : (b0 >= 0xC0 ? 1 : 0));
  std::size_t len = 1;
  while (len <= need) {
    unsigned char b = static_cast<unsigned char>(p[len]);
    if (b < 0x80 || b > 0xBF) break;
    ++len;
  }
  std::size_t i = 0;
  char32_t cp = DecodeUtf8(std::string_view(p, len), i);
  p += i;
  return cp;
}

// A narrow (UTF-8) text, converted to UTF-16; the precision counts UTF-16
// units of the result and never splits a surrogate pair.
void FormatNarrowText(Sink& out, const Directive& directive, const char* s) {
  if (s == nullptr) s = "(null)";
  const std::size_t limit = directive.prec >= 0 ? static_cast<std::size_t>(directive.prec) : SIZE_MAX;
  std::size_t units = 0;
  const char* end = s;
  for (const char* p = s; *p != 0;) {
    const char* before = p;
    char32_t cp = NextUtf8(p);
    std::size_t w = cp >= 0x10000 ? 2 : 1;
    if (units + w > limit) {
      p = before;
      break;
    }
    units += w;
    end = p;
    if (units == limit) break;
  }
  Padding pad = PadFor(directive, units);
  out.Fill(u' ', pad.left);
  for (const char* p = s; p < end;) {
    char32_t cp = NextUtf8(p);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.Put(static_cast<char16_t>(cp));
    }
  }
  out.Fill(u' ', pad.right);
}

void FormatChar(Sink& out, const Directive& directive, char16_t c) {
  Padding pad = PadFor(directive, 1);
  out.Fill(u' ', pad.left);
  out.Put(c);
  out.Fill(u' ', pad.right);
}

// Reads a signed integer argument of the given size. "l" is 32 bits, as on
// Windows; it is read as a long so that callers may pass int or long.
std::int64_t ReadSigned(va_list& ap, Size size) {
  switch (size) {
    case Size::kHH:
      return static_cast<signed char>(va_arg(ap, int));
    case Size::kH:
      return static_cast<short>(va_arg(ap, int));
    case Size::kL:
      return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long>(va_arg(ap, long))));
    case Size::kLL:
    case Size::kI64:
    case Size::kJ:
    case Size::kLongDouble:
      return va_arg(ap, long long);
    case Size::kIPtr:
    case Size::kZ:
    case Size::kT:
      return static_cast<std::int64_t>(va_arg(ap, std::ptrdiff_t));
    default:
      return va_arg(ap, int);
  }
}

std::uint64_t ReadUnsigned(va_list& ap, Size size) {
  switch (size) {
    case Size::kHH:
      return static_cast<unsigned char>(va_arg(ap, unsigned int));
    case Size::kH:
      return static_cast<unsigned short>(va_arg(ap, unsigned int));
    case Size::kL:
      return static_cast<std::uint32_t>(va_arg(ap, unsigned long));
    case Size::kLL:
    case Size::kI64:
    case Size::kJ:
    case Size::kLongDouble:
      return va_arg(ap, unsigned long long);
    case Size::kIPtr:
    case Size::kZ:
    case Size::kT:
      return static_cast<std::uint64_t>(va_arg(ap, std::size_t));
    default:
      return va_arg(ap, unsigned int);
  }
}

// Parses a decimal field; false when it exceeds kMaxWidth.
bool ReadNumber(const char16_t*& p, long long& value) {
  value = 0;
  while (*p >= u'0' && *p <= u'9') {
    value = value * 10 + (*p - u'0');
    if (value > kMaxWidth) return false;
    ++p;
  }
  return true;
}

// Wraps a va_list so that it can be passed by reference to helpers whatever
// va_list's type is on the platform (an array type on x86-64).
struct Args {
  va_list ap;
};

int FormatCore(Sink& out, const char16_t* format, Args& args) {
  const char16_t* p = format;
  while (*p != 0) {
    if (*p != u'%') {
      const char16_t* run = p;
      while (*p != 0 && *p != u'%') ++p;
      out.PutU16(run, static_cast<std::size_t>(p - run));
      continue;
    }
    const char16_t* start = p++;
    if (*p == u'%') {
      out.Put(u'%');
      ++p;
      continue;
    }
    Directive directive;
    for (;; ++p) {
      if (*p == u'-')
        directive.minus = true;
      else if (*p == u'+')
        directive.plus = true;
      else if (*p == u' ')
        directive.space = true;
      else if (*p == u'#')
        directive.hash = true;
      else if (*p == u'0')
        directive.zero = true;
      else
        break;
    }
    if (*p == u'*') {
      ++p;
      int w = va_arg(args.ap, int);
      if (w < 0) {
        directive.minus = true;
        if (w == INT_MIN) return -1;
        w = -w;
      }
      directive.width = static_cast<std::size_t>(w);
    } else {
      long long w;
      if (!ReadNumber(p, w)) return -1;
      directive.width = static_cast<std::size_t>(w);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        int pr = va_arg(args.ap, int);
        directive.prec = pr < 0 ? -1 : pr;
      } else if (!ReadNumber(p, directive.prec)) {
        return -1;
      }
    }
    switch (*p) {
      case u'h':
        ++p;
        directive.size = Size::kH;
        if (*p == u'h') {
          ++p;
          directive.size = Size::kHH;
        }
        break;
      case u'l':
        ++p;
        directive.size = Size::kL;
        if (*p == u'l') {
          ++p;
          directive.size = Size::kLL;
        }
        break;
      case u'w':
        ++p;
        directive.size = Size::kW;
        break;
      case u'j':
        ++p;
        directive.size = Size::kJ;
        break;
      case u'z':
        ++p;
        directive.size = Size::kZ;
        break;
      case u't':
        ++p;
        directive.size = Size::kT;
        break;
      case u'L':
        ++p;
        directive.size = Size::kLongDouble;
        break;
      case u'I':
        ++p;
        if (p[0] == u'6' && p[1] == u'4') {
          p += 2;
          directive.size = Size::kI64;
        } else if (p[0] == u'3' && p[1] == u'2') {
          p += 2;
          directive.size = Size::kI32;
        } else {
          directive.size = Size::kIPtr;
        }
        break;
      default:
        break;
    }
    const char16_t conv = *p;
    if (conv == 0) {  // the format ends inside a conversion: print it as it stands
      out.PutU16(start, static_cast<std::size_t>(p - start));
      break;
    }
    ++p;
    switch (conv) {
      case u'd':
      case u'i':
        FormatSigned(out, directive, ReadSigned(args.ap, directive.size));
        break;
      case u'u':
        FormatInteger(out, directive, ReadUnsigned(args.ap, directive.size), false, false, 10, false);
        break;
      case u'o':
        FormatInteger(out, directive, ReadUnsigned(args.ap, directive.size), false, false, 8, false);
        break;
      case u'x':
      case u'X':
        FormatInteger(out, directive, ReadUnsigned(args.ap, directive.size), false, false, 16, conv == u'X');
        break;
      case u'p': {
        Directive ps;
        ps.minus = directive.minus;
        ps.width = directive.width;
        ps.prec = 2 * sizeof(void*);
        auto v = reinterpret_cast<std::uintptr_t>(va_arg(args.ap, void*));
        FormatInteger(out, ps, v, false, false, 16, true);
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        double v = directive.size == Size::kLongDouble ? static_cast<double>(va_arg(args.ap, long double))
                                                  : va_arg(args.ap, double);
        FormatFloat(out, directive, v, conv);
        break;
      }
      case u'c':
      case u'C': {
        bool narrow = (conv == u'C') ? !(directive.size == Size::kL || directive.size == Size::kW) : directive.size == Size::kH;
        int c = va_arg(args.ap, int);
        FormatChar(out, directive, narrow ? static_cast<char16_t>(static_cast<unsigned char>(c)) : static_cast<char16_t>(c));
        break;
      }
      case u's':
      case u'S': {
        bool narrow = (conv == u'S') ? !(directive.size == Size::kL || directive.size == Size::kW) : directive.size == Size::kH;
        if (narrow)
          FormatNarrowText(out, directive, va_arg(args.ap, const char*));
        else
          FormatWideText(out, directive, va_arg(args.ap, const char16_t*));
        break;
      }
      case u'n':
        (void)va_arg(args.ap, void*);
        break;
      default:  // unknown conversion: printed literally, no argument read
        out.PutU16(start, static_cast<std::size_t>(p - start));
        break;
    }
  }
  return 0;
}

}  // namespace

int U16FormatV(char16_t* buf, std::size_t capacity, const char16_t* format, va_list args) noexcept {
  if (buf == nullptr) capacity = 0;
  Sink out{buf, capacity};
  if (format == nullptr) {
    out.Terminate();
    return -1;
  }
  Args a;
  va_copy(a.ap, args);
  int rc = FormatCore(out, format, a);
  va_end(a.ap);
  out.Terminate();
  if (rc < 0 || out.n > static_cast<std::size_t>(INT_MAX)) return -1;
  return static_cast<int>(out.n);
}

int U16Format(char16_t* buf, std::size_t capacity, const char16_t* format, ...) noexcept {
  va_list ap;
  va_start(ap, format);
  int n = U16FormatV(buf, capacity, format, ap);
  va_end(ap);
  return n;
}

std::u16string U16FormatStringV(const char16_t* format, va_list args) {
  char16_t local[256];
  va_list ap;
  va_copy(ap, args);
  int n = U16FormatV(local, 256, format, ap);
  va_end(ap);
  if (n < 0) return {};
  if (static_cast<std::size_t>(n) < 256) return std::u16string(local, static_cast<std::size_t>(n));
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  va_copy(ap, args);
  U16FormatV(out.data(), out.size() + 1, format, ap);
  va_end(ap);
  return out;
}

std::u16string U16FormatString(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::u16string s = U16FormatStringV(format, ap);
  va_end(ap);
  return s;
}

}  // namespace gat::platform
