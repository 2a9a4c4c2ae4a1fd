// Code pages on POSIX: UTF-8 and the ASCII rule are converted here, every
// other code page through iconv (charsets named in kCharsets). The default
// code page 0 follows the codeset of the calling thread's current C locale,
// which the library never changes; the "C"/"POSIX" locale counts as UTF-8.
#include "platform/codepage.h"
#include "platform/posix/codepage_posix.h"
#include "platform/posix/thread_slot_posix.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "text/utf16.h"
#include "text/unit_output.h"

namespace gat::platform {

namespace {

struct CharsetEntry {
  std::uint32_t codepage;
  const char* charset;
};

// Windows code-page number -> iconv charset.
constexpr CharsetEntry kCharsets[] = {
    {437, "CP437"},
    {850, "CP850"},
    {866, "CP866"},
    {874, "CP874"},
    {932, "CP932"},
    {936, "CP936"},
    {949, "CP949"},
    {950, "CP950"},
    {1250, "CP1250"},
    {1251, "CP1251"},
    {1252, "CP1252"},
    {1253, "CP1253"},
    {1254, "CP1254"},
    {1255, "CP1255"},
    {1256, "CP1256"},
    {1257, "CP1257"},
    {1258, "CP1258"},
    {10000, "MACINTOSH"},
    {20127, "ANSI_X3.4-1968"},
    {20866, "KOI8-R"},
    {21866, "KOI8-U"},
    {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},
    {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},
    {28597, "ISO-8859-7"},
    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},
    {28600, "ISO-8859-10"},
    {28601, "ISO-8859-11"},
    {28603, "ISO-8859-13"},
    {28604, "ISO-8859-14"},
    {28605, "ISO-8859-15"},
    {51932, "EUC-JP"},
    {51949, "EUC-KR"},
    {54936, "GB18030"},
};

// What the Windows tables define and iconv leaves undefined. First the bytes
// 0x80-0x9F that the tables define as the C1 control of the same value
// (both ways: 0x81 <-> U+0081) where the code page has no character. Bit n
// stands for byte 0x80 + n.
struct C1Bytes {
  std::uint32_t codepage;
  std::uint32_t mask;
};
constexpr C1Bytes kC1Bytes[] = {
    {874, 0xFF01FFDE},   // 81-84 86-90 98-9F
    {932, 0x00000001},   // 80
    {1250, 0x0101010A},  // 81 83 88 90 98
    {1251, 0x01000000},  // 98
    {1252, 0x2001A002},  // 81 8D 8F 90 9D
    {1253, 0xF501F502},  // 81 88 8A 8C-90 98 9A 9C-9F
    {1254, 0x6001E002},  // 81 8D-90 9D 9E
    {1255, 0xF401F402},  // 81 8A 8C-90 9A 9C-9F
    {1257, 0x9501150A},  // 81 83 88 8A 8C 90 98 9A 9C 9F
    {1258, 0x6401E402},  // 81 8A 8D-90 9A 9D 9E
};

// Other characters of the Windows tables that iconv lacks.
struct ExtraCharacter {
  std::uint32_t codepage;
  unsigned char byte;
  char16_t unit;
};
constexpr ExtraCharacter kExtraCharacters[] = {
    {1255, 0xCA, u'\u05BA'},  // HEBREW POINT HOLAM HASER FOR VAV
};

// The bytes a code page defines beyond what iconv converts.
class ExtraBytes {
 public:
  explicit ExtraBytes(std::uint32_t codepage) : codepage_(codepage) {
    for (const auto& e : kC1Bytes)
      if (e.codepage == codepage) c1_ = e.mask;
  }
  // The unit of `byte`, or 0 when the code page has nothing extra for it.
  char16_t Unit(unsigned byte) const {
    if (byte >= 0x80 && byte <= 0x9F && (c1_ >> (byte - 0x80) & 1u) != 0) return static_cast<char16_t>(byte);
    for (const auto& e : kExtraCharacters)
      if (e.codepage == codepage_ && e.byte == byte) return e.unit;
    return 0;
  }
  // The byte of `unit`, or 0.
  unsigned char Byte(char16_t unit) const {
    if (unit >= 0x80 && unit <= 0x9F && (c1_ >> (unit - 0x80) & 1u) != 0) return static_cast<unsigned char>(unit);
    for (const auto& e : kExtraCharacters)
      if (e.codepage == codepage_ && e.unit == unit) return e.byte;
    return 0;
  }

