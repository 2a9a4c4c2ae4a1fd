// Threads on POSIX: a routine the C library ends from inside, and names as
// /proc shows them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace gat::platform {
namespace {

struct Job {
  Event release = Event::Create(EventReset::kManual, false);
};

std::uint32_t RunJob(void* raw) {
  static_cast<Job*>(raw)->release.Wait(kInfinite);
  return 0;
}

std::string CommOf(std::uint32_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A routine that the C library ends from inside (pthread_exit, as a
// cancellation would) still ends its thread for the handle: the wait
// returns and the exit code reads 0; both with the handle open and closed.
TEST(Thread, ARoutineEndedFromInsideCountsAsEnded) {
  for (bool closeFirst : {false, true}) {
    SCOPED_TRACE(closeFirst ? "handle closed first" : "handle kept");
    Event release = Event::Create(EventReset::kManual, false);
    Event done = Event::Create(EventReset::kManual, false);
    struct Context {
      Event release, done;
      std::atomic<bool> unwound{false};
    } context{release, done};
    Thread thread = Thread::CreateSuspended(
        [](void* raw) -> std::uint32_t {
          auto* c = static_cast<Context*>(raw);
          struct Unwound {
            Context* c;
            ~Unwound() {
              c->unwound = true;
              c->done.Set();
            }
          } unwound{c};
          c->release.Wait(kInfinite);
          pthread_exit(nullptr);
        },
        &context);
    ASSERT_TRUE(thread);
    thread.Resume();
    if (closeFirst) {
      EXPECT_TRUE(thread.Close());  // the thread runs on and frees its part
      release.Set();
      EXPECT_EQ(done.Wait(5000), kWaitObject0);
      continue;
    }
    release.Set();
    ASSERT_EQ(thread.Wait(5000), kWaitObject0);
    EXPECT_TRUE(context.unwound.load());
    std::uint32_t code = kStillActive;
    EXPECT_TRUE(thread.GetExitCode(code));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(thread.Close());
  }
}

TEST(Thread, NamesAreCutToFifteenBytesAtACharacterBoundary) {
  struct Row {
    std::u16string name;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {u"worker", "worker"},
      {u"CTnTrackerUA::TrackingThreadFunction", "CTnTrackerUA::T"},
      {u"exactly15bytes!", "exactly15bytes!"},
      {u"fourteen bytes\u00e9", "fourteen bytes"},  // the 2-byte letter would cross the limit
      {u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const Row& row : rows) {
    Job job;
    Thread thread = Thread::CreateSuspended(&RunJob, &job);
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread.SetName(row.name));
    EXPECT_EQ(CommOf(thread.Id()), row.expected);
    job.release.Set();
    thread.Resume();
    thread.Wait(kInfinite);
  }
  std::string comm;
  Thread self = Thread::CreateSuspended(
      [](void* raw) -> std::uint32_t {
        SetCurrentThreadName(u"self-named");
        *static_cast<std::string*>(raw) = CommOf(CurrentThreadId());
        return 0;
      },
      &comm);
  self.Resume();
  self.Wait(kInfinite);
  EXPECT_EQ(comm, "self-named");
}

}  // namespace
}  // namespace gat::platform
