#pragma once
// A re-entrant lock in the manner of a Win32 critical section: the owning
// thread may enter it again, and must leave it as often as it entered; only
// then can another thread enter. A re-entry costs no system call.
//
// Any thread may call any member. The object must outlive every thread that
// uses it and must not be destroyed while it is owned.
#include <atomic>
#include <cstdint>

namespace gat::platform {

class CriticalSection {
 public:
  // Initialises the lock. Throws std::bad_alloc when memory is exhausted and
  // gat::platform::SystemError (system_error.h) carrying the OS error for any
  // other initialisation failure.
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Blocks until the calling thread owns the lock (re-entrant).
  void Enter() noexcept;
  // Takes the lock only if it is free or already owned by the caller; true
  // when the caller now owns it (one more level to leave).
  bool TryEnter() noexcept;
  // Releases one level of ownership. Leaving a lock the caller does not own
  // is a caller error and is ignored.
  void Leave() noexcept;

  // True when the calling thread owns the lock (for assertions and tests).
  bool IsOwnedByCurrentThread() const noexcept;

 private:
  void* Native() noexcept;
  void Acquired() noexcept;

  alignas(16) unsigned char m_storage[64];  // the native mutex
  std::atomic<std::uint32_t> m_owner{0};    // owning thread id, 0 when free
  unsigned m_depth = 0;                     // recursion depth; owner only
};

// Scoped ownership of a CriticalSection.
class CriticalSectionGuard {
 public:
  explicit CriticalSectionGuard(CriticalSection& cs) noexcept : m_cs(cs) { m_cs.Enter(); }
  ~CriticalSectionGuard() { m_cs.Leave(); }
  CriticalSectionGuard(const CriticalSectionGuard&) = delete;
  CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

 private:
  CriticalSection& m_cs;
};

}  // namespace gat::platform
