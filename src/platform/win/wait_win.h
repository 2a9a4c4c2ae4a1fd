#pragma once
// The Win32 side of the platform layer's waits.
#include <cstdint>

#include "platform/wait.h"
#include "platform/win/windows_api.h"

namespace gat::platform::win {

// WaitForSingleObject on handle, as a WaitResult: a failed wait (or any
// other outcome) is kWaitFailed with the system's error as LastError().
WaitResult WaitForObject(HANDLE handle, std::uint32_t timeoutMs) noexcept;

}  // namespace gat::platform::win
