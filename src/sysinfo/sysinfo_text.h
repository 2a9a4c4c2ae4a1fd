#pragma once
// Small UTF-16 text helpers of the system-profile code (ASCII case mapping
// and white space, as the C locale knows them). Internal to src/sysinfo.
#include <cstdint>
#include <string>
#include <string_view>

namespace gat::sysinfo_text {

inline char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
inline char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }
inline bool IsSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

inline std::u16string ToUpper(std::u16string s) {
  for (char16_t& c : s) c = Upper(c);
  return s;
}
inline std::u16string ToLower(std::u16string s) {
  for (char16_t& c : s) c = Lower(c);
  return s;
}
inline std::u16string Trim(std::u16string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return std::u16string(s);
}
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}
// ASCII text (digits, signs, letters) to UTF-16.
inline std::u16string FromAscii(std::string_view s) { return std::u16string(s.begin(), s.end()); }
inline std::u16string Decimal(std::int64_t v) { return FromAscii(std::to_string(v)); }

}  // namespace gat::sysinfo_text
