// The host's wait for the identity's stores while GetGAInstance creates the
// tracker: a machine store that another process keeps locked is waited for
// once, not once per access.
#include <gtest/gtest.h>

#include <chrono>

#include "tracker/entry_points.h"
#include "tracker/tracker.h"
#include "tracker_test_support.h"

namespace gat::testing {

// tracker_test_identity.cpp: another connection's exclusive lock on the
// machine store, held until the returned handle goes.
std::shared_ptr<void> LockMachineStore();
std::uint32_t SetStoreBusyTimeout(std::uint32_t milliseconds);

namespace {

TEST(TrackerIdentityStore, GetGAInstanceWaitsForALockedMachineStoreOnce) {
  auto recorder = std::make_shared<Recorder>();
  SetTrackerServicesForTesting(MakeServices(recorder));
  DestroyGAInstance();
  GetGAInstance();  // the ids are stored
  DestroyGAInstance();

  constexpr std::uint32_t kBusyMs = 400;
  const std::uint32_t previous = SetStoreBusyTimeout(kBusyMs);
  {
    const std::shared_ptr<void> lock = LockMachineStore();
    if (lock == nullptr) {  // the Windows registry: no writer can hold it
      SetStoreBusyTimeout(previous);
      SetTrackerServicesForTesting({});
      GTEST_SKIP() << "the backend's stores have no lock another writer can hold";
    }
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(GetGAInstance(), nullptr);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2 * kBusyMs)) << "one wait for every access of the construction";
  }
  DestroyGAInstance();
  SetStoreBusyTimeout(previous);
  SetTrackerServicesForTesting({});
}

}  // namespace
}  // namespace gat::testing
