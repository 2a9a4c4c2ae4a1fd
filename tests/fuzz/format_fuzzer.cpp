// The printf formatter, RkString::Format (its estimate and regrowth) and
// message formatting over formats from the input. Every argument slot holds
// the same valid pointer (to a short text, readable narrow and wide) and the
// floating-point slots hold doubles from the input, so that any directive
// reads something it may read; '*' becomes a digit, and formats with huge
// widths or too many directives are skipped. RkString::Format must give the
// formatter's text, whatever its estimate.
#include <algorithm>
#include <cstdlib>
#include <new>
#include <cstring>
#include <string>

#include "fuzz/fuzz_input.h"
#include "osal/string.h"
#include "text/message_format.h"
#include "text/wformat.h"

namespace {

// A text that reads as "ab" narrow and as two units wide, then NULs.
alignas(8) const char kText[32] = {'a', 'b', 0, 0, 'c', 0, 0, 0};
const void* const P = kText;

#define GAT_P4 P, P, P, P
#define GAT_P16 GAT_P4, GAT_P4, GAT_P4, GAT_P4
#define GAT_P64 GAT_P16, GAT_P16, GAT_P16, GAT_P16
// Eight doubles (the register slots on x86-64), then pointer slots enough for
// 100 directives even where each takes two slots.
#define GAT_ARGS d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], GAT_P64, GAT_P64, GAT_P64, GAT_P16, GAT_P16

constexpr int kMaxDirectives = 90;
constexpr std::size_t kMaxFormat = 2000;

// False for a format the target does not run: too long, too many
// directives, or a number of four digits or more anywhere (a width or
// precision too large to format quickly, also inside message inserts).
bool Acceptable(const std::u16string& format) {
  if (format.size() > kMaxFormat) return false;
  int directives = 0, digits = 0;
  for (char16_t c : format) {
    digits = c >= u'0' && c <= u'9' ? digits + 1 : 0;
    if (digits > 3) return false;
    if (c == u'%' && ++directives > kMaxDirectives) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gat::fuzz::FuzzInput in(data, size);
  double d[8];
  for (double& v : d) {
    std::uint64_t bits = (static_cast<std::uint64_t>(in.Number()) << 32) | in.Number();
    std::memcpy(&v, &bits, sizeof v);
  }
  const std::size_t capacity = in.Byte();
  std::u16string format = gat::fuzz::Units(in.Rest());
  format = format.substr(0, format.find(u'\0'));
  for (char16_t& c : format)
    if (c == u'*') c = u'9';
  if (!Acceptable(format)) return 0;

  // The formatter into a small buffer of the input's choosing, and whole.
  char16_t small[256];
  const int needed = gat::platform::U16Format(small, capacity, format.c_str(), GAT_ARGS);
  const std::u16string whole = gat::platform::U16FormatString(format.c_str(), GAT_ARGS);
  if (needed >= 0 && static_cast<std::size_t>(needed) != whole.size()) std::abort();
  if (needed >= 0 && capacity > 0) {
    const std::size_t stored = std::min(capacity - 1, whole.size());
    if (whole.compare(0, stored, small, stored) != 0 || small[stored] != 0) std::abort();
  }

  // RkString::Format reads the same arguments and gives the same text (up to
  // a printed NUL, where its length stops).
  RkOSAL::RkString s;
  s.Format(format.c_str(), GAT_ARGS);
  if (s.GetLength() > s.GetAllocLength()) std::abort();
  const std::u16string upToNul = whole.substr(0, whole.find(u'\0'));
  if (needed >= 0 && std::u16string(s.c_str(), static_cast<std::size_t>(s.GetLength())) != upToNul) std::abort();

  // The same text as a message: inserts with printf conversions.
  std::u16string message;
  try {
    (void)gat::platform::FormatMessage(message, format.c_str(), GAT_ARGS);
  } catch (const std::bad_alloc&) {
  }
  return 0;
}
