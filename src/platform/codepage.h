#pragma once
// Code-page conversion between narrow text and UTF-16, shaped like the Win32
// converters: explicit lengths, a size query, the count of units or bytes
// produced, 0 for failure. Code pages are Windows code-page numbers:
//   0      the process's default (ANSI) code page, as the backend defines it
//   65001  UTF-8
//   65002  7-bit ASCII, the library's own rule: bytes below 0x80 and units
//          below 0x80 map to themselves, everything else becomes '?'
//   others the Windows code pages the backend can convert (IsCodePageAvailable)
//
// Failure results: 0 for an unknown or unavailable code page, a null source,
// an empty source, a length below -1, a capacity too small for the whole
// result (the output then holds an unspecified prefix), or, with
// kCodePageFailOnInvalid, input that is invalid in the code page or not
// representable in it. Without that flag, as the Win32 converters with flags
// 0: undecodable bytes become U+FFFD and UTF-16 that the code page cannot
// represent (lone surrogates included) becomes '?'. The converters never
// read past `length` (or past the NUL when length is -1), never write past
// `capacity`, keep no state between calls and may be called from any thread.
#include <cstdint>

namespace gat::platform {

inline constexpr std::uint32_t kCodePageDefault = 0;
inline constexpr std::uint32_t kCodePageUtf8 = 65001;
inline constexpr std::uint32_t kCodePageAscii = 65002;

// Flags.
inline constexpr unsigned kCodePageFailOnInvalid = 1;

// Narrow to UTF-16. `length` is the number of bytes of src, or -1 for a
// NUL-terminated text whose NUL is converted too (and counted in the result).
// With dst null or capacity 0: returns the number of units needed. Otherwise
// converts into dst and returns the number of units written.
int MultiByteToUtf16(std::uint32_t codepage, unsigned flags, const char* src, int length, char16_t* dst,
                     int capacity) noexcept;

// UTF-16 to narrow, the same rules in bytes.
int Utf16ToMultiByte(std::uint32_t codepage, unsigned flags, const char16_t* src, int length, char* dst,
                     int capacity) noexcept;

// True when conversions of `codepage` can be made on this machine.
bool IsCodePageAvailable(std::uint32_t codepage) noexcept;

}  // namespace gat::platform
