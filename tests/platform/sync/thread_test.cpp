#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"

namespace gat::platform {
namespace {

struct Job {
  std::atomic<bool> ran{false};
  std::atomic<std::uint32_t> id{0};
  Event release = Event::Create(EventReset::kManual, false);
  std::uint32_t result = 7;
};

std::uint32_t RunJob(void* raw) {
  auto* job = static_cast<Job*>(raw);
  job->id = CurrentThreadId();
  job->ran = true;
  job->release.Wait(kInfinite);
  return job->result;
}

std::uint32_t ReturnArgument(void* raw) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(raw)); }

TEST(Thread, RunsOnlyAfterResumeAndReportsItsExitCode) {
  Job job;
  job.result = 0xA11BAD;
  Thread thread = Thread::CreateSuspended(&RunJob, &job);
  ASSERT_TRUE(thread);
  EXPECT_NE(thread.Id(), 0u);
  EXPECT_NE(thread.Id(), CurrentThreadId());
  EXPECT_NE(thread.NativeValue(), 0u);
  std::uint32_t code = 0;
  EXPECT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(thread.Wait(20), kWaitTimeout);
  EXPECT_FALSE(job.ran.load());  // suspended

  EXPECT_TRUE(thread.Resume());
  EXPECT_TRUE(thread.Resume());  // already running: no effect
  EXPECT_EQ(thread.Wait(20), kWaitTimeout);
  EXPECT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, kStillActive);
  job.release.Set();
  EXPECT_EQ(thread.Wait(kInfinite), kWaitObject0);
  EXPECT_TRUE(job.ran.load());
  EXPECT_EQ(job.id.load(), thread.Id());
  EXPECT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, 0xA11BADu);
  EXPECT_TRUE(thread.Resume());  // ended: no effect
  EXPECT_TRUE(thread.Close());
  EXPECT_FALSE(thread);
}

TEST(Thread, TerminateEndsOnlyThreadsThatHaveNotRun) {
  Job job;
  Thread suspended = Thread::CreateSuspended(&RunJob, &job);
  ASSERT_TRUE(suspended);
  EXPECT_TRUE(suspended.Terminate(1));
  EXPECT_EQ(suspended.Wait(0), kWaitObject0);
  std::uint32_t code = 0;
  EXPECT_TRUE(suspended.GetExitCode(code));
  EXPECT_EQ(code, 1u);
  EXPECT_TRUE(suspended.Resume());  // too late: the routine never runs
  suspended.Close();                // joins the system thread
  EXPECT_FALSE(job.ran.load());

  Job running;
  Thread thread = Thread::CreateSuspended(&RunJob, &running);
  thread.Resume();
  while (!running.ran.load()) YieldProcessor();
  SetLastError(0);
  EXPECT_FALSE(thread.Terminate(1));
  EXPECT_EQ(LastError(), kErrorNotSupported);
  EXPECT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, kStillActive);
  running.release.Set();
  EXPECT_EQ(thread.Wait(kInfinite), kWaitObject0);
  EXPECT_TRUE(thread.Terminate(1));  // already ended: keeps its own code
  EXPECT_TRUE(thread.GetExitCode(code));
  EXPECT_EQ(code, 7u);
}

TEST(Thread, ClosingTheHandleLetsARunningThreadFinishAndEndsASuspendedOne) {
  Job never;
  Thread suspended = Thread::CreateSuspended(&RunJob, &never);
  ASSERT_TRUE(suspended);
  EXPECT_TRUE(suspended.Close());
  EXPECT_FALSE(never.ran.load());

  Job job;
  Event done = Event::Create(EventReset::kManual, false);
  struct Pair {
    Job* job;
    Event done;
  } pair{&job, done};
  Thread running = Thread::CreateSuspended(
      [](void* raw) -> std::uint32_t {
        auto* p = static_cast<Pair*>(raw);
        Event done = p->done;  // its own handle: the test's may go first
        const std::uint32_t r = RunJob(p->job);
        done.Set();
        return r;
      },
      &pair);
  running.Resume();
  while (!job.ran.load()) YieldProcessor();
  EXPECT_TRUE(running.Close());  // the thread runs on
  job.release.Set();
  EXPECT_EQ(done.Wait(5000), kWaitObject0);
}

TEST(Thread, NullHandleAndBadArguments) {
  Thread none;
  std::uint32_t code = 42;
  SetLastError(0);
  EXPECT_FALSE(none.GetExitCode(code));
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(LastError(), kErrorInvalidHandle);
  EXPECT_EQ(none.Wait(0), kWaitFailed);
  EXPECT_FALSE(none.Resume());
  EXPECT_FALSE(none.Terminate(1));
  EXPECT_FALSE(none.SetName(u"x"));
  EXPECT_FALSE(none.Close());
  EXPECT_EQ(none.Id(), 0u);
  EXPECT_EQ(none.NativeValue(), 0u);

  SetLastError(0);
  Thread bad = Thread::CreateSuspended(nullptr, nullptr);
  EXPECT_FALSE(bad);
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

TEST(Thread, ManyThreadsRunConcurrently) {
  constexpr int kCount = 32;
  std::vector<Thread> threads;
  for (int i = 0; i < kCount; ++i) {
    threads.push_back(Thread::CreateSuspended(&ReturnArgument, reinterpret_cast<void*>(std::uintptr_t(i + 1))));
    ASSERT_TRUE(threads.back());
  }
  for (Thread& t : threads) EXPECT_TRUE(t.Resume());
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(threads[i].Wait(kInfinite), kWaitObject0);
    std::uint32_t code = 0;
    EXPECT_TRUE(threads[i].GetExitCode(code));
    EXPECT_EQ(code, static_cast<std::uint32_t>(i + 1));
  }
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(1234);
  std::uint32_t other = 99;
  Thread thread = Thread::CreateSuspended(
      [](void* raw) -> std::uint32_t {
        *static_cast<std::uint32_t*>(raw) = LastError();
        SetLastError(5);
        return 0;
      },
      &other);
  thread.Resume();
  thread.Wait(kInfinite);
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(LastError(), 1234u);
}

}  // namespace
}  // namespace gat::platform
