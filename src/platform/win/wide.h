#pragma once
// The Win32 boundary of the UTF-16 text types: on Windows wchar_t and
// char16_t are both 16-bit UTF-16 units, so texts cross by reinterpreting
// the pointer. Calls that need a terminated text get a NUL-terminated copy.
#include <cstddef>
#include <string>
#include <string_view>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wchar_t is a UTF-16 unit on Windows");

namespace gat::platform::win {

inline const wchar_t* Wide(const char16_t* text) noexcept { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* Wide(char16_t* text) noexcept { return reinterpret_cast<wchar_t*>(text); }
inline const char16_t* Utf16(const wchar_t* text) noexcept { return reinterpret_cast<const char16_t*>(text); }
// A null-terminated list of texts (HttpOpenRequestW's accept types).
inline const wchar_t** Wide(const char16_t** list) noexcept { return reinterpret_cast<const wchar_t**>(list); }

// A NUL-terminated copy of text for a Win32 call.
inline std::wstring WideString(std::u16string_view text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size());
}

inline std::u16string FromWide(const wchar_t* text, std::size_t length) {
  return std::u16string(reinterpret_cast<const char16_t*>(text), length);
}
inline std::u16string FromWide(std::wstring_view text) { return FromWide(text.data(), text.size()); }

// True when text holds a NUL unit, which a terminated Win32 text cannot carry.
inline bool HasNul(std::u16string_view text) noexcept { return text.find(u'\0') != std::u16string_view::npos; }

}  // namespace gat::platform::win
