// The per-thread last error. Kept apart from the system's own GetLastError
// value, which Win32 calls made inside a successful platform call may
// overwrite; setting it also sets the system's, so that a debugger or a
// host sees the code a failing call left.
#include "platform/wait.h"
#include "platform/win/windows_api.h"

namespace gat::platform {

namespace {
thread_local std::uint32_t t_lastError = 0;
}  // namespace

std::uint32_t LastError() noexcept { return t_lastError; }

void SetLastError(std::uint32_t code) noexcept {
  t_lastError = code;
  ::SetLastError(code);
}

}  // namespace gat::platform
