#pragma once
// printf-style formatting of UTF-16 format strings, in the conventions of the
// Microsoft C runtime's wide functions (swprintf):
//   %s / %c   take a UTF-16 text (const char16_t*) / character (int holding a char16_t)
//   %S / %C   take a narrow text (const char*, read as UTF-8) / character (int,
//             one byte, taken as Latin-1)
//   h forces narrow (%hs, %hc), l or w forces wide (%ls, %lc)
//   I64 marks a 64-bit integer (%I64d, %I64u, %I64x), I32 a 32-bit one, I a
//   pointer-sized one; hh, h, ll, j, z, t as in C; l on an integer is 32
//   bits as on Windows (read as a long, so int or long may be passed); L on
//   an integer is 64 bits, and on a floating-point conversion reads a double
//   as on Windows, where long double is a double (%Lf, %Lg take a double)
//   a null text prints "(null)"; a precision counts UTF-16 units and never
//   splits a surrogate pair of a narrow text
//   flags - + space # 0, width, precision and * as in C
//   conversions d i u o x X p e E f F g G a A c s S C n %%:
//     %p prints 16 upper-case hex digits, %a has 13 hex digits by default,
//     exponents have at least two digits, infinities and NaNs print inf,
//     nan, -nan(ind) (upper case for E F G A), %n reads its pointer and
//     writes nothing
//   an unknown conversion, or a format that ends inside a conversion, is
//   printed as it stands and reads no argument
// Numbers are formatted in the "C" locale whatever the process or thread
// locale is. Reentrant; no state.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

namespace gat::platform {

// The directive grammar above, shared by the formatter, RkString's size
// estimate and message formatting, so that all of them read the same
// argument types for the same directive.

enum class FormatSize : unsigned char { kNone, kHH, kH, kL, kLL, kI64, kI32, kIPtr, kJ, kZ, kT, kCapitalL, kW };

// What a directive reads from the argument list for its value (after the
// int of each '*').
enum class FormatArgument : unsigned char {
  kNone,          // an unknown conversion, or a format that ends inside the directive
  kInt,           // int: integers without a size or with hh, h, I32; %c and %C
  kLong,          // l on an integer: a long, of which 32 bits count
  kInt64,         // ll, I64, j, L on an integer: long long
  kPointerSized,  // I, z, t on an integer: ptrdiff_t / size_t
  kDouble,        // floating point, with any size (L too)
  kWideText,      // const char16_t*
  kNarrowText,    // const char* (UTF-8)
  kPointer,       // %p and %n: a pointer
};

struct FormatDirective {
  bool minus = false, plus = false, space = false, hash = false, zero = false;
  bool widthFromArgument = false;      // '*'
  bool precisionFromArgument = false;  // '.*'
  bool tooLarge = false;               // a width or precision above INT_MAX
  long long width = 0;
  long long precision = -1;  // -1: none given
  FormatSize size = FormatSize::kNone;
  char16_t conversion = 0;  // 0: the format ends inside the directive
  FormatArgument argument = FormatArgument::kNone;
  bool narrow = false;     // %c / %s family: the character or text is narrow
  std::size_t length = 0;  // units from just after the '%' to the end of the directive
};

// Parses the directive that starts at `p`, just after its '%' ("%%" is not a
// directive). Reads nothing past a NUL. A directive that is too large stops
// at the oversized field.
void ParseFormatDirective(const char16_t* p, FormatDirective& directive) noexcept;

// The value of one directive, as read from the argument list.
struct FormatValue {
  std::int64_t integer = 0;  // sign-extended from the width the argument has
  double real = 0;
  const void* pointer = nullptr;
};

// Reads the value of kind `argument` (nothing for kNone). `args` must be a
// va_list object of the caller's own (a va_copy), not a parameter.
FormatValue ReadFormatValue(va_list& args, FormatArgument argument) noexcept;

// Formats into buf, writing at most capacity-1 units followed by a NUL
// (nothing at all when capacity is 0). Returns the number of units the
// complete output needs, NUL excluded, whatever the capacity; -1 for a null
// format, a width or precision above INT_MAX or a result longer than INT_MAX
// (buf then holds a terminated prefix). Never writes past buf[capacity-1].
// `args` is not consumed (the formatter reads a copy), so a caller may pass
// the same va_list again, for example to measure first and format second.
int U16FormatV(char16_t* buf, std::size_t capacity, const char16_t* format, va_list args) noexcept;
int U16Format(char16_t* buf, std::size_t capacity, const char16_t* format, ...) noexcept;

// Formats into a new string (empty when U16FormatV would give -1). Throws
// std::bad_alloc when memory runs out.
std::u16string U16FormatString(const char16_t* format, ...);
std::u16string U16FormatStringV(const char16_t* format, va_list args);

}  // namespace gat::platform
