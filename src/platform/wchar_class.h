#pragma once
// Character classification and case mapping that never consult or change the
// process's global locale (setlocale is never called by the library).
#include <cstddef>

namespace gat::platform {

// "C"-locale rules: only ASCII letters change case; white space is
// space, \t, \n, \v, \f, \r.
char16_t AsciiToUpper(char16_t c) noexcept;
char16_t AsciiToLower(char16_t c) noexcept;
bool AsciiIsSpace(char16_t c) noexcept;
bool AsciiIsDigit(char16_t c) noexcept;
bool AsciiIsAlpha(char16_t c) noexcept;
bool AsciiIsAlnum(char16_t c) noexcept;
bool AsciiIsXDigit(char16_t c) noexcept;

// Unicode general categories L* (letters) and Nd/Nl/No (numbers) for a full
// code point, from a table built into the library.
bool UnicodeIsLetter(char32_t cp) noexcept;
bool UnicodeIsDigit(char32_t cp) noexcept;
inline bool UnicodeIsLetterOrDigit(char32_t cp) noexcept { return UnicodeIsLetter(cp) || UnicodeIsDigit(cp); }

// Case-insensitive ordinal comparison with ASCII folding: <0, 0, >0.
int U16CompareNoCase(const char16_t* a, const char16_t* b) noexcept;
int U16CompareNoCaseN(const char16_t* a, const char16_t* b, std::size_t n) noexcept;

}  // namespace gat::platform
