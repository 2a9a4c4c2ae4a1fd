// Parsing of the kernel's IPv4 route table text (/proc/net/route).
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "platform/network_adapters.h"
#include "platform/posix/network_adapters_posix.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

constexpr unsigned long kRouteUp = 0x1;
constexpr unsigned long kRouteGateway = 0x2;

bool ParseHex(std::string_view text, unsigned long* value) {
  if (text.empty() || text.size() > 8) return false;
  unsigned long v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + static_cast<unsigned long>(d);
  }
  *value = v;
  return true;
}

// Splits a line at blanks and tabs into at most max fields.
std::size_t Fields(std::string_view line, std::string_view* out, std::size_t max) {
  std::size_t n = 0, i = 0;
  while (n < max) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    out[n++] = line.substr(i, j - i);
    i = j;
  }
  return n;
}

}  // namespace

std::u16string FirstIpv4Gateway(std::string_view routeTable, std::string_view interfaceName) {
  bool header = true;
  while (!routeTable.empty()) {
    const std::size_t lf = routeTable.find('\n');
    const std::string_view line = routeTable.substr(0, lf);
    routeTable.remove_prefix(lf == std::string_view::npos ? routeTable.size() : lf + 1);
    if (header) {  // "Iface Destination Gateway Flags ..."
      header = false;
      continue;
    }
    std::string_view f[4];
    if (Fields(line, f, 4) < 4 || f[0] != interfaceName) continue;
    unsigned long gateway = 0, flags = 0;
    if (!ParseHex(f[2], &gateway) || !ParseHex(f[3], &flags)) continue;
    if ((flags & (kRouteUp | kRouteGateway)) != (kRouteUp | kRouteGateway) || gateway == 0) continue;
    // The kernel prints the address as the native-order value of the
    // network-order word, so its bytes in memory are the address.
    const auto word = static_cast<std::uint32_t>(gateway);
    in_addr address{};
    std::memcpy(&address, &word, sizeof word);
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &address, text, sizeof text)) return {};
    return Utf8ToUtf16(text);
  }
  return {};
}

}  // namespace gat::platform
