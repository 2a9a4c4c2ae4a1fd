#pragma once
// The version resource of a module file (GetFileVersionInfoSizeW,
// GetFileVersionInfoW, VerQueryValueW) for the two kinds of query the
// library makes: the translation table and one string.
//
// Any thread may call these; an object is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gat::platform {

struct VersionTranslation {
  std::uint16_t language = 0;
  std::uint16_t codePage = 0;
};

class VersionResource {
 public:
  // Reads the version resource of modulePath; false when it has none (a
  // missing, unreadable or empty resource).
  bool Load(std::u16string_view modulePath);

  // VerQueryValueW("\VarFileInfo\Translation"): the pairs in order (4 bytes
  // each on Windows); empty when absent or malformed.
  std::vector<VersionTranslation> Translations() const;

  // VerQueryValueW for a string, for example
  // "\StringFileInfo\040904b0\ProductName"; nullopt when absent.
  std::optional<std::u16string> QueryString(std::u16string_view subBlock) const;

 private:
  struct Data;  // the loaded resource, defined by the backend
  std::shared_ptr<const Data> m_data;
};

}  // namespace gat::platform
