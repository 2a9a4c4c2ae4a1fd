#pragma once
// File helpers shared by the Windows configuration services, on the Win32
// file calls.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win/windows_api.h"

namespace gat::platform::win {

// Reads a whole regular file of at most maxBytes into *out. False when the
// file is missing, not a regular disk file (a directory, a device, a pipe),
// larger than maxBytes or unreadable; *error (if given) receives the Win32
// error (ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a missing file).
bool ReadRegularFile(std::u16string_view path, std::size_t maxBytes, std::string* out, DWORD* error = nullptr);

// Replaces path's content with bytes: a temporary file in the same folder,
// given the original's attributes, owner and access rights (a file whose
// owner cannot be given is not replaced, nor is a read-only file or one
// this process may not open for writing), written through to disk and renamed over
// the original (MoveFileExW with MOVEFILE_REPLACE_EXISTING and
// MOVEFILE_WRITE_THROUGH), so that readers see the old or the new file,
// never a torn one. A symbolic link is followed, so its target is replaced.
// A reader that holds the file open may delay the rename for a moment; the
// rename is retried for about a second. False when any step fails (the
// original is then unchanged).
bool ReplaceFileAtomically(std::u16string_view path, std::string_view bytes);

// Deletes the temporary files that ReplaceFileAtomically of path left behind
// when its process died before the rename. Call it only while holding the
// file's FileWriteLock, when no other writer of the file is at work.
void RemoveStaleTemporaries(std::u16string_view path);

// A named mutex for one file, taken by cooperating writers around a
// read-modify-write of that file, so that two processes of the session never
// lose each other's change. The name derives from the file's full path in
// upper case. Waits at most about two seconds, then goes on without it.
class FileWriteLock {
 public:
  explicit FileWriteLock(std::u16string_view path);
  ~FileWriteLock();
  FileWriteLock(const FileWriteLock&) = delete;
  FileWriteLock& operator=(const FileWriteLock&) = delete;
  bool Held() const { return m_held; }

 private:
  HANDLE m_mutex = nullptr;
  bool m_held = false;
};

}  // namespace gat::platform::win
