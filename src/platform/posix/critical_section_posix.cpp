// CriticalSection over a default (non-recursive) pthread mutex with the
// owner and depth kept beside it. The owner id is written only
// by the thread that holds the mutex (set after locking, cleared before
// unlocking), so a thread that reads its own id there really is the owner.
#include "platform/critical_section.h"

#include <pthread.h>

#include <cerrno>
#include <new>

#include "platform/clock.h"
#include "platform/system_error.h"

namespace gat::platform {

static_assert(sizeof(pthread_mutex_t) <= 64, "mutex storage too small");
static_assert(alignof(pthread_mutex_t) <= 16, "mutex storage misaligned");

namespace {
pthread_mutex_t* Mutex(void* p) noexcept { return static_cast<pthread_mutex_t*>(p); }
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
  if (IsOwnedByCurrentThread()) {
    ++m_depth;
    return;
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
