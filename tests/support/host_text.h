#pragma once
// The library's UTF-16 text as a host passes it to the public interfaces:
// RkWChar has the same units (wchar_t on Windows, char16_t elsewhere).
#include <string>

#include "osal/wide_char.h"

namespace gat::testing {

inline const RkWChar* HostText(const std::u16string& text) noexcept {
  return reinterpret_cast<const RkWChar*>(text.c_str());
}

}  // namespace gat::testing
