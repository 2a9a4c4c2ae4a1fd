#pragma once
/* String resources for the RkOSAL text classes.
 *
 * RkString::LoadStringW, RkString::Format(id, ...), FormatMessageW(id, ...)
 * and the RkString constructor that takes a resource identifier read their
 * texts from a table that the host fills with these functions (the library
 * carries no texts of its own; without registrations every lookup gives an
 * empty text and LoadStringW returns 0).
 *
 * Any thread may call them; each call is atomic with respect to lookups.
 */
#include "osal/export.h"
#include "osal/wide_char.h"

#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Registers or replaces the UTF-16 text of resource `id` (copied up to its
 * NUL). A null or empty text removes the resource. Returns 1, or 0 when
 * memory ran out (the table is then unchanged). */
RKOSAL_API int RkOSAL_SetStringResource(unsigned int id, const RkWChar* text);

/* The same for a UTF-8 text (invalid sequences become U+FFFD). */
RKOSAL_API int RkOSAL_SetStringResourceUtf8(unsigned int id, const char* text);

/* Removes every registered text. */
RKOSAL_API void RkOSAL_ClearStringResources(void);

#ifdef __cplusplus
}
#endif
