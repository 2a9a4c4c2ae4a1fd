// The tracker's life: the entry points and g_tracker, the stop sequence with
// its message dispatch, a tracking thread that crashed or vanished, release
// at unload, and a last reference dropped on the tracking thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/clock.h"
#include "platform/log_sink.h"
#include "platform/message_queue.h"
#include "platform/system_name.h"
#include "text/utf16.h"
#include "tracker/entry_points.h"
#include "tracker/tracker.h"
#include "support/sanitizers.h"
#include "support/test_platform.h"
#include "tracker_test_support.h"

namespace gat::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::u16string kSessionStart = u"&t=pageview&dp=%2FEditor&sc=start";
const std::u16string kSessionEnd = u"&t=pageview&dp=%2FEditor&sc=end";

std::size_t Count(const std::vector<std::u16string>& parts, const std::u16string& part) {
  return static_cast<std::size_t>(std::count(parts.begin(), parts.end(), part));
}

class EntryPointTest : public ::testing::Test {
 protected:
  void SetUp() override { SetTrackerServicesForTesting(MakeServices(recorder, settings)); }
  void TearDown() override {
    DestroyGAInstance();
    SetTrackerServicesForTesting({});
  }
  void Use(TestSettings s) {
    settings = s;
    SetTrackerServicesForTesting(MakeServices(recorder, settings));
  }
  Gate gate;  // outlives the trackers, whose threads may wait at it
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  TestSettings settings;
};

TEST_F(EntryPointTest, OneTrackerUntilDestroyedThenANewSession) {
  DestroyGAInstance();  // none yet: nothing happens
  GA::ITracker* first = GetGAInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetGAInstance(), first);
  auto* tracker = dynamic_cast<GA::Tracker*>(first);
  ASSERT_NE(tracker, nullptr);
  ASSERT_TRUE(recorder->WaitForHit(kSessionStart));
  DestroyGAInstance();
  DestroyGAInstance();  // second call: nothing
  EXPECT_EQ(Count(recorder->HitParts(), kSessionStart), 1u);
  EXPECT_EQ(Count(recorder->HitParts(), kSessionEnd), 1u);
  EXPECT_EQ(recorder->ChannelsDestroyed(), 1u);

  GA::ITracker* second = GetGAInstance();
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(recorder->WaitForHit(kSessionStart, 2));
  DestroyGAInstance();
  EXPECT_EQ(Count(recorder->HitParts(), kSessionEnd), 2u);
}

// No C++ exception leaves an entry point: a tracker that cannot be made is a
// null result, and the next call tries again.
TEST_F(EntryPointTest, AFailedCreationIsNullAndTheNextCallTriesAgain) {
  TrackerServices services = MakeServices(recorder, settings);
  auto failing = std::make_shared<bool>(true);
  auto settingsHook = services.settings;
  services.settings = [failing, settingsHook](TrackerConfig& config) {
    if (*failing) throw std::bad_alloc();
    if (settingsHook) settingsHook(config);
  };
  SetTrackerServicesForTesting(services);
  EXPECT_EQ(GetGAInstance(), nullptr);
  DestroyGAInstance();  // nothing to destroy, nothing thrown
  *failing = false;
  GA::ITracker* tracker = GetGAInstance();
  ASSERT_NE(tracker, nullptr);
  EXPECT_TRUE(recorder->WaitForHit(kSessionStart));
}

TEST_F(EntryPointTest, WithoutTrackingIdNothingWaits) {
  TestSettings s;
  s.id = u"";
  Use(s);
  auto before = Clock::now();
  GA::ITracker* host = GetGAInstance();
  host->TrackEvent(RK_WTEXT("c"), RK_WTEXT("a"), RK_WTEXT("l"), RK_WTEXT("1"), RK_WTEXT(""), false);
  EXPECT_EQ(dynamic_cast<GA::Tracker*>(host)->QueuedHits(), 0u);
  DestroyGAInstance();
  EXPECT_LT(Clock::now() - before, 1s);
  EXPECT_TRUE(recorder->Posts().empty());
}

