#include "platform/ini_document.h"

#include "platform/utf16.h"

namespace gat::platform {
namespace {

bool IsBlank(char16_t c) noexcept { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

std::u16string_view Trim(std::u16string_view s) noexcept {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

char16_t Fold(char16_t c) noexcept { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Fold(a[i]) != Fold(b[i])) return false;
  return true;
}

}  // namespace

std::u16string_view TrimIniValue(std::u16string_view text) noexcept {
  std::u16string_view v = Trim(text);
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

IniDocument::IniDocument(std::string_view bytes) : m_bytes(bytes) {
  if (m_bytes.size() >= 3 && m_bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) m_bodyStart = 3;
  const std::size_t firstLf = m_bytes.find('\n', m_bodyStart);
  if (firstLf != std::string::npos && firstLf > m_bodyStart && m_bytes[firstLf - 1] == '\r') m_lineEnd = "\r\n";

  int section = -1;
  std::size_t pos = m_bodyStart;
  while (pos < m_bytes.size()) {
    Line line;
    line.begin = pos;
    std::size_t lf = m_bytes.find('\n', pos);
    if (lf == std::string::npos) lf = m_bytes.size();
    line.next = lf < m_bytes.size() ? lf + 1 : lf;
    line.end = (lf > pos && m_bytes[lf - 1] == '\r') ? lf - 1 : lf;
    pos = line.next;

    const std::u16string text = Utf8ToUtf16(std::string_view(m_bytes).substr(line.begin, line.end - line.begin));
    const std::u16string_view body = Trim(text);
    if (!body.empty() && body.front() == u'[') {
      std::u16string_view name = body.substr(1);
      const std::size_t close = name.find(u']');
      if (close != std::u16string_view::npos) name = name.substr(0, close);
      line.isSection = true;
      line.name = std::u16string(Trim(name));
      m_sections.push_back(line.name);
      section = static_cast<int>(m_sections.size()) - 1;
    } else if (!body.empty() && body.front() != u';') {
      const std::size_t eq = body.find(u'=');
      if (eq != std::u16string_view::npos) {
        const std::u16string_view key = Trim(body.substr(0, eq));
        if (!key.empty() && section >= 0) {
          line.isKey = true;
          line.name = std::u16string(key);
          line.value = std::u16string(TrimIniValue(body.substr(eq + 1)));
        }
      }
    }
    line.section = section;
    m_lines.push_back(std::move(line));
  }
}

std::optional<std::u16string> IniDocument::Find(std::u16string_view section, std::u16string_view key) const {
  for (const Line& line : m_lines) {
    if (line.isKey && EqualNoCase(line.name, key) && EqualNoCase(m_sections[line.section], section)) return line.value;
  }
  return std::nullopt;
}

std::string IniDocument::WithValue(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view value) const {
  // A value that the reader would trim or unquote is written in quotes, so
  // that it reads back exactly.
  std::string valueText = Utf16ToUtf8(value);
  if (TrimIniValue(value).size() != value.size()) valueText = "\"" + valueText + "\"";

  for (const Line& line : m_lines) {
    if (!line.isKey || !EqualNoCase(line.name, key) || !EqualNoCase(m_sections[line.section], section)) continue;
    std::size_t indent = line.begin;
    while (indent < line.end && (m_bytes[indent] == ' ' || m_bytes[indent] == '\t')) ++indent;
    std::string out = m_bytes.substr(0, indent);
    out += Utf16ToUtf8(line.name);
    out += '=';
    out += valueText;
    out.append(m_bytes, line.end, std::string::npos);
    return out;
  }

  const std::string keyLine = Utf16ToUtf8(key) + "=" + valueText;
  int target = -1;
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    if (EqualNoCase(m_sections[i], section)) {
      target = static_cast<int>(i);
      break;
    }
  }
  if (target >= 0) {
    // After the section's last line that is not blank.
    const Line* last = nullptr;
    for (const Line& line : m_lines) {
      if (line.section != target) continue;
      const std::u16string text = Utf8ToUtf16(std::string_view(m_bytes).substr(line.begin, line.end - line.begin));
      if (line.isSection || !Trim(text).empty()) last = &line;
    }
    std::string out = m_bytes.substr(0, last->next);
    if (last->next == 0 || m_bytes[last->next - 1] != '\n') out += m_lineEnd;  // the file's last line had no LF
    out += keyLine;
    out += m_lineEnd;
    out.append(m_bytes, last->next, std::string::npos);
    return out;
  }

  std::string out = m_bytes;
  if (out.size() > m_bodyStart && out.back() != '\n') out += m_lineEnd;
  out += "[" + Utf16ToUtf8(section) + "]" + m_lineEnd + keyLine + m_lineEnd;
  return out;
}

}  // namespace gat::platform
