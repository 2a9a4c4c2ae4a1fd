#include "platform/posix/version_info_posix.h"
#include "platform/version_info.h"

#include <string>

#include "platform/config_file_io.h"
#include "text/ini_document.h"

namespace gat::platform {

struct VersionResource::Data {
  explicit Data(std::string_view bytes) : document(bytes) {}
  IniDocument document;
};

namespace {

constexpr std::size_t kMaxSidecarBytes = 1u << 20;

bool IsSeparator(char16_t c) noexcept { return c == u' ' || c == u'\t' || c == u','; }

int HexValue(char16_t c) noexcept {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Parses one token of 1 to 4 hexadecimal digits (one word) or 8 (two words).
bool ParseToken(std::u16string_view token, std::vector<std::uint16_t>* words) {
  if (token.size() > 2 && token[0] == u'0' && (token[1] == u'x' || token[1] == u'X')) token.remove_prefix(2);
  if (token.empty() || (token.size() > 4 && token.size() != 8)) return false;
  std::uint32_t value = 0;
  for (char16_t c : token) {
    const int digit = HexValue(c);
    if (digit < 0) return false;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  if (token.size() == 8) words->push_back(static_cast<std::uint16_t>(value >> 16));
  words->push_back(static_cast<std::uint16_t>(value & 0xFFFF));
  return true;
}

}  // namespace

std::u16string VersionSidecarPath(std::u16string_view modulePath) { return std::u16string(modulePath) + u".version"; }

bool VersionResource::Load(std::u16string_view modulePath) {
  m_data.reset();
  if (modulePath.empty()) return false;
  std::string bytes;
  if (ReadRegularFile(VersionSidecarPath(modulePath), kMaxSidecarBytes, &bytes) != FileRead::kRead || bytes.empty())
    return false;
  m_data = std::make_shared<const Data>(bytes);
  return true;
}

std::vector<VersionTranslation> VersionResource::Translations() const {
  std::vector<VersionTranslation> result;
  if (!m_data) return result;
  const std::optional<std::u16string> text = m_data->document.Find(u"VarFileInfo", u"Translation");
  if (!text) return result;
  std::vector<std::uint16_t> words;
  std::u16string_view rest = *text;
  while (!rest.empty()) {
    while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
    std::size_t n = 0;
    while (n < rest.size() && !IsSeparator(rest[n])) ++n;
    if (n == 0) break;
    if (!ParseToken(rest.substr(0, n), &words)) return result;
    rest.remove_prefix(n);
  }
  if (words.size() % 2 != 0) return result;
  for (std::size_t i = 0; i < words.size(); i += 2) result.push_back({words[i], words[i + 1]});
  return result;
}

std::optional<std::u16string> VersionResource::QueryString(std::u16string_view subBlock) const {
  if (!m_data) return std::nullopt;
  while (!subBlock.empty() && subBlock.front() == u'\\') subBlock.remove_prefix(1);
  const std::size_t cut = subBlock.rfind(u'\\');
  if (cut == std::u16string_view::npos || cut == 0 || cut + 1 == subBlock.size()) return std::nullopt;
  return m_data->document.Find(subBlock.substr(0, cut), subBlock.substr(cut + 1));
}

}  // namespace gat::platform
