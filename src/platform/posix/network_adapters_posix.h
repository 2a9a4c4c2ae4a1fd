#pragma once
// Network adapters on Linux (network_adapters_posix.cpp,
// network_route_table_linux.cpp): the interfaces in kernel (index) order;
// type kAdapterTypeEthernet for ARPHRD_ETHER (wired and wireless alike),
// kAdapterTypeLoopback for the
// loopback, kAdapterTypeOther for the rest; the hardware address of the
// link layer; the gateway of the interface's first IPv4 route through a
// gateway in /proc/net/route, dotted decimal, empty text when there is none.
#include <string>
#include <string_view>

namespace gat::platform {

// The first IPv4 gateway per interface from the text of /proc/net/route:
// for interface name, the gateway of its first line flagged up and through
// a gateway, dotted decimal; empty when there is none or the text is
// malformed. Exposed for tests.
std::u16string FirstIpv4Gateway(std::string_view routeTable, std::string_view interfaceName);

}  // namespace gat::platform
