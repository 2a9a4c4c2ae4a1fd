// Events over a pthread mutex and a condition variable on the monotonic
// clock. The shared state is reference counted by the handles.
#include "platform/event.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>
#include <utility>

#include "platform/posix/wait_posix.h"

namespace gat::platform {

// A Set releases waiters at once, as a Win32 event does, even before they
// have run again: an auto-reset Set with a waiter not yet released hands it
// a release (the event stays non-signalled), and a manual-reset Set opens a
// new generation that every current waiter takes, whatever Reset follows.
struct Event::State {
  std::atomic<std::uint32_t> refs{1};
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  bool manual = false;
  // Guarded by mutex:
  bool signalled = false;
  std::uint32_t waiters = 0;     // auto-reset: threads blocked in Wait
  std::uint32_t releases = 0;    // auto-reset: Sets handed to them, not yet taken (<= waiters)
  std::uint64_t generation = 0;  // manual-reset: number of Sets
};

Event Event::Create(EventReset reset, bool initiallySignalled) noexcept {
  auto* state = new (std::nothrow) State;
  if (state == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return Event();
  }
  if (pthread_mutex_init(&state->mutex, nullptr) != 0) {
    delete state;
    SetLastError(kErrorNotEnoughMemory);
    return Event();
  }
  if (!posix::InitMonotonicCond(state->cond)) {
    pthread_mutex_destroy(&state->mutex);
    delete state;
    SetLastError(kErrorNotEnoughMemory);
    return Event();
  }
  state->manual = reset == EventReset::kManual;
  state->signalled = initiallySignalled;
  return Event(state);
}

void Event::AddHandle(State* state) noexcept { state->refs.fetch_add(1, std::memory_order_relaxed); }

void Event::DropHandle(State* state) noexcept {
  if (state->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  pthread_cond_destroy(&state->cond);
  pthread_mutex_destroy(&state->mutex);
  delete state;
}

std::uint64_t Event::NativeValue() const noexcept { return 0; }  // a condition variable, no system object

bool Event::Set() noexcept {
  if (m_state == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  pthread_mutex_lock(&m_state->mutex);
  // Notified while the mutex is held, so that a waiter that wakes and
  // destroys the event cannot race the notification.
  if (m_state->manual) {
    m_state->signalled = true;
    ++m_state->generation;
    pthread_cond_broadcast(&m_state->cond);
  } else if (m_state->releases < m_state->waiters) {
    ++m_state->releases;
    pthread_cond_signal(&m_state->cond);
  } else {
    m_state->signalled = true;
  }
  pthread_mutex_unlock(&m_state->mutex);
  return true;
}

bool Event::Reset() noexcept {
  if (m_state == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  pthread_mutex_lock(&m_state->mutex);
  m_state->signalled = false;
  pthread_mutex_unlock(&m_state->mutex);
  return true;
}

WaitResult Event::Wait(std::uint32_t timeoutMs) noexcept {
  if (m_state == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  State& state = *m_state;
  pthread_mutex_lock(&state.mutex);
  bool released = state.signalled;
  if (released) {
    if (!state.manual) state.signalled = false;
  } else if (timeoutMs != 0 && state.manual) {
    const std::uint64_t generation = state.generation;
    released = posix::WaitUntil(state.cond, state.mutex, timeoutMs,
                                [&state, generation] { return state.generation != generation; });
  } else if (timeoutMs != 0) {
    ++state.waiters;
    released = posix::WaitUntil(state.cond, state.mutex, timeoutMs, [&state] { return state.releases != 0; });
    if (released) --state.releases;
    --state.waiters;
  }
  pthread_mutex_unlock(&state.mutex);
  return released ? kWaitObject0 : kWaitTimeout;
}

}  // namespace gat::platform
