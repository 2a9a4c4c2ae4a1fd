// RkString formatting: printf-style Format/FormatV, message inserts and the
// system's error texts.
//
// FormatV first walks the format once to estimate an upper bound of the
// result, reading the arguments in step with the formatter, reserves that
// much with GetBuffer and formats into the reserved buffer. The formatter is
// always given the buffer's true capacity, so nothing is written beyond it;
// when the estimate falls short (conversions whose output the estimate does
// not bound, such as a wide %c or an unknown conversion printed literally)
// the buffer is grown to the exact size and the text formatted once more.
// The estimate parses directives and reads arguments with the formatter's own
// parser (wformat.h), so both read the same types for every directive.
//
// The common formats ("%s=%d", "%u items", "0x%x": literal text and bare
// %s, %d, %i, %u, %x, %X and %% directives) take a short path first: one walk
// that reads the arguments and measures the pieces, one allocation, one
// copy. It writes what the formatter writes for those directives; any other
// directive, or an argument inside the target buffer, goes the general way.
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "osal/osal_text.h"
#include "osal/string.h"
#include "osal/string_internal.h"
#include "osal/string_platform.h"
#include "text/utf16.h"
#include "text/wformat.h"

namespace RkOSAL {

namespace {

// Above this many characters the estimate is replaced by a measuring pass:
// the estimate grows with the square of a format's literal text.
constexpr std::int64_t kEstimateLimit = 1 << 16;

struct Estimate {
  std::int64_t total = 0;
  bool aliases = false;     // a text argument points into the target buffer
  bool characters = false;  // a %c or %C, which may print a NUL
};

inline std::int64_t Length16(const char16_t* s) {
  const char16_t* p = s;
  while (*p != 0) ++p;
  return p - s;
}

// Walks `format` with the formatter's directive parser, reading every
// argument the formatter reads, with the same types.
Estimate EstimateLength(const char16_t* format, va_list args, const void* bufferBegin, const void* bufferEnd) {
  using gat::platform::FormatArgument;
  Estimate est;
  va_list ap;
  va_copy(ap, args);
  auto inBuffer = [&](const void* p) { return PointsInto(p, bufferBegin, bufferEnd); };
  const char16_t* const end = format + Length16(format);
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%' || *++p == u'%') {
      // Literal text counts with the length of the rest of the format.
      est.total += end - p;
      continue;
    }
    if (*p == 0) break;  // a lone '%' at the end
    gat::platform::FormatDirective d;
    gat::platform::ParseFormatDirective(p, d);
    if (d.tooLarge) break;  // the formatter gives no text
    if (d.argument == FormatArgument::kNone) {
      // Printed as it stands, reading nothing.
      est.total += static_cast<std::int64_t>(d.length) + 1;
      if (d.conversion == 0) break;
      p += d.length - 1;
      continue;
    }
    p += d.length - 1;  // on the conversion character
    std::int64_t width = d.widthFromArgument ? va_arg(ap, int) : d.width;
    if (width < 0) width = -width;  // a negative '*' width pads on the right
    std::int64_t precision = d.precisionFromArgument ? va_arg(ap, int) : d.precision;
    if (precision < 0) precision = 0;
    const gat::platform::FormatValue value = gat::platform::ReadFormatValue(ap, d.argument);
    if (d.hash) est.total += 2;
    std::int64_t item = 0;
    switch (d.conversion) {
      case u'c':
      case u'C':
        item = 2;
        est.characters = true;
        break;
      case u's':
      case u'S':
        if (value.pointer == nullptr) item = 6;
        else if (d.narrow) item = static_cast<std::int64_t>(std::strlen(static_cast<const char*>(value.pointer)));
        else item = Length16(static_cast<const char16_t*>(value.pointer));
        est.aliases |= inBuffer(value.pointer);
        if (item < 1) item = 1;
        if (precision > 0 && item > precision) item = precision;
        if (width > item) item = width;
        break;
      case u'f':
      case u'F': {
        const int w = width > INT_MAX ? INT_MAX : static_cast<int>(width);
        const int pr = precision + 6 > INT_MAX ? INT_MAX : static_cast<int>(precision + 6);
        const int n = gat::platform::U16Format(nullptr, 0, u"%*.*f", w, pr, value.real);
        item = n > 0 ? n : 0;
        break;
      }
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        item = width + precision > 128 ? width + precision : 128;
        break;
      case u'n':
        break;
      default:  // integers and %p
        item = width + precision > 32 ? width + precision : 32;
        break;
    }
    est.total += item;
  }
  va_end(ap);
  return est;
}

