// The library's lifetime on Win32: the module's image (for the fault handler's
// test of an address and for the reference each library thread holds), and
// the process-exit flag that DllMain (dll_main_win.cpp) sets.
#include "platform/library_lifetime.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "platform/win/library_module_win.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace gat::platform {
namespace {
std::atomic<bool> g_processExiting{false};
}  // namespace

bool ProcessIsExiting() noexcept { return g_processExiting.load(std::memory_order_acquire); }

// Each library thread holds the DLL from its creation to
// FreeLibraryAndExitThread: nothing to hold here.
bool HoldLibrary() noexcept { return false; }
void ReleaseLibrary() noexcept {}
bool LibraryHeld() noexcept { return false; }

// A DLL's atexit table runs at its DLL_PROCESS_DETACH, after the system has
// ended the process's other threads and under the loader lock: no point for
// work that needs the tracking thread or the network. Linked into an
// executable (the tests), the library's atexit table is the program's own,
// which exit() runs while the threads still run.
bool RegisterProcessExitHandler(ProcessExitHandler handler) noexcept {
  if (handler == nullptr || win::ThisModule() != ::GetModuleHandleW(nullptr)) return false;
  return std::atexit(handler) == 0;
}

namespace win {

HMODULE ThisModule() noexcept { return reinterpret_cast<HMODULE>(&__ImageBase); }

bool AddressInThisModule(const void* address) noexcept {
  // The image's extent, from its headers (read through an integer: the
  // linker's symbol names the DOS header alone).
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(&__ImageBase);
  const std::uintptr_t size =
      reinterpret_cast<const IMAGE_NT_HEADERS*>(base + static_cast<std::uintptr_t>(__ImageBase.e_lfanew))
          ->OptionalHeader.SizeOfImage;
  const auto p = reinterpret_cast<std::uintptr_t>(address);
  return p >= base && p - base < size;
}

HMODULE ReferenceThisModule() noexcept {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&__ImageBase), &module)) {
    return nullptr;
  }
  return module;
}

void NoteProcessExit() noexcept { g_processExiting.store(true, std::memory_order_release); }

}  // namespace win
}  // namespace gat::platform
