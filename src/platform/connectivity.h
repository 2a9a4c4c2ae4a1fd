#pragma once
// Connectivity checks: the two questions the HTTP communicator asks the
// system before it talks to the network.
//
//   InternetGetConnectedState  "is this machine connected at all?"
//       (some interface other than loopback is up)
//   IsConnectedToInternet      "does the network reach the Internet?" (the
//       network list manager's answer); cheap enough to ask before every
//       request.
//
// Both may be called from any thread; both answer false when the system
// cannot be asked, and a false answer sets the thread's last error (wait.h)
// to kErrorInternetDisconnected (http_client.h). Neither throws.
//
// Test seam: SetConnectivityProbe installs an object that answers both
// questions instead of the system, for as long as it is installed.
#include <cstdint>

namespace gat::platform {

// Connection flags reported by InternetGetConnectedState.
inline constexpr std::uint32_t kInternetConnectionLan = 0x02;
inline constexpr std::uint32_t kInternetConnectionProxy = 0x04;

// *flags (when given) receives kInternetConnectionLan while connected, else 0.
// reserved must be 0.
bool InternetGetConnectedState(std::uint32_t* flags, std::uint32_t reserved) noexcept;
bool IsConnectedToInternet() noexcept;

class ConnectivityProbe {
 public:
  virtual ~ConnectivityProbe() = default;
  virtual bool InternetGetConnectedState(std::uint32_t* flags) = 0;
  virtual bool IsConnectedToInternet() = 0;
};

// Installs a probe (nullptr restores the system checks); it must outlive its
// installation. Returns the probe that was installed before.
ConnectivityProbe* SetConnectivityProbe(ConnectivityProbe* probe) noexcept;

// The system checks themselves, whatever probe is installed: what a backend
// implements behind the two questions.
bool SystemHasActiveInterface() noexcept;
bool SystemIsConnectedToInternet() noexcept;

}  // namespace gat::platform
