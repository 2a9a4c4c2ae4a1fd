// The version resource of a module file by GetFileVersionInfoSizeW,
// GetFileVersionInfoW and VerQueryValueW. The loaded block is shared by
// copies of the object and only read afterwards.

#include <vector>

#include "platform/version_info.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"

namespace gat::platform {

struct VersionResource::Data {
  std::vector<unsigned char> block;
};

bool VersionResource::Load(std::u16string_view modulePath) {
  m_data.reset();
  if (modulePath.empty() || win::HasNul(modulePath)) return false;
  const std::wstring path = win::WideString(modulePath);
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return false;
  auto data = std::make_shared<Data>();
  data->block.resize(size);
  if (!::GetFileVersionInfoW(path.c_str(), 0, size, data->block.data())) return false;
  m_data = std::move(data);
  return true;
}

std::vector<VersionTranslation> VersionResource::Translations() const {
  std::vector<VersionTranslation> result;
  if (!m_data) return result;
  void* value = nullptr;
  UINT bytes = 0;
  if (!::VerQueryValueW(m_data->block.data(), L"\\VarFileInfo\\Translation", &value, &bytes) || value == nullptr)
    return result;
  // Each entry is a language word followed by a code-page word.
  const auto* words = static_cast<const WORD*>(value);
  for (UINT i = 0; i + 1 < bytes / sizeof(WORD); i += 2) result.push_back({words[i], words[i + 1]});
  return result;
}

std::optional<std::u16string> VersionResource::QueryString(std::u16string_view subBlock) const {
  if (!m_data || subBlock.empty() || win::HasNul(subBlock)) return std::nullopt;
  void* value = nullptr;
  UINT units = 0;  // characters, the terminator counted on most systems
  if (!::VerQueryValueW(m_data->block.data(), win::WideString(subBlock).c_str(), &value, &units)) return std::nullopt;
  if (value == nullptr || units == 0) return std::u16string();
  const auto* text = static_cast<const wchar_t*>(value);
  return win::FromWide(text, wcsnlen(text, units));
}

}  // namespace gat::platform
