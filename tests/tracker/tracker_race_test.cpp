// Many host threads calling every operation while the tracking thread sends,
// including the operations that hand new settings texts and a new
// User-Agent to the sending thread. Meant for ThreadSanitizer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "text/utf16.h"
#include "tracker/entry_points.h"
#include "tracker/tracker.h"
#include "tracker_test_support.h"

namespace gat::testing {
namespace {

// A module beside its own settings file, for SetModulePath.
std::u16string MakeModule(const std::string& name, const std::string& id) {
  std::string dir = Sandbox() + name + "/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "host.bin") << "module";
  std::ofstream(dir + "install.cfg") << "[UA]\nId=" << id << "\nURL=https://collector.test/" << name
                                     << "\nEnabled=1\n[install]\nphash=" << name
                                     << "\nlanguage=fr_FR\nProductTrackingName=Editor\n";
  return platform::Utf8ToUtf16(dir + "host.bin");
}

TEST(TrackerRaceTest, EveryOperationFromManyThreadsWhileSending) {
  auto recorder = std::make_shared<Recorder>();
  TestSettings settings;
  settings.sendTimeOut = 0;  // the thread polls: sends overlap the calls as much as possible
  settings.pingTimeOut = 50;
  SetTrackerServicesForTesting(MakeServices(recorder, settings));
  const std::u16string modules[] = {MakeModule("moduleA", "UA-1-1"), MakeModule("moduleB", "UA-2-2")};

  GA::ITracker* host = GetGAInstance();
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 3; }));
  constexpr int kThreads = 8;
  constexpr int kRounds = 60;
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        host->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
        host->TrackPageView(RK_WTEXT("page"));
        host->TrackAppView();
        host->TrackPurchase(nullptr, RK_WTEXT("Item"), 1.25, (i & 1) ? RK_WTEXT("T") : RK_WTEXT(""), 2);
        host->TrackException(RK_WTEXT("m.dll"), RK_WTEXT("0x10"), RK_WTEXT("1.0"), (i & 1) != 0);
        host->SuppressKeepAlive((i & 3) == 0);
        host->SetAuxiliaryFlag(true);
        (void)host->IsEnabled();
        (void)host->GetVersion();
        if (i % 20 == t % 20) {
          host->SetProductTrackingName((i & 1) ? RK_WTEXT("Viewer") : RK_WTEXT(""));
          host->SetModulePath(HostText(modules[(t + i) & 1]));
        }
        if (i % 30 == 0) {
          host->RegisterInstall();
          host->UnregisterInstall();
          host->SetEnabled(true);
        }
      }
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 200; }));
  DestroyGAInstance();
  SetTrackerServicesForTesting({});

  // Every request carried a whole User-Agent of one of the names in use.
  for (const PostedHit& hit : recorder->Posts()) {
    const std::string agent = platform::Utf16ToUtf8(hit.agent);
    bool whole = false;
    for (const char* name : {"Editor/", "Viewer/"}) {
      for (const char* version : {"", "2.1.0.7"}) {
        whole = whole || agent == std::string(name) + version + " (X11; Linux x86_64)";
      }
    }
    EXPECT_TRUE(whole) << agent;
  }
  const std::u16string last = recorder->HitParts().back();
  EXPECT_EQ(last.substr(last.size() - 7), u"&sc=end") << "session end last";
}

TEST(TrackerRaceTest, DestroyWhileHostsStillCall) {
  auto recorder = std::make_shared<Recorder>();
  TestSettings settings;
  settings.sendTimeOut = 0;
  SetTrackerServicesForTesting(MakeServices(recorder, settings));
  for (int cycle = 0; cycle < 4; ++cycle) {
    GA::ITracker* host = GetGAInstance();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        // Hosts call until they are told the tracker is about to go.
        while (!stop) host->TrackEvent(RK_WTEXT("c"), RK_WTEXT("a"), RK_WTEXT("l"), RK_WTEXT("1"), RK_WTEXT(""), false);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    DestroyGAInstance();  // hits still queued are dropped
  }
  SetTrackerServicesForTesting({});
  EXPECT_EQ(recorder->ChannelsDestroyed(), 4u);
}

}  // namespace
}  // namespace gat::testing
