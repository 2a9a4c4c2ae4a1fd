#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if_arp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/config_file_io.h"
#include "platform/network_adapters.h"
#include "platform/posix/network_adapters_posix.h"

namespace gat::platform {

std::vector<NetworkAdapter> EnumerateNetworkAdapters() {
  std::vector<std::pair<int, NetworkAdapter>> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  for (const ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_PACKET || it->ifa_name == nullptr) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    NetworkAdapter adapter;
    adapter.name = it->ifa_name;
    adapter.type = link->sll_hatype == ARPHRD_ETHER      ? kAdapterTypeEthernet
                   : link->sll_hatype == ARPHRD_LOOPBACK ? kAdapterTypeLoopback
                                                         : kAdapterTypeOther;
    adapter.addressLength = std::min<std::uint32_t>(link->sll_halen, kMaxAdapterAddressLength);
    std::memcpy(adapter.address, link->sll_addr, adapter.addressLength);
    found.emplace_back(link->sll_ifindex, std::move(adapter));
  }
  ::freeifaddrs(list);
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::string routes;
  ReadRegularFile(u"/proc/net/route", 4u << 20, &routes);
  std::vector<NetworkAdapter> result;
  result.reserve(found.size());
  for (auto& entry : found) {
    entry.second.gateway = FirstIpv4Gateway(routes, entry.second.name);
    result.push_back(std::move(entry.second));
  }
  return result;
}

}  // namespace gat::platform
