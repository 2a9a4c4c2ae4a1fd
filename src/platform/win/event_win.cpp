// Events over unnamed Win32 event objects (CreateEventW). The kernel object
// already releases waiters at the moment of SetEvent, as the contract asks;
// the handles of this class share it through a reference count rather than
// DuplicateHandle, so that a copy never fails.
#include "platform/event.h"

#include <atomic>
#include <new>
#include <utility>

#include "platform/win/wait_win.h"
#include "platform/win/windows_api.h"

namespace gat::platform {

struct Event::State {
  std::atomic<std::uint32_t> refs{1};
  HANDLE handle = nullptr;
};

Event Event::Create(EventReset reset, bool initiallySignalled) noexcept {
  auto* state = new (std::nothrow) State;
  if (state == nullptr) {
    SetLastError(kErrorNotEnoughMemory);
    return Event();
  }
  state->handle = ::CreateEventW(nullptr, reset == EventReset::kManual, initiallySignalled, nullptr);
  if (state->handle == nullptr) {
    delete state;
    SetLastError(kErrorNotEnoughMemory);
    return Event();
  }
  return Event(state);
}

void Event::AddHandle(State* state) noexcept { state->refs.fetch_add(1, std::memory_order_relaxed); }

void Event::DropHandle(State* state) noexcept {
  if (state->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ::CloseHandle(state->handle);
  delete state;
}

std::uint64_t Event::NativeValue() const noexcept {
  return m_state != nullptr ? static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m_state->handle)) : 0;
}

bool Event::Set() noexcept {
  if (m_state == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (::SetEvent(m_state->handle)) return true;
  SetLastError(::GetLastError());
  return false;
}

bool Event::Reset() noexcept {
  if (m_state == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (::ResetEvent(m_state->handle)) return true;
  SetLastError(::GetLastError());
  return false;
}

WaitResult Event::Wait(std::uint32_t timeoutMs) noexcept {
  if (m_state == nullptr) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  return win::WaitForObject(m_state->handle, timeoutMs);
}

}  // namespace gat::platform
