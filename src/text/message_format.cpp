#include "text/message_format.h"

#include <cstring>
#include <string_view>

#include "text/wformat.h"

namespace gat::platform {

namespace {

enum class ArgType : unsigned char { kUnused, kInt, kLong, kInt64, kDouble, kLongDouble, kWideText, kNarrowText, kPointer };

struct Arg {
  ArgType type = ArgType::kUnused;
  long long i = 0;
  double d = 0;
  long double ld = 0;
  const void* p = nullptr;
};

constexpr int kMaxInsert = 99;

struct Insert {
  int number = 0;          // 1..99
  std::u16string_view directive;  // between the '!'s, or u"s"
  int stars = 0;
  ArgType type = ArgType::kWideText;
};

// Checks a printf conversion (without its '%') and finds the type of its
// value and the number of '*' it holds. False when it is not one conversion.
bool ParseDirective(std::u16string_view s, Insert& ins) {
  std::size_t i = 0;
  auto at = [&](std::size_t k) -> char16_t { return k < s.size() ? s[k] : 0; };
  while (at(i) != 0 && std::u16string_view(u"-+ #0").find(at(i)) != std::u16string_view::npos) ++i;
  if (at(i) == u'*') {
    ++ins.stars;
    ++i;
  } else {
    while (at(i) >= u'0' && at(i) <= u'9') ++i;
  }
  if (at(i) == u'.') {
    ++i;
    if (at(i) == u'*') {
      ++ins.stars;
      ++i;
    } else {
      while (at(i) >= u'0' && at(i) <= u'9') ++i;
    }
  }
  enum { kNone, kNarrow, kWide, k64, kLongMod, kLD } size = kNone;
  if (at(i) == u'h') {
    ++i;
    if (at(i) == u'h') ++i;
    size = kNarrow;
  } else if (at(i) == u'l') {
    ++i;
    size = kLongMod;
    if (at(i) == u'l') {
      ++i;
      size = k64;
    }
  } else if (at(i) == u'w') {
    ++i;
    size = kWide;
  } else if (at(i) == u'I') {
    ++i;
    if (at(i) == u'6' && at(i + 1) == u'4') {
      i += 2;
      size = k64;
    } else if (at(i) == u'3' && at(i + 1) == u'2') {
      i += 2;
    } else {
      size = k64;
    }
  } else if (at(i) == u'j' || at(i) == u'z' || at(i) == u't') {
    ++i;
    size = k64;
  } else if (at(i) == u'L') {
    ++i;
    size = kLD;
  }
  const char16_t conv = at(i);
  if (conv == 0 || i + 1 != s.size()) return false;
  switch (conv) {
    case u'd': case u'i': case u'o': case u'u': case u'x': case u'X':
      ins.type = size == k64 || size == kLD ? ArgType::kInt64 : (size == kLongMod ? ArgType::kLong : ArgType::kInt);
      return true;
    case u'c': case u'C':
      ins.type = ArgType::kInt;
      return true;
    case u'e': case u'E': case u'f': case u'F': case u'g': case u'G': case u'a': case u'A':
      ins.type = size == kLD ? ArgType::kLongDouble : ArgType::kDouble;
      return true;
    case u's':
      ins.type = size == kNarrow ? ArgType::kNarrowText : ArgType::kWideText;
      return true;
    case u'S':
      ins.type = (size == kLongMod || size == kWide) ? ArgType::kWideText : ArgType::kNarrowText;
      return true;
    case u'p': case u'n':
      ins.type = ArgType::kPointer;
      return true;
    default:
      return false;
  }
}

// Reads an insert at p (just after the '%', on its first digit).
bool ReadInsert(const char16_t*& p, Insert& ins) {
  int n = *p++ - u'0';
  if (*p >= u'0' && *p <= u'9') n = n * 10 + (*p++ - u'0');
  ins.number = n;
  if (*p == u'!') {
    const char16_t* start = ++p;
    while (*p != 0 && *p != u'!') ++p;
    if (*p != u'!') return false;
    ins.directive = std::u16string_view(start, static_cast<std::size_t>(p - start));
    ++p;
    if (ins.directive.find(u'%') != std::u16string_view::npos) return false;
  } else {
    ins.directive = u"s";
  }
  return ParseDirective(ins.directive, ins);
}

template <typename... A>
bool Append(std::u16string& out, const char16_t* format, A... a) {
  char16_t local[256];
  int n = U16Format(local, 256, format, a...);
  if (n < 0) return false;
  if (n < 256) {
    out.append(local, static_cast<std::size_t>(n));
  } else {
    std::size_t pos = out.size();
    out.resize(pos + static_cast<std::size_t>(n));
    U16Format(out.data() + pos, static_cast<std::size_t>(n) + 1, format, a...);
  }
  return true;
}

template <typename... Stars>
bool AppendValue(std::u16string& out, const char16_t* format, const Arg& v, ArgType as, Stars... stars) {
  switch (as) {
    case ArgType::kInt:
      return Append(out, format, stars..., static_cast<int>(v.i));
    case ArgType::kLong:
      return Append(out, format, stars..., static_cast<long>(v.i));
    case ArgType::kInt64:
      return Append(out, format, stars..., v.i);
    case ArgType::kDouble:
      return Append(out, format, stars..., v.d);
    case ArgType::kLongDouble:
      return Append(out, format, stars..., v.ld);
    case ArgType::kWideText:
      return Append(out, format, stars..., static_cast<const char16_t*>(v.p));
    case ArgType::kNarrowText:
      return Append(out, format, stars..., static_cast<const char*>(v.p));
    default:
      return Append(out, format, stars..., v.p);
  }
}

// Converts a stored argument to the type an insert asks for, so that an
// argument used by inserts of different types is never misread.
Arg Coerce(const Arg& a, ArgType want) {
  Arg r = a;
  const bool a_is_float = a.type == ArgType::kDouble || a.type == ArgType::kLongDouble;
  const bool a_is_ptr = a.type == ArgType::kWideText || a.type == ArgType::kNarrowText || a.type == ArgType::kPointer;
  if (want == ArgType::kDouble || want == ArgType::kLongDouble) {
    if (!a_is_float) r.d = r.ld = 0;
    if (a.type == ArgType::kDouble) r.ld = a.d;
    if (a.type == ArgType::kLongDouble) r.d = static_cast<double>(a.ld);
  } else if (want == ArgType::kWideText || want == ArgType::kNarrowText || want == ArgType::kPointer) {
    if (!a_is_ptr) r.p = nullptr;
  } else {
    if (a_is_ptr) r.i = static_cast<long long>(reinterpret_cast<std::intptr_t>(a.p));
    if (a_is_float) r.i = 0;
  }
  return r;
}

struct ArgList {
  va_list ap;
};

}  // namespace

bool FormatMessageV(const char16_t* message, va_list args, std::u16string& out) {
  if (message == nullptr) return false;

  // Pass 1: the type of every argument number the message uses.
  Arg table[kMaxInsert + 3];
  int highest = 0;
  for (const char16_t* p = message; *p != 0;) {
    if (*p++ != u'%') continue;
    if (*p == u'0') break;
    if (*p >= u'1' && *p <= u'9') {
      Insert ins;
      if (!ReadInsert(p, ins)) return false;
      for (int k = 0; k <= ins.stars; ++k) {
        Arg& a = table[ins.number + k];
        if (a.type == ArgType::kUnused) a.type = k < ins.stars ? ArgType::kInt : ins.type;
      }
      if (ins.number + ins.stars > highest) highest = ins.number + ins.stars;
    } else if (*p != 0) {
      ++p;
    }
  }

  // Read the arguments once, in order.
  ArgList list;
  va_copy(list.ap, args);
  for (int k = 1; k <= highest; ++k) {
    Arg& a = table[k];
    switch (a.type) {
      case ArgType::kInt:
        a.i = va_arg(list.ap, int);
        break;
      case ArgType::kLong:
        a.i = va_arg(list.ap, long);
        break;
      case ArgType::kDouble:
        a.d = va_arg(list.ap, double);
        break;
      case ArgType::kLongDouble:
        a.ld = va_arg(list.ap, long double);
        break;
      case ArgType::kWideText:
      case ArgType::kNarrowText:
      case ArgType::kPointer:
        a.p = va_arg(list.ap, const void*);
        break;
      default:  // an argument no insert names: a pointer-sized integer
        a.i = va_arg(list.ap, long long);
        break;
    }
  }
  va_end(list.ap);

  // Pass 2: the text.
  std::u16string result;
  std::u16string format;
  for (const char16_t* p = message; *p != 0;) {
    const char16_t* run = p;
    while (*p != 0 && *p != u'%') ++p;
    result.append(run, static_cast<std::size_t>(p - run));
    if (*p == 0) break;
    ++p;  // the '%'
    const char16_t c = *p;
    if (c == 0) {
      result.push_back(u'%');
      break;
    }
    if (c == u'0') break;
    if (c >= u'1' && c <= u'9') {
      Insert ins;
      if (!ReadInsert(p, ins)) return false;
      format.clear();
      format.push_back(u'%');
      format.append(ins.directive.data(), ins.directive.size());
      const Arg v = Coerce(table[ins.number + ins.stars], ins.type);
      bool ok;
      if (ins.stars == 0)
        ok = AppendValue(result, format.c_str(), v, ins.type);
      else if (ins.stars == 1)
        ok = AppendValue(result, format.c_str(), v, ins.type, static_cast<int>(Coerce(table[ins.number], ArgType::kInt).i));
      else
        ok = AppendValue(result, format.c_str(), v, ins.type, static_cast<int>(Coerce(table[ins.number], ArgType::kInt).i),
                         static_cast<int>(Coerce(table[ins.number + 1], ArgType::kInt).i));
      if (!ok) return false;
      continue;
    }
    ++p;
    switch (c) {
      case u'n':
        result.append(u"\r\n");
        break;
      case u'r':
        result.push_back(u'\r');
        break;
      case u't':
        result.push_back(u'\t');
        break;
      default:
        result.push_back(c);
        break;
    }
  }
  out = std::move(result);
  return true;
}

bool FormatMessage(std::u16string& out, const char16_t* message, ...) {
  va_list ap;
  va_start(ap, message);
  bool ok;
  try {
    ok = FormatMessageV(message, ap, out);
  } catch (...) {
    va_end(ap);
    throw;
  }
  va_end(ap);
  return ok;
}

}  // namespace gat::platform
