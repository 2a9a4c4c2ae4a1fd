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

using Directive = FormatDirective;
using Size = FormatSize;

constexpr long long kMaxWidth = INT_MAX;

// Pads `len` units of body to the directive's width: spaces left or right.
struct Padding {
  std::size_t left = 0, right = 0;
};
inline std::size_t WidthOf(const Directive& directive) { return static_cast<std::size_t>(directive.width); }

Padding PadFor(const Directive& directive, std::size_t len) {
  Padding p;
  const std::size_t width = WidthOf(directive);
  if (width > len) {
    if (directive.minus) p.right = width - len;
    else p.left = width - len;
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

void FormatInteger(Sink& out, const Directive& directive, std::uint64_t mag, bool negative, bool is_signed,
                   unsigned base, bool upper) {
  char buf[24];
  const char* digits = buf + sizeof buf;
  std::size_t nd = 0;
  if (mag != 0 || directive.precision != 0) {
    nd = ToDigits(buf + sizeof buf, mag, base, upper);
    digits -= nd;
  }
  const bool had_value = !(nd == 0 || (nd == 1 && digits[0] == '0'));

  char prefix[3];
  std::size_t np = 0;
  if (is_signed) {
    if (negative) prefix[np++] = '-';
    else if (directive.plus) prefix[np++] = '+';
    else if (directive.space) prefix[np++] = ' ';
  }
  if (directive.hash && base == 16 && had_value) {
    prefix[np++] = '0';
    prefix[np++] = upper ? 'X' : 'x';
  }

  std::size_t zeros = 0;
  if (directive.precision > 0 && static_cast<std::size_t>(directive.precision) > nd)
    zeros = static_cast<std::size_t>(directive.precision) - nd;
  if (directive.hash && base == 8 && zeros == 0 && (nd == 0 || digits[0] != '0')) zeros = 1;
  if (directive.zero && !directive.minus && directive.precision < 0) {
    std::size_t used = np + zeros + nd;
    if (WidthOf(directive) > used) zeros += WidthOf(directive) - used;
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

constexpr long long kFixedCap = 1100;  // every decimal a double can have
constexpr long long kSciCap = 800;     // every significant digit a double can have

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
      if (!quiet) text = upper ? "NAN(SNAN)" : "nan(snan)";
      else if (neg) text = upper ? "NAN(IND)" : "nan(ind)";
      else text = upper ? "NAN" : "nan";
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
  const long long prec = directive.precision;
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
  if (directive.zero && !directive.minus && WidthOf(directive) > body) zeros = WidthOf(directive) - body;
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
  if (directive.precision >= 0) {
    const std::size_t limit = static_cast<std::size_t>(directive.precision);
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
  const std::size_t limit = directive.precision >= 0 ? static_cast<std::size_t>(directive.precision) : SIZE_MAX;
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

// The number of bits of an integer argument that a size keeps.
unsigned IntegerBits(Size size) {
  switch (size) {
    case Size::kHH:
      return 8;
    case Size::kH:
      return 16;
    case Size::kLL:
    case Size::kI64:
    case Size::kJ:
    case Size::kCapitalL:
      return 64;
    case Size::kIPtr:
    case Size::kZ:
    case Size::kT:
      return sizeof(void*) * CHAR_BIT;
    default:
      return 32;
  }
}

std::int64_t AsSigned(std::int64_t v, Size size) {
  switch (IntegerBits(size)) {
    case 8:
      return static_cast<signed char>(v);
    case 16:
      return static_cast<std::int16_t>(v);
    case 32:
      return static_cast<std::int32_t>(v);
    default:
      return v;
  }
}

std::uint64_t AsUnsigned(std::int64_t v, Size size) {
  const unsigned bits = IntegerBits(size);
  const auto u = static_cast<std::uint64_t>(v);
  return bits >= 64 ? u : u & ((std::uint64_t{1} << bits) - 1);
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
    ParseFormatDirective(p, directive);
    if (directive.tooLarge) return -1;
    p += directive.length;
    if (directive.argument == FormatArgument::kNone) {
      // An unknown conversion, or the format ends inside one: printed as it
      // stands, no argument read.
      out.PutU16(start, static_cast<std::size_t>(p - start));
      if (directive.conversion == 0) break;
      continue;
    }
    if (directive.widthFromArgument) {
      int w = va_arg(args.ap, int);
      if (w < 0) {
        directive.minus = true;
        if (w == INT_MIN) return -1;
        w = -w;
      }
      directive.width = w;
    }
    if (directive.precisionFromArgument) {
      int pr = va_arg(args.ap, int);
      directive.precision = pr < 0 ? -1 : pr;
    }
    const FormatValue value = ReadFormatValue(args.ap, directive.argument);
    const char16_t conv = directive.conversion;
    switch (conv) {
      case u'd':
      case u'i':
        FormatSigned(out, directive, AsSigned(value.integer, directive.size));
        break;
      case u'u':
        FormatInteger(out, directive, AsUnsigned(value.integer, directive.size), false, false, 10, false);
        break;
      case u'o':
        FormatInteger(out, directive, AsUnsigned(value.integer, directive.size), false, false, 8, false);
        break;
      case u'x':
      case u'X':
        FormatInteger(out, directive, AsUnsigned(value.integer, directive.size), false, false, 16, conv == u'X');
        break;
      case u'p': {
        Directive ps;
        ps.minus = directive.minus;
        ps.width = directive.width;
        ps.precision = 2 * sizeof(void*);
        FormatInteger(out, ps, reinterpret_cast<std::uintptr_t>(value.pointer), false, false, 16, true);
        break;
      }
      case u'c':
      case u'C':
        FormatChar(out, directive,
                   directive.narrow ? static_cast<char16_t>(static_cast<unsigned char>(value.integer))
                                    : static_cast<char16_t>(value.integer));
        break;
      case u's':
      case u'S':
        if (directive.narrow) FormatNarrowText(out, directive, static_cast<const char*>(value.pointer));
        else FormatWideText(out, directive, static_cast<const char16_t*>(value.pointer));
        break;
      case u'n':
        break;
      default:  // floating point
        FormatFloat(out, directive, value.real, conv);
        break;
    }
  }
  return 0;
}

}  // namespace

void ParseFormatDirective(const char16_t* p, FormatDirective& directive) noexcept {
  const char16_t* const begin = p;
  for (;; ++p) {
    if (*p == u'-') directive.minus = true;
    else if (*p == u'+') directive.plus = true;
    else if (*p == u' ') directive.space = true;
    else if (*p == u'#') directive.hash = true;
    else if (*p == u'0') directive.zero = true;
    else break;
  }
  auto stop = [&](bool tooLarge) {
    directive.tooLarge = tooLarge;
    directive.length = static_cast<std::size_t>(p - begin);
  };
  if (*p == u'*') {
    ++p;
    directive.widthFromArgument = true;
  } else if (!ReadNumber(p, directive.width)) {
    return stop(true);
  }
  if (*p == u'.') {
    ++p;
    if (*p == u'*') {
      ++p;
      directive.precisionFromArgument = true;
    } else if (!ReadNumber(p, directive.precision)) {
      return stop(true);
    }
  }
  Size size = Size::kNone;
  switch (*p) {
    case u'h':
      ++p;
      size = Size::kH;
      if (*p == u'h') {
        ++p;
        size = Size::kHH;
      }
      break;
    case u'l':
      ++p;
      size = Size::kL;
      if (*p == u'l') {
        ++p;
        size = Size::kLL;
      }
      break;
    case u'w':
      ++p;
      size = Size::kW;
      break;
    case u'j':
      ++p;
      size = Size::kJ;
      break;
    case u'z':
      ++p;
      size = Size::kZ;
      break;
    case u't':
      ++p;
      size = Size::kT;
      break;
    case u'L':
      ++p;
      size = Size::kCapitalL;
      break;
    case u'I':
      ++p;
      if (p[0] == u'6' && p[1] == u'4') {
        p += 2;
        size = Size::kI64;
      } else if (p[0] == u'3' && p[1] == u'2') {
        p += 2;
        size = Size::kI32;
      } else {
        size = Size::kIPtr;
      }
      break;
    default:
      break;
  }
  directive.size = size;
  const char16_t conv = *p;
  if (conv == 0) return stop(false);  // the format ends inside the directive
  ++p;
  directive.conversion = conv;
  FormatArgument argument = FormatArgument::kNone;
  switch (conv) {
    case u'd':
    case u'i':
    case u'u':
    case u'o':
    case u'x':
    case u'X':
      if (size == Size::kIPtr || size == Size::kZ || size == Size::kT) argument = FormatArgument::kPointerSized;
      else if (IntegerBits(size) == 64) argument = FormatArgument::kInt64;
      else argument = size == Size::kL ? FormatArgument::kLong : FormatArgument::kInt;
      break;
    case u'e':
    case u'E':
    case u'f':
    case u'F':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
      // Every size reads a double, L included: the Microsoft width (their
      // long double is a double), which every host compiler for Windows
      // passes as one; a caller of another ABI passes a double too.
      argument = FormatArgument::kDouble;
      break;
    case u'c':
    case u'C':
    case u's':
    case u'S': {
      // Microsoft wide conventions: h forces narrow, l and w force wide,
      // otherwise the lower-case letter is wide and the capital narrow.
      const bool capital = conv == u'C' || conv == u'S';
      directive.narrow = capital ? !(size == Size::kL || size == Size::kW) : size == Size::kH;
      if (conv == u'c' || conv == u'C') argument = FormatArgument::kInt;
      else argument = directive.narrow ? FormatArgument::kNarrowText : FormatArgument::kWideText;
      break;
    }
    case u'p':
    case u'n':
      argument = FormatArgument::kPointer;
      break;
    default:
      break;
  }
  directive.argument = argument;
  stop(false);
}

FormatValue ReadFormatValue(va_list& args, FormatArgument argument) noexcept {
  FormatValue v;
  switch (argument) {
    case FormatArgument::kInt:
      v.integer = va_arg(args, int);
      break;
    case FormatArgument::kLong:
      // 32 bits, as on Windows; read as a long so that int or long may be passed.
      v.integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned long>(va_arg(args, long))));
      break;
    case FormatArgument::kInt64:
      v.integer = va_arg(args, long long);
      break;
    case FormatArgument::kPointerSized:
      v.integer = static_cast<std::int64_t>(va_arg(args, std::ptrdiff_t));
      break;
    case FormatArgument::kDouble:
      v.real = va_arg(args, double);
      break;
    case FormatArgument::kWideText:
    case FormatArgument::kNarrowText:
    case FormatArgument::kPointer:
      v.pointer = va_arg(args, const void*);
      break;
    case FormatArgument::kNone:
      break;
  }
  return v;
}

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
