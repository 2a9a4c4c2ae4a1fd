// The adapters of GetAdaptersInfo in the system's order, with their
// interface type number as the system reports it (6 Ethernet, 24 loopback,
// 71 wireless, ...), hardware address and first gateway. A gateway of
// "0.0.0.0" is the system's way of saying there is none, and reads as empty.

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/network_adapters.h"
#include "text/utf16.h"
#include "platform/win/system_library_win.h"
#include "platform/win/windows_api.h"
#include <winsock2.h>
#include <iphlpapi.h>

namespace gat::platform {

// iphlpapi.dll from the system folder alone (system_library_win.h).
std::vector<NetworkAdapter> EnumerateNetworkAdapters() {
  using GetAdaptersInfoFn = decltype(&::GetAdaptersInfo);
  static const GetAdaptersInfoFn getAdaptersInfo =
      win::SystemFunction<GetAdaptersInfoFn>(win::LoadSystemLibrary(L"iphlpapi.dll"), "GetAdaptersInfo");
  if (getAdaptersInfo == nullptr) return {};
  // The list may grow between the size query and the read: ask again then.
  std::vector<unsigned char> buffer(16 * 1024);
  ULONG size = static_cast<ULONG>(buffer.size());
  DWORD rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    if (size > buffer.size()) buffer.resize(size);
    size = static_cast<ULONG>(buffer.size());
    rc = getAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data()), &size);
  }
  if (rc != ERROR_SUCCESS) return {};
  std::vector<NetworkAdapter> result;
  for (const auto* it = reinterpret_cast<const IP_ADAPTER_INFO*>(buffer.data()); it != nullptr; it = it->Next) {
    NetworkAdapter adapter;
    adapter.name.assign(it->AdapterName, strnlen(it->AdapterName, sizeof it->AdapterName));
    adapter.type = it->Type;
    adapter.addressLength = std::min<std::uint32_t>(it->AddressLength, kMaxAdapterAddressLength);
    std::memcpy(adapter.address, it->Address, adapter.addressLength);
    const char* gateway = it->GatewayList.IpAddress.String;
    const std::size_t length = strnlen(gateway, sizeof it->GatewayList.IpAddress.String);
    if (length > 0 && std::strcmp(gateway, "0.0.0.0") != 0)
      adapter.gateway = Utf8ToUtf16(std::string_view(gateway, length));
    result.push_back(std::move(adapter));
  }
  return result;
}

}  // namespace gat::platform
