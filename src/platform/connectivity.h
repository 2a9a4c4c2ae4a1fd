#pragma once
// Connectivity checks: the two questions the HTTP communicator asks the
// system before it talks to the network.
//
//   InternetGetConnectedState  "is this machine connected at all?"
//       Linux: some interface other than loopback is up and running.
//   IsConnectedToInternet      "does the network reach the Internet?" (the
//       network list manager's answer)
//       Linux: a usable default route exists, IPv4 (/proc/net/route) or IPv6
//       (/proc/net/ipv6_route; reject routes and routes over loopback do not
//       count). The answer is kept and the tables are read again when the
//       kernel reports a change of routes or links (netlink), so the check is
//       cheap enough to run before every request.
//
// Both may be called from any thread; both answer false when the system
// cannot be asked, and a false answer sets the thread's last error (wait.h)
// to kErrorInternetDisconnected (http_client.h). Neither throws.
//
// Test seam: SetConnectivityProbe installs an object that answers both
// questions instead of the system, for as long as it is installed.
#include <cstdint>
#include <string_view>

namespace gat::platform {

// Connection flags reported by InternetGetConnectedState.
inline constexpr std::uint32_t kInternetConnectionLan = 0x02;
inline constexpr std::uint32_t kInternetConnectionProxy = 0x04;

// *flags (when given) receives kInternetConnectionLan while connected, else 0.
// reserved must be 0.
bool InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved) noexcept;
bool IsConnectedToInternet() noexcept;

class ConnectivityProbe {
 public:
  virtual ~ConnectivityProbe() = default;
  virtual bool InternetGetConnectedState(std::uint32_t* flags) = 0;
  virtual bool IsConnectedToInternet() = 0;
};

// Installs a probe (nullptr restores the system checks); it must outlive its
// installation. Returns the probe that was installed before.
ConnectivityProbe* SetConnectivityProbe(ConnectivityProbe* probe) noexcept;

// The system checks themselves, whatever probe is installed.
bool SystemHasActiveInterface() noexcept;
bool SystemHasDefaultRoute() noexcept;

// The parsers behind SystemHasDefaultRoute, over the text of
// /proc/net/route and /proc/net/ipv6_route.
bool RouteTableHasDefaultRoute(std::string_view procNetRoute) noexcept;
bool Ipv6RouteTableHasDefaultRoute(std::string_view procNetIpv6Route) noexcept;

}  // namespace gat::platform
