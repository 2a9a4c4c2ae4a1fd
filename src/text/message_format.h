#pragma once
// Message-insert formatting (the message syntax of the Win32 message
// formatter) and the table of system error texts, built over the wide
// formatter of wformat.h.
//
// Message syntax:
//   %1 .. %99       the argument of that number, formatted by the printf
//                   conversion between two '!' that may follow
//                   (%2!d!, %1!-10s!, %3!I64x!); without one, !s! (a UTF-16
//                   text). A '*' in the conversion takes the width or the
//                   precision from the next argument numbers (%1!*.*s! uses
//                   arguments 1, 2 and 3). An insert number has at most two
//                   digits, so %100 is insert 10 followed by '0'.
//   %0              ends the message (no further text, no line break)
//   %n              a line break, "\r\n"
//   %r  %t          a carriage return, a tab
//   %%  %space  %.  %!   the character itself; so is any other character
//                   that is not a digit
//   a lone % at the very end is kept.
// Other text, line breaks included, is copied as it stands.
//
// Arguments are read from the va_list once, in order, with the types the
// message's conversions give them in the formatter's own directive grammar (integers of 32 or 64 bits, doubles,
// pointers for texts); an argument number that no insert uses is read as a
// pointer-sized integer. Every function is reentrant and keeps no state.
#include <cstdarg>
#include <cstdint>
#include <string>

namespace gat::platform {

// Formats `message`. Returns false for a malformed message (null, a
// conversion that is not closed by '!', a conversion that holds a '%' or
// names no known conversion character); `out` is then left unchanged.
// Throws std::bad_alloc when memory runs out. `args` is not consumed (it is
// read through a copy).
bool FormatMessageV(const char16_t* message, va_list args, std::u16string& out);
bool FormatMessage(std::u16string& out, const char16_t* message, ...);

// The system's text for error `code` (Win32 error codes and the Internet
// client's 12001..12175), ending in "\r\n"; nullptr when there is none.
const char16_t* SystemErrorText(std::uint32_t code) noexcept;

}  // namespace gat::platform