 private:
  std::uint32_t codepage_;
  std::uint32_t c1_ = 0;
};

constexpr const char* kUtf16Native = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

enum class Kind { kUnknown, kUtf8, kAscii, kIconv };

struct Resolved {
  Kind kind = Kind::kUnknown;
  char charset[64] = {};
};

bool IsUtf8Name(const char* name) { return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0; }

Resolved Resolve(std::uint32_t codepage) {
  Resolved r;
  if (codepage == kCodePageUtf8) {
    r.kind = Kind::kUtf8;
  } else if (codepage == kCodePageAscii) {
    r.kind = Kind::kAscii;
  } else if (codepage == kCodePageDefault) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0 || IsUtf8Name(codeset) ||
        std::strlen(codeset) >= sizeof r.charset) {
      r.kind = Kind::kUtf8;
    } else {
      r.kind = Kind::kIconv;
      std::strcpy(r.charset, codeset);
    }
  } else {
    for (const auto& e : kCharsets) {
      if (e.codepage == codepage) {
        r.kind = Kind::kIconv;
        std::strcpy(r.charset, e.charset);
        break;
      }
    }
  }
  return r;
}

// A per-thread cache of open converters, so that repeated conversions do not
// reopen iconv each time. An iconv_t is used by one thread at a time.
class ConverterCache {
 public:
  ~ConverterCache() {
    for (auto& s : slots_)
      if (s.cd != kNone) iconv_close(s.cd);
  }
  iconv_t Get(const char* to, const char* from) {
    for (auto& s : slots_) {
      if (s.cd != kNone && std::strcmp(s.to, to) == 0 && std::strcmp(s.from, from) == 0) {
        iconv(s.cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        return s.cd;
      }
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == kNone) return kNone;
    Slot& victim = slots_[next_++ % kSlots];
    if (victim.cd != kNone) iconv_close(victim.cd);
    victim.cd = cd;
    std::strncpy(victim.to, to, sizeof victim.to - 1);
    std::strncpy(victim.from, from, sizeof victim.from - 1);
    return cd;
  }
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);

 private:
  static constexpr int kSlots = 4;
  struct Slot {
    iconv_t cd = kNone;
    char to[64] = {};
    char from[64] = {};
  };
  Slot slots_[kSlots];
  unsigned next_ = 0;
};

iconv_t OpenConverter(const char* to, const char* from) {
  static ThreadSlot<ConverterCache> caches;
  ConverterCache* cache = caches.Get();
  return cache != nullptr ? cache->Get(to, from) : ConverterCache::kNone;  // no memory: as no converter
}

