#pragma once
// A re-entrant lock in the manner of a Win32 critical section: the owning
// thread may enter it again, and must leave it as often as it entered; only
// then can another thread enter. A re-entry costs no system call.
//
// A thread that finds the lock owned by another spins for a short while
// (a Win32 critical section's spin count) before it blocks: most holders let
// go within that time, and a blocked waiter pays a wake-up of tens of
// microseconds.
//
// Any thread may call any member. The object must outlive every thread that
// uses it and must not be destroyed while it is owned.
#include <atomic>
#include <cstdint>

#include "platform/thread_annotations.h"

namespace gat::platform {

class GAT_CAPABILITY("critical section") CriticalSection {
 public:
  // Initialises the lock. Throws std::bad_alloc when memory is exhausted and
  // gat::platform::SystemError (system_error.h) carrying the OS error for any
  // other initialisation failure.
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Blocks until the calling thread owns the lock (re-entrant).
  void Enter() noexcept GAT_ACQUIRE();
  // Takes the lock only if it is free or already owned by the caller; true
  // when the caller now owns it (one more level to leave).
  bool TryEnter() noexcept GAT_TRY_ACQUIRE(true);
  // Releases one level of ownership. Leaving a lock the caller does not own
  // is a caller error and is ignored.
  void Leave() noexcept GAT_RELEASE();

  // True when the calling thread owns the lock (for assertions and tests).
  bool IsOwnedByCurrentThread() const noexcept;

 private:
  void* Native() noexcept;
  void Acquired() noexcept;

  // The owner id, then the native lock: 56 bytes that share one cache line
  // when the object starts on one (the hit queue aligns its lock so), so
  // that a contended Enter and Leave touch a single line.
  std::atomic<std::uint32_t> m_owner{0};   // owning thread id, 0 when free
  unsigned m_depth = 0;                    // recursion depth; owner only
  alignas(8) unsigned char m_storage[48];  // the native lock
};

// Scoped ownership of a CriticalSection.
class GAT_SCOPED_CAPABILITY CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& cs) noexcept GAT_ACQUIRE(cs) : m_cs(cs) { m_cs.Enter(); }
  ~CriticalSectionGuard() GAT_RELEASE() { m_cs.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& m_cs;
};

}  // namespace gat::platform
