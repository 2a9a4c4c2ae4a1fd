#pragma once
// The initialization-file tests' fixture: a private world
// (config_test_environment.h), the file under test and helpers.
#include <string>
#include <vector>

#include "config_test_environment.h"
#include "platform/ini_file.h"

namespace gat::testing {

using platform::GetPrivateProfileInt;
using platform::GetPrivateProfileString;
using platform::WritePrivateProfileString;

// A UTF-16 file: its byte-order mark, then each unit of text.
inline std::string Utf16File(std::u16string_view text, bool bigEndian = false) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t c : text) {
    const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

class IniFileTest : public ConfigEnvironment {
 protected:
  fs::path File() const { return Root() / "settings.ini"; }
  std::u16string Read(std::u16string_view section, std::u16string_view key, const char16_t* def = u"<default>") {
    char16_t buffer[256];
    const std::uint32_t n = GetPrivateProfileString(section, key, def, buffer, 256, U(File()));
    return std::u16string(buffer, n);
  }
  std::vector<std::string> DirectoryEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Root())) names.push_back(e.path().filename().string());
    return names;
  }
};

}  // namespace gat::testing
