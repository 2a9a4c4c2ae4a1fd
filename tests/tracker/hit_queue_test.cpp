// The tracker's hit queue on its own: order, bound, and many producers
// against one consumer (every hit arrives once, each producer's hits in
// their order). The tracking thread is held in its first post meanwhile, so
// the test alone takes hits.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tracker_test_support.h"

namespace gat::testing {
namespace {

HitRecord Numbered(int producer, int n) {
  HitRecord hit(HitEvent);
  hit.Set(HitParam::Category, std::u16string(1, static_cast<char16_t>(u'A' + producer)));
  hit.Set(HitParam::Value, std::u16string(1, static_cast<char16_t>(n)));  // n < 0xD800
  return hit;
}

class HitQueueTest : public ::testing::Test {
 protected:
  void Start(std::size_t limit) {
    recorder->onPost = [this](const PostedHit&) {
      gate.WaitOpen();
      return 0u;
    };
    tracker = StartTracker(MakeServices(recorder, {}, limit));
    ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return !posts.empty(); }));  // held there
  }
  void TearDown() override {
    gate.Open();
    ReleaseTracker(tracker);
  }

  Gate gate;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<GA::Tracker> tracker;
};

TEST_F(HitQueueTest, FirstInFirstOutWithABound) {
  Start(3);
  EXPECT_EQ(tracker->TakeNextHit().type, HitNone);  // empty: the no-hit record
  for (int n = 0; n < 5; ++n) tracker->EnqueueHit(Numbered(0, n));
  EXPECT_EQ(tracker->QueuedHits(), 3u);
  EXPECT_EQ(tracker->DroppedHits(), 2u);
  for (int n = 0; n < 3; ++n) {
    HitRecord hit = tracker->TakeNextHit();
    ASSERT_EQ(hit.type, HitEvent);
    EXPECT_EQ(*hit.Find(HitParam::Value), std::u16string(1, static_cast<char16_t>(n)));
  }
  HitRecord none = tracker->TakeNextHit();
  EXPECT_EQ(none.type, HitNone);
  EXPECT_TRUE(none.params.empty());
  EXPECT_EQ(tracker->QueuedHits(), 0u);
  // Room again once hits were taken; what is left is dropped with the tracker.
  tracker->EnqueueHit(Numbered(0, 9));
  tracker->EnqueueHit(Numbered(0, 10));
  EXPECT_EQ(tracker->QueuedHits(), 2u);
  EXPECT_EQ(tracker->DroppedHits(), 2u);
}

TEST_F(HitQueueTest, ManyProducersOneConsumer) {
  constexpr int kProducers = 8;
  constexpr int kHits = 1000;  // the queue grows while they run, and each take moves it
  Start(1u << 30);
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int n = 1; n <= kHits; ++n) tracker->EnqueueHit(Numbered(p, n));
      done.fetch_add(1);
    });
  }
  std::vector<int> last(kProducers, 0);
  int received = 0;
  while (received < kProducers * kHits) {
    HitRecord hit = tracker->TakeNextHit();
    if (hit.type == HitNone) {
      ASSERT_FALSE(done.load() == kProducers && tracker->QueuedHits() == 0) << "hits lost";
      std::this_thread::yield();
      continue;
    }
    const int p = (*hit.Find(HitParam::Category))[0] - u'A';
    const int n = (*hit.Find(HitParam::Value))[0];
    ASSERT_EQ(n, last[p] + 1) << "producer " << p;
    last[p] = n;
    ++received;
  }
  for (std::thread& thread : producers) thread.join();
  EXPECT_EQ(tracker->TakeNextHit().type, HitNone);
  EXPECT_EQ(tracker->DroppedHits(), 0u);
}

}  // namespace
}  // namespace gat::testing
