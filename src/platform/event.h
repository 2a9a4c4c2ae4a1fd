#pragma once
// Unnamed events in the manner of Win32 event objects: a signalled/non-
// signalled state that threads wait for with a time limit.
//   auto-reset: a successful wait consumes the signal; Set with no waiter
//     keeps the event signalled until one wait takes it; Set releases
//     exactly one waiter at once (so n Sets in a row release n waiters,
//     even before any of them has run again).
//   manual-reset: Set releases every current waiter at once (also when a
//     Reset follows straight away) and stays signalled until Reset.
// Not provided: names, pulsing, waiting on several objects at once.
//
// An Event is a handle: it may be null (default-constructed, moved from,
// closed, or a failed Create), and copies share one event (like a duplicated
// handle), which lives until its last handle is closed or destroyed. Any
// thread may Set, Reset or Wait on one event through its own handle at any
// time. One handle object itself is not synchronised: do not assign, close or
// destroy it while another thread uses that same handle object; give that
// thread its own copy instead.
#include <cstdint>

#include "platform/wait.h"

namespace gat::platform {

enum class EventReset { kAuto, kManual };

class Event {
 public:
  Event() noexcept = default;  // null
  ~Event();
  Event(const Event& other) noexcept;
  Event& operator=(const Event& other) noexcept;
  Event(Event&& other) noexcept;
  Event& operator=(Event&& other) noexcept;

  // A new event in the given state. Null when the system cannot provide one
  // (LastError() = kErrorNotEnoughMemory); never throws.
  static Event Create(EventReset reset, bool initiallySignalled) noexcept;

  explicit operator bool() const noexcept { return m_state != nullptr; }

  // Signals / resets the event. False (kErrorInvalidHandle) on a null handle.
  bool Set() noexcept;
  bool Reset() noexcept;

  // Waits until the event is signalled or timeoutMs milliseconds have passed
  // (0 tests without blocking, kInfinite waits without limit). Returns
  // kWaitObject0 (an auto-reset event is then non-signalled again),
  // kWaitTimeout, or kWaitFailed on a null handle (kErrorInvalidHandle).
  WaitResult Wait(std::uint32_t timeoutMs) noexcept;

  // Drops this handle; the event goes when its last handle goes.
  void Close() noexcept;
  // The system object behind the event where it is one that the system's
  // own waits take (Win32: the HANDLE), for waits that combine it with the
  // backend's own; 0 elsewhere and on a null handle.
  std::uint64_t NativeValue() const noexcept;

 private:
  struct State;
  explicit Event(State* state) noexcept : m_state(state) {}
  // Defined by the backend: one handle more on state; one handle less, the
  // state going with the last.
  static void AddHandle(State* state) noexcept;
  static void DropHandle(State* state) noexcept;
  State* m_state = nullptr;
};

}  // namespace gat::platform
