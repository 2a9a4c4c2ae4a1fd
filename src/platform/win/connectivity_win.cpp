// Windows system checks behind the connectivity service (connectivity.h):
// WinINet's InternetGetConnectedState for "connected at all", and the network
// list manager's IsConnectedToInternet for "reaches the Internet".
//
// The network list manager is created once for the process, in the
// multithreaded apartment, which the library keeps in existence with
// CoIncrementMTAUsage (Windows 8 and later): a thread that has not entered an
// apartment belongs to that apartment implicitly and asks the kept manager
// directly, without initialising COM or creating anything per call (creating
// it costs milliseconds; asking costs next to nothing). The manager is never
// released: nothing COM runs at unload. A thread inside a single-threaded
// apartment (or a system without CoIncrementMTAUsage) asks a manager of its
// own made for the call.
#include <windows.h>
#include <initguid.h>
#include <netlistmgr.h>

#include <mutex>

#include "platform/connectivity.h"
#include "platform/win/wininet_api.h"

namespace gat::platform {
namespace {

using IncrementMtaUsage = HRESULT(WINAPI*)(CO_MTA_USAGE_COOKIE*);

std::mutex g_managerLock;
INetworkListManager* g_manager = nullptr;  // in the multithreaded apartment, for the process's life
bool g_mtaKept = false;

bool Ask(INetworkListManager* manager) {
  VARIANT_BOOL answer = VARIANT_FALSE;
  return SUCCEEDED(manager->IsConnectedToInternet(&answer)) && answer == VARIANT_TRUE;
}

INetworkListManager* Create() {
  INetworkListManager* manager = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL, IID_INetworkListManager,
                                reinterpret_cast<void**>(&manager)))) {
    return nullptr;
  }
  return manager;
}

// Keeps the multithreaded apartment for the process (once). False where the
// system cannot.
bool KeepMultithreadedApartment() {
  if (g_mtaKept) return true;
  HMODULE ole = ::GetModuleHandleW(L"ole32.dll");
  auto increment =
      ole ? reinterpret_cast<IncrementMtaUsage>(reinterpret_cast<void*>(::GetProcAddress(ole, "CoIncrementMTAUsage")))
          : nullptr;
  CO_MTA_USAGE_COOKIE cookie = nullptr;
  g_mtaKept = increment && SUCCEEDED(increment(&cookie));
  return g_mtaKept;
}

bool CallingThreadInMultithreadedApartment() {
  APTTYPE type = APTTYPE_CURRENT;
  APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
  return SUCCEEDED(::CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA;
}

// The kept manager, made on first use; null where the calling thread cannot
// use it or it cannot be made.
INetworkListManager* SharedManager() {
  std::lock_guard<std::mutex> lock(g_managerLock);
  if (!KeepMultithreadedApartment() || !CallingThreadInMultithreadedApartment()) return nullptr;
  if (!g_manager) g_manager = Create();
  return g_manager;
}

// A manager for this call alone, in whatever apartment the thread has (one
// initialised for the call when it has none).
bool AskOnce() {
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE);
  bool connected = false;
  if (INetworkListManager* manager = Create()) {
    connected = Ask(manager);
    manager->Release();
  }
  if (SUCCEEDED(init)) ::CoUninitialize();
  return connected;
}

}  // namespace

bool SystemHasActiveInterface() noexcept {
  const win::WinInetApi& api = win::WinInet();
  DWORD flags = 0;
  return api.complete && api.InternetGetConnectedState(&flags, 0) != FALSE;
}

bool SystemIsConnectedToInternet() noexcept {
  try {
    if (INetworkListManager* manager = SharedManager()) return Ask(manager);
    return AskOnce();
  } catch (...) {  // std::mutex
    return false;
  }
}

}  // namespace gat::platform
