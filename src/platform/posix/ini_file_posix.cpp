// Initialization files on POSIX. Narrow files are UTF-8, with or without a
// byte-order mark; a new file is UTF-8 without a mark, with LF line ends.
// A write goes to a temporary file in the same directory, is flushed to disk
// and renamed over the original. Writers are serialised: threads by a lock,
// processes by an advisory lock (flock) on the file's directory.
#include "platform/ini_file.h"

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/posix/config_file_io.h"
#include "text/ini_document.h"

namespace gat::platform {
namespace {

// The value of section/key, or nullopt when the file, section or key is
// missing. Unreadable files count as missing.
std::optional<std::u16string> LookUp(std::u16string_view section, std::u16string_view key, std::u16string_view file) {
  std::string bytes;
  if (!posix::ReadRegularFile(posix::NativePath(file), kIniMaxFileBytes, &bytes)) return std::nullopt;
  return IniDocument(bytes).Find(section, key);
}

bool ValidName(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t c : name)
    if (c == u'\r' || c == u'\n' || c == 0) return false;
  return true;
}

}  // namespace

std::uint32_t GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                      const char16_t* defaultValue, char16_t* buffer, std::uint32_t size,
                                      std::u16string_view file) {
  if (size == 0 || buffer == nullptr) return 0;
  const std::optional<std::u16string> value = LookUp(section, key, file);
  const std::u16string_view text = value ? std::u16string_view(*value)
                                         : (defaultValue ? std::u16string_view(defaultValue) : std::u16string_view());
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  text.copy(buffer, n);
  buffer[n] = 0;
  return static_cast<std::uint32_t>(n);
}

std::uint32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, std::uint32_t defaultValue,
                                   std::u16string_view file) {
  const std::optional<std::u16string> value = LookUp(section, key, file);
  if (!value || value->empty()) return defaultValue;
  std::uint64_t result = 0;
  for (char16_t c : *value) {
    if (c < u'0' || c > u'9') break;
    result = result * 10 + static_cast<std::uint64_t>(c - u'0');
    if (result > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(result);
}

bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                               std::u16string_view file) {
  if (!ValidName(section) || !ValidName(key) || section.find(u']') != std::u16string_view::npos ||
      key.find(u'=') != std::u16string_view::npos || key.front() == u'[' || key.front() == u';')
    return false;
  for (char16_t c : value)
    if (c == u'\r' || c == u'\n' || c == 0) return false;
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
