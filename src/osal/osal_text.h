#pragma once
// The RkOSAL classes keep their text in RkWChar, the unit of their public
// interface (wchar_t on Windows, char16_t elsewhere); the layers below work
// in char16_t. Both are UTF-16 code units of one size and representation,
// so text crosses between them by reinterpreting the pointer, without a
// copy. On Linux these are identities.
#include <cstddef>
#include <string_view>

#include "osal/wide_char.h"

namespace gat::osal {

inline const char16_t* AsUtf16(const RkWChar* text) noexcept { return reinterpret_cast<const char16_t*>(text); }
inline char16_t* AsUtf16(RkWChar* text) noexcept { return reinterpret_cast<char16_t*>(text); }
inline const RkWChar* AsRkText(const char16_t* text) noexcept { return reinterpret_cast<const RkWChar*>(text); }
inline RkWChar* AsRkText(char16_t* text) noexcept { return reinterpret_cast<RkWChar*>(text); }

// A view of length units of an RkWChar text.
inline std::u16string_view Utf16View(const RkWChar* text, std::size_t length) noexcept {
  return {AsUtf16(text), length};
}

}  // namespace gat::osal
