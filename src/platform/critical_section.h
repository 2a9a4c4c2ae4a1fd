#pragma once
// A re-entrant lock in the manner of a Win32 critical section: the owning
// thread may enter it again, and must leave it as often as it entered.
// Implemented over a recursive mutex on POSIX.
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
  // Takes the lock only if it is free or already owned by the caller.
  bool TryEnter() noexcept;
  // Releases one level of ownership. Leaving a lock the caller does not own
  // is a caller error (ignored).
  void Leave() noexcept;

  // True when the calling thread owns the lock (for assertions and tests).
  bool IsOwnedByCurrentThread() const noexcept;

 private:
  alignas(8) unsigned char m_storage[64];  // the native mutex
  void* Native() noexcept;
  const void* Native() const noexcept;
  std::uint64_t m_owner = 0;                 // owning thread id, 0 when free
  unsigned m_depth = 0;                      // recursion depth of the owner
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
