#include "text/message_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/wformat.h"

namespace gat::platform {

namespace {

struct Arg {
  FormatArgument type = FormatArgument::kNone;  // kNone: no insert names it
  FormatValue value;
};

constexpr int kMaxInsert = 99;

struct Insert {
  int number = 0;                 // 1..99
  std::u16string_view directive;  // between the '!'s, or u"s"
  int stars = 0;
  FormatArgument type = FormatArgument::kWideText;
};

// Checks a printf conversion (without its '%') with the formatter's own
// parser and finds the type of its value and the number of '*' it holds.
// False when it is not exactly one known conversion.
bool ParseDirective(std::u16string_view s, Insert& ins) {
  if (s == u"%") {
    // "%1!%!": the conversion "%%", a percent sign; it reads no argument.
    ins.stars = 0;
    ins.type = FormatArgument::kNone;
    return true;
  }
  // The text is followed by the closing '!' (or is a literal), which no
  // directive contains, so the parser stops on it at the latest.
  FormatDirective d;
  ParseFormatDirective(s.data(), d);
  if (d.tooLarge || d.argument == FormatArgument::kNone || d.length != s.size()) return false;
  ins.stars = (d.widthFromArgument ? 1 : 0) + (d.precisionFromArgument ? 1 : 0);
  ins.type = d.argument;
  return true;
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
    if (ins.directive != u"%" && ins.directive.find(u'%') != std::u16string_view::npos) return false;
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
bool AppendValue(std::u16string& out, const char16_t* format, const FormatValue& v, FormatArgument as, Stars... stars) {
  switch (as) {
    case FormatArgument::kInt:
      return Append(out, format, stars..., static_cast<int>(v.integer));
    case FormatArgument::kLong:
      return Append(out, format, stars..., static_cast<long>(v.integer));
    case FormatArgument::kInt64:
      return Append(out, format, stars..., static_cast<long long>(v.integer));
    case FormatArgument::kPointerSized:
      return Append(out, format, stars..., static_cast<std::ptrdiff_t>(v.integer));
    case FormatArgument::kDouble:
      return Append(out, format, stars..., v.real);
    case FormatArgument::kWideText:
      return Append(out, format, stars..., static_cast<const char16_t*>(v.pointer));
    case FormatArgument::kNarrowText:
      return Append(out, format, stars..., static_cast<const char*>(v.pointer));
    default:
      return Append(out, format, stars..., v.pointer);
  }
}

bool IsReal(FormatArgument t) { return t == FormatArgument::kDouble; }
bool IsPointer(FormatArgument t) {
  return t == FormatArgument::kWideText || t == FormatArgument::kNarrowText || t == FormatArgument::kPointer;
}

// Converts a stored argument to the type an insert asks for, so that an
// argument used by inserts of different types is never misread.
FormatValue Coerce(const Arg& a, FormatArgument want) {
  FormatValue r = a.value;
  if (IsReal(want)) {
    if (!IsReal(a.type)) r.real = 0;
  } else if (IsPointer(want)) {
    if (!IsPointer(a.type)) r.pointer = nullptr;
  } else {
    if (IsPointer(a.type)) r.integer = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(a.value.pointer));
    if (IsReal(a.type)) r.integer = 0;
  }
  return r;
}

int StarValue(const Arg& a) { return static_cast<int>(Coerce(a, FormatArgument::kInt).integer); }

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
      if (ins.type == FormatArgument::kNone) continue;  // reads no argument
      for (int k = 0; k <= ins.stars; ++k) {
        Arg& a = table[ins.number + k];
        if (a.type == FormatArgument::kNone) a.type = k < ins.stars ? FormatArgument::kInt : ins.type;
      }
      if (ins.number + ins.stars > highest) highest = ins.number + ins.stars;
    } else if (*p != 0) {
      ++p;
    }
  }

  // Read the arguments once, in order; one that no insert names is a
  // pointer-sized integer.
  ArgList list;
  va_copy(list.ap, args);
  for (int k = 1; k <= highest; ++k) {
    Arg& a = table[k];
    a.value = ReadFormatValue(list.ap, a.type == FormatArgument::kNone ? FormatArgument::kPointerSized : a.type);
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
      if (ins.type == FormatArgument::kNone) {
        result.push_back(u'%');
        continue;
      }
      format.clear();
      format.push_back(u'%');
      format.append(ins.directive.data(), ins.directive.size());
      const FormatValue v = Coerce(table[ins.number + ins.stars], ins.type);
      bool ok;
      if (ins.stars == 0) ok = AppendValue(result, format.c_str(), v, ins.type);
      else if (ins.stars == 1) ok = AppendValue(result, format.c_str(), v, ins.type, StarValue(table[ins.number]));
      else
        ok = AppendValue(result, format.c_str(), v, ins.type, StarValue(table[ins.number]),
                         StarValue(table[ins.number + 1]));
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
