#pragma once
// The RkOSAL mutual-exclusion lock and its scoped holder.
//
// RkCriticalSection owns one platform critical section: a re-entrant lock
// (the thread that holds it may lock it again and must unlock it as often as
// it locked it). RkCriticalSectionLock takes a section and gives it back when
// it goes out of scope; it belongs to one thread (it lives on that thread's
// stack) and the section must outlive it.
//
// Copy assignment keeps each object's own platform lock: a lock's identity is
// not a value, so assigning one section to another changes nothing. Every
// platform lock is therefore destroyed exactly once, by its owner.
//
// When the platform lock could not be allocated, Lock() throws std::bad_alloc,
// TryLock() returns 0 and Unlock() does nothing.
#include "osal/export.h"

namespace gat::platform {
class CriticalSection;
}

namespace RkOSAL {

class RKOSAL_API RkCriticalSection {
 public:
  RkCriticalSection();
  ~RkCriticalSection();
  RkCriticalSection(const RkCriticalSection&) = delete;
  // Keeps this object's own lock (see above) and returns the object.
  RkCriticalSection& operator=(const RkCriticalSection& other);

  // Enters, waiting while another thread holds the section.
  void Lock();
  // Leaves once.
  void Unlock();
  // Enters without waiting when possible: nonzero when entered (also when the
  // calling thread already holds it), 0 when another thread holds it.
  int TryLock();

  // Both do nothing, whatever the lock's state.
  void AssertLockedByThisThread() const;
  void AssertNotLockedByThisThread() const;

 private:
  gat::platform::CriticalSection* m_pCriticalSection;
};

class RKOSAL_API RkCriticalSectionLock {
 public:
  // Remembers `section`, stores `lockNow` as the held flag and enters the
  // section when it is nonzero.
  RkCriticalSectionLock(RkCriticalSection& section, int lockNow);
  ~RkCriticalSectionLock();
  RkCriticalSectionLock(const RkCriticalSectionLock&) = delete;
  RkCriticalSectionLock& operator=(const RkCriticalSectionLock&) = delete;

  // Enters and sets the flag to 1 unless already holding.
  void Lock();
  // Leaves once and clears the flag when holding; otherwise nothing.
  void Unlock();
  // Holding: returns the flag without entering again. Otherwise tries to
  // enter, stores the result as the flag and returns it.
  int TryLock();
  int IsLocked() const;

 private:
  RkCriticalSection* m_pSection;
  int m_bLocked;
};

}  // namespace RkOSAL
