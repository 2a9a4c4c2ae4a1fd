// Clocks over clock_gettime(CLOCK_MONOTONIC) and time(); thread ids from
// gettid, cached per thread (and refreshed in a forked child): a thread's
// id is its kernel tid.
#include "platform/clock.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>

#include "platform/posix/wait_posix.h"

namespace gat::platform {

namespace {

thread_local std::uint32_t t_threadId = 0;

void ForgetThreadIdInChild() noexcept { t_threadId = 0; }

// Registered once per process, before the first id is cached.
const bool g_atforkRegistered = [] {
  pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild);
  return true;
}();

std::uint64_t MonotonicMs() noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

}  // namespace

std::uint32_t TickCount() noexcept { return static_cast<std::uint32_t>(MonotonicMs()); }

std::uint64_t TickCount64() noexcept { return MonotonicMs(); }

std::int64_t UnixTime() noexcept { return static_cast<std::int64_t>(std::time(nullptr)); }

std::int64_t UnixTimeMicros() noexcept {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SleepMs(std::uint32_t ms) noexcept {
  if (ms == 0) {
    sched_yield();
    return;
  }
  // An absolute deadline, so that signals do not stretch or shorten the sleep.
  const timespec deadline = posix::MonotonicDeadline(ms);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void YieldProcessor() noexcept { sched_yield(); }

std::uint32_t CurrentThreadId() noexcept {
  (void)g_atforkRegistered;
  std::uint32_t id = t_threadId;
  if (id == 0) {
    id = static_cast<std::uint32_t>(syscall(SYS_gettid));
    t_threadId = id;
  }
  return id;
}

}  // namespace gat::platform
