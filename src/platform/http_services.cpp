// Portable part of the Internet services: the dispatch through the installed test seams to the system backends.
#include "platform/connectivity.h"
#include "platform/http_client.h"
#include "platform/wait.h"

#include <atomic>

namespace gat::platform {
namespace {

std::atomic<InternetSessionFactory*> g_sessionFactory{nullptr};
std::atomic<ConnectivityProbe*> g_connectivityProbe{nullptr};

}  // namespace

InternetSessionFactory* SetInternetSessionFactory(InternetSessionFactory* factory) noexcept {
  return g_sessionFactory.exchange(factory, std::memory_order_acq_rel);
}

std::unique_ptr<InternetSession> CreateInternetSession(std::u16string_view agent, std::uintptr_t context,
                                                       std::uint32_t accessType, std::uint32_t flags) {
  if (InternetSessionFactory* factory = g_sessionFactory.load(std::memory_order_acquire)) {
    return factory->Create(agent, context, accessType, flags);
  }
  return CreateSystemInternetSession(agent, context, accessType, flags);
}

ConnectivityProbe* SetConnectivityProbe(ConnectivityProbe* probe) noexcept {
  return g_connectivityProbe.exchange(probe, std::memory_order_acq_rel);
}

bool InternetGetConnectedState(std::uint32_t* flags, std::uint32_t /*reserved*/) noexcept {
  bool connected = false;
  try {
    if (ConnectivityProbe* probe = g_connectivityProbe.load(std::memory_order_acquire)) {
      std::uint32_t probeFlags = 0;
      connected = probe->InternetGetConnectedState(&probeFlags);
      if (flags) *flags = probeFlags;
    } else {
      connected = SystemHasActiveInterface();
      if (flags) *flags = connected ? kInternetConnectionLan : 0;
    }
  } catch (...) {
    connected = false;
  }
  if (!connected) SetLastError(kErrorInternetDisconnected);
  return connected;
}

bool IsConnectedToInternet() noexcept {
  bool connected = false;
  try {
    if (ConnectivityProbe* probe = g_connectivityProbe.load(std::memory_order_acquire)) {
      connected = probe->IsConnectedToInternet();
    } else {
      connected = SystemIsConnectedToInternet();
    }
  } catch (...) {
    connected = false;
  }
  if (!connected) SetLastError(kErrorInternetDisconnected);
  return connected;
}

}  // namespace gat::platform
