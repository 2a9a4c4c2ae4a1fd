#include "platform/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"

namespace gat::platform {
namespace {

TEST(CriticalSection, ReentersAndCountsLevels) {
  CriticalSection cs;
  EXPECT_FALSE(cs.IsOwnedByCurrentThread());
  cs.Enter();
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  EXPECT_TRUE(cs.IsOwnedByCurrentThread());
  cs.Leave();
  cs.Leave();
  EXPECT_TRUE(cs.IsOwnedByCurrentThread());
  cs.Leave();
  EXPECT_FALSE(cs.IsOwnedByCurrentThread());
  cs.Leave();  // not owned: ignored
  EXPECT_FALSE(cs.IsOwnedByCurrentThread());
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

TEST(CriticalSection, OtherThreadWaitsUntilEveryLevelIsLeft) {
  CriticalSection cs;
  cs.Enter();
  cs.Enter();
  std::atomic<int> state{0};
  std::thread other([&] {
    EXPECT_FALSE(cs.TryEnter());
    EXPECT_FALSE(cs.IsOwnedByCurrentThread());
    cs.Leave();  // a non-owner's leave must not release the owner's lock
    state = 1;
    cs.Enter();
    state = 2;
    cs.Leave();
  });
  while (state.load() != 1) YieldProcessor();
  EXPECT_TRUE(cs.IsOwnedByCurrentThread());
  cs.Leave();
  SleepMs(20);
  EXPECT_EQ(state.load(), 1);  // still one level held
  cs.Leave();
  other.join();
  EXPECT_EQ(state.load(), 2);
}

TEST(CriticalSection, SerialisesManyThreads) {
  CriticalSection cs;
  long counter = 0;  // guarded by cs; TSan checks the hand-over
  std::thread threads[4];
  for (auto& t : threads) {
    t = std::thread([&] {
      for (int i = 0; i < 20000; ++i) {
        CriticalSectionGuard outer(cs);
        CriticalSectionGuard inner(cs);
        ++counter;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
}

TEST(Clock, TicksAreMonotonicAndSleepWaitsAtLeastItsTime) {
  const std::uint64_t t0 = TickCount64();
  const std::uint32_t w0 = TickCount();
  SleepMs(30);
  const std::uint64_t t1 = TickCount64();
  const std::uint32_t w1 = TickCount();
  EXPECT_GE(t1 - t0, 30u);
  EXPECT_LT(t1 - t0, 5000u);
  EXPECT_GE(static_cast<std::uint32_t>(w1 - w0), 30u);  // wrap-safe difference
  SleepMs(0);
  YieldProcessor();
  const std::int64_t now = UnixTime();
  EXPECT_GT(now, 1600000000);  // after 2020
}

TEST(Clock, ThreadIdsAreKernelIdsAndDistinct) {
  const std::uint32_t mine = CurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(mine, CurrentThreadId());
  std::uint32_t theirs = 0;
  std::thread([&] { theirs = CurrentThreadId(); }).join();
  EXPECT_NE(theirs, 0u);
  EXPECT_NE(theirs, mine);
}

}  // namespace
}  // namespace gat::platform
