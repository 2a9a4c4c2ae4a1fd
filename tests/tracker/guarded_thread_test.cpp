/*
 * Drives a GuardedThread through start, stop, crash, damage and contention and checks the state it
 * leaves. Behaviour picks how the thread function ends, Worker's atomics and events tell the test
 * how far it came, and the peer forces private fields into chosen states. The Worker is created
 * first, so that it outlives the record whose destructor stops the thread, and gets the record's
 * address before Start, because the running function polls the record for the stop request. In the
 * alive marker 28 means alive and 35 ended; in the resume state 28 means not resumed and 35
 * resumed.
 */
#include "tracker/guarded_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event.h"
#include "platform/structured_exception.h"
#include "platform/wait.h"
#include "text/trace.h"
#include "text/utf16.h"
#include "support/test_platform.h"

namespace gat {

// Reaches into the record to damage or inspect it.
struct GuardedThreadTestPeer {
  // Writes the marker without taking the guard. The tests do this while no thread exists or while
  // the worker is polling or waiting, since an ending thread sets the marker itself.
  static void SetAlife(GuardedThread& t, std::uint32_t value) { t.isAlife = value; }
  static platform::CriticalSection& Guard(GuardedThread& t) { return t.m_guard; }
  static bool HasHandle(const GuardedThread& t) { return static_cast<bool>(t.m_handle); }
  static std::uint32_t HandleExitCode(const GuardedThread& t) {
    std::uint32_t code = 0;
    t.m_handle.GetExitCode(code);
    return code;
  }
  // The state Start leaves when resuming the new thread failed.
  static void CreateWithoutResume(GuardedThread& t) {
    // The fields are set as for a live thread, yet the function has not begun: unless something
    // resumes the thread, it can neither see a stop request nor end.
    t.m_handle = platform::Thread::CreateSuspended(&GuardedThread::Routine, &t);
    t.m_threadId = t.m_handle.Id();
    t.m_exitCode = platform::kStillActive;
    t.isAlife = GuardedThread::kAlive;
    t.m_resumeState = GuardedThread::kNotResumed;
  }
};

namespace {

using platform::kInfinite;
using Peer = GuardedThreadTestPeer;

enum class Behaviour {
  kUntilStopRequested,
  kReturnAtOnce,
  kWaitForGo,
  kRaise,
  kThrow,
  kNullWrite,
  kExitThread,
  kReturnStillActive
};

struct Worker : ThreadParam {
  Behaviour behaviour = Behaviour::kUntilStopRequested;
  // Atomic because the test stores it and the worker thread loads it. It must be set before Start
  // for the behaviours that poll it, which would otherwise call through null.
  std::atomic<GuardedThread*> record{nullptr};
  // runs is raised on entry and finished just before the return, so equal counts after the end
  // mean that no run was cut off.
  std::atomic<int> runs{0};
  std::atomic<int> finished{0};
  std::atomic<std::uint32_t> threadId{0};
  // Manual reset keeps an event set for good: once go is set a second run passes it at once, and
  // running tells of the first run alone.
  platform::Event go = platform::Event::Create(platform::EventReset::kManual, false);
  platform::Event running = platform::Event::Create(platform::EventReset::kManual, false);
};

// noinline and the volatile accesses make the compiler emit the store, which it could otherwise
// drop as undefined behaviour. The sanitizers are off here so that the fault itself reaches the
// thread's handling, not their report.
__attribute__((noinline, no_sanitize("address", "thread", "undefined"))) void WriteThroughNull() {
  volatile int* volatile pointer = nullptr;
  *pointer = 1;
}

std::uint32_t WorkerFunction(ThreadParam* param) {
  auto* worker = dynamic_cast<Worker*>(param);
  if (worker == nullptr) return 99;
  worker->threadId = platform::CurrentThreadId();
  ++worker->runs;
  worker->running.Set();
  platform::SetLastError(1234);
  switch (worker->behaviour) {
    case Behaviour::kUntilStopRequested:
      while (!worker->record.load()->StopRequested()) platform::SleepMs(1);
      break;
    case Behaviour::kReturnAtOnce:
      break;
    case Behaviour::kWaitForGo:
      worker->go.Wait(kInfinite);
      break;
    case Behaviour::kRaise:
      platform::RaiseException(platform::kExceptionAccessViolation, platform::kExceptionNoncontinuable);
    case Behaviour::kThrow:
      throw std::runtime_error("worker failed");
    case Behaviour::kNullWrite:
      WriteThroughNull();
      break;
    case Behaviour::kExitThread:
      gat::testing::ExitCurrentThread();
    case Behaviour::kReturnStillActive:  // when asked to stop
      while (!worker->record.load()->StopRequested()) platform::SleepMs(1);
      break;
  }
  ++worker->finished;
  // Returning the still-active code makes an ended thread look alive to anyone who asks for its
  // exit code; 5 is the plain result the tests look for.
  return worker->behaviour == Behaviour::kReturnStillActive ? platform::kStillActive : 5;
}

// Used where a wait has to run out: for a guard held elsewhere and for an earlier thread that has
// not returned.
constexpr GuardedThread::Limits kQuick{3, 1, 100, 2};

// Follows the marker, which the thread sets while its routine is still unwinding. The system may
// not have an exit code yet, so the tests that wait here read ExitCode after Stop.
void WaitUntilEnded(const GuardedThread& record) {
  while (record.IsAlife() != GuardedThread::kNotAlive) platform::SleepMs(1);
}

void ExpectRaises(std::uint32_t code, std::uint32_t flags, auto&& call) {
  try {
    call();
    ADD_FAILURE() << "no structured exception";
  } catch (const platform::StructuredException& e) {
    EXPECT_EQ(e.Code(), code);
    EXPECT_EQ(e.Flags(), flags);
  }
}

// The guard can be taken by another thread (it was released).
bool GuardIsFree(GuardedThread& record) {
  bool free = false;
  // The try runs in a new thread because a critical section lets its owner in again, so a guard
  // left locked by the caller would look free from here.
  std::thread([&] {
    free = Peer::Guard(record).TryEnter();
    if (free) Peer::Guard(record).Leave();
  }).join();
  return free;
}

TEST(GuardedThread, ConstructionSetsTheIdleStateAndCutsTheName) {
  // 255 is the longest name kept whole; 256 and 300 are cut to 255, and 0 tries the empty name.
  for (std::size_t length : {0u, 1u, 255u, 256u, 300u}) {
    SCOPED_TRACE(length);
    std::u16string name(length, u'n');
    if (length > 0) name[0] = u'A';
    Worker worker;
    GuardedThread record(&WorkerFunction, &worker, name);
    EXPECT_EQ(std::u16string(record.Name()), name.substr(0, 255));
    EXPECT_EQ(record.RunState(), 35u);
    EXPECT_EQ(record.Phase(), 0u);
    EXPECT_EQ(record.IsAlife(), 35u);
    EXPECT_EQ(record.ResumeState(), 28u);
    EXPECT_EQ(record.ThreadId(), 0u);
    EXPECT_EQ(record.ExitCode(), 0u);
    EXPECT_EQ(record.Crashed(), 0u);
    EXPECT_EQ(record.CrashError(), 0u);
    EXPECT_FALSE(Peer::HasHandle(record));
    // Never started: Stop finds nothing to stop.
    EXPECT_EQ(record.Stop(), GuardedThread::kStopAlreadyEnded);
    EXPECT_EQ(record.IsAlife(), 35u);
  }
}

TEST(GuardedThread, StartsAndStopsACooperativeThread) {
  Worker worker;
  GuardedThread record(&WorkerFunction, &worker, u"CTnTrackerUA::TrackingThreadFunction");
  worker.record = &record;
  ASSERT_TRUE(record.Start());
  ASSERT_EQ(worker.running.Wait(5000), platform::kWaitObject0);
  EXPECT_EQ(record.ThreadId(), worker.threadId.load());
  EXPECT_NE(record.ThreadId(), platform::CurrentThreadId());
  EXPECT_EQ(record.IsAlife(), 28u);
  EXPECT_EQ(record.ResumeState(), 35u);
  EXPECT_EQ(record.RunState(), 35u);
  EXPECT_EQ(record.ExitCode(), platform::kStillActive);
  EXPECT_EQ(record.Phase(), 1u);
  // The system may cut the name short (Linux: 15 bytes).
  EXPECT_EQ(gat::testing::SystemThreadName(record.ThreadId()).rfind("CTnTrackerUA::T", 0), 0u);

  // A second Start while the thread is alive changes nothing.
  const std::uint32_t id = record.ThreadId();
  EXPECT_FALSE(record.Start());
  EXPECT_EQ(record.ThreadId(), id);
  EXPECT_EQ(worker.runs.load(), 1);
  EXPECT_TRUE(GuardIsFree(record));

  EXPECT_EQ(record.Stop(), GuardedThread::kStopStopped);
  EXPECT_EQ(worker.finished.load(), 1);
  EXPECT_EQ(record.IsAlife(), 35u);
  EXPECT_EQ(record.RunState(), 35u);
  EXPECT_EQ(record.Phase(), 100u);
  EXPECT_EQ(record.ExitCode(), 5u);
  EXPECT_EQ(record.Crashed(), 0u);
  EXPECT_FALSE(Peer::HasHandle(record));
  EXPECT_TRUE(GuardIsFree(record));
  EXPECT_EQ(record.Stop(), GuardedThread::kStopAlreadyEnded);
}

TEST(GuardedThread, StartAfterTheThreadEndedRunsTheSameFunctionAgain) {
  Worker worker;
  worker.behaviour = Behaviour::kReturnAtOnce;
  GuardedThread record(&WorkerFunction, &worker, u"again");
  worker.record = &record;
  // From the second round on, Start finds an ended thread whose handle is still open, and has to
  // replace it.
  for (int run = 1; run <= 3; ++run) {
    ASSERT_TRUE(record.Start());
    WaitUntilEnded(record);
    EXPECT_EQ(worker.runs.load(), run);
    EXPECT_TRUE(Peer::HasHandle(record));  // closed by the next Start or Stop
  }
  EXPECT_EQ(record.Stop(), GuardedThread::kStopAlreadyEnded);
  EXPECT_EQ(record.ExitCode(), 5u);
  EXPECT_FALSE(Peer::HasHandle(record));
}

TEST(GuardedThread, AnExceptionOrFaultEndsOnlyTheThread) {
  struct Row {
    const char* name;
    Behaviour behaviour;
    std::uint32_t exitCode, crashed, crashError;
  };
  // A crash gives exit code 0xA11BAD and keeps the last error, the 1234 that WorkerFunction sets
  // before its switch. A thread ended from inside counts as crashed too but has exit code 0. A
  // normal return leaves CrashError 0 although the last error was 1234 there as well.
  const Row rows[] = {
      {"normal return", Behaviour::kReturnAtOnce, 5, 0, 0},
      {"access violation raised", Behaviour::kRaise, 0xA11BAD, 1, 1234},
      {"C++ exception", Behaviour::kThrow, 0xA11BAD, 1, 1234},
      {"null-pointer write", Behaviour::kNullWrite, 0xA11BAD, 1, 1234},
      {"thread ended from inside", Behaviour::kExitThread, 0, 1, 1234},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The record sees a thread's end in a destructor of its routine's frame,
    // which a thread ended from inside runs only where that end unwinds.
    if (row.behaviour == Behaviour::kExitThread && !gat::testing::ExitCurrentThreadUnwinds()) continue;
    Worker worker;
    worker.behaviour = row.behaviour;
    GuardedThread record(&WorkerFunction, &worker, u"crashing");
    worker.record = &record;
    ASSERT_TRUE(record.Start());
    WaitUntilEnded(record);
    EXPECT_EQ(record.Phase(), 100u);
    EXPECT_EQ(record.Crashed(), row.crashed);
    EXPECT_EQ(record.CrashError(), row.crashError);
    EXPECT_EQ(record.Stop(), GuardedThread::kStopAlreadyEnded);
    EXPECT_EQ(record.ExitCode(), row.exitCode);
  }
}

TEST(GuardedThread, ADamagedRecordIsNeverWorkedOn) {
  Worker worker;
  GuardedThread record(&WorkerFunction, &worker, u"damaged");
  worker.record = &record;
  // 0 is neither 28 nor 35, so both calls raise; Start does so before it creates a thread, hence
  // no handle.
  Peer::SetAlife(record, 0);
  ExpectRaises(0xC0000005, 1, [&] { record.Start(); });
  ExpectRaises(0xC0000005, 1, [&] { record.Stop(); });
  EXPECT_FALSE(Peer::HasHandle(record));

  Peer::SetAlife(record, 35);
  ASSERT_TRUE(record.Start());
  Peer::SetAlife(record, 0x12345678);
  ExpectRaises(0xC0000005, 1, [&] { record.Stop(); });
  ExpectRaises(0xC0000005, 1, [&] { record.Start(); });
  EXPECT_EQ(Peer::HandleExitCode(record), platform::kStillActive);  // the thread was left alone
  EXPECT_EQ(record.RunState(), 35u);
  EXPECT_TRUE(GuardIsFree(record));
  // Stop refuses to act until the marker is valid again, and this worker needs a stop request to
  // end.
  Peer::SetAlife(record, 28);
  EXPECT_EQ(record.Stop(), GuardedThread::kStopStopped);
}

// Stop raises for a thread it cannot read (an alive marker without a
// handle) and for one whose exit code still reads "still active" after the
// wait; either way the guard is left free and a later Stop cleans up.
TEST(GuardedThread, StopRaisesForAnUnreadableOrUnendingThread) {
  {
    Worker worker;
    GuardedThread record(&WorkerFunction, &worker, u"no handle");
    Peer::SetAlife(record, 28);
    ExpectRaises(0xC0000008, 0, [&] { record.Stop(); });
    EXPECT_EQ(record.ExitCode(), 0u);
    EXPECT_TRUE(GuardIsFree(record));
    Peer::SetAlife(record, 35);
  }
  Worker worker;
  worker.behaviour = Behaviour::kReturnStillActive;
  GuardedThread record(&WorkerFunction, &worker, u"still active");
  worker.record = &record;
  ASSERT_TRUE(record.Start());
  // The thread does end, since Stop asks it to, but its return value is the still-active code, so
  // Stop cannot tell it from a running one. ExitCode then reads 1, not that value.
  ExpectRaises(0xC0000026, 0, [&] { record.Stop(); });
  EXPECT_EQ(record.ExitCode(), 1u);
  EXPECT_TRUE(GuardIsFree(record));
  EXPECT_EQ(record.Stop(), GuardedThread::kStopAlreadyEnded);
  EXPECT_EQ(record.RunState(), 35u);
  EXPECT_FALSE(Peer::HasHandle(record));
}

TEST(GuardedThread, AGuardHeldElsewhereTimesOut) {
  Worker worker;
  GuardedThread record(&WorkerFunction, &worker, u"busy", kQuick);
  worker.record = &record;
  platform::Event taken = platform::Event::Create(platform::EventReset::kManual, false);
  platform::Event release = platform::Event::Create(platform::EventReset::kManual, false);
  std::thread holder([&] {
    // The same thread enters and leaves, because a critical section belongs to the thread that
    // entered it. taken makes sure the guard is held before Start tries for it.
    Peer::Guard(record).Enter();
    taken.Set();
    release.Wait(kInfinite);
    Peer::Guard(record).Leave();
  });
  taken.Wait(kInfinite);
  EXPECT_FALSE(record.Start());
  EXPECT_EQ(record.Stop(), GuardedThread::kStopFailed);
  EXPECT_EQ(worker.runs.load(), 0);
  release.Set();
  holder.join();
  EXPECT_EQ(record.Stop(), GuardedThread::kStopAlreadyEnded);
}

// The alive marker says "ended" while the earlier thread has not returned
// yet: Start polls its exit code, and either finds it ended in time or
// raises (leaving the guard free).
TEST(GuardedThread, StartWaitsBrieflyForAnEarlierThread) {
  Worker worker;
  worker.behaviour = Behaviour::kWaitForGo;
  GuardedThread record(&WorkerFunction, &worker, u"earlier", kQuick);
  worker.record = &record;

  ASSERT_TRUE(record.Start());
  worker.running.Wait(kInfinite);
  Peer::SetAlife(record, 35);
  // The worker is held at go, so the polling cannot succeed and Start raises; runs stays 1 because
  // no second thread was created.
  ExpectRaises(0xC0000026, 0, [&] { record.Start(); });
  EXPECT_TRUE(GuardIsFree(record));
  EXPECT_EQ(worker.runs.load(), 1);

  std::thread releaser([&] {
    // The delay gives Start time to begin polling before the earlier thread is released. go then
    // stays set, so the new thread returns at once and runs reaches 2.
    platform::SleepMs(15);
    worker.go.Set();
  });
  EXPECT_TRUE(record.Start());  // the earlier thread ends during the polling
  releaser.join();
  WaitUntilEnded(record);
  EXPECT_EQ(worker.runs.load(), 2);
  EXPECT_EQ(record.Stop(), GuardedThread::kStopAlreadyEnded);
}

TEST(GuardedThread, StopResumesAThreadThatWasNeverResumed) {
  Worker worker;
  GuardedThread record(&WorkerFunction, &worker, u"suspended");
  worker.record = &record;
  Peer::CreateWithoutResume(record);
  platform::SleepMs(10);
  EXPECT_EQ(worker.runs.load(), 0);
  EXPECT_EQ(record.Stop(), GuardedThread::kStopStopped);
  EXPECT_EQ(worker.runs.load(), 1);
  EXPECT_EQ(worker.finished.load(), 1);  // it saw the stop request at once
  EXPECT_EQ(record.ResumeState(), 35u);
  EXPECT_EQ(record.ExitCode(), 5u);
}

TEST(GuardedThread, DestructionStopsTheThread) {
  Worker worker;
  auto record = std::shared_ptr<GuardedThread>(new GuardedThread(&WorkerFunction, &worker, u"owned"));
  worker.record = record.get();
  ASSERT_TRUE(record->Start());
  worker.running.Wait(kInfinite);
  // The destructor waits for the thread, so finished is already 1 on the next line; worker still
  // exists while it does.
  record.reset();
  EXPECT_EQ(worker.finished.load(), 1);

  // A damaged record is traced, not thrown, by the destructor.
  Worker idle;
  auto damaged = std::make_unique<GuardedThread>(&WorkerFunction, &idle, u"damaged");
  Peer::SetAlife(*damaged, 7);
  EXPECT_NO_THROW(damaged.reset());
}

TEST(GuardedThread, StartAndStopFromManyThreads) {
  Worker worker;
  GuardedThread record(&WorkerFunction, &worker, u"contended");
  worker.record = &record;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int k = 0; k < 25; ++k) {
        // The result is ignored: another caller's thread may be alive, and then Start refuses. The
        // Stop below may likewise find nothing to stop; kStopFailed is the one outcome ruled out.
        record.Start();
        (void)record.ThreadId();
        EXPECT_NE(record.Stop(), GuardedThread::kStopFailed);
      }
    });
  }
  for (auto& t : callers) t.join();
  record.Stop();
  EXPECT_EQ(record.IsAlife(), 35u);
  EXPECT_FALSE(Peer::HasHandle(record));
  EXPECT_EQ(worker.runs.load(), worker.finished.load());
  EXPECT_GE(worker.runs.load(), 1);
}

