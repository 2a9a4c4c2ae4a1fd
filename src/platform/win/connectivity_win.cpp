// Windows system checks behind the connectivity service (connectivity.h):
// WinINet's InternetGetConnectedState for "connected at all", and the network
// list manager's IsConnectedToInternet for "reaches the Internet".
#include <windows.h>
#include <initguid.h>
#include <netlistmgr.h>
#include <wininet.h>

#include "platform/connectivity.h"

namespace gat::platform {

bool SystemHasActiveInterface() noexcept {
  DWORD flags = 0;
  return ::InternetGetConnectedState(&flags, 0) != FALSE;
}

bool SystemIsConnectedToInternet() noexcept {
  // The caller's thread may or may not have COM; initialise it for this call
  // when it has none (a thread already in the other model works as it is).
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
  bool connected = false;
  INetworkListManager* manager = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                   reinterpret_cast<void**>(&manager))) &&
      manager) {
    VARIANT_BOOL answer = VARIANT_FALSE;
    connected = SUCCEEDED(manager->IsConnectedToInternet(&answer)) && answer == VARIANT_TRUE;
    manager->Release();
  }
  if (SUCCEEDED(init)) ::CoUninitialize();
  return connected;
}

}  // namespace gat::platform
