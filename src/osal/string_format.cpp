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
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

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

enum class ArgSize { kInt, kLong64, kLongDouble };

struct Estimate {
  std::int64_t total = 0;
  bool aliases = false;  // a text argument points into the target buffer
  bool characters = false;  // a %c or %C, which may print a NUL
};

inline std::int64_t Length16(const char16_t* s) {
  const char16_t* p = s;
  while (*p != 0) ++p;
  return p - s;
}

inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

std::int64_t ReadDecimal(const char16_t*& p) {
  std::int64_t v = 0;
  while (IsDigit(*p)) {
    if (v < INT_MAX) v = v * 10 + (*p - u'0');
    ++p;
  }
  return v > INT_MAX ? INT_MAX : v;
}

// Walks `format` as the formatter does, reading every argument it reads.
Estimate EstimateLength(const char16_t* format, va_list args, const void* bufferBegin, const void* bufferEnd) {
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
    std::int64_t width = 0, precision = 0;
    for (;; ++p) {
      if (*p == u'#') {
        est.total += 2;
      } else if (*p == u'-' || *p == u'+' || *p == u'0' || *p == u' ') {
      } else {
        break;
      }
    }
    if (*p == u'*') {
      width = va_arg(ap, int);
      ++p;
    } else {
      width = ReadDecimal(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        precision = va_arg(ap, int);
        ++p;
      } else {
        precision = ReadDecimal(p);
      }
    }
    ArgSize size = ArgSize::kInt;
    bool forceNarrow = false, forceWide = false;
    switch (*p) {
      case u'h':
        forceNarrow = true;
        if (*++p == u'h') ++p;
        break;
      case u'l':
        forceWide = true;
        size = ArgSize::kLong64;
        if (*++p == u'l') ++p;
        break;
      case u'w':
        forceWide = true;
        ++p;
        break;
      case u'j':
      case u'z':
      case u't':
        size = ArgSize::kLong64;
        ++p;
        break;
      case u'L':
        size = ArgSize::kLongDouble;
        ++p;
        break;
      case u'I':
        ++p;
        if (p[0] == u'6' && p[1] == u'4') {
          p += 2;
          size = ArgSize::kLong64;
        } else if (p[0] == u'3' && p[1] == u'2') {
          p += 2;
        } else {
          size = ArgSize::kLong64;
        }
        break;
      default:
        break;
    }
    const char16_t conv = *p;
    if (conv == 0) break;
    std::int64_t item = 0;
    switch (conv) {
      case u'c':
      case u'C':
        (void)va_arg(ap, int);
        item = 2;
        est.characters = true;
        break;
      case u's':
      case u'S': {
        const bool narrow = conv == u'S' ? !forceWide : forceNarrow;
        if (narrow) {
          const char* s = va_arg(ap, const char*);
          item = s == nullptr ? 6 : static_cast<std::int64_t>(std::strlen(s));
          est.aliases |= inBuffer(s);
        } else {
          const char16_t* s = va_arg(ap, const char16_t*);
          item = s == nullptr ? 6 : Length16(s);
          est.aliases |= inBuffer(s);
        }
        if (item < 1) item = 1;
        if (precision > 0 && item > precision) item = precision;  // a negative '*' precision is none
        if (width > item) item = width;
        break;
      }
      case u'd':
      case u'i':
      case u'o':
      case u'u':
      case u'x':
      case u'X':
        if (size == ArgSize::kLong64)
          (void)va_arg(ap, long long);
        else
          (void)va_arg(ap, int);
        item = width + precision > 32 ? width + precision : 32;
        break;
      case u'p':
        (void)va_arg(ap, void*);
        item = width + precision > 32 ? width + precision : 32;
        break;
      case u'f':
      case u'F': {
        const double v = size == ArgSize::kLongDouble ? static_cast<double>(va_arg(ap, long double))
                                                      : va_arg(ap, double);
        const int w = width > INT_MAX ? INT_MAX : static_cast<int>(width);
        const int pr = precision + 6 > INT_MAX ? INT_MAX : static_cast<int>(precision + 6);
        const int n = gat::platform::U16Format(nullptr, 0, u"%*.*f", w, pr, v);
        item = n > 0 ? n : 0;
        break;
      }
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (size == ArgSize::kLongDouble)
          (void)va_arg(ap, long double);
        else
          (void)va_arg(ap, double);
        item = width + precision > 128 ? width + precision : 128;
        break;
      case u'n':
        (void)va_arg(ap, void*);
        break;
      default:
        break;
    }
    est.total += item;
  }
  va_end(ap);
  return est;
}

}  // namespace

void RkString::FormatV(const char16_t* format, va_list arguments) {
  if (format == nullptr) format = u"";
  const char16_t* const bufferEnd = m_pchData + GetAllocLength();
  Estimate est = EstimateLength(format, arguments, m_pchData, bufferEnd);
  est.aliases |= PointsInto(format, m_pchData, bufferEnd);
  if (est.aliases && GetAllocLength() > 0) {  // the sentinel is never written
    // An argument lives in this string's buffer: format into a new string.
    RkString result;
    result.FormatV(format, arguments);
    *this = result;
    return;
  }
  std::int64_t reserve = est.total;
  if (reserve > kEstimateLimit) {
    const int exact = gat::platform::U16FormatV(nullptr, 0, format, arguments);
    reserve = exact > 0 ? exact : 0;
  }
  char16_t* buffer = GetBuffer(static_cast<int>(reserve));
  int capacity = GetAllocLength();
  int needed = capacity > 0 ? gat::platform::U16FormatV(buffer, static_cast<std::size_t>(capacity) + 1, format, arguments)
                            : gat::platform::U16FormatV(nullptr, 0, format, arguments);
  if (needed > capacity) {
    buffer = GetBuffer(needed);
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

void RkString::Format(const char16_t* format, ...) {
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
void ApplyMessage(RkString& target, const char16_t* format, va_list* args) {
  std::u16string text;
  if (!gat::osal::FormatMessageText(format, args, text) || text.empty() || text[0] == 0) throw std::bad_alloc();
  target = text;
}
}  // namespace

void RkString::FormatMessageW(const char16_t* format, ...) {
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
  AssignCopy(static_cast<int>(text.size()), text.data());
  return true;
}

}  // namespace RkOSAL
