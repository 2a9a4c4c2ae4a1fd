// Version resources on Windows: the module becomes a copy of the test
// program whose resources are replaced (BeginUpdateResourceW,
// UpdateResourceW, EndUpdateResourceW) by one VERSIONINFO built from the
// sidecar text: its translations and the strings of each string table.
#include "support/test_version_resource.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace gat::testing {
namespace {

std::u16string Utf16(std::string_view utf8) {
  std::wstring out(utf8.size(), L'\0');
  const int n = utf8.empty() ? 0
                             : ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(),
                                                     static_cast<int>(out.size()));
  return std::u16string(reinterpret_cast<const char16_t*>(out.data()), static_cast<std::size_t>(n > 0 ? n : 0));
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    return s.substr(1, s.size() - 2);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sidecar rules for a translation list: hexadecimal words of 1 to 4
// digits, or 8 for a pair, an optional 0x, separated by blanks or commas; an
// even count. False for a list they reject.
bool ParseTranslations(std::string_view text, std::vector<std::uint16_t>* words) {
  while (!text.empty()) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == ',')) text.remove_prefix(1);
    std::size_t n = 0;
    while (n < text.size() && text[n] != ' ' && text[n] != '\t' && text[n] != ',') ++n;
    if (n == 0) break;
    std::string_view token = text.substr(0, n);
    text.remove_prefix(n);
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) token.remove_prefix(2);
    if (token.empty() || (token.size() > 4 && token.size() != 8)) return false;
    std::uint32_t value = 0;
    for (char c : token) {
      const int digit = HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    if (token.size() == 8) words->push_back(static_cast<std::uint16_t>(value >> 16));
    words->push_back(static_cast<std::uint16_t>(value & 0xFFFF));
  }
  return words->size() % 2 == 0;
}

// One node of a VERSIONINFO: key, type (1 text, 0 binary), value, children.
struct Node {
  std::u16string key;
  std::uint16_t type = 1;
  std::vector<std::uint8_t> value;
  std::uint16_t valueLength = 0;  // characters for text, bytes for binary
  std::vector<Node> children;
};

void Pad(std::vector<std::uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}

void PutWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t word) {
  out[at] = static_cast<std::uint8_t>(word & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(word >> 8);
}

void Serialize(const Node& node, std::vector<std::uint8_t>& out) {
  Pad(out);
  const std::size_t start = out.size();
  out.resize(out.size() + 6);
  PutWord(out, start + 2, node.valueLength);
  PutWord(out, start + 4, node.type);
  for (char16_t c : node.key) {
    out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  Pad(out);
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const Node& child : node.children) Serialize(child, out);
  PutWord(out, start, static_cast<std::uint16_t>(out.size() - start));
}

Node Text(std::u16string key, std::u16string_view text) {
  Node n;
  n.key = std::move(key);
  for (char16_t c : text) {
    n.value.push_back(static_cast<std::uint8_t>(c & 0xFF));
    n.value.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  n.value.push_back(0);
  n.value.push_back(0);
  n.valueLength = static_cast<std::uint16_t>(text.size() + 1);
  return n;
}

std::vector<std::uint8_t> BuildVersionInfo(std::string_view sidecar) {
  Node root;
  root.key = u"VS_VERSION_INFO";
  root.type = 0;
  const std::uint32_t fixed[13] = {0xFEEF04BD, 0x00010000};
  root.value.assign(reinterpret_cast<const std::uint8_t*>(fixed), reinterpret_cast<const std::uint8_t*>(fixed) + 52);
  root.valueLength = 52;
  Node strings;
  strings.key = u"StringFileInfo";
  std::vector<std::uint16_t> translation;
  bool haveTranslation = false;
  std::string section;
  Node* table = nullptr;
  while (!sidecar.empty()) {
    const std::size_t end = sidecar.find('\n');
    const std::string_view line = Trim(sidecar.substr(0, end));
    sidecar.remove_prefix(end == std::string_view::npos ? sidecar.size() : end + 1);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      table = nullptr;
      if (section.size() > 15 && _strnicmp(section.c_str(), "StringFileInfo\\", 15) == 0) {
        Node t;
        t.key = Utf16(section.substr(15));
        strings.children.push_back(std::move(t));
        table = &strings.children.back();
      }
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = Trim(line.substr(0, equals));
    const std::string_view value = Unquote(Trim(line.substr(equals + 1)));
    if (table != nullptr) {
      table->children.push_back(Text(Utf16(name), Utf16(value)));
    } else if (_stricmp(section.c_str(), "VarFileInfo") == 0 &&
               _strnicmp(std::string(name).c_str(), "Translation", 12) == 0 && !haveTranslation) {
      haveTranslation = ParseTranslations(value, &translation) && !translation.empty();
    }
  }
  if (!strings.children.empty()) root.children.push_back(std::move(strings));
  if (haveTranslation) {
    Node var;
    var.key = u"Translation";
    var.type = 0;
    for (std::uint16_t word : translation) {
      var.value.push_back(static_cast<std::uint8_t>(word & 0xFF));
      var.value.push_back(static_cast<std::uint8_t>(word >> 8));
    }
    var.valueLength = static_cast<std::uint16_t>(var.value.size());
    Node vars;
    vars.key = u"VarFileInfo";
    vars.children.push_back(std::move(var));
    root.children.push_back(std::move(vars));
  }
  std::vector<std::uint8_t> out;
  Serialize(root, out);
  return out;
}

}  // namespace

bool WriteModuleVersion(const std::filesystem::path& module, std::string_view sidecarText) {
  std::error_code ec;
  std::filesystem::create_directories(module.parent_path(), ec);
  if (!::CopyFileW(SelfExecutablePath().wstring().c_str(), module.wstring().c_str(), FALSE)) return false;
  std::vector<std::uint8_t> info = BuildVersionInfo(sidecarText);
  HANDLE update = ::BeginUpdateResourceW(module.wstring().c_str(), TRUE);
  if (update == nullptr) return false;
  const bool ok =
      ::UpdateResourceW(update, MAKEINTRESOURCEW(16) /* RT_VERSION */, MAKEINTRESOURCEW(1),
                        MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), info.data(), static_cast<DWORD>(info.size())) != 0;
  return ::EndUpdateResourceW(update, ok ? FALSE : TRUE) != 0 && ok;
}

void RemoveModuleVersion(const std::filesystem::path& module) {
  HANDLE update = ::BeginUpdateResourceW(module.wstring().c_str(), TRUE);
  if (update != nullptr) ::EndUpdateResourceW(update, FALSE);
}

}  // namespace gat::testing