// Every outcome reaches the trace hook (the diagnostic log when it is on).
std::mutex g_tracedLock;
std::string g_traced;

// Locked because the sink may be called from the thread under test as well as from the test.
// Levels up to kTraceError count as errors, so a smaller number is more severe.
void CaptureTrace(int level, std::u16string_view line) noexcept {
  std::lock_guard<std::mutex> guard(g_tracedLock);
  g_traced += (level <= platform::kTraceError ? "[error] " : "[info] ") + platform::Utf16ToUtf8(line) + "\n";
}

TEST(GuardedThread, TracesEachOutcome) {
  struct Row {
    const char* name;
    void (*scenario)(GuardedThread& record);
    std::vector<std::string> lines;
  };
  const Row rows[] = {
      {"stop without start", [](GuardedThread& r) { r.Stop(); }, {"[info] Thread already ended ::Stop of tr"}},
      {"start and stop",
       [](GuardedThread& r) {
         r.Start();
         r.Stop();
       },
       {"[info] Success ::Start of tr", "[info] Success ::Stop of tr"}},
      {"damaged",
       [](GuardedThread& r) {
         // 0x2A is neither marker value, and the trace prints it padded to 16 hexadecimal digits.
         // Setting 35 afterwards lets the destructor find an ended record.
         Peer::SetAlife(r, 0x2A);
         try {
           r.Start();
         } catch (const platform::StructuredException&) {
         }
         Peer::SetAlife(r, 35);
       },
       {"[error] Error in ::Start - isAlife is Bad 0x000000000000002A"}},
      {"resume",
       [](GuardedThread& r) {
         Peer::CreateWithoutResume(r);
         r.Stop();
       },
       {"[info] ::Resume of \"tr\" Id:", "[info] Success ::Stop of tr"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Worker worker;
    g_traced.clear();
    const platform::TraceSink previous = platform::SetTraceSink(&CaptureTrace);
    {
      // The inner block ends the record while the sink is still installed, so the destructor's
      // line is captured too; the text is read after the old sink is back.
      GuardedThread record(&WorkerFunction, &worker, u"tr");
      worker.record = &record;
      row.scenario(record);
    }
    platform::SetTraceSink(previous);
    const std::string out = g_traced;
    for (const std::string& line : row.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_NE(out.find("Call GuardedThread Destructor of \"tr\" from Id:"), std::string::npos) << out;
    EXPECT_NE(out.find("ms\n"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace gat
