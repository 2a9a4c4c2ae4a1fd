// Durable delivery across a fork: a host forks while its tracker spools; the
// child makes its own tracker and tracks while the parent destroys its own.
// Every hit the child tracked is in the shared spool afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "durable_e2e.h"
#include "e2e_support.h"
#include "support/sanitizers.h"
#include "tracker/entry_points.h"
#include "tracker/tracker.h"

namespace {
const pid_t g_testProcess = ::getpid();
// The thread sanitizer refuses threads started in a forked child; the
// address sanitizer's allocator is not fork-safe, and the child hangs in it
// when a parent thread was allocating at the fork (this test's parent keeps
// retrying its sends while it forks).
using gat::testing::kAddressSanitizer;
using gat::testing::kThreadSanitizer;
}  // namespace

// The leak checker cannot stop the threads of a forked child's parent copy;
// the leak check is the test process's own.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return ::getpid() != g_testProcess; }

namespace gat::testing {
namespace {

using namespace durable;

TEST(DurableAcrossAFork, TheChildKeepsEveryHitItSpoolsWhileTheParentStops) {
  if (kThreadSanitizer) GTEST_SKIP() << "the thread sanitizer refuses threads started in a forked child";
  if (kAddressSanitizer) GTEST_SKIP() << "the address sanitizer's allocator is not fork-safe while a thread allocates";
  std::unique_ptr<Collector> collector = StartCollector(ScratchRoot() / "collectors", ProductName());
  collector->Control("unstored=1&status=503");
  WriteSettings({.url = collector->Url()});
  GetGAInstance();
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 3; }));
  int started[2], stopped[2];
  ASSERT_EQ(::pipe(started), 0);
  ASSERT_EQ(::pipe(stopped), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    GA::ITracker* own = GetGAInstance();
    bool ok = own != nullptr && ::write(started[1], "x", 1) == 1;
    TrackEvents(own, Labels("child", 150));
    char go = 0;
    ok = ok && ::read(stopped[0], &go, 1) == 1;  // the parent's tracker is gone now
    TrackEvents(own, Labels("later", 150));
    ok = ok && Eventually([] { return AcquireTracker()->QueuedHits() == 0; }, std::chrono::seconds(30));
    DestroyGAInstance();
    ::_exit(ok ? 0 : 1);
  }
  char ready = 0;
  ASSERT_EQ(::read(started[0], &ready, 1), 1);
  DestroyGAInstance();
  ASSERT_EQ(::write(stopped[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  for (int fd : {started[0], started[1], stopped[0], stopped[1]}) ::close(fd);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(SpoolEntriesWith(ProductName(), "el=child"), 150);
  EXPECT_EQ(SpoolEntriesWith(ProductName(), "el=later"), 150);
  collector->Control("reset=1");
}

}  // namespace
}  // namespace gat::testing
