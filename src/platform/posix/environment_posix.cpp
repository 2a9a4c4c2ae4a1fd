// Environment expansion on POSIX: names are case-sensitive, values are read
// as UTF-8; the expansion never fails.
#include <cstdlib>
#include <string>

#include "platform/environment.h"
#include "text/utf16.h"

namespace gat::platform {

// Makes a single pass: "%HOME%/a" becomes "/root/a" when HOME is /root, and a percent sign inside
// a value is not expanded again. An unknown name stays with both its percent signs.
std::u16string ExpandEnvironmentString(std::u16string_view source) {
  std::u16string out;
  out.reserve(source.size());
  std::size_t i = 0;
  while (i < source.size()) {
    const std::size_t open = source.find(u'%', i);
    if (open == std::u16string_view::npos) {
      out.append(source.substr(i));
      break;
    }
    out.append(source.substr(i, open - i));
    const std::size_t close = source.find(u'%', open + 1);
    if (close == std::u16string_view::npos) {  // a lone "%" stays
      out.append(source.substr(open));
      break;
    }
    const std::u16string_view name = source.substr(open + 1, close - open - 1);
    const std::string nativeName = Utf16ToUtf8(name);
    // An embedded NUL would make getenv look up only the part before it. The empty name of "%%" is
    // not looked up either, so "%%" stays.
    const char* value = (name.empty() || nativeName.find_first_of(std::string("=\0", 2)) != std::string::npos)
                            ? nullptr
                            : std::getenv(nativeName.c_str());
    if (value) out.append(Utf8ToUtf16(value));
    else out.append(source.substr(open, close - open + 1));
    i = close + 1;
  }
  return out;
}

// Returns the length with the terminating NUL, whether or not anything was written. A buffer that
// is too small is left untouched, so callers compare the result with size.
std::uint32_t ExpandEnvironmentStrings(std::u16string_view source, char16_t* buffer, std::uint32_t size) {
  const std::u16string expanded = ExpandEnvironmentString(source);
  if (expanded.size() >= 0xFFFFFFFFu) return 0;
  const auto needed = static_cast<std::uint32_t>(expanded.size() + 1);
  if (buffer != nullptr && size >= needed) {
    expanded.copy(buffer, expanded.size());
    buffer[expanded.size()] = 0;
  }
  return needed;
}

}  // namespace gat::platform
