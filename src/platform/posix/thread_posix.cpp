// Threads over pthreads. Ids are kernel tids; names keep at most 15 bytes
// (the UTF-8 name is cut there, at a character boundary); the exit code is
// 0 when the C library ended the thread (pthread_exit, cancellation). A "suspended" thread is a pthread that waits at a
// gate before it calls the routine; Resume opens the gate. The state is
// shared by the handle and the thread and freed by whichever lets go last.
#include "platform/thread.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "platform/clock.h"
#include "platform/posix/wait_posix.h"
#include "text/utf16.h"

namespace gat::platform {

struct Thread::State {
  std::atomic<std::uint32_t> refs{2};  // the handle and the thread
  pthread_t thread{};
  ThreadRoutine routine = nullptr;
  void* argument = nullptr;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // Guarded by mutex:
  std::uint32_t id = 0;    // published by the thread before creation returns
  bool resumed = false;    // the gate is open
  bool cancelled = false;  // ended before it ran (Terminate, Close)
  bool ended = false;      // exitCode is final
  std::uint32_t exitCode = kStillActive;
};

namespace {

void Release(Thread::State* state) noexcept;

void* ThreadMain(void* raw) {
  auto* state = static_cast<Thread::State*>(raw);
  pthread_mutex_lock(&state->mutex);
  state->id = CurrentThreadId();
  pthread_cond_broadcast(&state->cond);
  while (!state->resumed && !state->cancelled) pthread_cond_wait(&state->cond, &state->mutex);
  const bool run = !state->cancelled;
  pthread_mutex_unlock(&state->mutex);

  // Marks the thread ended and lets go of the state also when the C library
  // ends the thread from inside the routine (pthread_exit, cancellation) by
  // unwinding it; the exit code then reads 0.
  struct End {
    Thread::State* state;
    std::uint32_t code = 0;
    ~End() {
      pthread_mutex_lock(&state->mutex);
      if (!state->ended) {
        state->exitCode = code;
        state->ended = true;
        pthread_cond_broadcast(&state->cond);
      }
      pthread_mutex_unlock(&state->mutex);
      Release(state);
    }
  } end{state};
  if (run) end.code = state->routine(state->argument);
  return nullptr;
}

void Release(Thread::State* state) noexcept {
  if (state->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  pthread_cond_destroy(&state->cond);
  pthread_mutex_destroy(&state->mutex);
  delete state;
}

// Ends a thread that has not run yet; true when it had not (mutex held).
bool CancelIfNotResumed(Thread::State& state, std::uint32_t exitCode) noexcept {
  if (state.resumed || state.ended) return false;
  state.cancelled = true;
  state.ended = true;
  state.exitCode = exitCode;
  pthread_cond_broadcast(&state.cond);
  return true;
}

bool NullHandle() noexcept {
  SetLastError(kErrorInvalidHandle);
  return false;
}

// The first at most 15 bytes of the UTF-8 name, cut at a character boundary.
std::string SystemThreadName(std::u16string_view name) {
  std::string utf8 = Utf16ToUtf8(name);
  constexpr std::size_t kMax = 15;
  if (utf8.size() > kMax) {
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0u) == 0x80u) --cut;
    utf8.resize(cut);
  }
  return utf8;
}

bool SetPthreadName(pthread_t thread, std::u16string_view name) noexcept {
  try {
    return pthread_setname_np(thread, SystemThreadName(name).c_str()) == 0;
  } catch (...) {
    SetLastError(kErrorNotEnoughMemory);
    return false;
  }
}

}  // namespace

