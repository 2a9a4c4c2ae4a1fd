#include "text/trace.h"

#if defined(GATRACKER_DEBUG_TRACE)

#include <cstdio>
#include <string>

#include "text/utf16.h"
#include "text/wformat.h"

namespace gat::platform {

// One line per call, written with a single fputs so that lines of several
// threads do not interleave within a line.
void TraceV(int level, const char16_t* format, va_list args) noexcept {
  try {
    std::string line = level <= kTraceError ? "gatracker [error] " : "gatracker [info] ";
    line += Utf16ToUtf8(U16FormatStringV(format, args));
    line += '\n';
    std::fputs(line.c_str(), stderr);
  } catch (...) {
    // Tracing never fails the caller.
  }
}

void Trace(int level, const char16_t* format, ...) noexcept {
  va_list ap;
  va_start(ap, format);
  TraceV(level, format, ap);
  va_end(ap);
}

}  // namespace gat::platform

#endif
