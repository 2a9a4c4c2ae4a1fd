#pragma once
// Small helpers between RkString and the view-based path functions.
#include <algorithm>
#include <string>
#include <string_view>

#include "osal/osal_text.h"
#include "osal/string.h"

namespace gat::osal {

// The whole text of `s`, embedded NULs included.
inline std::u16string_view View(const RkOSAL::RkString& s) noexcept {
  return Utf16View(s.c_str(), static_cast<std::size_t>(s.GetLength()));
}

inline RkOSAL::RkString MakeString(std::u16string_view v) {
  return v.empty() ? RkOSAL::RkString() : RkOSAL::RkString(AsRkText(v.data()), static_cast<int>(v.size()));
}

inline bool IsSeparator(char16_t c) noexcept { return c == u'\\' || c == u'/'; }

inline bool EndsWithSeparator(const RkOSAL::RkString& s) noexcept {
  const int n = s.GetLength();
  return n > 0 && IsSeparator(s[n - 1]);
}

}  // namespace gat::osal

namespace gat::osal {

// a + b + c + d in one allocation.
inline RkOSAL::RkString Concat(std::u16string_view a, std::u16string_view b, std::u16string_view c = {},
                               std::u16string_view d = {}) {
  const std::size_t total = a.size() + b.size() + c.size() + d.size();
  RkOSAL::RkString out;
  if (total == 0) return out;
  RkWChar* p = out.GetBuffer(static_cast<int>(total));
  for (std::u16string_view part : {a, b, c, d}) p = std::copy(part.begin(), part.end(), p);
  out.ReleaseBuffer(static_cast<int>(total));
  return out;
}

}  // namespace gat::osal
