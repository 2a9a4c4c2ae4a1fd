#pragma once
// The platform services RkString, RkAString and RkWString rely on, in one
// place: code-page conversion, the string-resource loader and the message
// formatter with the system's error texts.
#include <cstdarg>
#include <cstdint>
#include <string>

#include "osal/wide_char.h"

namespace gat::osal {

// Narrow to UTF-16 in a platform code page (0 = the process default).
// srcLength -1 converts through the NUL (which is then counted). With
// dstCapacity 0 only the size is computed. Returns the units written (or
// needed), 0 when the code page is unknown, the input is invalid for it, or
// the output does not fit.
int MultiByteToWide(std::uint32_t codepage, const char* src, int srcLength, RkWChar* dst, int dstCapacity);
// UTF-16 to narrow; the same rules, in bytes. Unconvertible characters fail
// the conversion (no default character).
int WideToMultiByte(std::uint32_t codepage, const RkWChar* src, int srcLength, char* dst, int dstCapacity);

// Copies the string resource `id` into buffer (at most size-1 units and a
// NUL). Returns the units stored, NUL excluded; 0 when there is none.
int LoadStringResource(unsigned int id, RkWChar* buffer, int size);

// Formats a message (inserts %1..%99, %n, %%, %0, !printf! conversions) with
// the variadic arguments. False for a malformed message.
bool FormatMessageText(const RkWChar* format, va_list* args, std::u16string& out);
// The system's text for an error code, ending in "\r\n"; false when none.
bool SystemErrorText(std::uint32_t code, std::u16string& out);

}  // namespace gat::osal
