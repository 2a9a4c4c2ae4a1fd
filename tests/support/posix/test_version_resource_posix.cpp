// Version resources on POSIX are sidecar files beside the module.
#include "support/test_version_resource.h"

#include <fstream>

namespace gat::testing {

bool WriteModuleVersion(const std::filesystem::path& module, std::string_view sidecarText) {
  std::error_code ec;
  std::filesystem::create_directories(module.parent_path(), ec);
  std::ofstream out(module.string() + ".version", std::ios::binary | std::ios::trunc);
  out.write(sidecarText.data(), static_cast<std::streamsize>(sidecarText.size()));
  return static_cast<bool>(out);
}

void RemoveModuleVersion(const std::filesystem::path& module) {
  std::error_code ec;
  std::filesystem::remove(module.string() + ".version", ec);
}

}  // namespace gat::testing
