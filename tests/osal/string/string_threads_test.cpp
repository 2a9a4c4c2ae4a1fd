// Shared RkString buffers used, copied, written and destroyed from 8 threads
// at once (run under ThreadSanitizer in the sanitizer build).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "osal/rk_text.h"
#include "osal/string.h"
#include "osal/string_pool.h"

namespace {

using RkOSAL::RkString;

RkText Text(const RkString& s) { return RkText(s.c_str(), static_cast<std::size_t>(s.GetLength())); }

TEST(RkStringThreads, SharedBuffersAcrossEightThreads) {
  // One source per capacity class and one on the heap, shared by all threads.
  std::vector<RkString> sources;
  std::vector<RkText> expected;
  for (int length : {10, 100, 200, 400, 700}) {
    sources.emplace_back(static_cast<RkWChar>(RK_WTEXT('a') + length % 26), length);
    expected.push_back(Text(sources.back()));
  }
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<RkString> kept;
      for (int i = 0; i < kRounds; ++i) {
        const std::size_t k = static_cast<std::size_t>(i + t) % sources.size();
        RkString copy(sources[k]);  // shares
        RkString assigned;
        assigned = copy;                     // shares
        copy += RK_WTEXT('!');               // private copy, the source is untouched
        assigned.SetAt(0, RK_WTEXT('#'));    // private copy
        RkString piece = sources[k].Mid(0);  // the whole string, shared
        if (Text(piece) != expected[k] || copy.GetLength() != static_cast<int>(expected[k].size()) + 1 ||
            assigned[0] != RK_WTEXT('#') || copy[0] != expected[k][0])
          ++failures[t];
        kept.push_back(piece);
        if (kept.size() > 16) kept.erase(kept.begin());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  for (std::size_t k = 0; k < sources.size(); ++k) EXPECT_EQ(Text(sources[k]), expected[k]);
}

TEST(RkStringThreads, HandOverSharedCopiesBetweenThreads) {
  // Each thread drops its copies of strings that other threads still hold
  // and write, so buffers are freed on whichever thread releases last.
  constexpr int kThreads = 8;
  std::vector<std::vector<RkString>> slots(kThreads);
  RkString base(RK_WTEXT("shared text that every thread starts from"));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < 500; ++i) slots[t].push_back(i % 2 ? base : base + RkString(RK_WTEXT('x'), i % 600));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (RkString& s : slots[t]) {
        s += RK_WTEXT("+");
        s.Replace(RK_WTEXT("text"), RK_WTEXT("words"));
        s.MakeUpper();
      }
      slots[t].clear();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(Text(base), RK_WTEXT("shared text that every thread starts from"));
}

// Eight threads taking and giving blocks of one pool at once: no block is
// ever handed to two threads, and every block returns to the free list.
TEST(RkStringThreads, PoolBlocksAreNeverHandedOutTwice) {
  RkOSAL::RkStringPool pool(144);
  constexpr int kThreads = 8, kRounds = 3000, kHeld = 5;
  std::vector<std::thread> threads;
  std::vector<int> faults(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        void* blocks[kHeld];
        for (auto& b : blocks) {
          b = pool.Take();
          static_cast<int*>(b)[2] = t * kRounds + round;  // past the free-list link
        }
        for (auto* b : blocks)
          if (static_cast<int*>(b)[2] != t * kRounds + round) ++faults[t];
        for (auto* b : blocks) pool.Give(b);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], 0) << "thread " << t;
  EXPECT_FALSE(pool.LockHeldForTesting());
  // At most kThreads * kHeld blocks were out at once.
  EXPECT_LE(pool.ChunkCountForTesting(), 1);
}

}  // namespace
