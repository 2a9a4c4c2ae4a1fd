#pragma once
// Number parsing in the C runtime's wide conventions, independent of the
// process locale ("C" rules: '.' is the decimal point, no grouping; only the
// ASCII digits, letters and white space count). A null text or a base other
// than 0 and 2..36 gives 0 with *end at s. Reentrant; no state.
#include <cstdint>

namespace gat::platform {

// wcstol: leading white space, optional sign, base 0 (0x / 0 prefixes), 2..36.
// Saturates at LONG_MIN / LONG_MAX (32-bit range, as on Windows, where long is
// 32 bits) and sets *overflow when it did. *end (if given) points after the
// last character used, or at s when no digits were found.
int32_t U16ToLong(const char16_t* s, const char16_t** end, int base, bool* overflow = nullptr) noexcept;

// wcstoul: as above, 32-bit unsigned; a leading '-' negates the result
// modulo 2^32 (so "-1" gives 4294967295); overflow saturates at 0xFFFFFFFF.
uint32_t U16ToULong(const char16_t* s, const char16_t** end, int base, bool* overflow = nullptr) noexcept;

// _wcstoi64 / _wcstoui64: the same rules in 64 bits.
int64_t U16ToInt64(const char16_t* s, const char16_t** end, int base, bool* overflow = nullptr) noexcept;
uint64_t U16ToUInt64(const char16_t* s, const char16_t** end, int base, bool* overflow = nullptr) noexcept;

// _wtoi / _wtoi64: base 10, no end pointer; _wtoi saturates like wcstol.
int32_t U16AToI(const char16_t* s) noexcept;
int64_t U16AToI64(const char16_t* s) noexcept;

// wcstod: decimal (exponent marked e, E, d or D) and hexadecimal floating
// point, "inf", "infinity", "nan",
// "nan(...)"; overflow gives +-HUGE_VAL, underflow 0 or a denormal.
double U16ToDouble(const char16_t* s, const char16_t** end) noexcept;

}  // namespace gat::platform
