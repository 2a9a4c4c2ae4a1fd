#include "text/ini_document.h"

#include "text/utf16.h"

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
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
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
  const std::size_t firstLf = FindLineFeed(0);
  if (firstLf < Units() && firstLf > 0 && Unit(firstLf - 1) == u'\r') m_lineEnd = u"\r\n";
}

void IniDocument::ParseLine(std::size_t pos, bool inSection, Line* line) const {
  const std::size_t units = Units();
  line->begin = pos;
  const std::size_t lf = FindLineFeed(pos);
  line->next = lf < units ? lf + 1 : lf;
  line->end = (lf > pos && Unit(lf - 1) == u'\r') ? lf - 1 : lf;
  line->kind = Line::Kind::kBlank;
  line->name.clear();
  line->value.clear();

  std::size_t first = line->begin;
  while (first < line->end && IsBlank(Unit(first))) ++first;
  if (first == line->end) return;
  const char16_t lead = Unit(first);
  if (lead == u';') {
    line->kind = Line::Kind::kOther;
    return;
  }
  const std::u16string text = Decode(first, line->end);
  const std::u16string_view body = Trim(text);
  if (lead == u'[') {
    std::u16string_view name = body.substr(1);
    const std::size_t close = name.find(u']');
    if (close != std::u16string_view::npos) name = name.substr(0, close);
    line->kind = Line::Kind::kSection;
    line->name = Trim(name);
    return;
  }
  line->kind = Line::Kind::kOther;
  const std::size_t eq = body.find(u'=');
  if (eq == std::u16string_view::npos) return;
  const std::u16string_view key = Trim(body.substr(0, eq));
  if (key.empty() || !inSection) return;
  line->kind = Line::Kind::kKey;
  line->name = key;
  line->value = TrimIniValue(body.substr(eq + 1));
}

std::optional<std::u16string> IniDocument::Find(std::u16string_view section, std::u16string_view key) const {
  const std::size_t units = Units();
  bool inSection = false, matching = false;
  Line line;
  for (std::size_t pos = 0; pos < units; pos = line.next) {
    ParseLine(pos, inSection, &line);
    if (line.kind == Line::Kind::kSection) {
      inSection = true;
      matching = EqualNoCase(line.name, section);
    } else if (line.kind == Line::Kind::kKey && matching && EqualNoCase(line.name, key)) {
      return std::move(line.value);
    }
  }
  return std::nullopt;
}

std::vector<IniLine> IniDocument::Lines() const {
  std::vector<IniLine> lines;
  const std::size_t units = Units();
  bool inSection = false;
  std::u16string section;
  Line line;
  for (std::size_t pos = 0; pos < units; pos = line.next) {
    ParseLine(pos, inSection, &line);
    IniLine out;
    out.number = lines.size() + 1;
    out.text = Decode(line.begin, line.end);
    switch (line.kind) {
      case Line::Kind::kBlank:
        break;
      case Line::Kind::kSection:
        inSection = true;
        section = line.name;
        out.kind = IniLine::Kind::kSection;
        break;
      case Line::Kind::kKey:
        out.kind = IniLine::Kind::kKey;
        out.key = std::move(line.name);
        out.value = std::move(line.value);
        break;
      case Line::Kind::kOther:
        out.kind = Trim(out.text).starts_with(u';') ? IniLine::Kind::kComment : IniLine::Kind::kOther;
        break;
    }
    out.section = section;
    lines.push_back(std::move(out));
  }
  return lines;
}

std::string IniDocument::WithValue(std::u16string_view section, std::u16string_view key,
                                   std::u16string_view value) const {
  // A value that the reader would trim or unquote is written in quotes, so
  // that it reads back exactly.
  std::u16string valueText(value);
  if (TrimIniValue(value).size() != value.size()) valueText = u"\"" + valueText + u"\"";
  const std::string lineEnd = Encode(m_lineEnd);
  const std::size_t units = Units();

  // One scan: the first occurrence of the key is replaced in place;
  // otherwise the key goes after the last line that is not blank of the
  // first section of that name.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t sectionEnd = kNone;  // after the first matching section's last non-blank line
  bool inSection = false, matching = false, inFirstMatch = false;
  Line line;
  for (std::size_t pos = 0; pos < units; pos = line.next) {
    ParseLine(pos, inSection, &line);
    if (line.kind == Line::Kind::kSection) {
      inSection = true;
      matching = EqualNoCase(line.name, section);
      inFirstMatch = matching && sectionEnd == kNone;
      if (inFirstMatch) sectionEnd = line.next;
      continue;
    }
    if (inFirstMatch && line.kind != Line::Kind::kBlank) sectionEnd = line.next;
    if (line.kind != Line::Kind::kKey || !matching || !EqualNoCase(line.name, key)) continue;
    std::size_t indent = line.begin;
    while (indent < line.end && (Unit(indent) == u' ' || Unit(indent) == u'\t')) ++indent;
    std::string out = m_bytes.substr(0, ByteOffset(indent));
    out += Encode(line.name + u"=" + valueText);
    out.append(m_bytes, ByteOffset(line.end), std::string::npos);
    return out;
  }

  const std::string keyLine = Encode(std::u16string(key) + u"=" + valueText);
  // New lines go at the end of that section, or at the end of the text
  // (before a UTF-16 file's stray odd byte) with a new section.
  std::size_t insertAt = units;
  std::string added;
  if (sectionEnd != kNone) {
    insertAt = sectionEnd;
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