Thread Thread::CreateSuspended(ThreadRoutine routine, void* argument) noexcept {
  if (routine == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return Thread();
  }
  auto* state = new (std::nothrow) State;
  if (state == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return Thread();
  }
  state->routine = routine;
  state->argument = argument;
  if (pthread_mutex_init(&state->mutex, nullptr) != 0) {
    delete state;
    SetLastError(kErrorNotEnoughMemory);
    return Thread();
  }
  if (!posix::InitMonotonicCond(state->cond)) {
    pthread_mutex_destroy(&state->mutex);
    delete state;
    SetLastError(kErrorNotEnoughMemory);
    return Thread();
  }
  const int rc = pthread_create(&state->thread, nullptr, &ThreadMain, state);
  if (rc != 0) {
    pthread_cond_destroy(&state->cond);
    pthread_mutex_destroy(&state->mutex);
    delete state;
    SetLastError(rc == EAGAIN || rc == ENOMEM ? kErrorNotEnoughMemory : kErrorInvalidParameter);
    return Thread();
  }
  // Wait for the thread to publish its id, so that Id() is known at once.
  pthread_mutex_lock(&state->mutex);
  while (state->id == 0) pthread_cond_wait(&state->cond, &state->mutex);
  pthread_mutex_unlock(&state->mutex);
  return Thread(state);
}

std::uint32_t Thread::Id() const noexcept {
  if (m_state == nullptr) return 0;
  pthread_mutex_lock(&m_state->mutex);
  const std::uint32_t id = m_state->id;
  pthread_mutex_unlock(&m_state->mutex);
  return id;
}

std::uint64_t Thread::NativeValue() const noexcept {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m_state));
}

bool Thread::Resume() noexcept {
  if (m_state == nullptr) return NullHandle();
  pthread_mutex_lock(&m_state->mutex);
  if (!m_state->cancelled) {
    m_state->resumed = true;
    pthread_cond_broadcast(&m_state->cond);
  }
  pthread_mutex_unlock(&m_state->mutex);
  return true;
}

WaitResult Thread::Wait(std::uint32_t timeoutMs) noexcept {
  if (m_state == nullptr) {
    NullHandle();
    return kWaitFailed;
  }
  pthread_mutex_lock(&m_state->mutex);
  const bool ended = posix::WaitUntil(m_state->cond, m_state->mutex, timeoutMs, [this] { return m_state->ended; });
  pthread_mutex_unlock(&m_state->mutex);
  return ended ? kWaitObject0 : kWaitTimeout;
}

bool Thread::GetExitCode(std::uint32_t& code) const noexcept {
  if (m_state == nullptr) return NullHandle();
  pthread_mutex_lock(&m_state->mutex);
  code = m_state->ended ? m_state->exitCode : kStillActive;
  pthread_mutex_unlock(&m_state->mutex);
  return true;
}

bool Thread::Terminate(std::uint32_t exitCode) noexcept {
  if (m_state == nullptr) return NullHandle();
  pthread_mutex_lock(&m_state->mutex);
  const bool ended = m_state->ended || CancelIfNotResumed(*m_state, exitCode);
  pthread_mutex_unlock(&m_state->mutex);
  if (!ended) SetLastError(kErrorNotSupported);
  return ended;
}

bool Thread::SetName(std::u16string_view name) noexcept {
  if (m_state == nullptr) return NullHandle();
  return SetPthreadName(m_state->thread, name);
}

bool Thread::Close() noexcept {
  State* state = m_state;
  if (state == nullptr) return NullHandle();
  m_state = nullptr;
  pthread_mutex_lock(&state->mutex);
  // A thread nobody can resume any more ends without running.
  CancelIfNotResumed(*state, kStillActive);
  const bool ended = state->ended;
  pthread_mutex_unlock(&state->mutex);
  // An ended thread is only a few instructions from its end: join it, so that
  // it has left this library's code. A running one goes on by itself.
  if (ended) {
    pthread_join(state->thread, nullptr);
  } else {
    pthread_detach(state->thread);
  }
  Release(state);
  return true;
}

bool SetCurrentThreadName(std::u16string_view name) noexcept { return SetPthreadName(pthread_self(), name); }

}  // namespace gat::platform
