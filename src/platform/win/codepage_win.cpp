// Code pages on Windows: MultiByteToWideChar and WideCharToMultiByte for every
// code page the system has (0 is CP_ACP), with the library's own ASCII rule
// for 65002, which is no Windows code page.
//
// Strict conversions ask for MB_ERR_INVALID_CHARS, and in the other direction
// WC_ERR_INVALID_CHARS (UTF-8, GB18030) or the used-default-char report with
// WC_NO_BEST_FIT_CHARS (every other code page that takes flags).
//
// Lenient conversions keep the contract's replacements, which the system's
// own (flags 0) do not for every code page: it writes U+30FB or '?' for an
// undecodable byte of a double-byte page, a look-alike (best fit) for a
// character a page lacks, and one '?' per unit of a surrogate pair. A whole
// text that converts strictly is converted in one call; otherwise the text
// is walked one character at a time, each converted strictly, and one that
// fails becomes U+FFFD (decoding) or '?' (encoding). UTF-8 needs no walk: the
// system's decoder already writes U+FFFD. The stateful and 5xxxx code pages
// take no flags at all; there both kinds are the system's flags-0 conversion.

#include <cstring>
#include <string_view>

#include "platform/codepage.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"
#include "text/unit_output.h"

namespace gat::platform {
namespace {

// Code pages whose converters reject every flag (the MultiByteToWideChar
// documentation's list: ISO-2022, ISCII, UTF-7 and the symbol code page).
bool TakesNoFlags(UINT codepage) noexcept {
  return codepage == 42 || codepage == 65000 || (codepage >= 50220 && codepage <= 50229) ||
         (codepage >= 57002 && codepage <= 57011);
}

bool TakesErrorFlag(UINT codepage) noexcept { return codepage == CP_UTF8 || codepage == 54936; }

// The code page the converters are asked for: 0 is the ANSI code page, named
// by its number so that the flag rules see a system whose ANSI code page is
// UTF-8 as UTF-8.
UINT Effective(std::uint32_t codepage) noexcept { return codepage == kCodePageDefault ? ::GetACP() : codepage; }

bool Rejected(const void* src, int length, int capacity) noexcept {
  return src == nullptr || length == 0 || length < -1 || capacity < 0;
}

// One character of src (at most 4 bytes) decoded strictly into units; the
// number of units, 0 when the bytes are not a character of the page.
int DecodeOne(UINT cp, const char* src, int bytes, wchar_t units[4]) noexcept {
  return ::MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, src, bytes, units, 4);
}

int LenientDecode(UINT cp, const char* src, std::size_t len, char16_t* dst, int capacity) noexcept {
  CPINFO info{};
  ::GetCPInfo(cp, &info);
  const bool doubleByte = info.MaxCharSize == 2 && info.LeadByte[0] != 0;
  UnitOutput<char16_t> out{dst, static_cast<std::size_t>(capacity)};
  wchar_t units[4];
  for (std::size_t i = 0; i < len && !out.overflow;) {
    const auto byte = static_cast<unsigned char>(src[i]);
    std::size_t used = 1;
    int got = 0;
    if (doubleByte && ::IsDBCSLeadByteEx(cp, byte)) {
      // A lead byte: the pair; else U+FFFD for the pair, or for the lead
      // alone when the next byte is ASCII (a neighbour, which stays).
      if (i + 1 < len) {
        got = DecodeOne(cp, src + i, 2, units);
        if (got > 0 || static_cast<unsigned char>(src[i + 1]) >= 0x80) used = 2;
      }
    } else if (info.MaxCharSize <= 2) {
      got = DecodeOne(cp, src + i, 1, units);
    } else {
      // Longer sequences (GB18030, EUC-JP): the shortest that decodes.
      for (std::size_t n = 1; n <= 4 && i + n <= len && got == 0; ++n) {
        got = DecodeOne(cp, src + i, static_cast<int>(n), units);
        if (got > 0) used = n;
      }
    }
    if (got > 0) {
      for (int k = 0; k < got; ++k) out.Put(static_cast<char16_t>(units[k]));
    } else {
      out.Put(u'\uFFFD');
    }
    i += used;
  }
  return out.Result();
}

// One character (one unit, or a surrogate pair) encoded strictly; the number
// of bytes, 0 when the page cannot represent it.
int EncodeOne(UINT cp, const wchar_t* src, int units, char bytes[8]) noexcept {
  if (TakesErrorFlag(cp))
    return ::WideCharToMultiByte(cp, WC_ERR_INVALID_CHARS, src, units, bytes, 8, nullptr, nullptr);
  BOOL usedDefault = FALSE;
  const int n = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, src, units, bytes, 8, nullptr, &usedDefault);
  return usedDefault ? 0 : n;
}

