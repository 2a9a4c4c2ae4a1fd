#pragma once
// Whole-file reads and writes for the configuration services (initialization
// files, version sidecars, system tables): a bounded read of a regular file,
// a replacement that readers never see torn, and a lock that serialises
// cooperating writers of one file across processes.
//
// All functions may be called from any thread. Paths are UTF-16; a path that
// is empty or holds a NUL unit names no file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gat::platform {

enum class FileRead {
  kRead,     // *out holds the whole file
  kMissing,  // no file (or no folder) of that name
  kFailed,   // a directory, a device, a pipe, larger than the bound, or unreadable
};

// Reads a whole regular file of at most maxBytes into *out (cleared unless
// the result is kRead). A file that grows past maxBytes while it is read
// fails.
FileRead ReadRegularFile(std::u16string_view path, std::size_t maxBytes, std::string* out);

// Replaces path's content with bytes: a temporary file in the same folder,
// given the original's owner and access rights, written through to disk and
// renamed over the original, so that readers see the old or the new file,
// never a torn one. A symbolic link is followed, so its target is replaced.
// False when any step fails (the original is then unchanged), and, traced
// where the backend can tell, when the original is read-only, the process
// may not write it, or its owner cannot be kept: the rename would go around
// the file's own permissions. Temporaries that writers killed during a write
// left beside the file are removed by a later write or lock.
bool ReplaceFileAtomically(std::u16string_view path, std::string_view bytes);

// Held around a read-modify-write of one file by every cooperating writer,
// so that two processes never lose each other's change. Waits at most about
// two seconds, then goes on without the lock (Held() false). While it is
// held no other cooperating writer is at work on the file, and the backend
// may clear the temporaries of writers that died.
class FileWriteLock {
 public:
  explicit FileWriteLock(std::u16string_view path);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;
  bool Held() const { return m_held; }

 private:
  std::intptr_t m_native = -1;  // the backend's descriptor or handle; -1: none
  bool m_held = false;
};

}  // namespace gat::platform
