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

char16_t IniDocument::Unit(std::size_t unit) const noexcept {
  const std::size_t at = ByteOffset(unit);
  const auto byte = [this](std::size_t i) { return static_cast<char16_t>(static_cast<unsigned char>(m_bytes[i])); };
  switch (m_encoding) {
    case Encoding::kUtf8:
      return byte(at);
    case Encoding::kUtf16Le:
      return static_cast<char16_t>(byte(at) | (byte(at + 1) << 8));
    case Encoding::kUtf16Be:
      return static_cast<char16_t>((byte(at) << 8) | byte(at + 1));
  }
  return 0;
}

std::size_t IniDocument::FindLineFeed(std::size_t from) const noexcept {
  const std::size_t units = Units();
  if (m_encoding == Encoding::kUtf8) {
    const std::size_t lf = m_bytes.find('\n', ByteOffset(from));
    return lf == std::string::npos ? units : lf - m_bodyStart;
  }
  for (std::size_t i = from; i < units; ++i)
    if (Unit(i) == u'\n') return i;
  return units;
}

std::string_view IniDocument::Bytes(std::size_t begin, std::size_t end) const noexcept {
  return std::string_view(m_bytes).substr(ByteOffset(begin), (end - begin) * UnitWidth());
}

std::u16string IniDocument::Decode(std::size_t begin, std::size_t end) const {
  if (m_encoding == Encoding::kUtf8) return Utf8ToUtf16(Bytes(begin, end));
  std::u16string text;
  text.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) text.push_back(Unit(i));
  return text;
}

std::string IniDocument::Encode(std::u16string_view text) const {
  if (m_encoding == Encoding::kUtf8) return Utf16ToUtf8(text);
  std::string bytes;
  bytes.reserve(2 * text.size());
  for (char16_t c : text) {
    const char low = static_cast<char>(c & 0xFF), high = static_cast<char>(c >> 8);
    if (m_encoding == Encoding::kUtf16Le) {
      bytes.push_back(low);
      bytes.push_back(high);
    } else {
      bytes.push_back(high);
      bytes.push_back(low);
    }
  }
  return bytes;
}

IniDocument::IniDocument(std::string_view bytes) : m_bytes(bytes) {
  if (m_bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    m_bodyStart = 3;
  } else if (m_bytes.compare(0, 2, "\xFF\xFE") == 0) {
    m_encoding = Encoding::kUtf16Le;
    m_bodyStart = 2;
  } else if (m_bytes.compare(0, 2, "\xFE\xFF") == 0) {
    m_encoding = Encoding::kUtf16Be;
    m_bodyStart = 2;
  }
  const std::size_t units = Units();
  const std::size_t firstLf = FindLineFeed(0);
  if (firstLf < units && firstLf > 0 && Unit(firstLf - 1) == u'\r') m_lineEnd = u"\r\n";

  int section = -1;
  std::size_t pos = 0;
  while (pos < units) {
    Line line;
    line.begin = pos;
    const std::size_t lf = FindLineFeed(pos);
    line.next = lf < units ? lf + 1 : lf;
    line.end = (lf > pos && Unit(lf - 1) == u'\r') ? lf - 1 : lf;
    pos = line.next;

    const std::u16string text = Decode(line.begin, line.end);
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
  std::u16string valueText(value);
  if (TrimIniValue(value).size() != value.size()) valueText = u"\"" + valueText + u"\"";
  const std::string lineEnd = Encode(m_lineEnd);
  const std::size_t units = Units();

  for (const Line& line : m_lines) {
    if (!line.isKey || !EqualNoCase(line.name, key) || !EqualNoCase(m_sections[line.section], section)) continue;
    std::size_t indent = line.begin;
    while (indent < line.end && (Unit(indent) == u' ' || Unit(indent) == u'\t')) ++indent;
    std::string out = m_bytes.substr(0, ByteOffset(indent));
    out += Encode(line.name + u"=" + valueText);
    out.append(m_bytes, ByteOffset(line.end), std::string::npos);
    return out;
  }

  const std::string keyLine = Encode(std::u16string(key) + u"=" + valueText);
  int target = -1;
  for (std::size_t i = 0; i < m_sections.size(); ++i) {
    if (EqualNoCase(m_sections[i], section)) {
      target = static_cast<int>(i);
      break;
    }
  }
  // New lines go after the section's last line that is not blank, or at the
  // end of the text (before a UTF-16 file's stray odd byte).
  std::size_t insertAt = units;
  std::string added;
  if (target >= 0) {
    const Line* last = nullptr;
    for (const Line& line : m_lines) {
      if (line.section != target) continue;
      if (line.isSection || !Trim(Decode(line.begin, line.end)).empty()) last = &line;
    }
    insertAt = last->next;
    if (insertAt == 0 || Unit(insertAt - 1) != u'\n') added += lineEnd;  // the file's last line had no LF
    added += keyLine + lineEnd;
  } else {
    if (units > 0 && Unit(units - 1) != u'\n') added += lineEnd;
    added += Encode(u"[" + std::u16string(section) + u"]") + lineEnd + keyLine + lineEnd;
  }
  std::string out = m_bytes.substr(0, ByteOffset(insertAt));
  out += added;
  out.append(m_bytes, ByteOffset(insertAt), std::string::npos);
  return out;
}

}  // namespace gat::platform
