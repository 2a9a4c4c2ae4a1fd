// Portable part of the initialization files: argument checks, the copy into
// the caller's buffer, the integer reading and the read-modify-write of a
// file, over the backend's encodings. Writers of a file are serialised:
// threads of the process by a mutex, processes by the file's write lock.
#include "platform/ini_file.h"

#include <mutex>

#include "platform/config_file_io.h"
#include "text/ini_document.h"

namespace gat::platform {
namespace {

bool HasLineBreakOrNul(std::u16string_view text) noexcept {
  for (char16_t c : text)
    if (c == u'\r' || c == u'\n' || c == 0) return true;
  return false;
}

bool ValidName(std::u16string_view name) noexcept { return !name.empty() && !HasLineBreakOrNul(name); }

// The value of section/key of file, or nullopt when the file, section or key
// is missing; an unreadable file counts as missing.
std::optional<std::u16string> LookUp(std::u16string_view section, std::u16string_view key, std::u16string_view file) {
  std::string bytes;
  if (ReadRegularFile(file, kIniMaxFileBytes, &bytes) != FileRead::kRead) return std::nullopt;
  return ini_backend::Document(bytes).Find(section, key);
}

bool Write(std::u16string_view section, std::u16string_view key, std::u16string_view value, std::u16string_view file) {
  static std::mutex writeLock;
  std::lock_guard<std::mutex> guard(writeLock);
  const FileWriteLock fileLock(file);
  std::string bytes;
  const FileRead read = ReadRegularFile(file, kIniMaxFileBytes, &bytes);
  if (read == FileRead::kFailed) return false;
  std::string updated;
  if (!ini_backend::Updated(read == FileRead::kRead ? &bytes : nullptr, section, key, value, &updated)) return false;
  if (read == FileRead::kRead && updated == bytes) return true;
  return ReplaceFileAtomically(file, updated);
}

}  // namespace

std::uint32_t GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                      const char16_t* defaultValue, char16_t* buffer, std::uint32_t size,
                                      std::u16string_view file) {
  if (size == 0 || buffer == nullptr) return 0;
  const std::optional<std::u16string> value = LookUp(section, key, file);
  const std::u16string_view text =
      value ? std::u16string_view(*value) : (defaultValue ? std::u16string_view(defaultValue) : std::u16string_view());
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
  if (HasLineBreakOrNul(value)) return false;
  return Write(section, key, value, file);
}

std::optional<std::vector<IniLine>> ReadIniLines(std::u16string_view file) {
  std::string bytes;
  if (ReadRegularFile(file, kIniMaxFileBytes, &bytes) != FileRead::kRead) return std::nullopt;
  return ini_backend::Document(bytes).Lines();
}

}  // namespace gat::platform
