// The flat C functions (tracker_c.h): they act on the process-wide tracker
// that the entry points make and release, refuse without one, and hold it
// for the length of a call, so that a concurrent DestroyGAInstance() never
// leaves them a released tracker.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "config/tracker_config.h"
#include "config/user_choice.h"
#include "tracker/entry_points.h"
#include "tracker/tracker.h"
#include "tracker/tracker_c.h"
#include "tracker_test_support.h"

namespace gat::testing {
namespace {

using namespace std::chrono_literals;

class CInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTrackerServicesForTesting(MakeServices(recorder, settings)); }
  void TearDown() override {
    DestroyGAInstance();
    SetTrackerServicesForTesting({});
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  TestSettings settings;
};

bool Posted(Recorder& recorder, const std::u16string& part) {
  return recorder.WaitFor([&](const std::vector<PostedHit>& posts) {
    for (const PostedHit& p : posts)
      if (p.HitPart().find(part) != std::u16string::npos) return true;
    return false;
  });
}

TEST_F(CInterfaceTest, TheFunctionsActOnTheProcessWideTracker) {
  // Without a tracker: refused, and nothing is made.
  EXPECT_EQ(GAGetVersion(), 0x03050000u);
  EXPECT_FALSE(GAIsEnabled());
  EXPECT_FALSE(GATrackPageView(RK_WTEXT("Early")));
  EXPECT_FALSE(GARegisterInstall());
  EXPECT_EQ(CurrentTracker(), nullptr);

  GATracker* tracker = GetGAInstance();
  ASSERT_NE(tracker, nullptr);
  EXPECT_EQ(static_cast<GA::ITracker*>(tracker), static_cast<GA::ITracker*>(CurrentTracker().get()));
  EXPECT_TRUE(GAIsEnabled());
  EXPECT_TRUE(GASuppressKeepAlive(true));
  EXPECT_TRUE(GASetAuxiliaryFlag(true));
  EXPECT_TRUE(GASetProductTrackingName(nullptr));  // a null text is an empty one: the fallbacks
  const struct {
    const char* name;
    bool called;
    std::u16string part;
  } calls[] = {
      {"page view", GATrackPageView(RK_WTEXT("Flat")), u"&t=pageview&dp=%2FFlat"},
      {"event", GATrackEvent(RK_WTEXT("Cat"), RK_WTEXT("Act"), RK_WTEXT("Lbl"), RK_WTEXT("3"), nullptr, false),
       u"&t=event&ec=Cat&ea=Act&el=Lbl&ev=3"},
      {"purchase", GATrackPurchase(nullptr, RK_WTEXT("Pen"), 1.5, RK_WTEXT("T-9"), 2), u"&ti=T%2D9"},
      {"exception", GATrackException(RK_WTEXT("m.dll"), RK_WTEXT("0x1"), RK_WTEXT("1.0"), true), u"&t=exception"},
      {"install", GARegisterInstall(), u"&ec=Installer&ea=count&el=Register"},
      {"uninstall", GAUnregisterInstall(), u"&ec=Installer&ea=count&el=Unregister"},
      {"application", GATrackAppView(), u"&t=pageview&dp=%2FEditor"},
  };
  for (const auto& c : calls) {
    EXPECT_TRUE(c.called) << c.name;
    EXPECT_TRUE(Posted(*recorder, c.part)) << c.name;
  }
  EXPECT_TRUE(GASetEnabled(false));
  EXPECT_FALSE(GAIsEnabled());
  EXPECT_FALSE(tracker->IsEnabled());  // the same tracker through the interface

  DestroyGAInstance();
  EXPECT_FALSE(GATrackPageView(RK_WTEXT("Late")));
  EXPECT_FALSE(GASetModulePath(RK_WTEXT("/opt/tool/host.exe")));
  EXPECT_FALSE(GAIsEnabled());
}

TEST_F(CInterfaceTest, ConsentThroughTheFlatFunction) {
  EXPECT_FALSE(GASetConsent(GA_CONSENT_GRANTED, GA_CONSENT_GRANTED, GA_CONSENT_GRANTED));  // no tracker
  ASSERT_NE(GetGAInstance(), nullptr);
  EXPECT_FALSE(GASetConsent(GA_CONSENT_DENIED + 1, 0, 0));
  EXPECT_TRUE(GASetConsent(GA_CONSENT_DENIED, GA_CONSENT_GRANTED, GA_CONSENT_NOT_ASKED));
  GAStatus status{};
  status.size = sizeof status;
  ASSERT_TRUE(GAGetStatus(&status));
  EXPECT_EQ(status.consentAnalytics, static_cast<std::uint32_t>(GA_CONSENT_DENIED));
  EXPECT_EQ(status.consentAdUserData, static_cast<std::uint32_t>(GA_CONSENT_GRANTED));
  EXPECT_EQ(status.consentAdPersonalization, static_cast<std::uint32_t>(GA_CONSENT_NOT_ASKED));
  DestroyGAInstance();
  ForgetUserConsentForTesting(GetExecutablePath());
}

// Calls on one thread while another makes and releases trackers: each call
// finds a tracker or none, never one being destroyed (ASan and TSan watch).
TEST_F(CInterfaceTest, ADestroyOnAnotherThreadLeavesNoCallATrackerGoneUnderIt) {
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::thread caller([&] {
    while (!stop.load()) {
      if (GATrackEvent(RK_WTEXT("Race"), RK_WTEXT("Call"), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false)) ++taken;
      GAIsEnabled();
    }
  });
  for (int round = 0; round < 5; ++round) {
    ASSERT_NE(GetGAInstance(), nullptr);
    std::this_thread::sleep_for(20ms);
    DestroyGAInstance();
  }
  stop = true;
  caller.join();
  EXPECT_GT(taken.load(), 0);
  EXPECT_FALSE(GATrackPageView(RK_WTEXT("After")));
}

}  // namespace
}  // namespace gat::testing
