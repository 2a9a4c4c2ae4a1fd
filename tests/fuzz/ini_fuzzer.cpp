// The INI reader and writer: any bytes parse; a value written with valid
// names reads back exactly, and every other value reads as before.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "text/ini_document.h"
#include "text/utf16.h"

namespace {

using gat::platform::IniDocument;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

bool HasBreak(std::u16string_view s) { return s.find_first_of(std::u16string_view(u"\r\n\0", 3)) != s.npos; }

// The names WritePrivateProfileString accepts and that read back as written.
bool ValidNames(std::u16string_view section, std::u16string_view key) {
  if (section.empty() || key.empty() || HasBreak(section) || HasBreak(key)) return false;
  if (IsBlank(section.front()) || IsBlank(section.back()) || IsBlank(key.front()) || IsBlank(key.back())) return false;
  return section.find(u']') == section.npos && key.find(u'=') == key.npos && key.front() != u'[' && key.front() != u';';
}

char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gat::fuzz::FuzzInput in(data, size);
  const std::u16string section = gat::platform::Utf8ToUtf16(in.Text(40));
  const std::u16string key = gat::platform::Utf8ToUtf16(in.Text(40));
  const std::u16string value = gat::platform::Utf8ToUtf16(in.Text(80));
  const std::u16string otherSection = gat::platform::Utf8ToUtf16(in.Text(40));
  const std::u16string otherKey = gat::platform::Utf8ToUtf16(in.Text(40));
  const IniDocument document{in.Rest()};

  (void)document.Find(section, key);
  const auto otherBefore = document.Find(otherSection, otherKey);
  if (!ValidNames(section, key) || HasBreak(value)) return 0;

  const IniDocument written{document.WithValue(section, key, value)};
  const auto readBack = written.Find(section, key);
  if (!readBack || *readBack != value) std::abort();
  if (!(SameName(section, otherSection) && SameName(key, otherKey)) &&
      written.Find(otherSection, otherKey) != otherBefore)
    std::abort();
  return 0;
}
