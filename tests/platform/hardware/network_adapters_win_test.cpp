// The network adapters of this machine (under Wine: Wine's).
#include <gtest/gtest.h>

#include "platform/network_adapters.h"

namespace gat::platform {
namespace {

TEST(NetworkAdaptersWin, PropertiesOfThisMachine) {
  for (const NetworkAdapter& adapter : EnumerateNetworkAdapters()) {
    EXPECT_FALSE(adapter.name.empty());
    EXPECT_LE(adapter.addressLength, kMaxAdapterAddressLength);
    EXPECT_NE(adapter.gateway, u"0.0.0.0") << "no gateway reads as empty";
  }
}

}  // namespace
}  // namespace gat::platform
