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
// when any step fails (the original is then unchanged), and, traced, when
// the process may not write the original (no write bit at all, for root
// too, or the access check for the effective user fails) or cannot keep
// its owner: the rename would go around the file's permissions.
// The content is written into an unnamed file (O_TMPFILE) and named only
// once complete where the file system allows it, so a writer killed during
// the write leaves nothing; copies that writers which no longer run left
// beside the file ("." name ".tmp" pid ...) are removed by the next call.
bool ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// An advisory lock (flock) on the directory that holds path's target, taken
// by cooperating writers around a read-modify-write of that file, so that
// two processes never lose each other's change. Waits at most about two
// seconds, then goes on without the lock.
class DirectoryWriteLock {
 public:
  explicit DirectoryWriteLock(const std::string& path);
  ~DirectoryWriteLock();
  DirectoryWriteLock(const DirectoryWriteLock&) = delete;
  DirectoryWriteLock& operator=(const DirectoryWriteLock&) = delete;
  bool Held() const { return m_held; }

 private:
  int m_fd = -1;
  bool m_held = false;
};

}  // namespace gat::platform::posix
