#pragma once
// Parsed initialization-file text (the format of ini_file.h), shared by the
// file functions and the version-resource sidecar. Parsing never fails: any
// byte sequence gives a document (possibly without sections).
//
// The text is UTF-8 (with or without its byte-order mark), or UTF-16 when it
// starts with the mark FF FE (little-endian) or FE FF (big-endian). Offsets
// below count code units of that encoding after the mark; an edit keeps the
// encoding and every unit it does not change. Lookups scan the text anew and
// keep nothing per line, so that memory stays bounded by the file's size.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gat::platform {

// One line of a file as the reader sees it, for diagnostics.
struct IniLine {
  enum class Kind { kBlank, kComment, kSection, kKey, kOther };
  std::size_t number = 0;  // from 1
  Kind kind = Kind::kBlank;
  std::u16string section;  // the section in force (kSection: its name)
  std::u16string key;      // kKey: the key
  std::u16string value;    // kKey: the value as a look-up returns it
  std::u16string text;     // the line without its line end
};

class IniDocument {
 public:
  // Parses the raw bytes of a file.
  explicit IniDocument(std::string_view bytes);

  // The value of section/key (quotes removed), or nullopt.
  std::optional<std::u16string> Find(std::u16string_view section, std::u16string_view key) const;

  // The file's bytes with section/key set to value (see ini_file.h for the
  // rules). The caller has validated the names.
  std::string WithValue(std::u16string_view section, std::u16string_view key, std::u16string_view value) const;

  // Every line, in order (a key before the first section is kOther).
  std::vector<IniLine> Lines() const;

 private:
  enum class Encoding { kUtf8, kUtf16Le, kUtf16Be };
  // One line of the text, as a scan meets it.
  struct Line {
    enum class Kind { kBlank, kSection, kKey, kOther };
    std::size_t begin = 0;  // unit offset of the line
    std::size_t end = 0;    // offset of its line end (or of the end of the file)
    std::size_t next = 0;   // offset of the following line
    Kind kind = Kind::kBlank;
    std::u16string name;   // section name or key
    std::u16string value;  // key's value, trimmed and unquoted
  };
  // Parses the line that starts at unit pos (< Units()) into *line; a key
  // line before any section counts as kOther when inSection is false.
  void ParseLine(std::size_t pos, bool inSection, Line* line) const;
  std::size_t UnitWidth() const noexcept { return m_encoding == Encoding::kUtf8 ? 1 : 2; }
  // Whole code units after the mark (a UTF-16 file's odd last byte is not one).
  std::size_t Units() const noexcept { return (m_bytes.size() - m_bodyStart) / UnitWidth(); }
  std::size_t ByteOffset(std::size_t unit) const noexcept { return m_bodyStart + unit * UnitWidth(); }
  char16_t Unit(std::size_t unit) const noexcept;
  std::size_t FindLineFeed(std::size_t from) const noexcept;  // Units() when none
  std::u16string Decode(std::size_t begin, std::size_t end) const;
  std::string Encode(std::u16string_view text) const;
  // The bytes of units [begin, end).
  std::string_view Bytes(std::size_t begin, std::size_t end) const noexcept;

  std::string m_bytes;
  Encoding m_encoding = Encoding::kUtf8;
  std::size_t m_bodyStart = 0;  // bytes of the byte-order mark
  std::u16string m_lineEnd = u"\n";
};

// Removes white space at both ends, then one pair of matching quotes.
std::u16string_view TrimIniValue(std::u16string_view text) noexcept;

}  // namespace gat::platform
