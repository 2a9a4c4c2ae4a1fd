// GuardedThread: the worker-thread record with its guard, its time limits and
// its crash capture.
#include "tracker/guarded_thread.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/structured_exception.h"
#include "platform/wait.h"
#include "text/trace.h"

namespace gat {

using platform::CriticalSection;
using platform::kTraceError;
using platform::kTraceInfo;
using platform::Trace;

namespace {

// Holds the guard taken by LockGuard; leaves it once, also when a structured
// exception passes through.
class GAT_SCOPED_CAPABILITY HeldGuard {
 public:
  // Adopts a guard that the caller has already entered; nothing is entered here. Construct it only
  // after LockGuard has returned true, or Release would leave a section this thread does not hold.
  explicit HeldGuard(CriticalSection& guard) noexcept GAT_REQUIRES(guard) : m_guard(&guard) {}
  ~HeldGuard() GAT_RELEASE() { Release(); }
  HeldGuard(const HeldGuard&) = delete;
  HeldGuard& operator=(const HeldGuard&) = delete;
  void Release() noexcept GAT_RELEASE() {
    if (m_guard != nullptr) m_guard->Leave();
    // Clearing the pointer turns a second call into a no-op, so an explicit Release before a
    // return and the destructor after it leave the guard once in all.
    m_guard = nullptr;
  }

