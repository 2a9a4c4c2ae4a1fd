#pragma once
// The machine's network adapters (GetAdaptersInfo) with what the identity
// needs: type, hardware address and first gateway.
//
// Linux: the interfaces in kernel (index) order; type kAdapterTypeEthernet
// for ARPHRD_ETHER (wired and wireless alike), kAdapterTypeLoopback for the
// loopback, kAdapterTypeOther for the rest; the hardware address of the
// link layer; the gateway of the interface's first IPv4 route through a
// gateway in /proc/net/route, dotted decimal, empty text when there is none.
// Any thread may call it; failure gives an empty list.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gat::platform {

inline constexpr std::uint32_t kAdapterTypeOther = 1;
inline constexpr std::uint32_t kAdapterTypeEthernet = 6;
inline constexpr std::uint32_t kAdapterTypeLoopback = 24;
inline constexpr std::size_t kMaxAdapterAddressLength = 8;

struct NetworkAdapter {
  std::string name;
  std::uint32_t type = kAdapterTypeOther;
  std::uint8_t address[kMaxAdapterAddressLength] = {};
  std::uint32_t addressLength = 0;
  std::u16string gateway;
};

std::vector<NetworkAdapter> EnumerateNetworkAdapters();

// The first IPv4 gateway per interface from the text of /proc/net/route:
// for interface name, the gateway of its first line flagged up and through
// a gateway, dotted decimal; empty when there is none or the text is
// malformed. Exposed for tests.
std::u16string FirstIpv4Gateway(std::string_view routeTable, std::string_view interfaceName);

}  // namespace gat::platform
