#pragma once
// File helpers shared by the POSIX configuration services.
#include <cstddef>
#include <string>
#include <string_view>

namespace gat::platform::posix {

// The native (UTF-8) form of a UTF-16 path.
std::string NativePath(std::u16string_view path);

// Reads a whole regular file of at most maxBytes into *out. False when the
// file is missing, not a regular file, larger than maxBytes or unreadable;
// *errnoValue (if given) receives the reason (ENOENT for a missing file).
bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* out, int* errnoValue = nullptr);

// Replaces path's content with bytes: a temporary file in the same
// directory, flushed, given the original's mode and owner, renamed over the
// original; a symbolic link is followed, so its target is replaced. False
// when any step fails (the original is then unchanged).
bool ReplaceFileAtomically(const std::string& path, std::string_view bytes);

}  // namespace gat::platform::posix
