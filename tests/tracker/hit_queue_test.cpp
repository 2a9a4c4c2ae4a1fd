// The hit queue on its own: order, bound and drop count, the ring's wrap
// across its chunks, what Reserve allocates and what stays allocated
// (counted by this program's own operator new), a consumer racing a
// producer over one slot, and many producers against one consumer (every
// hit arrives once or is counted as dropped, each producer's hits in their
// order).
#include "tracker/hit_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

// Every allocation of this test program that is not over-aligned passes
// through these (all its forms, so that every block is the C library's), so
// that a test can count what the queue allocates and what stays allocated.
// Counted per thread.
namespace {
thread_local long t_allocations = 0;
thread_local long t_liveBlocks = 0;

void* Allocate(std::size_t size) noexcept {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    ++t_allocations;
    ++t_liveBlocks;
  }
  return block;
}
void* AllocateOrThrow(std::size_t size) {
  void* block = Allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void Free(void* block) noexcept {
  if (block == nullptr) return;
  --t_liveBlocks;
  std::free(block);
}
}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }

namespace gat::testing {
namespace {

HitRecord Numbered(int producer, int n) {
  HitRecord hit(HitEvent);
  hit.Set(HitParam::Category, std::u16string(1, static_cast<char16_t>(u'A' + producer)));
  hit.Set(HitParam::Value, std::u16string(1, static_cast<char16_t>(n)));  // n < 0xD800
  return hit;
}

int NumberOf(const HitRecord& hit) { return (*hit.Find(HitParam::Value))[0]; }

TEST(HitQueueTest, FirstInFirstOutWithABound) {
  HitQueue queue(3);
  queue.Reserve(10000);
  HitRecord none = queue.TakeOldest();
  EXPECT_EQ(none.type, HitNone);
  EXPECT_TRUE(none.params.empty());
  for (int n = 0; n < 5; ++n) EXPECT_EQ(queue.Push(Numbered(0, n)), n < 3) << n;
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.Dropped(), 2u);
  for (int n = 0; n < 3; ++n) {
    HitRecord hit = queue.TakeOldest();
    ASSERT_EQ(hit.type, HitEvent);
    EXPECT_EQ(NumberOf(hit), n);
  }
  none = queue.TakeOldest();
  EXPECT_EQ(none.type, HitNone);
  EXPECT_TRUE(none.params.empty());  // a taken slot leaves nothing behind
  EXPECT_EQ(queue.Size(), 0u);
  // Room again once hits were taken; the drop count stays.
  EXPECT_TRUE(queue.Push(Numbered(0, 9)));
  EXPECT_TRUE(queue.Push(Numbered(0, 10)));
  EXPECT_EQ(queue.Size(), 2u);
  EXPECT_EQ(queue.Dropped(), 2u);
  queue.Clear();
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.TakeOldest().type, HitNone);
  EXPECT_TRUE(queue.Push(Numbered(0, 11)));  // still usable after Clear
  EXPECT_EQ(NumberOf(queue.TakeOldest()), 11);
}

TEST(HitQueueTest, NoBoundKeepsNothing) {
  HitQueue queue(0);
  queue.Reserve(100);
  EXPECT_FALSE(queue.Push(Numbered(0, 1)));
  EXPECT_EQ(queue.Size(), 0u);
  EXPECT_EQ(queue.Dropped(), 1u);
  EXPECT_EQ(queue.TakeOldest().type, HitNone);
}

