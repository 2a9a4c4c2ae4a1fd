// The user's consent at the tracker's gate: nothing leaves while it is
// pending, what waited goes out in order and dated once it is granted, all
// of it is dropped when it is denied, and GA4 requests carry the choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <nlohmann/json.hpp>
#include <string>

#include "config/tracker_config.h"
#include "config/user_choice.h"
#include "text/utf16.h"
#include "tracker/tracker_status.h"
#include "tracker_test_support.h"

namespace gat::testing {
namespace {

using Json = nlohmann::json;

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }
bool IsGa4(const PostedHit& hit) { return U8(hit.url).find("measurement_id=") != std::string::npos; }

constexpr std::int64_t kRecorded = 1700000000000000;  // the clock while consent is pending
constexpr std::int64_t kLater = kRecorded + 7000000;  // and when it is granted, 7 s on

class TrackerConsentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ReleaseTracker(tracker);
    ForgetUserConsentForTesting(GetExecutablePath());
  }
  void Start(TestSettings settings) {
    settings.ga4MeasurementId = u"G-TEST1";
    TrackerServices services = MakeServices(recorder, settings);
    services.unixTimeMicros = [clock = clock] { return clock->load(); };
    tracker = StartTracker(std::move(services));
  }
  // Rounds of the tracking loop go by while consent is pending.
  void LetRoundsPass() {
    const std::uint64_t rounds = TrackerTestPeer::Rounds(*tracker);
    ASSERT_TRUE(Eventually([&] { return TrackerTestPeer::Rounds(*tracker) >= rounds + 20; }));
  }
  std::vector<std::string> V1Parts() {
    std::vector<std::string> parts;
    for (const PostedHit& hit : recorder->Posts())
      if (!IsGa4(hit)) parts.push_back(U8(hit.HitPart()));
    return parts;
  }
  std::vector<Json> Ga4Bodies() {
    std::vector<Json> bodies;
    for (const PostedHit& hit : recorder->Posts())
      if (IsGa4(hit)) bodies.push_back(Json::parse(U8(hit.payload)));
    return bodies;
  }
  std::shared_ptr<std::atomic<std::int64_t>> clock = std::make_shared<std::atomic<std::int64_t>>(kRecorded);
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<GA::Tracker> tracker;
};

TEST_F(TrackerConsentTest, PendingSendsNothingThenGrantedDeliversInOrderAndDated) {
  TestSettings settings;
  settings.consentMode = ConsentValue::kNotAsked;
  Start(settings);
  tracker->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
  tracker->TrackPageView(RK_WTEXT("Start"));
  LetRoundsPass();
  EXPECT_TRUE(recorder->Posts().empty());
  EXPECT_EQ(tracker->GetConsent(0), 0);

  clock->store(kLater);
  ASSERT_TRUE(tracker->SetConsent(1, 0, 0));
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 10; }));
  const std::vector<std::string> v1 = V1Parts();
  ASSERT_EQ(v1.size(), 5u);
  const std::vector<std::string> expected = {"&t=pageview&dp=%2FEditor&sc=start", "&t=pageview", "&t=pageview",
                                             "&t=event&ec=Editor&ea=Export&el=mp4&ev=3", "&t=pageview&dp=%2FStart"};
  for (std::size_t i = 0; i < v1.size(); ++i) {
    EXPECT_EQ(v1[i].rfind(expected[i], 0), 0u) << v1[i];
    EXPECT_TRUE(v1[i].ends_with("&qt=7000")) << v1[i];  // waited 7 s
  }
  const std::vector<Json> ga4 = Ga4Bodies();
  ASSERT_EQ(ga4.size(), 5u);
  EXPECT_EQ(ga4[3]["events"][0]["name"], "Export");
  for (const Json& body : ga4) EXPECT_EQ(body["timestamp_micros"], kRecorded);
  EXPECT_EQ(ga4[0]["events"][0]["params"]["session_id"], "1700000000");  // the session began when recorded

  // From now on hits go out as they always did: no queue time.
  tracker->TrackPageView(RK_WTEXT("Next"));
  ASSERT_TRUE(recorder->WaitForHit(u"&t=pageview&dp=%2FNext"));
  EXPECT_EQ(V1Parts().back(), "&t=pageview&dp=%2FNext");
}

