// The tracker with the GA4 destination: what starts the tracking thread,
// dual sending, GA4 alone, the switch governing both.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "text/utf16.h"
#include "tracker_test_support.h"

namespace gat::testing {
namespace {

using Json = nlohmann::json;

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

const std::string kGa4Url = "https://ga4.test/mp/collect?measurement_id=G-TEST1&api_secret=secret";

bool IsGa4(const PostedHit& hit) { return U8(hit.url) == kGa4Url; }

std::vector<std::string> Ga4EventNames(const std::vector<PostedHit>& posts) {
  std::vector<std::string> names;
  for (const PostedHit& hit : posts) {
    if (!IsGa4(hit)) continue;
    const Json body = Json::parse(U8(hit.payload));
    for (const Json& event : body["events"]) names.push_back(event["name"].get<std::string>());
  }
  return names;
}

class TrackerGa4Test : public ::testing::Test {
 protected:
  void TearDown() override { ReleaseTracker(tracker); }
  void Start(TestSettings settings) {
    TrackerServices services = MakeServices(recorder, settings);
    services.unixTimeMicros = [] { return std::int64_t{1700000000500000}; };
    tracker = StartTracker(std::move(services));
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<GA::Tracker> tracker;
};

TEST_F(TrackerGa4Test, BothDestinationsGetEveryHit) {
  TestSettings settings;
  settings.ga4MeasurementId = u"G-TEST1";
  settings.ga4Currency = u"EUR";
  Start(settings);
  tracker->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
  tracker->TrackPurchase(nullptr, RK_WTEXT("Pen"), 1.5, RK_WTEXT("T-1"), 3);
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return Ga4EventNames(posts).size() >= 5; }));
  ReleaseTracker(tracker);
  const std::vector<PostedHit> posts = recorder->Posts();

  // v1: exactly what it sends without GA4.
  std::vector<std::u16string> v1;
  for (const PostedHit& hit : posts)
    if (!IsGa4(hit)) v1.push_back(hit.HitPart());
  ASSERT_EQ(v1.size(), 7u);
  EXPECT_EQ(U8(v1[3]), "&t=event&ec=Editor&ea=Export&el=mp4&ev=3");
  EXPECT_EQ(U8(v1[6]), "&t=pageview&dp=%2FEditor&sc=end");

  // GA4: one request per event, none for the transaction and the session end.
  EXPECT_EQ(Ga4EventNames(posts),
            (std::vector<std::string>{"page_view", "system_profile", "app_info", "Export", "purchase"}));
  for (const PostedHit& hit : posts) {
    if (!IsGa4(hit)) continue;
    const Json body = Json::parse(U8(hit.payload));
    EXPECT_TRUE(std::string(body["client_id"]).find('.') != std::string::npos);
    EXPECT_EQ(body["device"]["category"], "desktop");  // the fake machine is a laptop
    EXPECT_EQ(body["device"]["language"], "de-de");
    EXPECT_EQ(body["device"]["screen_resolution"], "1920x1080");
    EXPECT_EQ(body["device"]["operating_system"], "Linux");
    EXPECT_EQ(body["events"][0]["params"]["session_id"], "1700000000");
    EXPECT_EQ(U8(hit.agent), "Editor/2.1.0.7 (X11; Linux x86_64)");
  }
  const PostedHit& purchase = *std::find_if(posts.rbegin(), posts.rend(), IsGa4);
  EXPECT_EQ(
      Json::parse(U8(purchase.payload))["events"][0]["params"].dump(),
      R"({"affiliation":"ph","currency":"EUR","engagement_time_msec":100,"items":[{"item_name":"Pen","price":1.5,)"
      R"("quantity":3}],"session_id":"1700000000","transaction_id":"T-1","value":4.5})");
}

TEST_F(TrackerGa4Test, Ga4AloneStartsTheThreadAndSendsNoV1Hit) {
  TestSettings settings;
  settings.id = u"";
  settings.ga4MeasurementId = u"G-TEST1";
  Start(settings);
  ASSERT_NE(tracker->Thread(), nullptr);
  tracker->TrackPageView(RK_WTEXT("Start"));
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return Ga4EventNames(posts).size() >= 4; }));
  ReleaseTracker(tracker);
  const std::vector<PostedHit> posts = recorder->Posts();
  EXPECT_TRUE(std::all_of(posts.begin(), posts.end(), IsGa4));
  EXPECT_EQ(Ga4EventNames(posts), (std::vector<std::string>{"page_view", "system_profile", "app_info", "page_view"}));
}

TEST_F(TrackerGa4Test, DisabledSendsToNeither) {
  TestSettings settings;
  settings.ga4MeasurementId = u"G-TEST1";
  settings.enabled = false;
  Start(settings);
  tracker->TrackPageView(RK_WTEXT("p"));
  ASSERT_TRUE(Eventually([&] { return tracker->QueuedHits() == 0; }));
  ReleaseTracker(tracker);
  EXPECT_TRUE(recorder->Posts().empty());
}

}  // namespace
}  // namespace gat::testing
