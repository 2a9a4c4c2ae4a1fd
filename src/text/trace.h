#pragma once
// The diagnostic trace hook: a level and a printf-style UTF-16 format (the
// conventions of wformat.h). A trace goes to the sink installed with
// SetTraceSink; without one (the default of release builds) it returns at
// once, before the format is read, so that a trace point costs one relaxed
// load. Debug builds (GATRACKER_DEBUG_TRACE) start with a sink that writes
// each line to standard error. No behaviour of the library may depend on it.
//
// Callers whose arguments take work to build (texts made for the trace
// alone) ask TraceEnabled() first.
#include <atomic>
#include <cstdarg>
#include <string>
#include <string_view>

namespace gat::platform {

enum TraceLevel : int { kTraceError = 3, kTraceInfo = 15 };

// Receives each formatted line (without a line end) and its level. It runs
// on the thread that traced, must not throw, and must not trace itself.
using TraceSink = void (*)(int level, std::u16string_view line) noexcept;

namespace trace_internal {
extern std::atomic<TraceSink> g_sink;
}  // namespace trace_internal

// Installs sink (null: none) and returns the previous one. Any thread.
TraceSink SetTraceSink(TraceSink sink) noexcept;

inline bool TraceEnabled() noexcept { return trace_internal::g_sink.load(std::memory_order_relaxed) != nullptr; }

void TraceV(int level, const char16_t* format, va_list args) noexcept;
void Trace(int level, const char16_t* format, ...) noexcept;

// A URL as a trace may show it: scheme, host and path; a query or fragment
// (which may carry a secret or an id) is shown as "?...".
std::u16string UrlForTrace(std::u16string_view url);

// Writes "gatracker [error] " or "gatracker [info] " and the line to
// standard error (the debug builds' sink).
void TraceToStandardError(int level, std::u16string_view line) noexcept;

}  // namespace gat::platform
