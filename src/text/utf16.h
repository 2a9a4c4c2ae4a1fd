#pragma once
// UTF-16 text helpers over char16_t, and the UTF-8 <-> UTF-16 conversions used
// wherever text crosses a boundary (UTF-16 inside the library, UTF-8 on the
// wire, in files and in the C library). Invalid input (lone surrogates,
// malformed or overlong UTF-8) becomes U+FFFD; no function reads past the
// given length or the terminating NUL.
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace gat::platform {

// Number of code units before the terminating NUL; 0 for a null pointer.
std::size_t U16Length(const char16_t* s) noexcept;

// Copies at most capacity-1 units of src and a NUL into dst (nothing when
// capacity is 0). Returns the number of units copied, NUL excluded.
std::size_t U16Copy(char16_t* dst, std::size_t capacity, const char16_t* src) noexcept;

// Ordinal comparison by code unit: <0, 0, >0. A null pointer sorts as "".
int U16Compare(const char16_t* a, const char16_t* b) noexcept;
int U16CompareN(const char16_t* a, const char16_t* b, std::size_t n) noexcept;

// Equality by code unit, compared as bytes in one step.
inline bool U16Equal(std::u16string_view a, std::u16string_view b) noexcept {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// Conversions. Invalid sequences become U+FFFD (one per maximal invalid
// subpart, as the Unicode standard recommends).
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// Convenience for NUL-terminated input; null gives "".
std::u16string Utf8ToUtf16(const char* utf8);
std::string Utf16ToUtf8(const char16_t* utf16);

// Decodes one code point at s[i] (a surrogate pair counts as one) and
// advances i. A lone surrogate yields U+FFFD.
char32_t DecodeUtf16(std::u16string_view s, std::size_t& i) noexcept;

// Decodes one UTF-8 sequence at s[i] (i < s.size()) and advances i past it.
// An invalid or cut-short sequence yields one U+FFFD per maximal invalid
// subpart; never reads at or beyond s.size().
char32_t DecodeUtf8(std::string_view s, std::size_t& i) noexcept;

// Appends the UTF-8 octets of one code point to out (a surrogate or a value
// above U+10FFFF is written as U+FFFD).
void AppendUtf8(std::string& out, char32_t cp);

// Literal helper: u"..." is already char16_t; this turns ASCII/UTF-8 into
// UTF-16 for tests and messages.
inline std::u16string U16(std::string_view utf8) { return Utf8ToUtf16(utf8); }

}  // namespace gat::platform