// The short path's pieces: literal runs of the format, argument texts and
// the digits of integers (kept in `digits`).
constexpr int kMaxSimplePieces = 16;
constexpr int kMaxIntegerUnits = 11;  // "-2147483648"

struct SimplePieces {
  const char16_t* text[kMaxSimplePieces];
  std::size_t length[kMaxSimplePieces];
  char16_t digits[kMaxSimplePieces][kMaxIntegerUnits];
  int count = 0;
  std::size_t total = 0;
};

// The digits of v in base 10 or 16 at the end of out; returns their count.
int WriteDigits(char16_t (&out)[kMaxIntegerUnits], std::uint32_t v, unsigned base, bool upper, bool negative) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  const char* set = upper ? kUpper : kLower;
  int at = kMaxIntegerUnits;
  do {
    out[--at] = static_cast<char16_t>(set[v % base]);
    v /= base;
  } while (v != 0);
  if (negative) out[--at] = u'-';
  return kMaxIntegerUnits - at;
}

// Splits a format of the common kind into pieces, reading its arguments.
// False (nothing usable) for any other format, or when a text argument
// points into [bufferBegin, bufferEnd).
bool SplitSimpleFormat(const char16_t* format, va_list args, const void* bufferBegin, const void* bufferEnd,
                       SimplePieces& pieces) {
  va_list ap;
  va_copy(ap, args);
  bool simple = true;
  auto add = [&](const char16_t* text, std::size_t length) {
    if (pieces.count == kMaxSimplePieces) return false;
    pieces.text[pieces.count] = text;
    pieces.length[pieces.count] = length;
    ++pieces.count;
    pieces.total += length;
    return true;
  };
  const char16_t* p = format;
  while (simple && *p != 0) {
    if (*p != u'%') {
      const char16_t* run = p;
      while (*p != 0 && *p != u'%') ++p;
      simple = add(run, static_cast<std::size_t>(p - run));
      continue;
    }
    const char16_t conversion = p[1];
    p += 2;
    switch (conversion) {
      case u'%':
        simple = add(p - 1, 1);
        break;
      case u's': {
        const char16_t* text = va_arg(ap, const char16_t*);
        if (text == nullptr) text = u"(null)";
        simple = !PointsInto(text, bufferBegin, bufferEnd) && add(text, static_cast<std::size_t>(Length16(text)));
        break;
      }
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X': {
        if (pieces.count == kMaxSimplePieces) {
          simple = false;
          break;
        }
        char16_t(&digits)[kMaxIntegerUnits] = pieces.digits[pieces.count];
        int n;
        if (conversion == u'd' || conversion == u'i') {
          const int v = va_arg(ap, int);
          const std::uint32_t magnitude = v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
          n = WriteDigits(digits, magnitude, 10, false, v < 0);
        } else {
          n = WriteDigits(digits, va_arg(ap, unsigned), conversion == u'u' ? 10 : 16, conversion == u'X', false);
        }
        simple = add(digits + kMaxIntegerUnits - n, static_cast<std::size_t>(n));
        break;
      }
      default:  // flags, width, precision, size, other conversions, a lone '%'
        simple = false;
        break;
    }
  }
  va_end(ap);
  return simple && pieces.total > 0 && pieces.total <= static_cast<std::size_t>(kEstimateLimit);
}

}  // namespace

