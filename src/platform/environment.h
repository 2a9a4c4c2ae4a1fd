#pragma once
// Environment-string expansion (ExpandEnvironmentStringsW): every %NAME%
// whose NAME is set in the environment is replaced by its value; a name that
// is not set (and "%%") stays as written, percent signs included; a lone "%"
// stays. Names compare as the system compares them. Any thread may call it.
#include <cstdint>
#include <string>
#include <string_view>

namespace gat::platform {

// Returns the number of units the expanded text needs with its terminating
// NUL. When size is at least that, the text and a NUL are written to buffer;
// otherwise buffer is left untouched. 0 only on failure.
std::uint32_t ExpandEnvironmentStrings(std::u16string_view source, char16_t* buffer, std::uint32_t size);

// The expanded text.
std::u16string ExpandEnvironmentString(std::u16string_view source);

}  // namespace gat::platform
