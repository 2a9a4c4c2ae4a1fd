// The library's lifetime on POSIX: atexit handlers run at exit() while the
// process's threads still run, so the unload code may stop the tracker then.
#include "platform/library_lifetime.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

namespace gat::platform {
namespace {
std::atomic<void*> g_hold{nullptr};  // this library's own handle while held
}  // namespace

bool HoldLibrary() noexcept {
  if (g_hold.load(std::memory_order_acquire) != nullptr) return true;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&HoldLibrary), &info) == 0 || info.dli_fname == nullptr) return false;
  // Linked into an executable the name is the program's, which is never
  // unloaded: no hold is needed, and dlopen finds none.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  void* none = nullptr;
  if (!g_hold.compare_exchange_strong(none, handle, std::memory_order_acq_rel)) dlclose(handle);
  return true;
}

bool LibraryHeld() noexcept { return g_hold.load(std::memory_order_acquire) != nullptr; }

void ReleaseLibrary() noexcept {
  // The caller runs in the library through the host's own handle, so this is
  // never the last reference.
  if (void* handle = g_hold.exchange(nullptr, std::memory_order_acq_rel)) dlclose(handle);
}

bool ProcessIsExiting() noexcept { return false; }

// Registered for this shared object, as atexit does in one (run at exit, or
// at dlclose if that comes first), but named as such: a sanitizer's atexit
// keeps its own list to the end of the process, which would call into an
// unloaded library.
extern "C" void* __dso_handle;
extern "C" int __cxa_atexit(void (*function)(void*), void* argument, void* dso);

bool RegisterProcessExitHandler(ProcessExitHandler handler) noexcept {
  if (handler == nullptr) return false;
  return __cxa_atexit([](void* h) { reinterpret_cast<ProcessExitHandler>(h)(); }, reinterpret_cast<void*>(handler),
                      &__dso_handle) == 0;
}

}  // namespace gat::platform
