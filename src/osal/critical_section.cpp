// RkCriticalSection over the platform's re-entrant critical section.
#include "osal/critical_section.h"

#include <new>

#include "osal/string_memory.h"
#include "platform/critical_section.h"
#include "platform/thread_annotations.h"

namespace RkOSAL {

using gat::platform::CriticalSection;

RkCriticalSection::RkCriticalSection() : m_pCriticalSection(nullptr) {
  void* storage = gat::osal::RawAllocate(sizeof(CriticalSection));
  if (storage == nullptr) return;  // stays without a lock; see the header
  try {
    m_pCriticalSection = new (storage) CriticalSection();
  } catch (...) {
    gat::osal::RawFree(storage);
    throw;
  }
}

RkCriticalSection::~RkCriticalSection() {
  if (m_pCriticalSection == nullptr) return;
  m_pCriticalSection->~CriticalSection();
  gat::osal::RawFree(m_pCriticalSection);
}

RkCriticalSection& RkCriticalSection::operator=(const RkCriticalSection&) { return *this; }

// The exported class takes and gives back the lock in separate calls, which
// the lock analysis cannot follow through a call boundary.
void RkCriticalSection::Lock() GAT_NO_THREAD_SAFETY_ANALYSIS {
  if (m_pCriticalSection == nullptr) throw std::bad_alloc();
  m_pCriticalSection->Enter();
}

void RkCriticalSection::Unlock() GAT_NO_THREAD_SAFETY_ANALYSIS {
  if (m_pCriticalSection != nullptr) m_pCriticalSection->Leave();
}

int RkCriticalSection::TryLock() {
  if (m_pCriticalSection == nullptr) return 0;
  return m_pCriticalSection->TryEnter() ? 1 : 0;
}

void RkCriticalSection::AssertLockedByThisThread() const {}
void RkCriticalSection::AssertNotLockedByThisThread() const {}

RkCriticalSectionLock::RkCriticalSectionLock(RkCriticalSection& section, int lockNow)
    : m_pSection(&section), m_bLocked(lockNow) {
  if (m_bLocked != 0) m_pSection->Lock();
}

RkCriticalSectionLock::~RkCriticalSectionLock() { Unlock(); }

void RkCriticalSectionLock::Lock() {
  if (m_bLocked != 0) return;
  m_pSection->Lock();
  m_bLocked = 1;
}

void RkCriticalSectionLock::Unlock() {
  if (m_bLocked == 0) return;
  m_pSection->Unlock();
  m_bLocked = 0;
}

int RkCriticalSectionLock::TryLock() {
  if (m_bLocked != 0) return m_bLocked;
  m_bLocked = m_pSection->TryLock();
  return m_bLocked;
}

int RkCriticalSectionLock::IsLocked() const { return m_bLocked; }

}  // namespace RkOSAL
