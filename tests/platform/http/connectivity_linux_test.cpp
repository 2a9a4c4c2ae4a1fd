// The connectivity checks: route table parsing, the real checks on this
// machine, and the seam.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/connectivity.h"
#include "platform/http_client.h"
#include "platform/posix/connectivity_linux.h"
#include "platform/wait.h"

namespace gat::platform {
namespace {

constexpr char kRouteHeader[] = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

TEST(ConnectivityTest, Ipv4DefaultRoute) {
  // The fourth column holds hexadecimal flags: bit 1 is up, 2 is gateway and 200 is reject. So
  // 0003 counts, 0002 is not up, and 0201 is up but rejects. The truncated line stops after its
  // flags and has no mask to show that it is a default route.
  struct Row {
    const char* name;
    std::string table;
    bool hasDefault;
  } rows[] = {
      {"empty", "", false},
      {"header only", kRouteHeader, false},
      {"default up", std::string(kRouteHeader) + "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n", true},
      {"subnet only", std::string(kRouteHeader) + "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       false},
      {"default down", std::string(kRouteHeader) + "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       false},
      {"default reject", std::string(kRouteHeader) + "eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n",
       false},
      {"default over lo", std::string(kRouteHeader) + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
       false},
      {"truncated line", std::string(kRouteHeader) + "eth0\t00000000\t010200C0\t0003", false},
  };
  for (const Row& row : rows) EXPECT_EQ(RouteTableHasDefaultRoute(row.table), row.hasDefault) << row.name;
}

TEST(ConnectivityTest, Ipv6DefaultRoute) {
  const std::string zeros(32, '0');
  // Builds a line as /proc/net/ipv6_route has it: destination, prefix length, source and its
  // prefix length, next hop, metric, two counters, flags, interface. The cases vary the parts that
  // decide the answer.
  auto line = [&](const std::string& dest, const char* plen, const char* flags, const char* iface) {
    return dest + " " + plen + " " + zeros + " 00 fd000000000000000000000000000001 00000400 00000002 00000000 " +
           flags + "     " + iface + "\n";
  };
  // A default route has an all-zero destination with prefix length 00. The flags 00200200 lack the
  // up bit 1 and carry the reject bit 200, as the kernel lists its unreachable default on lo.
  struct Row {
    const char* name;
    std::string table;
    bool hasDefault;
  } rows[] = {
      {"default via eth0", line(zeros, "00", "00000003", "eth0"), true},
      {"unreachable default on lo", line(zeros, "00", "00200200", "lo"), false},
      {"reject default", line(zeros, "00", "00000201", "eth0"), false},
      {"prefix route", line("fd000000000000000000000000000000", "40", "00000001", "eth0"), false},
      {"not up", line(zeros, "00", "00000002", "eth0"), false},
      {"garbage", "zz 00 zz\n", false},
  };
  for (const Row& row : rows) EXPECT_EQ(Ipv6RouteTableHasDefaultRoute(row.table), row.hasDefault) << row.name;
}

// The real checks, compared with what sysfs and the routing tables say.
TEST(ConnectivityTest, RealChecksMatchTheSystem) {
  bool anyUp = false;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    if (entry.path().filename() == "lo") continue;
    std::ifstream operstate(entry.path() / "operstate");
    std::string state;
    operstate >> state;
    std::ifstream flagsFile(entry.path() / "flags");
    std::string flags;
    flagsFile >> flags;
    // An unreadable flags file leaves the string empty, on which std::stoul would throw; "0" makes
    // such an interface count as down. Base 16 accepts the 0x prefix in the file.
    const unsigned long value = std::stoul(flags.empty() ? "0" : flags, nullptr, 16);
    // "unknown" counts as up because some drivers never report an operational state; the flag bit
    // 1 then decides alone.
    anyUp = anyUp || ((value & 0x1) && (state == "up" || state == "unknown"));
  }
  EXPECT_EQ(SystemHasActiveInterface(), anyUp);

  bool routeSeen = false;
  if (std::FILE* ip = popen("ip route show default 2>/dev/null; ip -6 route show default 2>/dev/null", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, ip)) {
      const std::string text = line;
      routeSeen = routeSeen || (text.starts_with("default") && text.find(" dev lo") == std::string::npos);
    }
    // pclose stands first so that it runs whatever routeSeen holds. Its status is that of the last
    // command, the IPv6 query. If the ip tool is missing, the status is not zero and no route was
    // seen, so nothing is compared.
    if (pclose(ip) == 0 || routeSeen) {
      EXPECT_EQ(SystemHasDefaultRoute(), routeSeen);
    }
  }
}

// Answers with the two fields, which the test changes while the probe is installed.
struct ScriptedProbe : ConnectivityProbe {
  bool connected = false, internet = false;
  bool InternetGetConnectedState(std::uint32_t* flags) override {
    *flags = connected ? kInternetConnectionLan | kInternetConnectionProxy : 0;
    return connected;
  }
  bool IsConnectedToInternet() override { return internet; }
};

TEST(ConnectivityTest, TheProbeReplacesTheSystemWhileInstalled) {
  ScriptedProbe probe;
  ConnectivityProbe* previous = SetConnectivityProbe(&probe);
  // A value no answer gives, so that reading 0 afterwards proves the call wrote it.
  std::uint32_t flags = 99;
  SetLastError(0);
  EXPECT_FALSE(InternetGetConnectedState(&flags, 0));
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(LastError(), kErrorInternetDisconnected);
  SetLastError(0);
  EXPECT_FALSE(IsConnectedToInternet());
  EXPECT_EQ(LastError(), kErrorInternetDisconnected);
  // With both answers positive, the last error must keep the 0 set beforehand: success does not
  // touch it.
  probe.connected = probe.internet = true;
  SetLastError(0);
  EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
  EXPECT_EQ(flags, kInternetConnectionLan | kInternetConnectionProxy);
  EXPECT_TRUE(IsConnectedToInternet());
  EXPECT_EQ(LastError(), 0u);
  // The probe is a local object, so it must be taken out before the test returns. The checks above
  // do not end the test when they fail, so this line is still reached.
  EXPECT_EQ(SetConnectivityProbe(previous), &probe);
  // With the earlier probe back, the answer comes from the system again, and a null flags pointer
  // is accepted.
  EXPECT_EQ(InternetGetConnectedState(nullptr, 0), SystemHasActiveInterface());
}

}  // namespace
}  // namespace gat::platform
