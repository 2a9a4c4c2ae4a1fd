#pragma once
// Initialization files ("[section]" lines, then "key=value" lines) read and
// written with the results of GetPrivateProfileStringW, GetPrivateProfileIntW
// and WritePrivateProfileStringW for single values.
//
// Format, as read:
//   - the file is UTF-16 with its byte-order mark (FF FE little-endian, as
//     Windows installers write it, or FE FF big-endian), or else narrow text
//     in the backend's file encoding (bytes that do not decode read as
//     U+FFFD); lines end with LF or CRLF;
//   - white space around section names, keys and values is trimmed; one pair
//     of matching quotes ("..." or '...') around a value is removed;
//   - section and key names compare case-insensitively (ASCII folding);
//   - lines whose first non-blank character is ";" are comments; a line
//     that is neither a section header nor contains "=" is ignored, as are
//     keys before the first section;
//   - the first occurrence of a key wins, also across repeated sections.
// Only regular files are read; a file larger than kIniMaxFileBytes, a
// directory, a device or an unreadable file reads as a missing file.
//
// Writes replace the value of the first occurrence of the key in place, or
// add the key at the end of the first section of that name, or add the
// section (and the file); every other byte of the file, comments and line
// ends included, stays as it was; new text takes the file's encoding and
// line-end style (a new file takes the backend's narrow encoding and line
// end, without a byte-order mark). The file is never seen torn: the new
// content replaces the old at once; the file keeps its mode and owner, and a
// file the process may not write (or whose owner it cannot keep) is not
// written. Writers of one file are serialised, threads and processes alike.
//
// All functions may be called from any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/ini_document.h"

namespace gat::platform {

inline constexpr std::size_t kIniMaxFileBytes = 16u << 20;

// GetPrivateProfileStringW: copies the value of section/key of file, or
// defaultValue (null: empty) when the file, section or key is missing, into
// buffer, truncated to size-1 units and NUL-terminated. Returns the number
// of units copied (NUL excluded): size-1 when the text was cut. Nothing is
// written when size is 0, and 0 is returned.
std::uint32_t GetPrivateProfileString(std::u16string_view section, std::u16string_view key,
                                      const char16_t* defaultValue, char16_t* buffer, std::uint32_t size,
                                      std::u16string_view file);

// GetPrivateProfileIntW: the value read as a non-negative decimal integer
// (the leading decimal digits; none gives 0; beyond 32 bits saturates at
// 0xFFFFFFFF), or defaultValue when the file, section or key is missing or
// the value is empty.
std::uint32_t GetPrivateProfileInt(std::u16string_view section, std::u16string_view key, std::uint32_t defaultValue,
                                   std::u16string_view file);

// WritePrivateProfileStringW for one value: true when the file now holds
// it. False when the file or its directory cannot be written, and for a
// section containing "]", a key containing "=" or starting with "[" or ";",
// an empty section or key, or any of them holding CR, LF or NUL (these would
// change the file's structure).
bool WritePrivateProfileString(std::u16string_view section, std::u16string_view key, std::u16string_view value,
                               std::u16string_view file);

// Every line of file as the functions above read it (diagnostics of a
// settings file); nullopt when it reads as a missing file.
std::optional<std::vector<IniLine>> ReadIniLines(std::u16string_view file);

class IniDocument;

// What each backend provides under the functions above: the file encodings.
// ini_file.cpp holds the rest for every backend: the argument checks, the
// copy into the caller's buffer, the integer reading, the lines of a file,
// and the read-modify-write of a file under its write lock (config_file_io.h).
namespace ini_backend {

// The document of a file's bytes, in the backend's narrow encoding unless
// a byte-order mark says otherwise.
IniDocument Document(std::string_view bytes);

// The new bytes of a file holding *bytes (null: no file yet) with
// section/key set to value; false when the file's encoding cannot hold them
// (the file is then left as it is). The names and value have been checked.
bool Updated(const std::string* bytes, std::u16string_view section, std::u16string_view key, std::u16string_view value,
             std::string* out);

}  // namespace ini_backend
}  // namespace gat::platform
