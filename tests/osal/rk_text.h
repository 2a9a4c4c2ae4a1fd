#pragma once
// Standard strings of the RkOSAL text unit (wchar_t on Windows, char16_t
// elsewhere), the model the OSAL tests compare the classes with.
#include <string>
#include <string_view>

#include "osal/wide_char.h"

using RkText = std::basic_string<RkWChar>;
using RkTextView = std::basic_string_view<RkWChar>;

// The same text in the units of the layers below the OSAL (char16_t).
inline std::u16string_view Utf16(RkTextView text) noexcept {
  return {reinterpret_cast<const char16_t*>(text.data()), text.size()};
}
inline RkText FromUtf16(std::u16string_view text) {
  return RkText(reinterpret_cast<const RkWChar*>(text.data()), text.size());
}
