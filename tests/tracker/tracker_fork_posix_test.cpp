// A host process that forks while its tracker runs: the child has none of
// the parent's threads, so it starts without a tracker; its destroy and its
// exit return at once, and its first GetGAInstance makes its own tracker.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tracker/entry_points.h"
#include "tracker/tracker.h"
#include "tracker_test_support.h"

namespace {
const pid_t g_testProcess = ::getpid();
}  // namespace

// The leak checker cannot stop the threads of a forked child's parent copy
// and hangs there; the leak check is the test process's own.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return ::getpid() != g_testProcess; }

namespace gat::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::u16string kSessionStart = u"&t=pageview&dp=%2FEditor&sc=start";
const std::u16string kSessionEnd = u"&t=pageview&dp=%2FEditor&sc=end";

struct ChildResult {
  bool ended = false;  // false: killed at the limit
  int status = -1;     // the exit status when it ended
  Clock::duration took{};
};

// Forks; the child runs body and leaves with std::exit (exit handlers run)
// and body's result. The parent waits up to limit, then kills the child.
ChildResult RunForkedChild(const std::function<int()>& body, Clock::duration limit = 10s) {
  const auto start = Clock::now();
  const pid_t child = ::fork();
  if (child == 0) std::exit(body());
  ChildResult result;
  if (child < 0) return result;
  while (Clock::now() - start < limit) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      result.ended = true;
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      result.took = Clock::now() - start;
      return result;
    }
    ::usleep(5000);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return result;
}

std::size_t Count(const std::vector<std::u16string>& parts, const std::u16string& part) {
  return static_cast<std::size_t>(std::count(parts.begin(), parts.end(), part));
}

class ForkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Forks only while the parent's thread idles between sends: the address
    // sanitizer's allocator is not fork-safe, and a child forked while a
    // parent thread allocates would hang in that build alone.
    TestSettings settings;
    settings.sendTimeOut = 200;
    SetTrackerServicesForTesting(MakeServices(recorder, settings));
    parent = GetGAInstance();
    ASSERT_TRUE(recorder->WaitForHit(kSessionStart));
    auto* tracker = dynamic_cast<GA::Tracker*>(parent);
    ASSERT_TRUE(WaitUntilHandled(*tracker));  // then waits out its send time-out
  }
  void TearDown() override {
    DestroyGAInstance();
    SetTrackerServicesForTesting({});
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  GA::ITracker* parent = nullptr;
};

// How long a child may take for what must not wait: well below the exit
// stop's 5 s bound, far above a fork and an exit.
constexpr auto kPrompt = 3s;

TEST_F(ForkTest, TheChildsDestroyAndExitReturnAtOnce) {
  struct Case {
    const char* name;
    std::function<int()> body;
  };
  const Case cases[] = {
      {"exit without destroy", [] { return 0; }},
      {"destroy, then exit",
       [] {
         DestroyGAInstance();
         DestroyGAInstance();
         return 0;
       }},
  };
  for (const Case& c : cases) {
    const ChildResult r = RunForkedChild(c.body);
    ASSERT_TRUE(r.ended) << c.name << ": the child hung";
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_LT(r.took, kPrompt) << c.name;
  }
  // The parent's tracker was left alone by its children.
  GetGAInstance()->TrackPageView(RK_WTEXT("after"));
  EXPECT_TRUE(recorder->WaitForHit(u"&t=pageview&dp=%2Fafter"));
}

TEST_F(ForkTest, TheChildsFirstGetMakesItsOwnTrackerAndSession) {
  const ChildResult r = RunForkedChild([&] {
    // The child's copy of the recorder holds the parent's posts so far.
    GA::ITracker* own = GetGAInstance();
    if (own == nullptr || own == parent) return 1;
    if (GetGAInstance() != own) return 2;
    if (!recorder->WaitForHit(kSessionStart, 2, 5s)) return 3;
    DestroyGAInstance();
    if (Count(recorder->HitParts(), kSessionEnd) != 1) return 4;
    return 0;
  });
  ASSERT_TRUE(r.ended) << "the child hung";
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Count(recorder->HitParts(), kSessionStart), 1u) << "nothing of the child's reached the parent";
}

}  // namespace
}  // namespace gat::testing