TEST_F(TrackerConsentTest, DeniedDropsWhatWaitedAndSendsNothingUntilGranted) {
  TestSettings settings;
  settings.consentMode = ConsentValue::kNotAsked;
  Start(settings);
  tracker->TrackPageView(RK_WTEXT("Before"));
  LetRoundsPass();
  ASSERT_TRUE(tracker->SetConsent(2, 2, 2));
  tracker->TrackPageView(RK_WTEXT("Denied"));
  ASSERT_TRUE(WaitUntilHandled(*tracker));
  LetRoundsPass();
  EXPECT_TRUE(recorder->Posts().empty());
  GAStatus status{};
  status.size = sizeof status;
  tracker->FillStatus(status);
  EXPECT_EQ(status.dropped, 5u);  // the three start hits and both page views
  EXPECT_EQ(status.consentAnalytics, static_cast<std::uint32_t>(GA_CONSENT_DENIED));

  clock->store(kLater);
  ASSERT_TRUE(tracker->SetConsent(1, 2, 2));
  tracker->TrackPageView(RK_WTEXT("Granted"));
  ASSERT_TRUE(recorder->WaitForHit(u"&t=pageview&dp=%2FGranted"));
  ReleaseTracker(tracker);
  // Only the page view after the grant and the session end went out.
  EXPECT_EQ(V1Parts(), (std::vector<std::string>{"&t=pageview&dp=%2FGranted", "&t=pageview&dp=%2FEditor&sc=end"}));
}

TEST_F(TrackerConsentTest, Ga4ConsentObjectCarriesTheHostsChoice) {
  struct Row {
    int adUserData;
    int adPersonalization;
    const char* userData;
    const char* personalization;
  };
  const Row rows[] = {{-1, -1, "DENIED", "DENIED"},  // never asked: as it always was
                      {1, 1, "GRANTED", "GRANTED"},
                      {1, 2, "GRANTED", "DENIED"},
                      {0, 1, "DENIED", "GRANTED"}};
  for (const Row& row : rows) {
    recorder = std::make_shared<Recorder>();
    Start(TestSettings{});
    if (row.adUserData >= 0) {
      ASSERT_TRUE(tracker->SetConsent(1, row.adUserData, row.adPersonalization));
    }
    tracker->TrackPageView(RK_WTEXT("p"));
    ASSERT_TRUE(
        recorder->WaitFor([](const auto& posts) { return std::count_if(posts.begin(), posts.end(), IsGa4) >= 4; }));
    const Json consent = Ga4Bodies().back()["consent"];
    EXPECT_EQ(consent["ad_user_data"], row.userData) << row.adUserData;
    EXPECT_EQ(consent["ad_personalization"], row.personalization) << row.adPersonalization;
    ReleaseTracker(tracker);
    ForgetUserConsentForTesting(GetExecutablePath());
  }
}

TEST_F(TrackerConsentTest, ChoiceIsCheckedAndKeptForTheUser) {
  Start(TestSettings{});
  for (const auto& bad : {std::array{3, 0, 0}, std::array{0, -1, 0}, std::array{1, 1, 7}}) {
    EXPECT_FALSE(tracker->SetConsent(bad[0], bad[1], bad[2]));
  }
  EXPECT_EQ(tracker->GetConsent(0), 1);  // the default mode, unchanged by the bad calls
  EXPECT_EQ(tracker->GetConsent(3), -1);
  ASSERT_TRUE(tracker->SetConsent(2, 1, 0));
  ReleaseTracker(tracker);

  // The next tracker of this user starts with it, over the settings' mode.
  TrackerServices services = MakeServices(recorder, TestSettings{});
  services.settings = [inner = services.settings](TrackerConfig& config) {
    const ConsentChoice kept = [] {
      ConsentChoice c;
      ReadUserConsent(GetExecutablePath(), c);
      return c;
    }();
    inner(config);  // forgets the recorded consent: put it back
    WriteUserConsent(GetExecutablePath(), kept);
  };
  tracker = StartTracker(std::move(services));
  EXPECT_EQ(tracker->GetConsent(0), 2);
  EXPECT_EQ(tracker->GetConsent(1), 1);
  EXPECT_EQ(tracker->GetConsent(2), 0);
}

}  // namespace
}  // namespace gat::testing
