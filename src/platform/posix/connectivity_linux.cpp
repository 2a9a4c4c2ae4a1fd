// Linux connectivity checks: interface flags from getifaddrs(), default
// routes from the kernel's routing tables in /proc. The default-route answer
// is kept and read again only when the kernel announces a change of routes
// or links on a netlink socket, the way the system's network list service
// keeps its state. The socket is looked at when the answer is asked for and
// at most every kNotificationLookMs, so that asking before every request
// costs a clock read, and an answer is never older than that.
#include "platform/clock.h"
#include "platform/connectivity.h"
#include "platform/posix/connectivity_linux.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace gat::platform {
namespace {

// A route change is noticed within this time: well under what the system
// itself takes to settle a new route, and many requests apart.
constexpr std::uint64_t kNotificationLookMs = 100;

constexpr unsigned long kRouteUp = 0x0001;      // RTF_UP
constexpr unsigned long kRouteReject = 0x0200;  // RTF_REJECT

// Splits off the next white-space separated field of line.
std::string_view NextField(std::string_view& line) {
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  std::size_t end = line.find_first_of(" \t", start);
  std::string_view field = line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  return field;
}

bool ParseHex(std::string_view text, unsigned long& value) {
  if (text.empty() || text.size() > 16) return false;
  value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return false;
    value = value * 16 + digit;
  }
  return true;
}

bool AllZeros(std::string_view hex) { return !hex.empty() && hex.find_first_not_of('0') == std::string_view::npos; }

template <typename LineFn>
bool AnyLine(std::string_view text, LineFn fn) {
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (fn(line)) return true;
  }
  return false;
}

std::string ReadSmallFile(const char* path) {
  std::string content;
  if (std::FILE* file = std::fopen(path, "re")) {
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && content.size() < (1u << 20)) {
      content.append(chunk, n);
    }
    std::fclose(file);
  }
  return content;
}

}  // namespace

// Iface Destination Gateway Flags RefCnt Use Metric Mask ...; a default route
// has destination and mask 0 and the up flag.
bool RouteTableHasDefaultRoute(std::string_view procNetRoute) noexcept {
  return AnyLine(procNetRoute, [](std::string_view line) {
    std::string_view iface = NextField(line);
    std::string_view destination = NextField(line);
    NextField(line);  // gateway
    std::string_view flagsText = NextField(line);
    NextField(line);  // refcnt
    NextField(line);  // use
    NextField(line);  // metric
    std::string_view mask = NextField(line);
    unsigned long flags = 0;
    if (iface.empty() || iface == "lo" || !ParseHex(flagsText, flags)) return false;  // header line too
    return AllZeros(destination) && AllZeros(mask) && (flags & kRouteUp) && !(flags & kRouteReject);
  });
}

// dest dest_plen src src_plen next_hop metric refcnt use flags iface; the
// kernel keeps an unreachable default route on lo, which does not count.
bool Ipv6RouteTableHasDefaultRoute(std::string_view procNetIpv6Route) noexcept {
  return AnyLine(procNetIpv6Route, [](std::string_view line) {
    std::string_view destination = NextField(line);
    std::string_view prefixLength = NextField(line);
    for (int i = 0; i < 6; ++i) NextField(line);  // src, src_plen, next hop, metric, refcnt, use
    std::string_view flagsText = NextField(line);
    std::string_view iface = NextField(line);
    unsigned long flags = 0;
    if (iface.empty() || iface == "lo" || destination.size() != 32 || !ParseHex(flagsText, flags)) return false;
    return AllZeros(destination) && AllZeros(prefixLength) && (flags & kRouteUp) && !(flags & kRouteReject);
  });
}

bool SystemHasActiveInterface() noexcept {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool active = false;
  for (ifaddrs* entry = list; entry && !active; entry = entry->ifa_next) {
    const unsigned flags = entry->ifa_flags;
    active = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  freeifaddrs(list);
  return active;
}

namespace {

bool ReadDefaultRoute() {
  return RouteTableHasDefaultRoute(ReadSmallFile("/proc/net/route")) ||
         Ipv6RouteTableHasDefaultRoute(ReadSmallFile("/proc/net/ipv6_route"));
}

// The last answer, and the netlink socket that says when it may be stale.
class RouteWatch {
 public:
  RouteWatch() {
    m_socket = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_socket < 0) return;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(m_socket);
      m_socket = -1;
    }
  }
  RouteWatch(const RouteWatch&) = delete;
  RouteWatch& operator=(const RouteWatch&) = delete;

  bool HasDefaultRoute() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_socket < 0) return ReadDefaultRoute();  // no notifications: always read
    const std::uint64_t now = TickCount64();
    if (m_known && now - m_lookedAt < kNotificationLookMs) return m_answer;
    m_lookedAt = now;
    bool changed = !m_known;
    char message[8192];
    for (;;) {
      const ssize_t n = recv(m_socket, message, sizeof message, 0);
      if (n > 0) {
        changed = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) changed = true;  // ENOBUFS: missed some
      break;
    }
    if (changed) {
      m_answer = ReadDefaultRoute();
      m_known = true;
    }
    return m_answer;
  }

 private:
  std::mutex m_lock;
  int m_socket = -1;
  bool m_known = false;
  bool m_answer = false;
  std::uint64_t m_lookedAt = 0;  // TickCount64 of the last look at the socket
};

}  // namespace

bool SystemHasDefaultRoute() noexcept {
  try {
    static RouteWatch watch;
    return watch.HasDefaultRoute();
  } catch (...) {
    return false;
  }
}

bool SystemIsConnectedToInternet() noexcept { return SystemHasDefaultRoute(); }

}  // namespace gat::platform
