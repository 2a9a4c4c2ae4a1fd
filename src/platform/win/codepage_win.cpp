// Code pages on Windows: MultiByteToWideChar and WideCharToMultiByte for every
// code page the system has (0 is CP_ACP), with the library's own ASCII rule
// for 65002, which is no Windows code page.
//
// Flags: a strict conversion asks for MB_ERR_INVALID_CHARS, and in the other
// direction WC_ERR_INVALID_CHARS (UTF-8, GB18030) or the used-default-char
// report (every other code page that accepts it). A lenient conversion to a
// code page asks for WC_NO_BEST_FIT_CHARS, so that a character the code page
// lacks becomes '?' instead of a look-alike. The stateful and 5xxxx code
// pages accept no flags at all; there a strict conversion is the lenient one.

#include <cstring>

#include "platform/codepage.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"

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

}  // namespace

int MultiByteToUtf16(std::uint32_t codepage, unsigned flags, const char* src, int length, char16_t* dst,
                     int capacity) noexcept {
  if (Rejected(src, length, capacity)) return 0;
  if (dst == nullptr) capacity = 0;
  if (codepage == kCodePageAscii) {
    const std::size_t len = length == -1 ? std::strlen(src) + 1 : static_cast<std::size_t>(length);
    if (capacity == 0) return len > 0x7FFFFFFF ? 0 : static_cast<int>(len);
    if (len > static_cast<std::size_t>(capacity)) return 0;
    for (std::size_t i = 0; i < len; ++i) {
      const auto b = static_cast<unsigned char>(src[i]);
      dst[i] = b < 0x80 ? b : u'?';
    }
    return static_cast<int>(len);
  }
  const UINT cp = Effective(codepage);
  DWORD winFlags = 0;
  if ((flags & kCodePageFailOnInvalid) != 0 && !TakesNoFlags(cp)) winFlags = MB_ERR_INVALID_CHARS;
  return ::MultiByteToWideChar(cp, winFlags, src, length, win::Wide(dst), capacity);
}

int Utf16ToMultiByte(std::uint32_t codepage, unsigned flags, const char16_t* src, int length, char* dst,
                     int capacity) noexcept {
  if (Rejected(src, length, capacity)) return 0;
  if (dst == nullptr) capacity = 0;
  if (codepage == kCodePageAscii) {
    std::size_t len = 0;
    if (length == -1) {
      while (src[len] != 0) ++len;
      ++len;
    } else {
      len = static_cast<std::size_t>(length);
    }
    if (capacity == 0) return len > 0x7FFFFFFF ? 0 : static_cast<int>(len);
    if (len > static_cast<std::size_t>(capacity)) return 0;
    for (std::size_t i = 0; i < len; ++i) dst[i] = src[i] < 0x80 ? static_cast<char>(src[i]) : '?';
    return static_cast<int>(len);
  }
  const UINT cp = Effective(codepage);
  const bool strict = (flags & kCodePageFailOnInvalid) != 0;
  if (TakesNoFlags(cp))
    return ::WideCharToMultiByte(cp, 0, win::Wide(src), length, dst, capacity, nullptr, nullptr);
  if (TakesErrorFlag(cp))
    return ::WideCharToMultiByte(cp, strict ? WC_ERR_INVALID_CHARS : 0, win::Wide(src), length, dst,
                                 capacity, nullptr, nullptr);
  BOOL usedDefault = FALSE;
  const int n = ::WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, win::Wide(src), length, dst, capacity,
                                      nullptr, strict ? &usedDefault : nullptr);
  if (strict && usedDefault) {
    ::SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  return n;
}

bool IsCodePageAvailable(std::uint32_t codepage) noexcept {
  if (codepage == kCodePageAscii) return true;
  return ::IsValidCodePage(Effective(codepage)) != FALSE;
}

}  // namespace gat::platform
