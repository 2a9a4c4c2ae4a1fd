#pragma once
// GuardedThread runs one worker thread at a time for its owner: Start creates
// it (suspended, then resumed), Stop asks it to end and waits for it, and the
// record notes how it ended, including a crash inside the thread function,
// which ends only that thread (exit code kCrashExitCode). Start, Stop and the
// resume step inside Stop are serialised by a re-entrant guard taken with a
// time limit; a record whose alive marker holds a value other than its two
// states is treated as damaged and never worked on (an access-violation
// StructuredException, see platform/structured_exception.h).
//
// Threads: Start and Stop may be called from any thread except the guarded
// thread itself (Stop waits for that thread without a time limit), and so may
// the destructor. The accessors may be read from any thread at any time; the
// thread function may poll RunState() (or StopRequested()) as its stop
// request. The owner creates the record with new and hands it to a
// std::shared_ptr at once; the parameter must outlive every thread started.
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/critical_section.h"
#include "platform/thread.h"

namespace gat {

// Base of every object handed to a guarded thread as its parameter; the
// thread function recovers its concrete type with dynamic_cast.
class ThreadParam {
 public:
  virtual ~ThreadParam() = default;
};

// The function a guarded thread runs; its result is the thread's exit code.
using ThreadFunction = std::uint32_t (*)(ThreadParam* param);

class GuardedThread {
 public:
  // m_runState
  static constexpr std::uint32_t kRunStateNormal = 35;
  static constexpr std::uint32_t kRunStateStopRequested = 28;
  // m_phase
  static constexpr std::uint32_t kPhaseNotRun = 0;
  static constexpr std::uint32_t kPhaseRunning = 1;
  static constexpr std::uint32_t kPhaseEnded = 100;
  // isAlife
  static constexpr std::uint32_t kAlive = 28;
  static constexpr std::uint32_t kNotAlive = 35;
  // m_resumeState
  static constexpr std::uint32_t kNotResumed = 28;
  static constexpr std::uint32_t kResumed = 35;
  // Exit code of a thread whose function ended by an exception or a fault.
  static constexpr std::uint32_t kCrashExitCode = 0xA11BAD;
  // Results of Stop.
  static constexpr std::int32_t kStopFailed = 0;
  static constexpr std::int32_t kStopAlreadyEnded = 1;
  static constexpr std::int32_t kStopStopped = 2;
  // Longest name kept, in UTF-16 units.
  static constexpr std::size_t kMaxNameLength = 255;

  // Time limits: the guard is tried guardTries times, sleeping guardSleepMs
  // after each failed try (about 20 s); Start reads the exit code of an
  // earlier thread up to exitPolls times, sleeping exitPollSleepMs after each
  // read (about 330 ms). Tests shorten them.
  struct Limits {
    std::uint32_t guardTries = 2000;
    std::uint32_t guardSleepMs = 10;
    std::uint32_t exitPolls = 33;
    std::uint32_t exitPollSleepMs = 10;
  };

  // Throws what CriticalSection's constructor throws. The name is kept to its
  // first kMaxNameLength units; the system thread gets its first 15 bytes.
  GuardedThread(ThreadFunction function, ThreadParam* param, std::u16string_view name);
  GuardedThread(ThreadFunction function, ThreadParam* param, std::u16string_view name, const Limits& limits);
  // Stops the thread (Stop) and traces the time that took. A
  // StructuredException raised by that Stop is traced and not passed on; a
  // thread that Stop could not end (guard time-out, damaged record) would
  // then outlive the record, so the owner must not let that happen.
  ~GuardedThread();
  GuardedThread(const GuardedThread&) = delete;
  GuardedThread& operator=(const GuardedThread&) = delete;

  // Creates and resumes a new thread running function(param). True when it
  // was created and runs; false when the guard timed out, a thread is alive,
  // or creating or resuming it failed. Raises (StructuredException)
  // kExceptionAccessViolation for a damaged record and
  // kExceptionInvalidDisposition when an earlier thread still runs after the
  // exit-code polling. A raise leaves the guard free.
  bool Start();

  // Ends the current thread: kStopStopped (2) when a running thread was
  // asked to stop, waited for and its handle closed; kStopAlreadyEnded (1)
  // when it had already ended or never ran; kStopFailed (0) when the guard
  // timed out. Raises kExceptionAccessViolation for a damaged record,
  // kExceptionInvalidHandle for an unreadable thread and
  // kExceptionInvalidDisposition for a thread that did not end (the guard is
  // left free). Waits for a running thread without a time limit.
  std::int32_t Stop();

  std::uint32_t RunState() const noexcept { return m_runState.load(std::memory_order_acquire); }
  bool StopRequested() const noexcept { return RunState() == kRunStateStopRequested; }
  std::uint32_t Phase() const noexcept { return m_phase.load(std::memory_order_acquire); }
  std::uint32_t CrashError() const noexcept { return m_crashError.load(std::memory_order_acquire); }
  std::uint32_t Crashed() const noexcept { return m_crashed.load(std::memory_order_acquire); }
  std::uint32_t IsAlife() const noexcept { return isAlife.load(std::memory_order_acquire); }
  std::uint32_t ThreadId() const noexcept { return m_threadId.load(std::memory_order_acquire); }
  std::uint32_t ExitCode() const noexcept { return m_exitCode.load(std::memory_order_acquire); }
  std::uint32_t ResumeState() const noexcept { return m_resumeState.load(std::memory_order_acquire); }
  const char16_t* Name() const noexcept { return m_name; }

 private:
  friend struct GuardedThreadTestPeer;  // tests damage the record on purpose

  bool LockGuard(const char16_t* operation) GAT_TRY_ACQUIRE(true, m_guard);
  void ResumeStep();
  void ReadExitCode();
  static std::uint32_t Routine(void* record);

  std::atomic<std::uint32_t> m_runState{kRunStateNormal};
  std::atomic<std::uint32_t> m_phase{kPhaseNotRun};
  std::atomic<std::uint32_t> m_crashError{0};
  std::atomic<std::uint32_t> m_crashed{0};
  std::atomic<std::uint32_t> isAlife{kNotAlive};
  platform::Thread m_handle;  // guarded by m_guard
  std::atomic<std::uint32_t> m_threadId{0};
  std::atomic<std::uint32_t> m_exitCode{0};
  std::atomic<std::uint32_t> m_resumeState{kNotResumed};
  ThreadFunction m_function = nullptr;
  ThreadParam* m_param = nullptr;
  platform::CriticalSection m_guard;
  char16_t m_name[kMaxNameLength + 1] = {};
  Limits m_limits;
};

}  // namespace gat
