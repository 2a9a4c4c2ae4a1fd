// Threads over Win32 threads: CreateThread with CREATE_SUSPENDED,
// ResumeThread, WaitForSingleObject on the thread handle and
// GetExitCodeThread (which reads STILL_ACTIVE, 259, until the thread has
// fully ended). A thread that has never been resumed is ended with
// TerminateThread: it has not run any code yet, so nothing is left half
// done. The state is shared by the handle and the thread and freed by
// whichever lets go last.
//
// Every thread holds a reference to the library's module from its creation
// to its last instruction (FreeLibraryAndExitThread), so that a host's
// FreeLibrary never unmaps code a library thread still runs: the module goes
// when the host has let go and the last library thread has ended.
#include "platform/thread.h"

#include <atomic>
#include <new>
#include <string>

#include "platform/win/library_module_win.h"
#include "platform/win/wide.h"
#include "platform/win/wait_win.h"
#include "platform/win/windows_api.h"

namespace gat::platform {

static_assert(kStillActive == STILL_ACTIVE, "kStillActive must be the Win32 value");

namespace {
enum Phase : int { kSuspended, kResumed, kCancelled };
}  // namespace

struct Thread::State {
  std::atomic<std::uint32_t> refs{2};  // the handle and the thread
  std::atomic<int> phase{kSuspended};  // moves once, away from kSuspended
  HANDLE handle = nullptr;
  HMODULE module = nullptr;  // the thread's reference to the library's module
  DWORD id = 0;
  ThreadRoutine routine = nullptr;
  void* argument = nullptr;
};

namespace {

void Release(Thread::State* state) noexcept {
  if (state->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  ::CloseHandle(state->handle);
  delete state;
}

DWORD WINAPI ThreadStart(LPVOID raw) {
  auto* state = static_cast<Thread::State*>(raw);
  const std::uint32_t code = state->routine(state->argument);
  const HMODULE module = state->module;
  Release(state);
  // The module's last reference may be this one: the system unloads it
  // here, and the thread ends without returning into it.
  if (module != nullptr) ::FreeLibraryAndExitThread(module, code);
  return code;
}

bool NullHandle() noexcept {
  SetLastError(kErrorInvalidHandle);
  return false;
}

// Ends a thread that has not been resumed; true when it had not been.
bool CancelIfSuspended(Thread::State& state, std::uint32_t exitCode) noexcept {
  int expected = kSuspended;
  if (!state.phase.compare_exchange_strong(expected, kCancelled, std::memory_order_acq_rel)) return false;
  ::TerminateThread(state.handle, exitCode);
  // Waited for, so that the exit code is final when this returns.
  ::WaitForSingleObject(state.handle, INFINITE);
  const HMODULE module = state.module;
  Release(&state);  // the thread's own reference: it never ran to drop it
  if (module != nullptr) ::FreeLibrary(module);
  return true;
}

// SetThreadDescription exists from Windows 10 1607 on (and in Wine); looked
// up once, so that the DLL still loads on older systems.
using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

SetThreadDescriptionFn ThreadDescriptionSetter() noexcept {
  static const SetThreadDescriptionFn setter = []() -> SetThreadDescriptionFn {
    for (const wchar_t* module : {L"kernel32.dll", L"kernelbase.dll"}) {
      HMODULE handle = ::GetModuleHandleW(module);
      if (handle == nullptr) continue;
      if (FARPROC proc = ::GetProcAddress(handle, "SetThreadDescription")) {
        return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(proc));
      }
    }
    return nullptr;
  }();
  return setter;
}

bool SetThreadName(HANDLE thread, std::u16string_view name) noexcept {
  SetThreadDescriptionFn setter = ThreadDescriptionSetter();
  if (setter == nullptr) {
    SetLastError(kErrorNotSupported);
    return false;
  }
  try {
    const std::wstring text = win::WideString(name);
    const HRESULT hr = setter(thread, text.c_str());
    if (SUCCEEDED(hr)) return true;
    SetLastError(HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : kErrorInvalidParameter);
    return false;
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
  state->module = win::ReferenceThisModule();
  state->handle = ::CreateThread(nullptr, 0, &ThreadStart, state, CREATE_SUSPENDED, &state->id);
  if (state->handle == nullptr) {
    if (state->module != nullptr) ::FreeLibrary(state->module);
    delete state;
    SetLastError(kErrorNotEnoughMemory);
    return Thread();
  }
  return Thread(state);
}

std::uint32_t Thread::Id() const noexcept { return m_state != nullptr ? m_state->id : 0; }

std::uint64_t Thread::NativeValue() const noexcept {
  return m_state != nullptr ? static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(m_state->handle)) : 0;
}

bool Thread::Resume() noexcept {
  if (m_state == nullptr) return NullHandle();
  int expected = kSuspended;
  if (m_state->phase.compare_exchange_strong(expected, kResumed, std::memory_order_acq_rel)) {
    ::ResumeThread(m_state->handle);
  }
  return true;
}

WaitResult Thread::Wait(std::uint32_t timeoutMs) noexcept {
  if (m_state == nullptr) {
    NullHandle();
    return kWaitFailed;
  }
  return win::WaitForObject(m_state->handle, timeoutMs);
}

bool Thread::GetExitCode(std::uint32_t& code) const noexcept {
  if (m_state == nullptr) return NullHandle();
  DWORD exitCode = 0;
  if (!::GetExitCodeThread(m_state->handle, &exitCode)) {
    SetLastError(::GetLastError());
    return false;
  }
  code = exitCode;
  return true;
}

bool Thread::Terminate(std::uint32_t exitCode) noexcept {
  if (m_state == nullptr) return NullHandle();
  if (CancelIfSuspended(*m_state, exitCode)) return true;
  if (::WaitForSingleObject(m_state->handle, 0) == WAIT_OBJECT_0) return true;  // ended by itself
  SetLastError(kErrorNotSupported);
  return false;
}

bool Thread::SetName(std::u16string_view name) noexcept {
  if (m_state == nullptr) return NullHandle();
  return SetThreadName(m_state->handle, name);
}

bool Thread::Close() noexcept {
  State* state = m_state;
  if (state == nullptr) return NullHandle();
  m_state = nullptr;
  // A thread nobody can resume any more ends without running. A running one
  // goes on by itself; an ended one has already left this library's code
  // (its handle is signalled only once the system thread is gone).
  CancelIfSuspended(*state, kStillActive);
  Release(state);
  return true;
}

bool SetCurrentThreadName(std::u16string_view name) noexcept { return SetThreadName(::GetCurrentThread(), name); }

}  // namespace gat::platform