// Pushes and takes in an uneven rhythm, so that the oldest record sits at
// every place of the ring when it wraps (across chunks too), when its
// chunks are allocated by Push or reserved, and when the bound is reached;
// the queue must hand the hits out exactly as a bounded FIFO model does.
TEST(HitQueueTest, OrderSurvivesWrapChunksAndReserve) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::size_t steps;
    std::size_t reserve;    // 0: none, Push allocates the chunks
    std::size_t reserveAt;  // a second Reserve after this many steps (0: none)
    std::size_t reserveMore;
  } cases[] = {
      {"one small chunk, reserved", 7, 400, 7, 0, 0},
      {"allocated by Push", 1000, 400, 0, 0, 0},
      {"reserved again while wrapped", 1000, 400, 5, 40, 300},
      {"several chunks, wrapping, full", 1500, 4000, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HitQueue queue(c.limit);
    if (c.reserve != 0) queue.Reserve(c.reserve);
    std::deque<int> model;
    std::uint64_t dropped = 0;
    int next = 1;
    for (std::size_t step = 1; step <= c.steps; ++step) {
      if (step == c.reserveAt) queue.Reserve(c.reserveMore);
      const int pushes = static_cast<int>(step % 5);  // 0..4 pushes, then 0..2 takes
      for (int i = 0; i < pushes; ++i, ++next) {
        const int number = next % 0xD000;
        const bool kept = queue.Push(Numbered(0, number));
        ASSERT_EQ(kept, model.size() < c.limit);
        if (kept) {
          model.push_back(number);
        } else {
          ++dropped;
        }
      }
      for (std::size_t i = 0; i < step % 3; ++i) {
        HitRecord hit = queue.TakeOldest();
        if (model.empty()) {
          ASSERT_EQ(hit.type, HitNone);
          continue;
        }
        ASSERT_EQ(hit.type, HitEvent);
        ASSERT_EQ(NumberOf(hit), model.front());
        model.pop_front();
      }
      ASSERT_EQ(queue.Size(), model.size());
    }
    EXPECT_EQ(queue.Dropped(), dropped);
    while (!model.empty()) {
      ASSERT_EQ(NumberOf(queue.TakeOldest()), model.front());
      model.pop_front();
    }
    EXPECT_EQ(queue.TakeOldest().type, HitNone);
  }
}

// Reserve makes room for the tickets to come, wherever the ring stands:
// the pushes it reserved for allocate nothing, also after the tickets went
// round the ring. A taken slot keeps none of its hit's texts, and the
// destructor frees every chunk of a ring that wrapped.
TEST(HitQueueTest, ReservedPushesNeverAllocateAndNothingStaysAllocated) {
  struct Case {
    const char* name;
    std::size_t limit;
    int before;  // hits pushed and taken before Reserve
    std::size_t reserve;
    int pushes;  // then pushed and taken, one at a time
  } cases[] = {
      {"the whole bound: the whole ring, round it three times", 3000, 0, 3000, 12000},
      {"the whole bound from inside a chunk, the last ones not allocated yet", 3000, 1000, 100000, 9000},
      {"a part that reaches the next chunk by its last ticket", 4096, 1000, 100, 100},
  };
  const std::u16string text(300, u'x');  // beyond any small-string buffer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const long baseline = t_liveBlocks;
    {
      HitQueue queue(c.limit);
      for (int n = 0; n < c.before; ++n) {
        queue.Push(Numbered(0, 1));
        queue.TakeOldest();
      }
      queue.Reserve(c.reserve);
      const long reserved = t_liveBlocks;
      long allocations = 0;
      for (int n = 0; n < c.pushes; ++n) {
        HitRecord hit = Numbered(0, n % 0xD000);
        hit.Set(HitParam::Label, text);
        const long before = t_allocations;
        ASSERT_TRUE(queue.Push(std::move(hit)));
        allocations += t_allocations - before;
        HitRecord taken = queue.TakeOldest();
        ASSERT_EQ(NumberOf(taken), n % 0xD000);
        ASSERT_EQ(*taken.Find(HitParam::Label), text);
      }
      EXPECT_EQ(allocations, 0) << "pushes after Reserve allocated";
      EXPECT_EQ(t_liveBlocks, reserved) << "taken slots keep their hits' texts";
    }
    EXPECT_EQ(t_liveBlocks, baseline) << "the destructor left chunks allocated";
  }
}

