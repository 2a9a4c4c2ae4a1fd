// RkCriticalSection and RkCriticalSectionLock: re-entrancy, TryLock across
// threads and the holder's flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "osal/critical_section.h"

namespace {

using RkOSAL::RkCriticalSection;
using RkOSAL::RkCriticalSectionLock;

// TryLock from another thread: nonzero when it could enter.
int TryFromOtherThread(RkCriticalSection& section) {
  int entered = 0;
  std::thread t([&] {
    entered = section.TryLock();
    if (entered) section.Unlock();
  });
  t.join();
  return entered;
}

TEST(RkCriticalSection, ReentrantForItsOwner) {
  RkCriticalSection section;
  section.Lock();
  section.Lock();
  EXPECT_NE(section.TryLock(), 0);  // the owner enters again
  EXPECT_EQ(TryFromOtherThread(section), 0);
  section.Unlock();
  section.Unlock();
  EXPECT_EQ(TryFromOtherThread(section), 0);
  section.Unlock();
  EXPECT_NE(TryFromOtherThread(section), 0);
  section.AssertLockedByThisThread();
  section.AssertNotLockedByThisThread();
}

TEST(RkCriticalSection, OtherThreadWaitsUntilEveryLevelIsLeft) {
  RkCriticalSection section;
  section.Lock();
  section.Lock();
  std::atomic<bool> entered{false};
  std::thread waiter([&] {
    section.Lock();
    entered = true;
    section.Unlock();
  });
  section.Unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  section.Unlock();
  waiter.join();
  EXPECT_TRUE(entered.load());
}

TEST(RkCriticalSection, AssignmentKeepsEachObjectsOwnLock) {
  RkCriticalSection a, b;
  b.Lock();
  a = b;
  // a still has its own lock, free for another thread; b is still held.
  EXPECT_NE(TryFromOtherThread(a), 0);
  EXPECT_EQ(TryFromOtherThread(b), 0);
  b.Unlock();
}

TEST(RkCriticalSectionLock, HeldFlag) {
  RkCriticalSection section;
  {
    RkCriticalSectionLock holder(section, 0);
    EXPECT_EQ(holder.IsLocked(), 0);
    EXPECT_NE(TryFromOtherThread(section), 0);
    holder.Lock();
    EXPECT_EQ(holder.IsLocked(), 1);
    holder.Lock();  // never enters twice
    holder.Unlock();
    EXPECT_EQ(holder.IsLocked(), 0);
    EXPECT_NE(TryFromOtherThread(section), 0);
    holder.Unlock();  // nothing to leave
  }
  EXPECT_NE(TryFromOtherThread(section), 0);
  {
    RkCriticalSectionLock holder(section, 5);
    EXPECT_EQ(holder.IsLocked(), 5);
    EXPECT_EQ(holder.TryLock(), 5);  // returns the flag without entering again
    EXPECT_EQ(TryFromOtherThread(section), 0);
  }
  EXPECT_NE(TryFromOtherThread(section), 0);
}

TEST(RkCriticalSectionLock, TryLockAgainstAnotherThread) {
  RkCriticalSection section;
  std::atomic<int> phase{0};
  std::thread owner([&] {
    section.Lock();
    phase = 1;
    while (phase.load() != 2) std::this_thread::yield();
    section.Unlock();
    phase = 3;
  });
  while (phase.load() != 1) std::this_thread::yield();
  RkCriticalSectionLock holder(section, 0);
  EXPECT_EQ(holder.TryLock(), 0);
  EXPECT_EQ(holder.IsLocked(), 0);
  phase = 2;
  while (phase.load() != 3) std::this_thread::yield();
  owner.join();
  EXPECT_NE(holder.TryLock(), 0);
  EXPECT_NE(holder.IsLocked(), 0);
}

}  // namespace
