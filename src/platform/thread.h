#pragma once
// Threads in the manner of Win32 threads: created suspended, resumed, waited
// for with a time limit, with a 32-bit exit code that reads kStillActive
// (259) while the thread runs.
//
// A Thread is a handle: it may be null (default-constructed, moved from,
// closed, or a failed Create); it is move-only. The thread itself runs on
// independently of its handle: closing the handle of a running thread lets it
// run to its end (its resources then go by themselves); closing the handle of
// an ended thread also waits the few instructions until the system thread has
// fully left the routine, so that no code of this library still runs on it
// afterwards; closing the handle of a thread that was never resumed ends it
// without running its routine (nothing could resume it any more). Any thread may call the members of one handle, except
// that it must not be moved, closed or destroyed while another thread uses it.
//
// There is no safe forced end of a running thread, so Terminate ends only a
// thread that has not run yet (still suspended); a running thread is asked
// to stop through its own data instead and Terminate reports
// kErrorNotSupported.
#include <cstdint>
#include <string_view>

#include "platform/wait.h"

namespace gat::platform {

inline constexpr std::uint32_t kStillActive = 259;

// The routine a thread runs; its result becomes the thread's exit code.
using ThreadRoutine = std::uint32_t (*)(void* argument);

class Thread {
 public:
  Thread() noexcept = default;  // null
  ~Thread();                    // Close()
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Creates a thread with the default stack size that will run
  // routine(argument) once resumed. Null on failure, with LastError() set
  // (kErrorNotEnoughMemory when the system lacks resources,
  // kErrorInvalidParameter for a null routine); never throws.
  static Thread CreateSuspended(ThreadRoutine routine, void* argument) noexcept;

  explicit operator bool() const noexcept { return m_state != nullptr; }

  // The thread's id (as CurrentThreadId() reports it on the thread itself); known from creation on. 0 for a null
  // handle.
  std::uint32_t Id() const noexcept;
  // A number that identifies the handle in traces; 0 for a null handle.
  std::uint64_t NativeValue() const noexcept;

  // Lets a suspended thread run. Resuming a thread that runs or has ended
  // succeeds and does nothing. False on a null handle (kErrorInvalidHandle).
  bool Resume() noexcept;

  // Waits until the thread has ended or timeoutMs have passed (0 tests,
  // kInfinite waits without limit): kWaitObject0, kWaitTimeout, or
  // kWaitFailed for a null handle (kErrorInvalidHandle). A suspended thread
  // ends only after it was resumed (or terminated).
  WaitResult Wait(std::uint32_t timeoutMs) noexcept;

  // Stores the exit code: kStillActive while the thread has not ended (also
  // while suspended), else the routine's result or the Terminate code (0
  // when the system ended the thread from inside its routine).
  // False on a null handle (kErrorInvalidHandle), code left unchanged.
  bool GetExitCode(std::uint32_t& code) const noexcept;

  // Ends a thread that is still suspended, without running its routine, with
  // the given exit code: true. A thread that has been resumed is never
  // interrupted: false with kErrorNotSupported (unless it has already ended,
  // which is true and keeps its own exit code). False on a null handle.
  bool Terminate(std::uint32_t exitCode) noexcept;

  // Gives the system thread a name for debuggers (the backend may cut it
  // short, at a character boundary).
  // False on a null handle or when the system refuses.
  bool SetName(std::u16string_view name) noexcept;

  // Drops the handle (see above). True when there was a handle, false
  // (kErrorInvalidHandle) on a null one.
  bool Close() noexcept;

  // The shared state behind a handle; defined by the implementation.
  struct State;

 private:
  explicit Thread(State* state) noexcept : m_state(state) {}
  State* m_state = nullptr;
};

// Names the calling thread (same rule as Thread::SetName).
bool SetCurrentThreadName(std::u16string_view name) noexcept;

}  // namespace gat::platform
