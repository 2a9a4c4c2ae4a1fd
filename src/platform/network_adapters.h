#pragma once
// The machine's network adapters (GetAdaptersInfo) with what the identity
// needs: type, hardware address and first gateway.
//
// Each adapter carries its type as GetAdaptersInfo numbers it
// (kAdapterTypeEthernet, kAdapterTypeLoopback, kAdapterTypeOther or another
// MIB_IF_TYPE number), its hardware address and the first IPv4 gateway,
// dotted decimal (empty text when it has none). The list is in the system's
// order of adapters. Any thread may call it; failure gives an empty list.
#include <cstdint>
#include <string>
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

}  // namespace gat::platform
