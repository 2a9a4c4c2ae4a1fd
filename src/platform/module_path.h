#pragma once
// The process's executable (GetModuleFileNameW with no module handle) and a
// plain existence test for a path (the way the library uses a file search).
//
// Any thread may call these; failures give empty text / false.
#include <string>
#include <string_view>

namespace gat::platform {

// Full path of the process's executable, or empty text when it cannot be
// read. Goes through the provider a test installed, if any.
std::u16string ExecutablePath();

// The executable's path as the system reports it, ignoring any provider.
std::u16string SystemExecutablePath();

// Test seam: a function that ExecutablePath returns instead of the system's
// answer; nullptr restores the system. Returns the provider it replaces.
using ExecutablePathProvider = std::u16string (*)();
ExecutablePathProvider SetExecutablePathProviderForTesting(ExecutablePathProvider provider) noexcept;

// True when path names an existing file system entry (file or directory).
// Empty text gives false.
bool PathExists(std::u16string_view path);

}  // namespace gat::platform
