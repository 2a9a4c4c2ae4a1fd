#pragma once
// Small readers for the Linux pseudo files (/proc, /sys) and text files under
// a root directory, shared by the system-information services. Internal to
// src/platform/posix. Every reader returns empty or false for a missing or
// unreadable file; nothing throws except std::bad_alloc.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gat::platform::posix {

// Joins root and an absolute path ("" root: the path itself).
std::string RootedPath(const std::string& root, std::string_view absolute);

// The whole file (at most maxBytes); nullopt when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::string& path, std::size_t maxBytes = 1 << 20);
// The file's text with leading and trailing white space removed; "" when missing.
std::string ReadTrimmed(const std::string& path);
// The first line, trimmed.
std::string ReadFirstLine(const std::string& path);
// An unsigned decimal (or 0x hexadecimal) number from the file.
std::optional<std::uint64_t> ReadNumber(const std::string& path);

// Entry names of a directory (no "." or ".."), sorted; empty when missing.
std::vector<std::string> ListDirectory(const std::string& path);
// The text of a symbolic link; "" when the path is not a link.
std::string ReadLinkText(const std::string& path);
bool PathExists(const std::string& path);

std::string_view TrimView(std::string_view s);
std::optional<std::uint64_t> ParseNumber(std::string_view s);  // decimal or 0x hex
// A decimal number with an optional fraction ("1690.123"), read with '.' as
// the decimal point whatever the process locale; leading text only.
std::optional<double> ParseDecimal(std::string_view s);
// value * unit (a count in kB or sectors to bytes); nullopt when value is
// nullopt or the product does not fit in 64 bits.
std::optional<std::uint64_t> Scaled(std::optional<std::uint64_t> value, std::uint64_t unit);

// A read-only mapping of a whole file (for large databases read in part).
class MappedFile {
 public:
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  bool IsOpen() const { return m_data != nullptr; }
  std::string_view Text() const { return {static_cast<const char*>(m_data), m_size}; }

 private:
  void* m_data = nullptr;
  std::size_t m_size = 0;
};

// The first occurrence of needle in hay at or after from; npos when none.
std::size_t FindBytes(std::string_view hay, std::string_view needle, std::size_t from = 0);

// UTF-8 to UTF-16; malformed sequences become U+FFFD.
std::u16string Widen(std::string_view utf8);

}  // namespace gat::platform::posix