TEST_F(EntryPointTest, DestroyRunsCallbacksPostedToTheWaitingThread) {
  recorder->onPost = [&](const PostedHit& hit) {
    if (hit.HitPart() == kSessionEnd) gate.WaitOpen();  // held until the callback runs
    return 0u;
  };
  GetGAInstance();
  ASSERT_TRUE(recorder->WaitFor([](const auto& posts) { return posts.size() >= 3; }));
  const std::uint32_t self = platform::CurrentThreadId();
  std::atomic<std::uint32_t> ranOn{0};
  struct Context {
    Gate* gate;
    std::atomic<std::uint32_t>* ranOn;
    Clock::time_point posted;
    std::atomic<long long> delayMs{-1};
  } context{&gate, &ranOn, {}, {}};
  std::thread poster([&] {
    recorder->WaitForHit(kSessionEnd);
    context.posted = Clock::now();
    EXPECT_TRUE(GAPostThreadCallback(
        self,
        [](void* p) {
          auto* c = static_cast<Context*>(p);
          c->ranOn->store(platform::CurrentThreadId());
          c->delayMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c->posted).count();
          c->gate->Open();
        },
        &context));
  });
  DestroyGAInstance();
  poster.join();
  EXPECT_EQ(ranOn.load(), self);
  EXPECT_GE(context.delayMs.load(), 0);
  EXPECT_LE(context.delayMs.load(), 1000);  // one 250 ms slice, with slack for a loaded machine
  EXPECT_FALSE(GAPostThreadCallback(self, nullptr, nullptr));
}

TEST_F(EntryPointTest, CreateDestroyCycles) {
  for (int cycle = 0; cycle < 8; ++cycle) {
    GA::ITracker* host = GetGAInstance();
    host->TrackEvent(RK_WTEXT("cycle"), RK_WTEXT("a"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), false);
    host->TrackAppView();
    DestroyGAInstance();
  }
  EXPECT_EQ(Count(recorder->HitParts(), kSessionStart), 8u);
  EXPECT_EQ(Count(recorder->HitParts(), kSessionEnd), 8u);
  EXPECT_EQ(recorder->ChannelsDestroyed(), 8u);
}

// A tracking thread that crashed never sets its finished event: the stop
// sequence must notice its end instead.
TEST_F(EntryPointTest, DestroyReturnsWhenTheThreadCrashed) {
  recorder->onPost = [](const PostedHit& hit) -> std::uint32_t {
    if (hit.HitPart().find(u"sc=start") != std::u16string::npos) throw std::runtime_error("crash");
    return 0;
  };
  auto* tracker = dynamic_cast<GA::Tracker*>(GetGAInstance());
  std::shared_ptr<GuardedThread> thread = tracker->Thread();
  ASSERT_NE(thread, nullptr);
  auto deadline = Clock::now() + 60s;
  while (thread->IsAlife() == GuardedThread::kAlive && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(thread->Crashed(), 1u);
  EXPECT_FALSE(tracker->ThreadRunning());
  tracker->TrackAppView();  // no thread: not kept
  EXPECT_EQ(tracker->QueuedHits(), 0u);
  auto before = Clock::now();
  DestroyGAInstance();
  EXPECT_LT(Clock::now() - before, 10s);  // a wait for the finished event would never end
  EXPECT_EQ(recorder->ChannelsDestroyed(), 1u);
  EXPECT_EQ(Count(recorder->HitParts(), kSessionEnd), 0u);
}

TEST_F(EntryPointTest, DestroyReturnsWhenTheThreadVanished) {
  // The guarded thread sees its end in a destructor of its routine's frame.
  if (!ExitCurrentThreadUnwinds())
    GTEST_SKIP() << "a thread ended from inside is not seen where its frames are not unwound";
  recorder->onPost = [](const PostedHit& hit) -> std::uint32_t {
    if (hit.HitPart().find(u"sc=start") != std::u16string::npos) ExitCurrentThread();
    return 0;
  };
  GetGAInstance();
  ASSERT_TRUE(recorder->WaitForHit(kSessionStart));
  auto before = Clock::now();
  DestroyGAInstance();
  EXPECT_LT(Clock::now() - before, 10s);  // a wait for the finished event would never end
  EXPECT_EQ(recorder->ChannelsDestroyed(), 1u);
}

TEST_F(EntryPointTest, DestroyReturnsAfterAFaultInTheThread) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers own the fault signals";
  recorder->onPost = [](const PostedHit& hit) -> std::uint32_t {
    if (hit.HitPart().find(u"sc=start") != std::u16string::npos) {
      volatile int* null = nullptr;
      *null = 1;
    }
    return 0;
  };
  GetGAInstance();
  ASSERT_TRUE(recorder->WaitForHit(kSessionStart));
  auto before = Clock::now();
  DestroyGAInstance();
  EXPECT_LT(Clock::now() - before, 10s);  // a wait for the finished event would never end
}