// One slot reused by every hit, one producer, a consumer that takes as soon
// as the queue counts a hit: the consumer meets slots whose ticket is
// claimed but not yet filled. It must wait for them rather than take what
// the slot held the round before, and its brief wait must cover a producer
// that is merely moving the hit in (not one pre-empted for long).
TEST(HitQueueTest, AClaimedSlotIsTakenOnlyOnceItsProducerFilledIt) {
  constexpr int kHits = 50000;
  HitQueue queue(1);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int n = 1; n <= kHits; ++n) {
      while (!queue.Push(Numbered(0, n % 0xD000))) std::this_thread::yield();
    }
    done = true;
  });
  int received = 0;
  int early = 0;  // TakeOldest found nothing although a hit was counted
  while (!done.load() || queue.Size() > 0) {
    if (queue.Size() == 0) continue;
    HitRecord hit = queue.TakeOldest();
    if (hit.type == HitNone) {
      ASSERT_TRUE(hit.params.empty());
      ++early;
      continue;
    }
    ++received;
    ASSERT_EQ(hit.type, HitEvent);
    ASSERT_NE(hit.Find(HitParam::Value), nullptr) << "a slot taken before its producer filled it";
    ASSERT_EQ(NumberOf(hit), received % 0xD000);
  }
  producer.join();
  EXPECT_EQ(received, kHits);
  // Waiting, the consumer misses a hit only when its producer was pre-empted
  // right after claiming it (none or one in a run here); without the wait it
  // misses hundreds.
  EXPECT_LT(early, kHits / 2000) << "the consumer gave up on producers that were filling their slots";
}

TEST(HitQueueTest, ABoundBeyondTheLargestIsLowered) {
  EXPECT_EQ(HitQueue(std::size_t{1} << 40).Limit(), HitQueue::kMaxLimit);
  EXPECT_EQ(HitQueue(HitQueue::kMaxLimit - 1).Limit(), HitQueue::kMaxLimit - 1);
}

// Producers race each other and the consumer at a small bound: every hit
// is either kept or counted as dropped, the queue never holds more than
// its bound, and each producer's kept hits come out in its order.
TEST(HitQueueTest, ProducersAtTheBoundLoseNothingUncounted) {
  constexpr int kProducers = 6;
  constexpr int kHits = 3000;
  constexpr std::size_t kBound = 5;
  HitQueue queue(kBound);
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::atomic<int> kept{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 1; n <= kHits; ++n) {
        if (queue.Push(Numbered(p, n))) kept.fetch_add(1);
      }
      done.fetch_add(1);
    });
  }
  go = true;
  std::vector<int> last(kProducers, 0);
  int received = 0;
  std::size_t most = 0;
  for (;;) {
    most = std::max(most, queue.Size());
    HitRecord hit = queue.TakeOldest();
    if (hit.type == HitNone) {
      if (done.load() == kProducers && queue.Size() == 0) break;
      continue;
    }
    const int p = (*hit.Find(HitParam::Category))[0] - u'A';
    EXPECT_GT(NumberOf(hit), last[p]) << "producer " << p;
    last[p] = NumberOf(hit);
    ++received;
  }
  for (std::thread& thread : producers) thread.join();
  EXPECT_LE(most, kBound);
  EXPECT_EQ(received, kept.load());
  EXPECT_EQ(queue.Dropped() + static_cast<std::uint64_t>(kept.load()), std::uint64_t{kProducers} * kHits);
}

TEST(HitQueueTest, ManyProducersOneConsumer) {
  constexpr int kProducers = 8;
  constexpr int kHits = 1000;
  HitQueue queue(1u << 30);
  queue.Reserve(64);  // Push allocates the other chunks while they run
  std::atomic<bool> go{false};
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      while (!go.load()) std::this_thread::yield();
      for (int n = 1; n <= kHits; ++n) queue.Push(Numbered(p, n));
      done.fetch_add(1);
    });
  }
  go = true;
  std::vector<int> last(kProducers, 0);
  int received = 0;
  bool inOrder = true;
  while (received < kProducers * kHits && inOrder) {
    HitRecord hit = queue.TakeOldest();
    if (hit.type == HitNone) {
      if (done.load() == kProducers && queue.Size() == 0) break;  // hits lost
      std::this_thread::yield();
      continue;
    }
    const int p = (*hit.Find(HitParam::Category))[0] - u'A';
    inOrder = NumberOf(hit) == last[p] + 1;
    EXPECT_TRUE(inOrder) << "producer " << p << ": " << NumberOf(hit) << " after " << last[p];
    last[p] = NumberOf(hit);
    ++received;
  }
  for (std::thread& thread : producers) thread.join();
  EXPECT_EQ(received, kProducers * kHits);
  EXPECT_EQ(queue.TakeOldest().type, HitNone);
  EXPECT_EQ(queue.Dropped(), 0u);
}

}  // namespace
}  // namespace gat::testing
