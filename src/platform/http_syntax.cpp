// Request text checked alike by every HTTP client backend.
#include "platform/http_syntax.h"

#include <algorithm>
#include <cstring>

namespace gat::platform {

bool IsHttpTokenChar(char16_t c) noexcept {
  if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) return true;
  return c < 0x80 && c != 0 && std::strchr("!#$%&'*+-.^_`|~", static_cast<char>(c)) != nullptr;
}

std::u16string_view TrimHttpBlanks(std::u16string_view s) noexcept {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> ParseHttpDecimal(std::u16string_view text) noexcept {
  text = TrimHttpBlanks(text);
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  return v;
}

std::optional<ServerName> SplitServerName(std::u16string_view server, std::uint16_t port) {
  if (server.empty()) return std::nullopt;
  for (char16_t c : server) {
    if (c <= 0x20 || c == 0x7F || (c < 0x80 && std::strchr("/\\@?#%\"<>^`{|}", static_cast<char>(c))))
      return std::nullopt;
  }
  ServerName name;
  std::u16string_view portText;
  bool hasPort = false;
  if (server.front() == u'[') {
    const std::size_t close = server.find(u']');
    if (close == std::u16string_view::npos || close == 1) return std::nullopt;
    name.host.assign(server.substr(1, close - 1));
    name.ipv6Literal = true;
    const std::u16string_view after = server.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != u':') return std::nullopt;
      portText = after.substr(1);
      hasPort = true;
    }
  } else if (const auto colons = std::count(server.begin(), server.end(), u':'); colons == 0) {
    name.host.assign(server);
  } else if (colons == 1) {
    const std::size_t colon = server.find(u':');
    name.host.assign(server.substr(0, colon));
    portText = server.substr(colon + 1);
    hasPort = true;
  } else {
    name.host.assign(server);
    name.ipv6Literal = true;
  }
  if (name.host.empty()) return std::nullopt;
  std::uint64_t value = port ? port : 443;
  if (hasPort) {
    const std::optional<std::uint64_t> parsed = ParseHttpDecimal(portText);
    if (!parsed || *parsed == 0 || *parsed > 65535) return std::nullopt;
    value = *parsed;
  }
  name.port = static_cast<std::uint16_t>(value);
  return name;
}

}  // namespace gat::platform