 private:
  CriticalSection* m_guard;
};

// The %I64X formats read a 64-bit argument, so narrower values such as a 32-bit error code are
// widened first; otherwise the arguments after them would be read from the wrong place.
unsigned long long Wide(std::uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

GuardedThread::GuardedThread(ThreadFunction function, ThreadParam* param, std::u16string_view name)
    : GuardedThread(function, param, name, Limits{}) {}

GuardedThread::GuardedThread(ThreadFunction function, ThreadParam* param, std::u16string_view name,
                             const Limits& limits)
    : m_limits(limits) {
  platform::CriticalSectionGuard hold(m_guard);
  m_function = function;
  m_param = param;
  // A longer name is cut to kMaxNameLength units. The terminator goes at index length, so m_name
  // needs room for one unit more than that.
  const std::size_t length = std::min(name.size(), kMaxNameLength);
  std::copy_n(name.data(), length, m_name);
  m_name[length] = u'\0';
  m_threadId = 0;
  m_crashError = 0;
  m_exitCode = 0;
  m_phase = kPhaseNotRun;
  isAlife = kNotAlive;
  m_runState = kRunStateNormal;
  m_resumeState = kNotResumed;
  m_crashed = 0;  // m_handle starts null
}

// Routine works on this record through a raw pointer, so the record has to outlast the thread.
// Stop therefore waits here without a time limit for the thread function to return, and a
// structured exception it raises is traced instead of leaving the destructor.
GuardedThread::~GuardedThread() {
  const std::uint32_t started = platform::TickCount();
  try {
    Stop();
  } catch (const platform::StructuredException& e) {
    Trace(kTraceError, u"Error 0x%08X in ::Stop during GuardedThread Destructor of \"%s\"", e.Code(), m_name);
  }
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x00000010
  // gives 32 ms.
  const std::uint32_t elapsed = platform::TickCount() - started;
  Trace(kTraceInfo, u"Call GuardedThread Destructor of \"%s\" from Id:%d for Id:%d, duration: %dms", m_name,
        platform::CurrentThreadId(), ThreadId(), elapsed);
}

// On true the guard is held and the caller must leave it; on false it is not held. The wait is
// bounded by guardTries attempts with a sleep after each failed one, so 3 tries of 10 ms give up
// after about 30 ms.
bool GuardedThread::LockGuard(const char16_t* operation) {
  const std::uint32_t alive = IsAlife();
  // isAlife holds one of two constants. Another value means the record's memory is damaged or
  // already gone, so this raises an exception that cannot be continued rather than touching the
  // guard.
  if (alive != kAlive && alive != kNotAlive) {
    Trace(kTraceError, u"Error in ::%s - isAlife is Bad 0x%016I64X", operation, Wide(alive));
    platform::RaiseException(platform::kExceptionAccessViolation, platform::kExceptionNoncontinuable);
  }
  for (std::uint32_t attempt = 0; attempt < m_limits.guardTries; ++attempt) {
    if (m_guard.TryEnter()) return true;
    platform::SleepMs(m_limits.guardSleepMs);
  }
  Trace(kTraceError, u"Error - Timeout in CriticalSection while ::%s in \"%s\" Id:%d from Id:%d", operation, m_name,
        ThreadId(), platform::CurrentThreadId());
  return false;
}

bool GuardedThread::Start() {
  if (!LockGuard(u"Start")) return false;
  HeldGuard held(m_guard);
  if (IsAlife() != kNotAlive) {
    held.Release();
    platform::YieldProcessor();
    return false;
  }

  if (m_handle) {
    std::uint32_t code = platform::kStillActive;
    bool readable = true;
    for (std::uint32_t read = 0; read < m_limits.exitPolls; ++read) {
      if (!m_handle.GetExitCode(code)) {
        Trace(kTraceError,
              u"Error 0x%016I64X in ::Start GetExitCodeThread - may Bad ThreadHandle (0x%016I64X) for \"%.255s\"",
              Wide(platform::LastError()), Wide(m_handle.NativeValue()), m_name);
        readable = false;
        break;
      }
      if (code != platform::kStillActive) break;
      platform::SleepMs(m_limits.exitPollSleepMs);
    }
    if (readable && code == platform::kStillActive) {
      Trace(kTraceError, u"Error in ::Start - Thread Id:%d (0x%016I64X) do not Stop \"%.255s\"", ThreadId(),
            Wide(m_handle.NativeValue()), m_name);
      platform::RaiseException(platform::kExceptionInvalidDisposition, 0);
    }
    m_handle.Close();
    m_threadId = 0;
  }

  m_crashed = 0;
  m_runState = kRunStateNormal;
  m_resumeState = kNotResumed;
  m_exitCode = 0;
  m_phase = kPhaseNotRun;

  bool started = false;
  m_handle = platform::Thread::CreateSuspended(&GuardedThread::Routine, this);
  if (m_handle) {
    m_threadId = m_handle.Id();
    m_exitCode = platform::kStillActive;
    isAlife = kAlive;
    m_handle.SetName(m_name);
    if (m_handle.Resume()) {
      m_resumeState = kResumed;
      Trace(kTraceInfo, u"Success ::Start of %s", m_name);
      started = true;
    } else {
      Trace(kTraceError, u"Error 0x%016I64X in Resume of %s", Wide(platform::LastError()), m_name);
    }
  } else {
    Trace(kTraceError, u"Error 0x%016I64X in CreateThread of %s", Wide(platform::LastError()), m_name);
  }
  held.Release();
  platform::YieldProcessor();
  return started;
}

void GuardedThread::ReadExitCode() {
  std::uint32_t code = 0;
  if (!m_handle.GetExitCode(code)) {
    m_exitCode = 0;
    Trace(kTraceError,
          u"Error 0x%016I64X in ::Stop GetExitCodeThread - may Bad ThreadHandle (0x%016I64X) for \"%.255s\"",
          Wide(platform::LastError()), Wide(m_handle.NativeValue()), m_name);
    platform::RaiseException(platform::kExceptionInvalidHandle, 0);
  }
  m_exitCode = code;
}

std::int32_t GuardedThread::Stop() {
  if (!LockGuard(u"Stop")) return kStopFailed;
  HeldGuard held(m_guard);
  std::int32_t result = kStopFailed;
  const std::uint32_t alive = IsAlife();
  if (alive == kAlive) {
    ReadExitCode();
    if (ExitCode() == platform::kStillActive) {
      m_runState = kRunStateStopRequested;
      if (ResumeState() == kNotResumed) {
        ResumeStep();
      } else {
        platform::YieldProcessor();
      }
      const platform::WaitResult waited = m_handle.Wait(platform::kInfinite);
      const std::uint32_t waitError = platform::LastError();
      ReadExitCode();
      if (waited == platform::kWaitFailed) {
        Trace(kTraceError,
              u"Error 0x%016I64X in ::Stop WaitForSingleObject - may Bad ThreadHandle (0x%016I64X) for \"%.255s\"",
              Wide(waitError), Wide(m_handle.NativeValue()), m_name);
      } else {
        Trace(kTraceInfo, u"Success ::Stop of %s", m_name);
      }
      if (ExitCode() == platform::kStillActive) {
        m_handle.Terminate(1);
        m_exitCode = 1;
        Trace(kTraceError, u"Error in ::Stop - Thread Id:%d (0x%016I64X) do not Stop voluntarily \"%.255s\"",
              ThreadId(), Wide(m_handle.NativeValue()), m_name);
        platform::RaiseException(platform::kExceptionInvalidDisposition, 0);
      }
      if (m_handle.Close()) result = kStopStopped;
    }
  } else if (alive == kNotAlive) {
    result = kStopAlreadyEnded;
  }
  if (m_handle) {
    // A routine that has marked itself ended is a few instructions from its
    // end: wait for that (briefly, as Start does), so that the exit code read
    // is the final one and no code of this library still runs on the thread.
    m_handle.Wait(m_limits.exitPolls * m_limits.exitPollSleepMs);
    ReadExitCode();
    if (m_handle.Close()) result = kStopAlreadyEnded;
  }
  isAlife = kNotAlive;
  m_runState = kRunStateNormal;
  if (result == kStopAlreadyEnded) {
    Trace(kTraceInfo, u"Thread already ended ::Stop of %s", m_name);
  } else if (result == kStopFailed) {
    Trace(kTraceError, u"Error ::Stop of %s", m_name);
  }
  held.Release();
  return result;
}

void GuardedThread::ResumeStep() {
  // Stop already holds the guard when it calls this. The section is re-entrant, so the same thread
  // enters at once, and the Leave below undoes only this inner entry.
  if (!LockGuard(u"Resume")) return;
  if (IsAlife() == kAlive && ResumeState() == kNotResumed) {
    if (!m_handle.Resume()) {
      Trace(kTraceError, u"Error ::Resume of \"%s\" Id:%d from Id:%d", m_name, ThreadId(), platform::CurrentThreadId());
    } else {
      Trace(kTraceInfo, u"::Resume of \"%s\" Id:%d from Id:%d", m_name, ThreadId(), platform::CurrentThreadId());
      m_resumeState = kResumed;
    }
  }
  m_guard.Leave();
  platform::YieldProcessor();
}

std::uint32_t GuardedThread::Routine(void* record) {
  auto* self = static_cast<GuardedThread*>(record);
  // Ends the record's run also when the C library unwinds the thread.
  struct Finish {
    GuardedThread* self;
    // Starts as crashed and is cleared only after the function has returned normally, so a thread
    // that is unwound halfway is recorded as crashed too.
    std::uint32_t crashed = 1;
    std::uint32_t crashError = 0;
    ~Finish() {
      if (crashed != 0 && crashError == 0) crashError = platform::LastError();
      self->m_phase.store(kPhaseEnded, std::memory_order_release);
      self->m_crashed.store(crashed, std::memory_order_release);
      self->m_crashError.store(crashError, std::memory_order_release);
      platform::YieldProcessor();
      // Stored last: whoever sees kNotAlive may start the record again, which resets the phase and
      // crash fields, so nothing may be written to the record after this.
      self->isAlife.store(kNotAlive, std::memory_order_release);
    }
  } finish{self};

  self->m_phase.store(kPhaseRunning, std::memory_order_release);
  const ThreadFunction function = self->m_function;
  ThreadParam* const param = self->m_param;
  std::uint32_t exitCode = 0;
  platform::CaughtException caught;
  if (platform::CallGuarded([function, param] { return function(param); }, exitCode, caught)) {
    finish.crashed = 0;
  } else {
    finish.crashError = platform::LastError();
    exitCode = kCrashExitCode;
  }
  // finish is destroyed after this value is set but before the thread exits, hence the short waits
  // for the real end in Start and Stop.
  return exitCode;
}

}  // namespace gat
