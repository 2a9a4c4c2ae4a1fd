// Windows system checks behind the connectivity service (connectivity.h):
// WinINet's InternetGetConnectedState for "connected at all", and the network
// list manager's IsConnectedToInternet for "reaches the Internet".
//
// Each answer is kept for a second: asking the network list manager means a
// COM object and a walk of the routing tables (tens of milliseconds under
// Wine), and the communicator asks before every request.
#include <windows.h>
#include <initguid.h>
#include <netlistmgr.h>
#include <wininet.h>

#include <atomic>
#include <cstdint>

#include "platform/connectivity.h"

namespace gat::platform {
namespace {

constexpr ULONGLONG kAnswerKeptMs = 1000;

// One kept answer: the tick it was taken at (0: none yet) and the answer.
struct KeptAnswer {
  std::atomic<ULONGLONG> takenAt{0};
  std::atomic<bool> value{false};

  template <typename Ask>
  bool Get(Ask ask) noexcept {
    const ULONGLONG now = ::GetTickCount64();
    const ULONGLONG taken = takenAt.load(std::memory_order_acquire);
    if (taken != 0 && now - taken < kAnswerKeptMs) return value.load(std::memory_order_relaxed);
    const bool answer = ask();
    value.store(answer, std::memory_order_relaxed);
    takenAt.store(now ? now : 1, std::memory_order_release);
    return answer;
  }
};

KeptAnswer g_activeInterface;
KeptAnswer g_internet;

bool AskConnectedState() noexcept {
  DWORD flags = 0;
  return ::InternetGetConnectedState(&flags, 0) != FALSE;
}

bool AskNetworkListManager() noexcept {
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

}  // namespace

bool SystemHasActiveInterface() noexcept { return g_activeInterface.Get(&AskConnectedState); }

bool SystemIsConnectedToInternet() noexcept { return g_internet.Get(&AskNetworkListManager); }

}  // namespace gat::platform
