#pragma once
/* The UTF-16 code unit of the public interfaces (the tracker's operations,
 * the RkOSAL classes and functions). On Windows it is wchar_t, the 16-bit
 * unit of the Win32 API, so that a host passes its L"..." texts as they are;
 * elsewhere, where wchar_t has 32 bits, it is char16_t. Either way the text
 * is UTF-16. RK_WTEXT("...") makes a literal of this type. Usable from C. */
#if defined(_WIN32)
#include <stddef.h>
typedef wchar_t RkWChar;
#define RK_WTEXT(literal) L##literal
#else
#ifndef __cplusplus
#include <uchar.h>
#endif
typedef char16_t RkWChar;
#define RK_WTEXT(literal) u##literal
#endif

#ifdef __cplusplus
static_assert(sizeof(RkWChar) == 2, "RkWChar is a UTF-16 code unit");
#endif
