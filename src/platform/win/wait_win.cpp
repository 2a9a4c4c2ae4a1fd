// The per-thread last error, and the wait of one object in those terms. Kept apart from the system's own GetLastError
// value, which Win32 calls made inside a successful platform call may
// overwrite; setting it also sets the system's, so that a debugger or a
// host sees the code a failing call left.
//
// It lives in a Win32 TLS slot rather than a C++ thread_local: the slot stays
// readable until the system thread is gone, also while the thread-local
// objects of a thread that ExitThread ended are destroyed (the guarded
// thread reads the error there).
#include <cstdint>

#include "platform/wait.h"
#include "platform/win/wait_win.h"
#include "platform/win/windows_api.h"

namespace gat::platform {

namespace {
DWORD Slot() noexcept {
  static const DWORD slot = ::TlsAlloc();
  return slot;
}
}  // namespace

std::uint32_t LastError() noexcept {
  const DWORD slot = Slot();
  if (slot == TLS_OUT_OF_INDEXES) return 0;
  const DWORD system = ::GetLastError();  // TlsGetValue clears it on success
  const auto code = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(::TlsGetValue(slot)));
  ::SetLastError(system);
  return code;
}

void SetLastError(std::uint32_t code) noexcept {
  const DWORD slot = Slot();
  if (slot != TLS_OUT_OF_INDEXES) ::TlsSetValue(slot, reinterpret_cast<void*>(static_cast<std::uintptr_t>(code)));
  ::SetLastError(code);
}

WaitResult win::WaitForObject(HANDLE handle, std::uint32_t timeoutMs) noexcept {
  switch (::WaitForSingleObject(handle, timeoutMs)) {
    case WAIT_OBJECT_0:
      return kWaitObject0;
    case WAIT_TIMEOUT:
      return kWaitTimeout;
    default:
      SetLastError(::GetLastError());
      return kWaitFailed;
  }
}

}  // namespace gat::platform
