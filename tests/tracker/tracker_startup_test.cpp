// Start-up: what the host's thread leaves to the tracking thread (the ids,
// the User-Agent, the machine description, the debug report) and host calls
// made before the tracking thread has done it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/client_id.h"
#include "platform/clock.h"
#include "text/utf16.h"
#include "tracker/entry_points.h"
#include "tracker/tracker.h"
#include "tracker_test_support.h"

namespace gat::testing {
namespace {

std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// The fake machine, holding the tracking thread at its first question (the
// profile) until the gate opens, and noting the threads that asked for the
// machine description.
class HeldMachine final : public FakeMachine {
 public:
  explicit HeldMachine(Gate& gate) : m_gate(gate), m_host(platform::CurrentThreadId()) {}
  SystemProfile Profile() override {
    if (platform::CurrentThreadId() != m_host) m_gate.WaitOpen();
    Note();
    return FakeMachine::Profile();
  }
  std::u16string DeviceClass() override {
    Note();
    return FakeMachine::DeviceClass();
  }
  std::vector<DisplayInfo> Displays() override {
    Note();
    return FakeMachine::Displays();
  }
  std::u16string DiagnosticReport() override {
    Note();
    ++m_reports;
    return FakeMachine::DiagnosticReport();
  }
  std::vector<std::uint32_t> Askers() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_askers;
  }
  int Reports() const { return m_reports.load(); }

 private:
  void Note() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_askers.push_back(platform::CurrentThreadId());
  }
  Gate& m_gate;
  const std::uint32_t m_host;
  std::mutex m_lock;
  std::vector<std::uint32_t> m_askers;
  std::atomic<int> m_reports{0};
};

// A module beside its own settings file, for SetModulePath.
std::u16string MakeModule(const std::string& name) {
  const std::string dir = Sandbox() + name + "/";
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "tool.bin") << "module";
  std::ofstream(dir + "install.cfg") << "[UA]\nId=UA-9-9\nURL=https://collector.test/" << name
                                     << "\nEnabled=1\n[install]\nProductTrackingName=Editor\n";
  return platform::Utf8ToUtf16(dir + "tool.bin");
}

class TrackerStartupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    gate.Open();
    ReleaseTracker(tracker);
  }
  void Start(TestSettings settings = {}) {
    TrackerServices services = MakeServices(recorder, settings);
    services.machine = machine;
    tracker = StartTracker(std::move(services));
  }

  Gate gate;
  std::shared_ptr<HeldMachine> machine = std::make_shared<HeldMachine>(gate);
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<GA::Tracker> tracker;
};

TEST_F(TrackerStartupTest, TheMachineIsDescribedOnTheTrackingThreadBeforeItsFirstHit) {
  TestSettings settings;
  settings.debug = true;
  Start(settings);
  // Started, with the thread held in its start-up work: nothing described,
  // nothing sent yet.
  ASSERT_NE(tracker->Thread(), nullptr);
  EXPECT_TRUE(machine->Askers().empty());
  EXPECT_TRUE(recorder->Posts().empty());
  gate.Open();
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 3; }));
  const std::vector<PostedHit> posts = recorder->Posts();
  EXPECT_NE(posts[1].HitPart().find(u"&cd7=Laptop"), std::u16string::npos) << U8(posts[1].HitPart());
  EXPECT_EQ(U8(posts[0].agent), "Editor/2.1.0.7 (X11; Linux x86_64)");
  const std::vector<std::uint32_t> askers = machine->Askers();
  EXPECT_EQ(askers.size(), 4u);  // profile, device class, displays, report: once each
  for (std::uint32_t asker : askers) EXPECT_EQ(asker, posts[0].thread);
  EXPECT_EQ(machine->Reports(), 1);
}

// Calls made before the thread has loaded the ids are neither lost nor
// undone by it.
TEST_F(TrackerStartupTest, ProductNameSetBeforeTheThreadsStartUpWorkHolds) {
  Start();
  tracker->SetProductTrackingName(RK_WTEXT("Viewer"));  // does not wait for the thread
  tracker->TrackAppView();
  EXPECT_TRUE(recorder->Posts().empty());
  gate.Open();
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 4; }));
  const std::vector<PostedHit> posts = recorder->Posts();
  EXPECT_EQ(U8(posts[0].HitPart()), "&t=pageview&dp=%2FViewer&sc=start");
  EXPECT_EQ(U8(posts[3].HitPart()), "&t=pageview&dp=%2FViewer");
  for (const PostedHit& hit : posts) EXPECT_EQ(U8(hit.agent), "Viewer/2.1.0.7 (X11; Linux x86_64)");
  EXPECT_EQ(U8(tracker->UserAgent()), "Viewer/2.1.0.7 (X11; Linux x86_64)");
}

TEST_F(TrackerStartupTest, ModulePathSetBeforeTheThreadLoadsTheIdsGetsItsModulesClientId) {
  Start();
  const std::u16string module = MakeModule("startup_module");
  tracker->SetModulePath(HostText(module));  // while the thread is held
  gate.Open();
  const std::u16string clientId = tracker->ClientId();
  EXPECT_EQ(U8(clientId), U8(LoadClientIdFor(module, u"")));  // the id stored for the module
  EXPECT_NE(U8(clientId), U8(LoadClientIdFor(u"/opt/tool/host.exe", u"")));
  tracker->TrackAppView();
  EXPECT_TRUE(recorder->WaitFor([](const auto& posts) {
    for (const PostedHit& hit : posts)
      if (hit.url.rfind(u"https://collector.test/startup_module?z=", 0) == 0) return true;
    return false;
  }));
}

// Host threads calling everything at once right after GetGAInstance, while
// the tracking thread still loads the ids and describes the machine. Meant
// for ThreadSanitizer.
TEST(TrackerStartupRaceTest, HostCallsRightAfterGetGAInstance) {
  auto recorder = std::make_shared<Recorder>();
  TestSettings settings;
  settings.sendTimeOut = 0;
  SetTrackerServicesForTesting(MakeServices(recorder, settings));
  const std::u16string module = MakeModule("startup_race_module");
  for (int cycle = 0; cycle < 4; ++cycle) {
    GA::ITracker* host = GetGAInstance();
    ASSERT_NE(host, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        host->TrackAppView();
        host->TrackPurchase(nullptr, RK_WTEXT("Item"), 1.0, RK_WTEXT(""), 1);
        if (t == cycle) host->SetModulePath(HostText(module));
        host->SetProductTrackingName(t & 1 ? RK_WTEXT("Viewer") : RK_WTEXT(""));
        host->TrackEvent(RK_WTEXT("c"), RK_WTEXT("a"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), false);
      });
    }
    for (std::thread& thread : threads) thread.join();
    DestroyGAInstance();
  }
  SetTrackerServicesForTesting({});
  // Every request of every session carried a whole User-Agent.
  for (const PostedHit& hit : recorder->Posts()) {
    const std::string agent = U8(hit.agent);
    const bool named = agent.rfind("Editor", 0) == 0 || agent.rfind("Viewer", 0) == 0;
    EXPECT_TRUE(named && agent.find(" (X11; Linux x86_64)") != std::string::npos) << agent;
  }
}

}  // namespace
}  // namespace gat::testing
