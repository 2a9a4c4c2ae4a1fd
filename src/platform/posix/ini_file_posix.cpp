// Initialization files on POSIX: reading and writing the file. Narrow files
// are UTF-8, with or without a byte-order mark; a new file is UTF-8 without
// a mark, with LF line ends. A write goes to a temporary file in the same
// directory, is flushed to disk and renamed over the original. Writers are
// serialised: threads by a lock, processes by an advisory lock (flock) on the
// file's directory.
#include "platform/ini_file.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/posix/config_file_io.h"
#include "text/ini_document.h"

namespace gat::platform {

std::optional<std::u16string> ini_backend::LookUp(std::u16string_view section, std::u16string_view key,
                                                 std::u16string_view file) {
  std::string bytes;
  if (!posix::ReadRegularFile(posix::NativePath(file), kIniMaxFileBytes, &bytes)) return std::nullopt;
  return IniDocument(bytes).Find(section, key);
}

std::optional<std::vector<IniLine>> ini_backend::Lines(std::u16string_view file) {
  std::string bytes;
  if (!posix::ReadRegularFile(posix::NativePath(file), kIniMaxFileBytes, &bytes)) return std::nullopt;
  return IniDocument(bytes).Lines();
}

bool ini_backend::Write(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                        std::u16string_view file) {
  const std::string path = posix::NativePath(file);

  // Read-modify-write of one file at a time: within the process by a
  // mutex, between processes by a lock on the file's directory.
  static std::mutex writeLock;
  std::lock_guard<std::mutex> guard(writeLock);
  const posix::DirectoryWriteLock directoryLock(path);
  std::string bytes;
  int err = 0;
  if (!posix::ReadRegularFile(path, kIniMaxFileBytes, &bytes, &err) && err != ENOENT) return false;
  const std::string updated = IniDocument(bytes).WithValue(section, key, value);
  if (err == 0 && updated == bytes) return true;
  return posix::ReplaceFileAtomically(path, updated);
}

}  // namespace gat::platform
