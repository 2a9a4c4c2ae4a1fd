#pragma once
// The version resource on POSIX (version_info_posix.cpp): a module's version
// strings live in a sidecar file beside it, "<module file>.version", in
// initialization-file form:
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
#include <string>
#include <string_view>

namespace gat::platform {

// The sidecar path of modulePath in native form (modulePath + ".version").
std::u16string VersionSidecarPath(std::u16string_view modulePath);

}  // namespace gat::platform