// Converts n bytes at p from the converter's initial state into nothing;
// true when no invalid or incomplete sequence is among them. The converter is
// back in its initial state afterwards.
bool ConvertsCleanly(iconv_t cd, const char* p, std::size_t n) {
  char discard[256];
  char* in = const_cast<char*>(p);
  bool clean = true;
  while (n > 0) {
    char* ob = discard;
    std::size_t obytes = sizeof discard;
    if (iconv(cd, &in, &n, &ob, &obytes) == static_cast<std::size_t>(-1) && errno != E2BIG) {
      clean = false;
      break;
    }
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return clean;
}

// Runs iconv over the whole input into `out`, then flushes what the
// converter holds back (shift states, characters awaiting a combining mark).
// Every call of iconv writes into a scratch area that is then copied into
// `out`, so that the size query and a conversion into a buffer of exactly
// the queried size take the same path: iconv may report a full output buffer
// for a character that it then drops or replaces.
// On an invalid or unmappable input sequence in front of which the converter
// stopped, `defined(at, left, unit)` first tells whether the code page
// defines it after all (the C1 bytes above): it returns the length it takes
// and sets the unit, or returns 0. Otherwise: fails when `strict`, else
// writes `replacement` and resumes behind the sequence. Most converters stop
// in front of it, and the sequence is then `skip(at, left)` bytes long; some
// (CP949) consume it before they report it, which shows as a consumed stretch
// of input that does not convert cleanly on its own. An incomplete sequence
// at the end (EINVAL) ends the input. Never reads past `len`. Returns false
// on failure; out.overflow tells that the output did not fit.
template <typename T, typename Defined, typename Skip>
bool RunIconv(iconv_t cd, const char* src, std::size_t len, UnitOutput<T>& out, bool strict, T replacement,
              Defined defined, Skip skip) {
  char scratch[512];
  // One call of iconv into the scratch area. Returns 0 or the errno of the call.
  auto step = [&](char** in, std::size_t* left) -> int {
    char* ob = scratch;
    std::size_t obytes = sizeof scratch;
    std::size_t rc = iconv(cd, in, left, &ob, &obytes);
    int err = rc == static_cast<std::size_t>(-1) ? errno : 0;
    out.Append(scratch, static_cast<std::size_t>(ob - scratch) / sizeof(T));
    return err;
  };
  auto flush = [&]() -> bool {
    for (;;) {
      int err = step(nullptr, nullptr);
      if (out.overflow) return false;
      if (err == 0) return true;
      if (err != E2BIG) return false;
    }
  };
  char* in = const_cast<char*>(src);
  std::size_t left = len;
  while (left > 0) {
    char* const stepStart = in;
    int err = step(&in, &left);
    if (out.overflow) return false;
    if (err == 0 || err == E2BIG) continue;  // E2BIG: the scratch area is full
    if (err != EILSEQ && err != EINVAL) return false;
    const bool consumed =
        err == EILSEQ && in != stepStart && !ConvertsCleanly(cd, stepStart, static_cast<std::size_t>(in - stepStart));
    T unit{};
    const std::size_t taken = err == EILSEQ && !consumed ? std::min(defined(in, left, unit), left) : 0;
    if (taken == 0 && strict) return false;
    if (!flush()) return false;
    out.Put(taken > 0 ? unit : replacement);
    if (out.overflow) return false;
    std::size_t k;
    if (taken > 0) k = taken;
    else if (err == EINVAL) k = left;
    else if (consumed) k = 0;  // the converter consumed the invalid sequence itself
    else k = std::min(skip(in, left), left);
    in += k;
    left -= k;
  }
  return flush();
}

int Finish(std::size_t n, bool ok, bool overflow) {
  if (!ok || overflow || n == 0 || n > static_cast<std::size_t>(INT_MAX)) return 0;
  return static_cast<int>(n);
}

bool IsRealReplacement(std::string_view s, std::size_t at, std::size_t len) {
  return len == 3 && static_cast<unsigned char>(s[at]) == 0xEF && static_cast<unsigned char>(s[at + 1]) == 0xBF &&
         static_cast<unsigned char>(s[at + 2]) == 0xBD;
}

}  // namespace

int MultiByteToUtf16(std::uint32_t codepage, unsigned flags, const char* src, int length, char16_t* dst,
                     int capacity) noexcept {
  if (src == nullptr || length == 0 || length < -1 || capacity < 0) return 0;
  const std::size_t len = length == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(length);
  const bool strict = (flags & kCodePageFailOnInvalid) != 0;
  UnitOutput<char16_t> out{dst, dst == nullptr ? 0 : static_cast<std::size_t>(capacity)};
  Resolved r = Resolve(codepage);
  switch (r.kind) {
    case Kind::kAscii:
      for (std::size_t i = 0; i < len && !out.overflow; ++i) {
        unsigned char b = static_cast<unsigned char>(src[i]);
        out.Put(b < 0x80 ? b : u'?');
      }
      return Finish(out.n, true, out.overflow);
    case Kind::kUtf8: {
      std::string_view s(src, len);
      for (std::size_t i = 0; i < len && !out.overflow;) {
        std::size_t before = i;
        char32_t cp = DecodeUtf8(s, i);
        if (cp == 0xFFFD && strict && !IsRealReplacement(s, before, i - before)) return 0;
        if (cp >= 0x10000) {
          cp -= 0x10000;
          out.Put(static_cast<char16_t>(0xD800 + (cp >> 10)));
          out.Put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
          out.Put(static_cast<char16_t>(cp));
        }
      }
      return Finish(out.n, true, out.overflow);
    }
    case Kind::kIconv: {
      iconv_t cd = OpenConverter(kUtf16Native, r.charset);
      if (cd == ConverterCache::kNone) return 0;
      const ExtraBytes extra(codepage);
      auto defined = [&extra](const char* at, std::size_t, char16_t& unit) {
        unit = extra.Unit(static_cast<unsigned char>(*at));
        return std::size_t{unit != 0 ? 1u : 0u};
      };
      bool ok = RunIconv<char16_t>(cd, src, len, out, strict, u'\uFFFD', defined,
                                   [](const char*, std::size_t) { return std::size_t{1}; });
      return Finish(out.n, ok, out.overflow);
    }
    default:
      return 0;
  }
}

