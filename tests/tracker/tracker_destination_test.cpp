// A destination of the test's own, registered beside the tracker's through
// the same list: it is asked for every hit the MP v1 destination sends, in
// the same order, shows in the status and is stopped with the others.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tracker/destination.h"
#include "tracker/tracker_status.h"
#include "tracker_test_support.h"

namespace gat::testing {
namespace {

// Must not share a bit with GA_DESTINATION_MP_V1, or the masked status check in the test could
// pass with just one of the two destinations listed.
constexpr std::uint32_t kOwnBit = 0x100u;

// Held through a shared_ptr by both the test and the destination, so the records can still be read
// after the tracker and its destinations are released. The lock guards both vectors.
struct Seen {
  std::mutex lock;
  std::vector<HitType> sent;
  std::vector<std::uint64_t> stops;
};

// Acts as its own BatchSender. The two Send overloads differ in their parameters: the public one
// takes a single hit and records its type, the private one takes spooled entries.
class RecordingDestination final : public GA::Destination, private BatchSender {
 public:
  RecordingDestination(GA::Tracker& tracker, std::shared_ptr<Seen> seen)
      : Destination(tracker), m_seen(std::move(seen)) {}
  bool Configured(const TrackerConfig&) const override { return true; }
  std::uint32_t StatusBit() const override { return kOwnBit; }
  void SetUserAgent(const std::u16string&) override {}
  void StopRequestsAt(std::uint64_t tick) override {
    std::lock_guard<std::mutex> guard(m_seen->lock);
    m_seen->stops.push_back(tick);
  }
  bool Send(const HitRecord& hit) override {
    std::lock_guard<std::mutex> guard(m_seen->lock);
    m_seen->sent.push_back(hit.type);
    return true;
  }
  DestinationPolicy SpoolPolicy() const override { return {7, 0, {}}; }
  BatchSender& Sender() override { return *this; }
  // Adds no record, so this destination gives the spool nothing to keep.
  void Render(const HitRecord&, std::int64_t, const std::string&, std::vector<platform::SpoolRecord>&) override {}

 private:
  std::string Target() override { return "own"; }
  BatchAnswer Send(const std::vector<platform::SpoolEntry>&, std::int64_t) override { return {}; }
  std::shared_ptr<Seen> m_seen;
};

TEST(TrackerDestinationTest, AnotherDestinationTakesEveryHitThroughTheSameList) {
  auto recorder = std::make_shared<Recorder>();
  auto seen = std::make_shared<Seen>();
  TrackerServices services = MakeServices(recorder);
  services.destinations = [seen](GA::Tracker& tracker, std::vector<std::unique_ptr<GA::Destination>>& list) {
    list.push_back(std::make_unique<RecordingDestination>(tracker, seen));
  };
  std::shared_ptr<GA::Tracker> tracker = StartTracker(std::move(services));
  tracker->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
  tracker->TrackPageView(RK_WTEXT("Start"));
  // The status is read only once the queued hits have been handled.
  ASSERT_TRUE(WaitUntilHandled(*tracker));
  GAStatus status{};
  status.size = sizeof(status);
  tracker->FillStatus(status);
  EXPECT_EQ(status.destinations & (GA_DESTINATION_MP_V1 | kOwnBit), GA_DESTINATION_MP_V1 | kOwnBit);
  // Has to come before the checks below: the release brings the session end, the sixth expected
  // hit, and the stop call.
  ReleaseTracker(tracker);

  const std::vector<HitType> expected = {HitSessionStart, HitSystemProfile, HitAppInfo,
                                         HitEvent,        HitPageView,      HitSessionEnd};
  // The recorder sees only the v1 posts, because the added destination posts nothing. Equal sizes
  // therefore mean one v1 post for each hit.
  EXPECT_EQ(recorder->Posts().size(), expected.size());
  std::lock_guard<std::mutex> guard(seen->lock);
  EXPECT_EQ(seen->sent, expected);
  // At least one stop must have arrived; neither the tick nor the number of calls is fixed.
  EXPECT_FALSE(seen->stops.empty());
}

}  // namespace
}  // namespace gat::testing
