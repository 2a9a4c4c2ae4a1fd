// Network adapters on Linux against the kernel's own reports, and the
// gateways read from its route table.
#include <gtest/gtest.h>
#include <net/if.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/network_adapters.h"
#include "platform/posix/network_adapters_posix.h"

namespace gat::platform {
namespace {

namespace fs = std::filesystem;

TEST(NetworkAdapters, ListsTheRealInterfacesInKernelOrder) {
  const std::vector<NetworkAdapter> adapters = EnumerateNetworkAdapters();
  std::ifstream routeFile("/proc/net/route");
  const std::string routes((std::istreambuf_iterator<char>(routeFile)), std::istreambuf_iterator<char>());
  unsigned previous = 0;
  std::set<std::string> names;
  for (const NetworkAdapter& a : adapters) {
    const unsigned index = ::if_nametoindex(a.name.c_str());
    // if_nametoindex gives 0 for an unknown name, so starting from 0 this checks both that the
    // interface exists and that the indexes strictly rise.
    EXPECT_GT(index, previous) << a.name;
    previous = index;
    EXPECT_TRUE(names.insert(a.name).second);
    std::ifstream typeFile("/sys/class/net/" + a.name + "/type");
    int arpType = -1;
    if (typeFile >> arpType) {
      // Compares two truths, so it fails both when an Ethernet interface is missed and when
      // another kind is taken for one.
      EXPECT_EQ(a.type == kAdapterTypeEthernet, arpType == 1) << a.name;
      EXPECT_EQ(a.type == kAdapterTypeLoopback, arpType == 772) << a.name;
    }
    if (a.type == kAdapterTypeEthernet) {
      EXPECT_EQ(a.addressLength, 6u) << a.name;
    }
    EXPECT_EQ(a.gateway, FirstIpv4Gateway(routes, a.name)) << a.name;
  }
  if (fs::exists("/sys/class/net/lo")) {
    EXPECT_EQ(names.count("lo"), 1u);
  }
}

TEST(NetworkAdapters, TakesTheFirstIpv4GatewayOfEachInterface) {
  // Gateways are hexadecimal with the first octet last: 0101A8C0 read from the end is C0.A8.01.01,
  // or 192.168.1.1. The last row is split by blanks and has no line end, yet it must be read as
  // well.
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth0\t0000A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "eth0\t00000000\t0201A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
      "wlan0\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth1\tgarbage\n"
      "eth1\t00000000\tZZZZZZZZ\t0003\n"
      "eth2\t00000000\t00000000\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
      "eth3 00000000 FE01A8C0 0003 0 0 0 00000000 0 0 0";
  struct Case {
    const char* name;
    const char16_t* gateway;
  };
  // For eth0 the subnet row has a zero gateway and is passed over, and the first of its two
  // gateways wins. The wlan0 row has flags 0002, without the up bit 1. The rows of eth1 are
  // malformed, eth2 has a zero gateway, and the heading "Iface" is no interface.
  for (const Case& c : {Case{"eth0", u"192.168.1.1"}, Case{"wlan0", u""}, Case{"eth1", u""}, Case{"eth2", u""},
                        Case{"eth3", u"192.168.1.254"}, Case{"Iface", u""}, Case{"none", u""}})
    EXPECT_EQ(FirstIpv4Gateway(table, c.name), c.gateway) << c.name;
  EXPECT_EQ(FirstIpv4Gateway("", "eth0"), u"");
}

}  // namespace
}  // namespace gat::platform
