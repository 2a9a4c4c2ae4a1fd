#pragma once
// Parsed initialization-file text (the format of ini_file.h), shared by the
// file functions and the version-resource sidecar. Parsing never fails: any
// byte sequence gives a document (possibly without sections).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gat::platform {

class IniDocument {
 public:
  // Parses the raw bytes of a file.
  explicit IniDocument(std::string_view bytes);

  // The value of section/key (quotes removed), or nullopt.
  std::optional<std::u16string> Find(std::u16string_view section, std::u16string_view key) const;

  // The file's bytes with section/key set to value (see ini_file.h for the
  // rules). The caller has validated the names.
  std::string WithValue(std::u16string_view section, std::u16string_view key, std::u16string_view value) const;

 private:
  struct Line {
    std::size_t begin = 0;     // byte offset of the line in m_bytes
    std::size_t end = 0;       // offset of its line end (or of the end of the file)
    std::size_t next = 0;      // offset of the following line
    int section = -1;          // index of the section it belongs to
    bool isSection = false;
    bool isKey = false;
    std::u16string name;       // section name or key
    std::u16string value;      // key's value, trimmed and unquoted
  };
  std::string m_bytes;
  std::size_t m_bodyStart = 0;  // after a byte-order mark
  std::vector<Line> m_lines;
  std::vector<std::u16string> m_sections;
  std::string m_lineEnd = "\n";
};

// Removes white space at both ends, then one pair of matching quotes.
std::u16string_view TrimIniValue(std::u16string_view text) noexcept;

}  // namespace gat::platform
