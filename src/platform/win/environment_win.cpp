// Environment-string expansion by ExpandEnvironmentStringsW. Names compare
// case-insensitively, as Windows keeps its environment. A NUL unit in the
// source, which a terminated Win32 text cannot carry, is kept as it stands:
// the pieces between NULs are expanded one by one.

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"
// <windows.h> maps these names to its W functions; here they are ours.
#undef ExpandEnvironmentStrings

namespace gat::platform {
namespace {

std::optional<std::u16string> ExpandPiece(std::u16string_view piece) {
  if (piece.empty()) return std::u16string();
  const std::wstring source = win::WideString(piece);
  std::wstring out(piece.size() + 64, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = ::ExpandEnvironmentStringsW(source.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0) return std::nullopt;
    if (n <= out.size()) return win::FromWide(out.data(), n - 1);
    out.assign(n, L'\0');  // a variable may have grown meanwhile: try again
  }
  return std::nullopt;
}

std::optional<std::u16string> Expand(std::u16string_view source) {
  std::u16string result;
  result.reserve(source.size());
  for (;;) {
    const std::size_t nul = source.find(u'\0');
    const std::optional<std::u16string> piece = ExpandPiece(source.substr(0, nul));
    if (!piece) return std::nullopt;
    result += *piece;
    if (nul == std::u16string_view::npos) return result;
    result.push_back(u'\0');
    source.remove_prefix(nul + 1);
  }
}

}  // namespace

std::u16string ExpandEnvironmentString(std::u16string_view source) {
  std::optional<std::u16string> expanded = Expand(source);
  return expanded ? std::move(*expanded) : std::u16string(source);
}

std::uint32_t ExpandEnvironmentStrings(std::u16string_view source, char16_t* buffer, std::uint32_t size) {
  const std::optional<std::u16string> expanded = Expand(source);
  if (!expanded || expanded->size() >= 0xFFFFFFFFu) return 0;
  const auto needed = static_cast<std::uint32_t>(expanded->size() + 1);
  if (buffer != nullptr && size >= needed) {
    expanded->copy(buffer, expanded->size());
    buffer[expanded->size()] = 0;
  }
  return needed;
}

}  // namespace gat::platform