int Utf16ToMultiByte(std::uint32_t codepage, unsigned flags, const char16_t* src, int length, char* dst,
                     int capacity) noexcept {
  if (src == nullptr || length == 0 || length < -1 || capacity < 0) return 0;
  const std::size_t len = length == -1 ? U16Length(src) + 1 : static_cast<std::size_t>(length);
  const bool strict = (flags & kCodePageFailOnInvalid) != 0;
  UnitOutput<char> out{dst, dst == nullptr ? 0 : static_cast<std::size_t>(capacity)};
  Resolved r = Resolve(codepage);
  switch (r.kind) {
    case Kind::kAscii:
      for (std::size_t i = 0; i < len && !out.overflow; ++i) out.Put(src[i] < 0x80 ? static_cast<char>(src[i]) : '?');
      return Finish(out.n, true, out.overflow);
    case Kind::kUtf8: {
      std::u16string_view s(src, len);
      char bytes[4];
      for (std::size_t i = 0; i < len && !out.overflow;) {
        std::size_t before = i;
        char32_t cp = DecodeUtf16(s, i);
        if (cp == 0xFFFD && s[before] != 0xFFFD && strict) return 0;
        std::size_t nb;
        if (cp < 0x80) {
          bytes[0] = static_cast<char>(cp);
          nb = 1;
        } else if (cp < 0x800) {
          bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
          bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
          nb = 2;
        } else if (cp < 0x10000) {
          bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
          bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
          nb = 3;
        } else {
          bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
          bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
          bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
          nb = 4;
        }
        for (std::size_t k = 0; k < nb; ++k) out.Put(bytes[k]);
      }
      return Finish(out.n, true, out.overflow);
    }
    case Kind::kIconv: {
      iconv_t cd = OpenConverter(r.charset, kUtf16Native);
      if (cd == ConverterCache::kNone) return 0;
      // Skip one code point: a whole surrogate pair, else one unit.
      auto skip = [](const char* at, std::size_t left) {
        char16_t u[2] = {0, 0};
        std::memcpy(u, at, left >= 4 ? 4 : 2);
        bool pair = left >= 4 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF;
        return std::size_t{pair ? 4u : 2u};
      };
      const ExtraBytes extra(codepage);
      auto defined = [&extra](const char* at, std::size_t left, char& byte) {
        char16_t u = 0;
        if (left < 2) return std::size_t{0};
        std::memcpy(&u, at, 2);
        const unsigned char b = extra.Byte(u);
        byte = static_cast<char>(b);
        return std::size_t{b != 0 ? 2u : 0u};
      };
      bool ok = RunIconv<char>(cd, reinterpret_cast<const char*>(src), len * sizeof(char16_t), out, strict, '?',
                               defined, skip);
      return Finish(out.n, ok, out.overflow);
    }
    default:
      return 0;
  }
}

const char* CodePageCharset(std::uint32_t codepage) noexcept {
  if (codepage == kCodePageUtf8) return "UTF-8";
  if (codepage == kCodePageAscii) return "ASCII";
  if (codepage == kCodePageDefault) {
    const char* codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) return "UTF-8";
    return codeset;
  }
  for (const auto& e : kCharsets)
    if (e.codepage == codepage) return e.charset;
  return nullptr;
}

bool IsCodePageAvailable(std::uint32_t codepage) noexcept {
  Resolved r = Resolve(codepage);
  if (r.kind == Kind::kUtf8 || r.kind == Kind::kAscii) return true;
  if (r.kind != Kind::kIconv) return false;
  return OpenConverter(kUtf16Native, r.charset) != ConverterCache::kNone;
}

}  // namespace gat::platform
