#pragma once
// Results and time-outs shared by every wait of the platform layer, with the
// values of the Win32 wait functions so that they can be traced as such.
#include <cstdint>

#include "platform/error_codes.h"  // the codes LastError() returns

namespace gat::platform {

enum WaitResult : std::uint32_t {
  kWaitObject0 = 0,           // the object was signalled
  kWaitTimeout = 258,         // the time limit passed first
  kWaitFailed = 0xFFFFFFFFu,  // no such object (null handle); see LastError()
};

// A time-out that never ends.
inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

// The calling thread's last error: the Win32-style code that a failing
// platform call of this layer leaves behind (0 = none). Each thread has its
// own; successful calls leave it unchanged.
std::uint32_t LastError() noexcept;
void SetLastError(std::uint32_t code) noexcept;

}  // namespace gat::platform
