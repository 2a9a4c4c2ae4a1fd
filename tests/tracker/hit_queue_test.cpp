// The hit queue on its own: order, bound, and many producers against one
// consumer (every hit arrives once, each producer's hits in their order).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tracker/hit_queue.h"

namespace gat {
namespace {

HitRecord Numbered(int producer, int n) {
  HitRecord hit(HitEvent);
  hit.Set(HitParam::Category, std::u16string(1, static_cast<char16_t>(u'A' + producer)));
  hit.Set(HitParam::Value, std::u16string(1, static_cast<char16_t>(n)));  // n < 0xD800
  return hit;
}

TEST(HitQueueTest, FirstInFirstOutWithABound) {
  HitQueue queue(3);
  EXPECT_FALSE(queue.Pop().has_value());
  for (int n = 0; n < 5; ++n) {
    std::uint64_t dropped = 0;
    auto result = queue.Push(Numbered(0, n), &dropped);
    EXPECT_EQ(result, n < 3 ? HitQueue::PushResult::kQueued : HitQueue::PushResult::kDropped) << n;
    if (n >= 3) {
      EXPECT_EQ(dropped, static_cast<std::uint64_t>(n - 2));
    }
  }
  EXPECT_EQ(queue.Size(), 3u);
  EXPECT_EQ(queue.Dropped(), 2u);
  for (int n = 0; n < 3; ++n) {
    std::optional<HitRecord> hit = queue.Pop();
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(*hit->Find(HitParam::Value), std::u16string(1, static_cast<char16_t>(n)));
  }
  EXPECT_FALSE(queue.Pop().has_value());
  EXPECT_EQ(queue.Size(), 0u);
  // Room again once hits were taken; what is left is freed with the queue.
  EXPECT_EQ(queue.Push(Numbered(0, 9)), HitQueue::PushResult::kQueued);
  EXPECT_EQ(queue.Push(Numbered(0, 10)), HitQueue::PushResult::kQueued);
}

TEST(HitQueueTest, ManyProducersOneConsumer) {
  constexpr int kProducers = 8;
  constexpr int kHits = 3000;
  HitQueue queue(1u << 30);
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int n = 1; n <= kHits; ++n) queue.Push(Numbered(p, n));
      done.fetch_add(1);
    });
  }
  std::vector<int> last(kProducers, 0);
  int received = 0;
  while (received < kProducers * kHits) {
    std::optional<HitRecord> hit = queue.Pop();
    if (!hit) {
      ASSERT_FALSE(done.load() == kProducers && queue.Size() == 0) << "hits lost";
      std::this_thread::yield();
      continue;
    }
    const int p = (*hit->Find(HitParam::Category))[0] - u'A';
    const int n = (*hit->Find(HitParam::Value))[0];
    ASSERT_EQ(n, last[p] + 1) << "producer " << p;
    last[p] = n;
    ++received;
  }
  for (std::thread& thread : producers) thread.join();
  EXPECT_FALSE(queue.Pop().has_value());
  EXPECT_EQ(queue.Dropped(), 0u);
}

}  // namespace
}  // namespace gat
