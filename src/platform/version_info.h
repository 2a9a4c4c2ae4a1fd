#pragma once
// The version resource of a module file (GetFileVersionInfoSizeW,
// GetFileVersionInfoW, VerQueryValueW) for the two kinds of query the
// library makes: the translation table and one string.
//
// Linux: a module's version strings live in a sidecar file beside it,
// "<module file>.version", in initialization-file form:
//   [VarFileInfo]
//   Translation=0409 04b0
//   [StringFileInfo\040904b0]
//   ProductName=Editor
//   ProductVersion=2, 1, 0, 7
// Translation lists language and code-page pairs as hexadecimal words
// separated by blanks or commas ("0409 04b0", "0x0409, 0x04b0" or
// "040904b0"); a malformed list has no translations. Names compare
// case-insensitively. A missing, unreadable, oversized or empty sidecar means
// the module has no version resource.
//
// Any thread may call these; an object is used by one thread at a time.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ini_document.h"

namespace gat::platform {

struct VersionTranslation {
  std::uint16_t language = 0;
  std::uint16_t codePage = 0;
};

class VersionResource {
 public:
  // Reads the version resource of modulePath; false when it has none.
  bool Load(std::u16string_view modulePath);

  // VerQueryValueW("\VarFileInfo\Translation"): the pairs in order (4 bytes
  // each on Windows); empty when absent or malformed.
  std::vector<VersionTranslation> Translations() const;

  // VerQueryValueW for a string, for example
  // "\StringFileInfo\040904b0\ProductName"; nullopt when absent.
  std::optional<std::u16string> QueryString(std::u16string_view subBlock) const;

 private:
  std::optional<IniDocument> m_document;
};

// The sidecar path of modulePath in native form (modulePath + ".version").
std::u16string VersionSidecarPath(std::u16string_view modulePath);

}  // namespace gat::platform
