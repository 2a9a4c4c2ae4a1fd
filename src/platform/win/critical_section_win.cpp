// CriticalSection over a Win32 critical section with a spin count: a
// contended Enter spins briefly before it blocks in the kernel. The native
// object is re-entrant by itself; the owner and depth beside it let Leave
// ignore a caller that does not own the lock (LeaveCriticalSection would
// corrupt it) and answer IsOwnedByCurrentThread without reading the
// structure's undocumented fields. Both are written only by the owner.
#include "platform/critical_section.h"

#include <new>

#include "platform/clock.h"
#include "platform/system_error.h"
#include "platform/win/windows_api.h"

namespace gat::platform {

static_assert(sizeof(CRITICAL_SECTION) <= 48, "critical section storage too small");
static_assert(alignof(CRITICAL_SECTION) <= 8, "critical section storage misaligned");

namespace {
// The heap manager's own choice: long enough to outlast a short hold on
// another core, short against a sleep in the kernel.
constexpr DWORD kSpinCount = 4000;

CRITICAL_SECTION* Native(void* p) noexcept { return static_cast<CRITICAL_SECTION*>(p); }
}  // namespace

CriticalSection::CriticalSection() {
  if (!::InitializeCriticalSectionAndSpinCount(new (m_storage) CRITICAL_SECTION, kSpinCount)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) throw std::bad_alloc();
    throw SystemError(error, "InitializeCriticalSectionAndSpinCount failed");
  }
}

CriticalSection::~CriticalSection() { ::DeleteCriticalSection(gat::platform::Native(m_storage)); }

void* CriticalSection::Native() noexcept { return m_storage; }

void CriticalSection::Acquired() noexcept {
  if (m_depth++ == 0) m_owner.store(CurrentThreadId(), std::memory_order_relaxed);
}

void CriticalSection::Enter() noexcept {
  ::EnterCriticalSection(gat::platform::Native(Native()));
  Acquired();
}

bool CriticalSection::TryEnter() noexcept {
  if (!::TryEnterCriticalSection(gat::platform::Native(Native()))) return false;
  Acquired();
  return true;
}

void CriticalSection::Leave() noexcept {
  if (!IsOwnedByCurrentThread()) return;
  if (--m_depth == 0) m_owner.store(0, std::memory_order_relaxed);
  ::LeaveCriticalSection(gat::platform::Native(Native()));
}

bool CriticalSection::IsOwnedByCurrentThread() const noexcept {
  return m_owner.load(std::memory_order_relaxed) == CurrentThreadId();
}

}  // namespace gat::platform
