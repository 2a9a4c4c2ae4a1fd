// The identity's stores at start: GetGAInstance itself reads none of them;
// the tracking thread reads them before its first hit, and a machine store
// that another process keeps locked is waited for once, not once per access.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <string>

#include "text/utf16.h"

#include "tracker/entry_points.h"
#include "tracker/tracker.h"
#include "tracker_test_support.h"

namespace gat::testing {

// tracker_test_identity.cpp: another connection's exclusive lock on the
// machine store, held until the returned handle goes.
std::shared_ptr<void> LockMachineStore();
std::uint32_t SetStoreBusyTimeout(std::uint32_t milliseconds);
void ResetIdentityCaches();

namespace {

// The client id in a hit's session part.
std::u16string CidOf(const PostedHit& hit) {
  const std::size_t at = hit.payload.find(u"&cid=");
  if (at == std::u16string::npos) return {};
  const std::size_t end = hit.payload.find(u'&', at + 5);
  return hit.payload.substr(at + 5, end == std::u16string::npos ? std::u16string::npos : end - at - 5);
}

TEST(TrackerIdentityStore, ALockedMachineStoreIsWaitedForOnceByTheTrackingThread) {
  auto recorder = std::make_shared<Recorder>();
  SetTrackerServicesForTesting(MakeServices(recorder));
  DestroyGAInstance();
  GetGAInstance();  // the ids are stored
  DestroyGAInstance();
  ASSERT_FALSE(recorder->Posts().empty());
  const std::u16string storedCid = CidOf(recorder->Posts().front());
  ASSERT_FALSE(storedCid.empty());
  ResetIdentityCaches();  // as in a new process: the stores are read again

  // Long enough that one wait stands out from the rest of the start on a
  // loaded machine, and a second wait would overrun the bound below.
  constexpr std::uint32_t kBusyMs = 2000;
  const std::uint32_t previous = SetStoreBusyTimeout(kBusyMs);
  const std::size_t before = recorder->Posts().size();
  {
    const std::shared_ptr<void> lock = LockMachineStore();
    if (lock == nullptr) {  // the Windows registry: no writer can hold it
      SetStoreBusyTimeout(previous);
      SetTrackerServicesForTesting({});
      GTEST_SKIP() << "the backend's stores have no lock another writer can hold";
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(GetGAInstance(), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBusyMs))
        << "GetGAInstance waits for no store";
    // The session's first hit, after one wait for every access of the start.
    EXPECT_TRUE(recorder->WaitFor([&](const auto& posts) { return posts.size() > before; },
                                  std::chrono::milliseconds(2 * kBusyMs)));
  }
  DestroyGAInstance();
  SetStoreBusyTimeout(previous);
  SetTrackerServicesForTesting({});
  // The id stored at the user's store too, not a new one for the locked store.
  ASSERT_GT(recorder->Posts().size(), before);
  EXPECT_EQ(platform::Utf16ToUtf8(CidOf(recorder->Posts()[before])), platform::Utf16ToUtf8(storedCid));
}

// The tracking thread reads the stores outside the tracker's locks: a host
// call right after GetGAInstance never waits for a locked store.
TEST(TrackerIdentityStore, HostCallsDoNotWaitWhileTheThreadWaitsForALockedStore) {
  auto recorder = std::make_shared<Recorder>();
  SetTrackerServicesForTesting(MakeServices(recorder));
  DestroyGAInstance();
  GetGAInstance();  // the ids are stored
  DestroyGAInstance();
  ResetIdentityCaches();

  constexpr std::uint32_t kBusyMs = 3000;  // a host call that waited would stand out
  const std::uint32_t previous = SetStoreBusyTimeout(kBusyMs);
  {
    const std::shared_ptr<void> lock = LockMachineStore();
    if (lock == nullptr) {  // the Windows registry: no writer can hold it
      SetStoreBusyTimeout(previous);
      SetTrackerServicesForTesting({});
      GTEST_SKIP() << "the backend's stores have no lock another writer can hold";
    }
    GA::ITracker* host = GetGAInstance();
    ASSERT_NE(host, nullptr);
    // The machine is described just before the ids are read: the thread is
    // about to wait for the store.
    ASSERT_TRUE(Eventually([&] { return !dynamic_cast<GA::Tracker*>(host)->DeviceClass().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    host->TrackAppView();
    host->SetProductTrackingName(RK_WTEXT("Viewer"));
    host->TrackPageView(RK_WTEXT("page"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBusyMs / 3));
  }
  // Queued as before, sent once the thread has its ids.
  EXPECT_TRUE(recorder->WaitForHit(u"&t=pageview&dp=%2FEditor"));
  EXPECT_TRUE(recorder->WaitForHit(u"&t=pageview&dp=%2Fpage"));
  DestroyGAInstance();
  SetStoreBusyTimeout(previous);
  SetTrackerServicesForTesting({});
}

// A host call that reads the id stores (the client id again for a new
// product name or module) does so outside the tracker's locks: a call that
// only queues a hit meanwhile does not wait for the locked store.
TEST(TrackerIdentityStore, QueuingCallsDoNotWaitForAnotherHostCallReadingALockedStore) {
  auto recorder = std::make_shared<Recorder>();
  SetTrackerServicesForTesting(MakeServices(recorder));
  DestroyGAInstance();
  const std::string plugin = Sandbox() + "plugin.so";
  { std::ofstream(plugin) << "module"; }
  struct Case {
    const char* call;
    std::function<void(GA::ITracker*)> readsStore;
  } cases[] = {
      {"SetProductTrackingName", [](GA::ITracker* t) { t->SetProductTrackingName(RK_WTEXT("Viewer")); }},
      {"SetModulePath", [&](GA::ITracker* t) { t->SetModulePath(HostText(platform::Utf8ToUtf16(plugin))); }},
  };
  constexpr std::uint32_t kBusyMs = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const std::size_t before = recorder->Posts().size();
    GA::ITracker* host = GetGAInstance();
    ASSERT_TRUE(recorder->WaitFor([&](const auto& posts) { return posts.size() > before; }));  // the ids are loaded
    const std::uint32_t previous = SetStoreBusyTimeout(kBusyMs);
    {
      const std::shared_ptr<void> lock = LockMachineStore();
      if (lock == nullptr) {  // the Windows registry: no writer can hold it
        SetStoreBusyTimeout(previous);
        DestroyGAInstance();
        SetTrackerServicesForTesting({});
        GTEST_SKIP() << "the backend's stores have no lock another writer can hold";
      }
      const auto start = std::chrono::steady_clock::now();
      std::thread reader([&] { c.readsStore(host); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the reader waits for the store
      const auto queuing = std::chrono::steady_clock::now();
      host->TrackAppView();
      host->TrackPageView(RK_WTEXT("page"));
      EXPECT_LT(std::chrono::steady_clock::now() - queuing, std::chrono::milliseconds(kBusyMs / 3));
      reader.join();
      EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBusyMs))
          << "the reader did not wait for the locked store: the case shows nothing";
    }
    SetStoreBusyTimeout(previous);
    DestroyGAInstance();
  }
  SetTrackerServicesForTesting({});
}

}  // namespace
}  // namespace gat::testing