TEST_F(EntryPointTest, UnloadStopsTheTrackerWithABound) {
  GetGAInstance();
  ASSERT_TRUE(recorder->WaitForHit(kSessionStart));
  EXPECT_TRUE(ReleaseTrackerAtUnload(kUnloadStopLimitMs));
  EXPECT_EQ(Count(recorder->HitParts(), kSessionEnd), 1u);
  EXPECT_EQ(recorder->ChannelsDestroyed(), 1u);

  // A thread stuck in a send: unload gives up at the bound and leaves the
  // tracker to the thread instead of destroying it under it.
  recorder->onPost = [&](const PostedHit& hit) {
    if (hit.HitPart() == kSessionEnd) gate.WaitOpen();
    return 0u;
  };
  std::shared_ptr<GuardedThread> thread = dynamic_cast<GA::Tracker*>(GetGAInstance())->Thread();
  ASSERT_TRUE(recorder->WaitForHit(kSessionStart, 2));
  auto before = Clock::now();
  EXPECT_FALSE(ReleaseTrackerAtUnload(300));
  EXPECT_LT(Clock::now() - before, 10s);         // the bound, not the held send
  EXPECT_EQ(recorder->ChannelsDestroyed(), 1u);  // not destroyed
  gate.Open();
  EXPECT_TRUE(recorder->WaitForHit(kSessionEnd, 2));
  ASSERT_TRUE(Eventually([&] { return thread->IsAlife() != GuardedThread::kAlive; }));
  ReleaseKeptForTesting();
  EXPECT_EQ(recorder->ChannelsDestroyed(), 2u);
}

// DestroyGAInstance returns within its bound whatever call the tracking
// thread is blocked in, and leaves the tracker to that thread: it is not
// destroyed until the thread has finished with it.
TEST_F(EntryPointTest, DestroyIsBoundedWhenTheThreadIsBlockedInACallThatDoesNotReturn) {
  // The machine description blocks, as a provider that never answers would.
  struct BlockedMachine : FakeMachine {
    explicit BlockedMachine(std::shared_ptr<Gate> gate) : gate(std::move(gate)) {}
    SystemProfile Profile() override {
      gate->WaitOpen();
      return FakeMachine::Profile();
    }
    std::shared_ptr<Gate> gate;
  };
  struct Case {
    const char* blockedIn;
    bool inDescription;
  };
  for (const Case& c : {Case{"a request", false}, Case{"the machine description", true}}) {
    SCOPED_TRACE(c.blockedIn);
    auto held = std::make_shared<Recorder>();
    auto gateHere = std::make_shared<Gate>();  // held by what waits at it: outlives the thread
    TrackerServices services = MakeServices(held, settings);
    if (c.inDescription) {
      services.machine = std::make_shared<BlockedMachine>(gateHere);
    } else {
      held->onPost = [gateHere](const PostedHit&) {
        gateHere->WaitOpen();
        return 0u;
      };
    }
    SetTrackerServicesForTesting(services);
    std::shared_ptr<GuardedThread> thread = dynamic_cast<GA::Tracker*>(GetGAInstance())->Thread();
    ASSERT_NE(thread, nullptr);
    std::this_thread::sleep_for(100ms);  // the thread is in the call
    const auto before = Clock::now();
    DestroyGAInstance();
    const auto took = Clock::now() - before;
    EXPECT_GE(took, std::chrono::milliseconds(kStopLimitMs - 100));
    EXPECT_LT(took, std::chrono::milliseconds(kStopLimitMs) + 5s);
    EXPECT_EQ(held->ChannelsDestroyed(), 0u);  // kept for the thread
    gateHere->Open();
    ASSERT_TRUE(Eventually([&] { return thread->IsAlife() != GuardedThread::kAlive; }));
    ReleaseKeptForTesting();
    EXPECT_EQ(held->ChannelsDestroyed(), 1u);
  }
}

