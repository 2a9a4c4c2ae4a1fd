#pragma once
// Clocks: the millisecond tick count of the monotonic clock (Win32
// GetTickCount / GetTickCount64 semantics: milliseconds since an arbitrary
// start, the 32-bit form wrapping every 49.7 days) and the wall clock.
#include <cstdint>

namespace gat::platform {

std::uint32_t TickCount() noexcept;  // wraps modulo 2^32
std::uint64_t TickCount64() noexcept;

// Seconds since 1970-01-01 UTC (the C runtime's time()).
std::int64_t UnixTime() noexcept;
// Microseconds since 1970-01-01 UTC (the system clock).
std::int64_t UnixTimeMicros() noexcept;

// Sleeps for at least ms milliseconds; 0 yields the processor.
void SleepMs(std::uint32_t ms) noexcept;
void YieldProcessor() noexcept;

// The calling thread's id as the library reports it (the system's thread id).
std::uint32_t CurrentThreadId() noexcept;

}  // namespace gat::platform
