// CriticalSection over a default (non-recursive) pthread mutex with the
// owner and depth kept beside it. The owner id is written only
// by the thread that holds the mutex (set after locking, cleared before
// unlocking), so a thread that reads its own id there really is the owner.
//
// Enter spins before it blocks, as a Win32 critical section with a spin
// count does: it watches the owner id (a plain load, no bus lock) and tries
// the mutex only when the id reads free, up to kSpinCount times, then sleeps
// in pthread_mutex_lock. Only the spinning thread pays for the spin.
#include "platform/critical_section.h"

#include <pthread.h>

#include <cerrno>
#include <new>

#include "platform/clock.h"
#include "platform/system_error.h"

namespace gat::platform {

static_assert(sizeof(pthread_mutex_t) <= 48, "mutex storage too small");
static_assert(alignof(pthread_mutex_t) <= 8, "mutex storage misaligned");

namespace {
pthread_mutex_t* Mutex(void* p) noexcept { return static_cast<pthread_mutex_t*>(p); }

// Rounds of the spin before Enter blocks. One round is a pause instruction
// and a load, some 10 to 50 ns: the spin ends within tens of microseconds,
// well past the few hundred nanoseconds the library's holders keep a lock,
// and short of the time a sleeping waiter needs to be woken and run.
constexpr unsigned kSpinCount = 2000;

// Tells the processor that this is a spin-wait loop.
#if defined(__x86_64__) || defined(__i386__)
inline void CpuRelax() noexcept { __builtin_ia32_pause(); }
#elif defined(__aarch64__)
inline void CpuRelax() noexcept { asm volatile("yield" ::: "memory"); }
#else
inline void CpuRelax() noexcept {}
#endif
}  // namespace

CriticalSection::CriticalSection() {
  int rc = pthread_mutex_init(new (m_storage) pthread_mutex_t, nullptr);
  if (rc == ENOMEM) throw std::bad_alloc();
  if (rc != 0) throw SystemError(static_cast<std::uint32_t>(rc), "pthread_mutex_init failed");
}

CriticalSection::~CriticalSection() { pthread_mutex_destroy(Mutex(Native())); }

void* CriticalSection::Native() noexcept { return m_storage; }

void CriticalSection::Acquired() noexcept {
  m_owner.store(CurrentThreadId(), std::memory_order_relaxed);
  m_depth = 1;
}

void CriticalSection::Enter() noexcept {
  const std::uint32_t self = CurrentThreadId();
  std::uint32_t owner = m_owner.load(std::memory_order_relaxed);
  if (owner == self) {
    ++m_depth;
    return;
  }
  for (unsigned round = 0; round < kSpinCount; ++round) {
    if (owner == 0 && pthread_mutex_trylock(Mutex(Native())) == 0) {
      Acquired();
      return;
    }
    CpuRelax();
    owner = m_owner.load(std::memory_order_relaxed);
  }
  pthread_mutex_lock(Mutex(Native()));
  Acquired();
}

bool CriticalSection::TryEnter() noexcept {
  if (IsOwnedByCurrentThread()) {
    ++m_depth;
    return true;
  }
  if (pthread_mutex_trylock(Mutex(Native())) != 0) return false;
  Acquired();
  return true;
}

void CriticalSection::Leave() noexcept {
  if (!IsOwnedByCurrentThread()) return;
  if (--m_depth != 0) return;
  m_owner.store(0, std::memory_order_relaxed);
  pthread_mutex_unlock(Mutex(Native()));
}

bool CriticalSection::IsOwnedByCurrentThread() const noexcept {
  return m_owner.load(std::memory_order_relaxed) == CurrentThreadId();
}

}  // namespace gat::platform
