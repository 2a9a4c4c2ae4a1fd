#pragma once
// A module's version resource, written for a test the way the backend keeps
// it. The content is given as version-sidecar text, the form the POSIX
// backend reads ([VarFileInfo] Translation=0409 04b0, then
// [StringFileInfo\040904b0] with Name=Value lines, UTF-8):
//   POSIX: the text becomes the sidecar "<module>.version";
//   Windows: the module becomes a program file (a copy of the test program)
//   whose version resource holds the same translations and strings; a
//   translation list the sidecar rules reject gives no translation table.
// One implementation per backend (support.cmake).
#include <filesystem>
#include <string_view>

namespace gat::testing {

bool WriteModuleVersion(const std::filesystem::path& module, std::string_view sidecarText);

// The module has no version resource any more.
void RemoveModuleVersion(const std::filesystem::path& module);

}  // namespace gat::testing
