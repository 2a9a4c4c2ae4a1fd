#pragma once
// Connectivity on Linux (connectivity_linux.cpp): a machine is connected
// while some interface other than loopback is up and running; it reaches
// the Internet while a usable default route exists, IPv4 (/proc/net/route)
// or IPv6 (/proc/net/ipv6_route; reject routes and routes over loopback do
// not count). The answer is kept and the tables are read again when the
// kernel reports a change of routes or links (netlink).
#include <string_view>

namespace gat::platform {

// SystemIsConnectedToInternet's answer: a default route exists.
bool SystemHasDefaultRoute() noexcept;

// The parsers behind SystemHasDefaultRoute, over the text of
// /proc/net/route and /proc/net/ipv6_route.
bool RouteTableHasDefaultRoute(std::string_view procNetRoute) noexcept;
bool Ipv6RouteTableHasDefaultRoute(std::string_view procNetIpv6Route) noexcept;

}  // namespace gat::platform