TEST_F(EntryPointTest, ProcessExitWithoutDestroy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        GetGAInstance()->TrackAppView();
        // Past the session start and the profile: the thread registers the
        // release at exit between the two.
        recorder->WaitFor([](const auto& posts) { return posts.size() >= 2; });
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
  // The same with the real communicator, which must still work while the
  // library's statics go (a closed loopback port: nothing leaves the machine).
  TrackerServices services;
  services.settings = [](TrackerConfig& config) {
    config.m_id = u"UA-1-1";
    config.m_url = u"https://127.0.0.1:9/collect";
    config.m_enabled.store(true);
    config.m_sendTimeOut = 1;
  };
  SetTrackerServicesForTesting(services);
  EXPECT_EXIT(
      {
        auto* tracker = dynamic_cast<GA::Tracker*>(GetGAInstance());
        tracker->TrackAppView();
        Eventually([&] { return tracker->QueuedHits() == 0; });  // past the opening requests
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// The owner's reference goes while the thread still holds its own: the
// tracker is then destroyed on the tracking thread, which must not wait for
// itself.
TEST(TrackerOwnThreadTest, LastReferenceOnTheTrackingThread) {
  static Gate gate;  // outlives the thread
  auto recorder = std::make_shared<Recorder>();
  recorder->onPost = [&](const PostedHit& hit) {
    if (hit.HitPart() == kSessionEnd) gate.WaitOpen();
    return 0u;
  };
  std::shared_ptr<GA::Tracker> tracker = StartTracker(MakeServices(recorder));
  ASSERT_TRUE(recorder->WaitForHit(kSessionStart));
  std::shared_ptr<GuardedThread> thread = tracker->Thread();
  std::thread stopper([&] { tracker->StopTracking(0); });  // asks for the stop, waits no more
  stopper.join();
  ASSERT_TRUE(recorder->WaitForHit(kSessionEnd));
  tracker.reset();  // the thread holds the last reference now
  gate.Open();
  ASSERT_TRUE(Eventually([&] { return recorder->ChannelsDestroyed() == 1; }));
  EXPECT_EQ(recorder->LastDestroyThread(), recorder->Posts().back().thread);
  EXPECT_NE(thread->Stop(), GuardedThread::kStopFailed);  // the thread ends by itself
}

TEST(MessageQueueTest, PostsRunOnTheOwningThreadInOrder) {
  std::vector<int> ran;
  std::atomic<std::uint32_t> id{0};
  std::atomic<bool> ready{false}, posted{false};
  std::thread owner([&] {
    platform::EnsureThreadMessageQueue();
    id = platform::CurrentThreadId();
    ready = true;
    while (!posted) std::this_thread::yield();
    EXPECT_EQ(platform::PendingThreadCallbacks(id), 3u);
    EXPECT_EQ(platform::DispatchThreadCallbacks(), 3u);
    EXPECT_EQ(platform::DispatchThreadCallbacks(), 0u);
  });
  while (!ready) std::this_thread::yield();
  static std::vector<int>* target;
  target = &ran;
  for (int i = 1; i <= 3; ++i) {
    EXPECT_TRUE(platform::PostThreadCallback(
        id, [](void* v) { target->push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(v))); },
        reinterpret_cast<void*>(static_cast<std::intptr_t>(i))));
  }
  posted = true;
  owner.join();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  // The thread has ended: its queue is gone.
  EXPECT_FALSE(platform::PostThreadCallback(
      id, [](void*) {}, nullptr));
  EXPECT_EQ(platform::PendingThreadCallbacks(id), 0u);
}

TEST(MessageQueueTest, CallbackMayPostToItsOwnQueue) {
  platform::EnsureThreadMessageQueue();
  static int runs;
  runs = 0;
  struct Again {
    static void Run(void*) {
      if (++runs < 3) platform::PostThreadCallback(platform::CurrentThreadId(), &Run, nullptr);
    }
  };
  ASSERT_TRUE(platform::PostThreadCallback(platform::CurrentThreadId(), &Again::Run, nullptr));
  EXPECT_EQ(platform::DispatchThreadCallbacks(), 3u);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(platform::PostThreadCallback(0xFFFFFFF0u, &Again::Run, nullptr));  // no such queue
}

}  // namespace
}  // namespace gat::testing

namespace gat::testing {
namespace {

// The production channel and machine, posting to a loopback port that
// nobody listens on: every part runs, nothing leaves the machine.
TEST(TrackerProductionServicesTest, RunsASessionAgainstAClosedLoopbackPort) {
  // Debug on: the diagnostic log runs too, in a folder of the test's.
  TempDirectory state;
  const ScopedEnv xdg("XDG_STATE_HOME", state.Path().string());
  const ScopedEnv local("LOCALAPPDATA", state.Path().string());
  TrackerServices services;
  services.settings = [](TrackerConfig& config) {
    config.m_id = u"UA-1-1";
    config.m_url = u"https://127.0.0.1:9/collect";
    config.m_enabled.store(true);
    config.m_sendTimeOut = 1;
    config.m_debug = true;
  };
  std::shared_ptr<GA::Tracker> tracker = StartTracker(std::move(services));
  ASSERT_NE(tracker->Thread(), nullptr);
  const std::string agent = platform::Utf16ToUtf8(tracker->UserAgent());
  EXPECT_NE(agent.find("/"), std::string::npos);
  EXPECT_NE(agent.find(" (" + platform::Utf16ToUtf8(platform::UserAgentSystemText()) + ")"), std::string::npos)
      << agent;
  EXPECT_TRUE(Eventually([&] { return !tracker->DeviceClass().empty(); }));  // decided on the tracking thread
  tracker->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
  EXPECT_TRUE(Eventually([&] { return tracker->QueuedHits() == 0; }));
  EXPECT_EQ(tracker->SessionParams().size(), 12u);
  ReleaseTracker(tracker);
  platform::StopDiagnosticLog(5000);
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(state.Path() / "gatracker")) {
    std::ifstream in(entry.path(), std::ios::binary);
    log.append(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(log.find("MP v1 request to https://127.0.0.1:9/collect?... (event, 1 hit): error 12029"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace gat::testing
