#include "text/trace.h"

#include <cstdio>
#include <string>

#include "text/utf16.h"
#include "text/wformat.h"

namespace gat::platform {

namespace trace_internal {
#if defined(GATRACKER_DEBUG_TRACE)
std::atomic<TraceSink> g_sink{&TraceToStandardError};
#else
std::atomic<TraceSink> g_sink{nullptr};
#endif
}  // namespace trace_internal

TraceSink SetTraceSink(TraceSink sink) noexcept {
  return trace_internal::g_sink.exchange(sink, std::memory_order_acq_rel);
}

// One line per call, written with a single fputs so that lines of several
// threads do not interleave within a line.
void TraceToStandardError(int level, std::u16string_view line) noexcept {
  try {
    std::string text = level <= kTraceError ? "gatracker [error] " : "gatracker [info] ";
    text += Utf16ToUtf8(line);
    text += '\n';
    std::fputs(text.c_str(), stderr);
  } catch (...) {
  }
}

std::u16string UrlForTrace(std::u16string_view url) {
  const std::size_t cut = url.find_first_of(u"?#");
  std::u16string shown(url.substr(0, cut));
  if (cut != std::u16string_view::npos) shown += u"?...";
  return shown;
}

void TraceV(int level, const char16_t* format, va_list args) noexcept {
  const TraceSink sink = trace_internal::g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  try {
    const std::u16string line = U16FormatStringV(format, args);
    sink(level, line);
  } catch (...) {
    // Tracing never fails the caller.
  }
}

void Trace(int level, const char16_t* format, ...) noexcept {
  if (!TraceEnabled()) return;
  va_list ap;
  va_start(ap, format);
  TraceV(level, format, ap);
  va_end(ap);
}

}  // namespace gat::platform
