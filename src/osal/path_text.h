#pragma once
// Small helpers between RkString and the view-based path functions.
#include <string>
#include <string_view>

#include "osal/string.h"

namespace gat::osal {

// The whole text of `s`, embedded NULs included.
inline std::u16string_view View(const RkOSAL::RkString& s) noexcept {
  return {s.c_str(), static_cast<std::size_t>(s.GetLength())};
}

inline RkOSAL::RkString MakeString(std::u16string_view v) {
  return v.empty() ? RkOSAL::RkString() : RkOSAL::RkString(v.data(), static_cast<int>(v.size()));
}

inline bool IsSeparator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

inline bool EndsWithSeparator(const RkOSAL::RkString& s) noexcept {
  const int n = s.GetLength();
  return n > 0 && IsSeparator(s[n - 1]);
}

}  // namespace gat::osal
