// Clocks over GetTickCount / GetTickCount64 and the C runtime's time();
// sleeping with Sleep, yielding with SwitchToThread.
#include "platform/clock.h"

#include <chrono>
#include <ctime>

#include "platform/win/windows_api.h"

namespace gat::platform {

std::uint32_t TickCount() noexcept { return ::GetTickCount(); }

std::uint64_t TickCount64() noexcept { return ::GetTickCount64(); }

std::int64_t UnixTime() noexcept { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t UnixTimeMicros() noexcept {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sleep(0) gives the rest of the time slice to a ready thread of the same
// priority, which is what a zero sleep promises. The tick count advances in
// steps of the system timer (about 16 ms, under Wine too), so a Sleep of its
// own length can look shorter on it: the sleep goes on until the tick count
// has moved by at least ms as well.
void SleepMs(std::uint32_t ms) noexcept {
  if (ms == 0 || ms == INFINITE) {
    ::Sleep(ms);
    return;
  }
  const std::uint64_t deadline = ::GetTickCount64() + ms;
  ::Sleep(ms);
  for (std::uint64_t now = ::GetTickCount64(); now < deadline; now = ::GetTickCount64()) {
    ::Sleep(static_cast<DWORD>(deadline - now));
  }
}

void YieldProcessor() noexcept { ::SwitchToThread(); }

std::uint32_t CurrentThreadId() noexcept { return ::GetCurrentThreadId(); }

}  // namespace gat::platform
