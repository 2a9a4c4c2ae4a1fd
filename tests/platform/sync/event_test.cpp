#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "support/test_platform.h"

namespace gat::platform {
namespace {

TEST(Event, SignalStateByKind) {
  struct Row {
    const char* name;
    EventReset reset;
    bool initial;
    WaitResult first, second;  // two Wait(0) in a row
  };
  const Row rows[] = {
      {"auto, initially clear", EventReset::kAuto, false, kWaitTimeout, kWaitTimeout},
      {"auto, initially set", EventReset::kAuto, true, kWaitObject0, kWaitTimeout},
      {"manual, initially clear", EventReset::kManual, false, kWaitTimeout, kWaitTimeout},
      {"manual, initially set", EventReset::kManual, true, kWaitObject0, kWaitObject0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Event event = Event::Create(row.reset, row.initial);
    ASSERT_TRUE(event);
    EXPECT_EQ(event.Wait(0), row.first);
    EXPECT_EQ(event.Wait(0), row.second);
    // Set without a waiter keeps the signal for the next wait.
    EXPECT_TRUE(event.Set());
    EXPECT_TRUE(event.Set());
    EXPECT_EQ(event.Wait(0), kWaitObject0);
    EXPECT_EQ(event.Wait(0), row.reset == EventReset::kManual ? kWaitObject0 : kWaitTimeout);
    EXPECT_TRUE(event.Reset());
    EXPECT_EQ(event.Wait(0), kWaitTimeout);
  }
}

TEST(Event, TimedWaitLastsAtLeastItsTime) {
  Event event = Event::Create(EventReset::kAuto, false);
  const std::uint64_t start = TickCount64();
  EXPECT_EQ(event.Wait(40), kWaitTimeout);
  const std::uint64_t elapsed = TickCount64() - start;
  EXPECT_GE(elapsed, 40u);
  EXPECT_LT(elapsed, 5000u);
}

TEST(Event, NullHandleFails) {
  Event event;
  EXPECT_FALSE(event);
  SetLastError(0);
  EXPECT_EQ(event.Wait(0), kWaitFailed);
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
  EXPECT_EQ(event.Wait(kInfinite), kWaitFailed);
  EXPECT_FALSE(event.Set());
  EXPECT_FALSE(event.Reset());
  event.Close();  // harmless
}

TEST(Event, CopiesShareOneEventUntilTheLastCloses) {
  Event original = Event::Create(EventReset::kAuto, false);
  Event copy = original;
  Event moved = std::move(copy);
  EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved-from is null
  original.Close();
  EXPECT_FALSE(original);
  ASSERT_TRUE(moved);
  EXPECT_TRUE(moved.Set());
  EXPECT_EQ(moved.Wait(0), kWaitObject0);
  Event assigned;
  assigned = moved;
  moved.Set();
  EXPECT_EQ(assigned.Wait(0), kWaitObject0);
  assigned = assigned;  // self-assignment keeps the event
  EXPECT_TRUE(assigned.Set());
}

// An auto-reset Set releases exactly one of several waiters; a manual-reset
// Set releases all of them.
TEST(Event, SetReleasesOneOrAllWaiters) {
  for (EventReset reset : {EventReset::kAuto, EventReset::kManual}) {
    SCOPED_TRACE(reset == EventReset::kAuto ? "auto" : "manual");
    Event event = Event::Create(reset, false);
    std::atomic<int> released{0};
    std::thread waiters[3];
    for (auto& t : waiters) {
      t = std::thread([event, &released]() mutable {
        if (event.Wait(kInfinite) == kWaitObject0) ++released;
      });
    }
    SleepMs(30);  // let them block (the outcome does not depend on it)
    event.Set();
    if (reset == EventReset::kAuto) {
      for (int i = 0; i < 200 && released.load() < 1; ++i) SleepMs(5);
      SleepMs(30);
      EXPECT_EQ(released.load(), 1);
      event.Set();
      event.Set();  // the third may find the event already signalled
      while (released.load() < 3) {
        event.Set();
        SleepMs(1);
      }
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
  }
}

// Sets that follow each other before any released waiter has run are not
// lost: each auto-reset Set releases one more blocked waiter, and a manual
// Set releases every blocked waiter even when a Reset follows at once.
TEST(Event, BackToBackSetsReleaseBlockedWaiters) {
  for (EventReset reset : {EventReset::kAuto, EventReset::kManual}) {
    SCOPED_TRACE(reset == EventReset::kAuto ? "auto: Set, Set, Set" : "manual: Set, Reset");
    Event event = Event::Create(reset, false);
    std::atomic<int> released{0};
    std::atomic<std::uint32_t> tids[3] = {};
    std::thread waiters[3];
    for (int i = 0; i < 3; ++i) {
      waiters[i] = std::thread([event, &released, &tids, i]() mutable {
        tids[i] = CurrentThreadId();
        if (event.Wait(kInfinite) == kWaitObject0) ++released;
      });
    }
    for (auto& tid : tids) {
      while (tid.load() == 0 || !gat::testing::ThreadIsBlocked(tid.load())) SleepMs(1);
    }
    if (reset == EventReset::kAuto) {
      for (int i = 0; i < 3; ++i) event.Set();
    } else {
      event.Set();
      event.Reset();
    }
    for (int i = 0; i < 5000 && released.load() < 3; ++i) SleepMs(1);
    EXPECT_EQ(released.load(), 3);
    if (released.load() == 3) {
      EXPECT_EQ(event.Wait(0), kWaitTimeout);  // every Set went to a waiter
    }
    while (released.load() < 3) {  // let a lost waiter go
      event.Set();
      SleepMs(1);
    }
    for (auto& t : waiters) t.join();
  }
}

TEST(Event, WakesWaiterOnOtherThreadManyTimes) {
  Event ping = Event::Create(EventReset::kAuto, false);
  Event pong = Event::Create(EventReset::kAuto, false);
  int shared = 0;  // handed over by the events; TSan checks the ordering
  std::thread other([&] {
    for (int i = 0; i < 500; ++i) {
      ASSERT_EQ(ping.Wait(kInfinite), kWaitObject0);
      ++shared;
      pong.Set();
    }
  });
  for (int i = 0; i < 500; ++i) {
    ping.Set();
    ASSERT_EQ(pong.Wait(5000), kWaitObject0);
  }
  other.join();
  EXPECT_EQ(shared, 500);
}

}  // namespace
}  // namespace gat::platform
