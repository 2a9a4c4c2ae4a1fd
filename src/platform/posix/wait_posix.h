#pragma once
// Helpers of the POSIX waits: condition variables on the monotonic clock and
// a predicate wait with a Win32-style millisecond time-out.
#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/wait.h"

namespace gat::platform::posix {

inline bool InitMonotonicCond(pthread_cond_t& cond) noexcept {
  pthread_condattr_t attr;
  if (pthread_condattr_init(&attr) != 0) return false;
  bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&cond, &attr) == 0;
  pthread_condattr_destroy(&attr);
  return ok;
}

// The monotonic clock's time ms milliseconds from now.
inline timespec MonotonicDeadline(std::uint32_t ms) noexcept {
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(ms / 1000u);
  deadline.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return deadline;
}

// Waits on cond (mutex held) until done() or timeoutMs have passed: 0 does
// not wait, kInfinite waits without limit. Returns done().
template <class Done>
bool WaitUntil(pthread_cond_t& cond, pthread_mutex_t& mutex, std::uint32_t timeoutMs, Done done) noexcept {
  if (done() || timeoutMs == 0) return done();
  if (timeoutMs == kInfinite) {
    while (!done()) pthread_cond_wait(&cond, &mutex);
    return true;
  }
  const timespec deadline = MonotonicDeadline(timeoutMs);
  while (!done()) {
    if (pthread_cond_timedwait(&cond, &mutex, &deadline) == ETIMEDOUT) break;
  }
  return done();
}

}  // namespace gat::platform::posix
