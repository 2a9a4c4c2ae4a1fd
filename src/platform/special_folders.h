#pragma once
// Special-folder locations: the platform's well-known folders named by the
// Windows shell folder numbers (CSIDL), the temporary folder and the path of
// the running executable. RkPath builds its special-folder paths from these.
//
// Every call reads the environment and the file system afresh and keeps no
// state, so any thread may call it (the environment must not be changed by
// another thread meanwhile). No call creates a folder. Texts are UTF-16.
#include <cstdint>
#include <string>
#include <string_view>

namespace gat::platform {

// Stand-in for the shell's folder lookup by CSIDL, without creating a missing
// folder. Returns true and the folder's path, ending in the platform's
// separator, for a folder the platform has; false and an empty
// `path` for a number it has no folder for (or whose location is unknown,
// such as a home-based folder without a home directory).
bool GetSpecialFolderPath(int csidl, std::u16string& path);

// The folder for temporary files, ending in the platform's separator.
// Returns false and an empty `path` when there is none.
bool GetTempFolderPath(std::u16string& path);

// The full path of the current process's executable file (no trailing
// separator). Returns false and an empty `path` when it cannot be read.
bool GetModuleFilePath(std::u16string& path);

// A known-folder identifier (a GUID, in its usual four-field layout).
struct KnownFolderId {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// The known-folder lookup, used as a fallback when the CSIDL lookup finds
// nothing: fills `path` with the folder's default location and returns true,
// or returns false. FindKnownFolderPathFunction returns the lookup when the
// platform has one loaded, else nullptr.
using KnownFolderPathFunction = bool (*)(const KnownFolderId& id, std::u16string& path);
KnownFolderPathFunction FindKnownFolderPathFunction() noexcept;

// Turns a folder text written in the library's path syntax ("\" separators)
// into the platform's own (unchanged where "\" is the separator).
std::u16string ToNativeFolderSyntax(std::u16string_view path);

}  // namespace gat::platform
