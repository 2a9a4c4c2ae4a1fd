// The version resource of a module file by GetFileVersionInfoSizeW,
// GetFileVersionInfoW and VerQueryValueW. The loaded block is shared by
// copies of the object and only read afterwards. version.dll comes from the
// system folder alone (system_library_win.h).

#include <vector>

#include "platform/version_info.h"
#include "platform/win/system_library_win.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

struct VersionApi {
  HMODULE module = win::LoadSystemLibrary(L"version.dll");
  decltype(&::GetFileVersionInfoSizeW) infoSize =
      win::SystemFunction<decltype(&::GetFileVersionInfoSizeW)>(module, "GetFileVersionInfoSizeW");
  decltype(&::GetFileVersionInfoW) info =
      win::SystemFunction<decltype(&::GetFileVersionInfoW)>(module, "GetFileVersionInfoW");
  decltype(&::VerQueryValueW) query = win::SystemFunction<decltype(&::VerQueryValueW)>(module, "VerQueryValueW");
  bool Complete() const noexcept { return infoSize && info && query; }
};

const VersionApi& Api() {
  static const VersionApi api;
  return api;
}

}  // namespace

struct VersionResource::Data {
  std::vector<unsigned char> block;
};

bool VersionResource::Load(std::u16string_view modulePath) {
  m_data.reset();
  if (modulePath.empty() || win::HasNul(modulePath)) return false;
  const VersionApi& api = Api();
  if (!api.Complete()) return false;
  const std::wstring path = win::WideString(modulePath);
  DWORD ignored = 0;
  const DWORD size = api.infoSize(path.c_str(), &ignored);
  if (size == 0) return false;
  auto data = std::make_shared<Data>();
  data->block.resize(size);
  if (!api.info(path.c_str(), 0, size, data->block.data())) return false;
  m_data = std::move(data);
  return true;
}

std::vector<VersionTranslation> VersionResource::Translations() const {
  std::vector<VersionTranslation> result;
  if (!m_data) return result;
  void* value = nullptr;
  UINT bytes = 0;
  if (!Api().query(m_data->block.data(), L"\\VarFileInfo\\Translation", &value, &bytes) || value == nullptr)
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
  if (!Api().query(m_data->block.data(), win::WideString(subBlock).c_str(), &value, &units)) return std::nullopt;
  if (value == nullptr || units == 0) return std::u16string();
  const auto* text = static_cast<const wchar_t*>(value);
  return win::FromWide(text, wcsnlen(text, units));
}

}  // namespace gat::platform
