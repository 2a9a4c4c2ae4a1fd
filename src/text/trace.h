#pragma once
// The diagnostic trace hook: a level and a printf-style UTF-16 format (the
// conventions of wformat.h). Release builds compile it to nothing; debug
// builds (GATRACKER_DEBUG_TRACE) write one line to standard error. No
// behaviour may depend on it.
#include <cstdarg>

namespace gat::platform {

enum TraceLevel : int { kTraceError = 3, kTraceInfo = 15 };

#if defined(GATRACKER_DEBUG_TRACE)
void TraceV(int level, const char16_t* format, va_list args) noexcept;
void Trace(int level, const char16_t* format, ...) noexcept;
#else
inline void TraceV(int, const char16_t*, va_list) noexcept {}
inline void Trace(int, const char16_t*, ...) noexcept {}
#endif

}  // namespace gat::platform