int LenientEncode(UINT cp, const char16_t* src, std::size_t len, char* dst, int capacity) noexcept {
  UnitOutput<char> out{dst, static_cast<std::size_t>(capacity)};
  char bytes[8];
  for (std::size_t i = 0; i < len && !out.overflow;) {
    const bool pair =
        i + 1 < len && src[i] >= 0xD800 && src[i] <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF;
    const int units = pair ? 2 : 1;
    const int n = EncodeOne(cp, win::Wide(src + i), units, bytes);
    if (n > 0) {
      for (int k = 0; k < n; ++k) out.Put(bytes[k]);
    } else {
      out.Put('?');
    }
    i += static_cast<std::size_t>(units);
  }
  return out.Result();
}

std::size_t Length(const char* src, int length) noexcept {
  return length == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(length);
}

std::size_t Length(const char16_t* src, int length) noexcept {
  if (length != -1) return static_cast<std::size_t>(length);
  std::size_t n = 0;
  while (src[n] != 0) ++n;
  return n + 1;
}

}  // namespace

int MultiByteToUtf16(std::uint32_t codepage, unsigned flags, const char* src, int length, char16_t* dst,
                     int capacity) noexcept {
  if (Rejected(src, length, capacity)) return 0;
  if (dst == nullptr) capacity = 0;
  const std::size_t len = Length(src, length);
  if (codepage == kCodePageAscii) {
    UnitOutput<char16_t> out{dst, static_cast<std::size_t>(capacity)};
    for (std::size_t i = 0; i < len && !out.overflow; ++i) {
      const auto b = static_cast<unsigned char>(src[i]);
      out.Put(b < 0x80 ? b : u'?');
    }
    return out.Result();
  }
  if (len > 0x7FFFFFFF) return 0;
  const UINT cp = Effective(codepage);
  if (TakesNoFlags(cp)) return ::MultiByteToWideChar(cp, 0, src, static_cast<int>(len), win::Wide(dst), capacity);
  const bool strict = (flags & kCodePageFailOnInvalid) != 0;
  if (!::IsValidCodePage(cp)) return 0;
  // The whole text at once when it is valid (and always for UTF-8).
  const int whole = ::MultiByteToWideChar(cp, strict || cp != CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, src,
                                          static_cast<int>(len), win::Wide(dst), capacity);
  if (whole > 0 || strict || cp == CP_UTF8) return whole;
  return LenientDecode(cp, src, len, dst, capacity);
}

int Utf16ToMultiByte(std::uint32_t codepage, unsigned flags, const char16_t* src, int length, char* dst,
                     int capacity) noexcept {
  if (Rejected(src, length, capacity)) return 0;
  if (dst == nullptr) capacity = 0;
  const std::size_t len = Length(src, length);
  if (codepage == kCodePageAscii) {
    UnitOutput<char> out{dst, static_cast<std::size_t>(capacity)};
    for (std::size_t i = 0; i < len && !out.overflow; ++i) out.Put(src[i] < 0x80 ? static_cast<char>(src[i]) : '?');
    return out.Result();
  }
  if (len > 0x7FFFFFFF) return 0;
  const UINT cp = Effective(codepage);
  const int units = static_cast<int>(len);
  if (TakesNoFlags(cp)) return ::WideCharToMultiByte(cp, 0, win::Wide(src), units, dst, capacity, nullptr, nullptr);
  const bool strict = (flags & kCodePageFailOnInvalid) != 0;
  if (cp == CP_UTF8)  // lone surrogates become U+FFFD, as the system writes them
    return ::WideCharToMultiByte(cp, strict ? WC_ERR_INVALID_CHARS : 0, win::Wide(src), units, dst, capacity, nullptr,
                                 nullptr);
  if (!::IsValidCodePage(cp)) return 0;
  // The whole text at once when the page can represent all of it.
  int whole = 0;
  bool complete = false;
  if (TakesErrorFlag(cp)) {
    whole = ::WideCharToMultiByte(cp, WC_ERR_INVALID_CHARS, win::Wide(src), units, dst, capacity, nullptr, nullptr);
    complete = whole > 0;
  } else {
    BOOL usedDefault = FALSE;
    whole =
        ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, win::Wide(src), units, dst, capacity, nullptr, &usedDefault);
    complete = whole > 0 && !usedDefault;
  }
  if (complete) return whole;
  if (strict) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return LenientEncode(cp, src, len, dst, capacity);
}

bool IsCodePageAvailable(std::uint32_t codepage) noexcept {
  if (codepage == kCodePageAscii) return true;
  return ::IsValidCodePage(Effective(codepage)) != FALSE;
}

}  // namespace gat::platform