void RkString::FormatV(const RkWChar* text, va_list arguments) {
  const char16_t* format = text != nullptr ? gat::osal::AsUtf16(text) : u"";
  const RkWChar* const bufferEnd = m_pchData + GetAllocLength();
  if (!PointsInto(format, m_pchData, bufferEnd)) {
    SimplePieces pieces;
    if (SplitSimpleFormat(format, arguments, m_pchData, bufferEnd, pieces)) {
      char16_t* out = gat::osal::AsUtf16(GetBuffer(static_cast<int>(pieces.total)));
      for (int i = 0; i < pieces.count; ++i) {
        std::memcpy(out, pieces.text[i], pieces.length[i] * sizeof(char16_t));
        out += pieces.length[i];
      }
      *out = 0;
      GetData()->nDataLength = static_cast<std::int32_t>(pieces.total);
      return;
    }
  }
  Estimate est = EstimateLength(format, arguments, m_pchData, bufferEnd);
  est.aliases |= PointsInto(format, m_pchData, bufferEnd);
  if (est.aliases && GetAllocLength() > 0) {  // the sentinel is never written
    // An argument lives in this string's buffer: format into a new string.
    RkString result;
    result.FormatV(gat::osal::AsRkText(format), arguments);
    *this = result;
    return;
  }
  std::int64_t reserve = est.total;
  if (reserve > kEstimateLimit) {
    const int exact = gat::platform::U16FormatV(nullptr, 0, format, arguments);
    reserve = exact > 0 ? exact : 0;
  }
  char16_t* buffer = gat::osal::AsUtf16(GetBuffer(static_cast<int>(reserve)));
  int capacity = GetAllocLength();
  int needed = capacity > 0
                   ? gat::platform::U16FormatV(buffer, static_cast<std::size_t>(capacity) + 1, format, arguments)
                   : gat::platform::U16FormatV(nullptr, 0, format, arguments);
  if (needed > capacity) {
    buffer = gat::osal::AsUtf16(GetBuffer(needed));
    capacity = GetAllocLength();
    needed = gat::platform::U16FormatV(buffer, static_cast<std::size_t>(capacity) + 1, format, arguments);
  }
  if (needed < 0 && capacity > 0) buffer[0] = 0;  // a malformed format gives no text
  if (needed >= 0 && needed <= capacity && capacity > 0 && !est.characters) {
    // Only a character conversion can print a NUL: the text's NUL-terminated
    // length is the length the formatter reports, its NUL already written.
    GetData()->nDataLength = needed;
    return;
  }
  ReleaseBuffer(-1);
}

void RkString::Format(const RkWChar* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}

void RkString::Format(unsigned int id, ...) {
  RkString format;
  format.LoadStringW(id);
  va_list args;
  va_start(args, id);
  FormatV(format.c_str(), args);
  va_end(args);
}

namespace {
// A message that gives no text (also a malformed one) raises the
// out-of-memory exception and leaves the string unchanged.
void ApplyMessage(RkString& target, const RkWChar* format, va_list* args) {
  std::u16string text;
  if (!gat::osal::FormatMessageText(format, args, text) || text.empty() || text[0] == 0) throw std::bad_alloc();
  target = text;
}
}  // namespace

void RkString::FormatMessageW(const RkWChar* format, ...) {
  va_list args;
  va_start(args, format);
  try {
    ApplyMessage(*this, format, &args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void RkString::FormatMessageW(unsigned int id, ...) {
  RkString format;
  format.LoadStringW(id);
  va_list args;
  va_start(args, id);
  try {
    ApplyMessage(*this, format.c_str(), &args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

bool RkString::FormatErrorCode(std::uint32_t code) {
  std::u16string text;
  if (!gat::osal::SystemErrorText(code, text) || text.empty()) return false;
  AssignCopy(static_cast<int>(text.size()), gat::osal::AsRkText(text.data()));
  return true;
}

}  // namespace RkOSAL
