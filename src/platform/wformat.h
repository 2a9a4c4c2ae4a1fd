#pragma once
// printf-style formatting of UTF-16 format strings, in the conventions of the
// Microsoft C runtime's wide functions (swprintf):
//   %s / %c   take a UTF-16 text (const char16_t*) / character (int holding a char16_t)
//   %S / %C   take a narrow text (const char*, UTF-8) / character (int)
//   h forces narrow (%hs, %hc), l or w forces wide (%ls, %lc)
//   I64 marks a 64-bit integer (%I64d, %I64u, %I64x), I32 a 32-bit one, I a
//   pointer-sized one; hh, h, l, ll, j, z, t, L as in C
//   a null text prints "(null)"
//   flags - + space # 0, width, precision and * as in C
//   conversions d i u o x X p e E f g G a A c s S C n(ignored: writes nothing) %%
// Numbers are formatted in the "C" locale whatever the process locale is.
#include <cstdarg>
#include <cstddef>
#include <string>

namespace gat::platform {

// Formats into buf, writing at most capacity-1 units followed by a NUL
// (nothing at all when capacity is 0). Returns the number of units the
// complete output needs, NUL excluded, whatever the capacity; -1 when the
// format itself is malformed (an unknown conversion is printed literally and
// is not an error). Never writes past buf[capacity-1].
int U16FormatV(char16_t* buf, std::size_t capacity, const char16_t* format, va_list args) noexcept;
int U16Format(char16_t* buf, std::size_t capacity, const char16_t* format, ...) noexcept;

// Formats into a new string.
std::u16string U16FormatString(const char16_t* format, ...);
std::u16string U16FormatStringV(const char16_t* format, va_list args);

}  // namespace gat::platform
