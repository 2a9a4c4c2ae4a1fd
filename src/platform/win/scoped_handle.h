#pragma once
// Ownership of a Win32 handle: closed once, by the call that releases that
// kind of handle, when its owner goes. Movable, not copyable. Both null and
// INVALID_HANDLE_VALUE (what CreateFileW and FindFirstFileW return on
// failure) count as no handle.
#include <utility>

#include "platform/win/windows_api.h"

namespace gat::platform::win {

template <typename Handle, auto Close>
class Scoped {
 public:
  Scoped() noexcept = default;
  explicit Scoped(Handle handle) noexcept : m_handle(None(handle) ? Handle{} : handle) {}
  ~Scoped() { Reset(); }
  Scoped(Scoped&& other) noexcept : m_handle(other.Release()) {}
  Scoped& operator=(Scoped&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

  Handle Get() const noexcept { return m_handle; }
  explicit operator bool() const noexcept { return m_handle != Handle{}; }
  // Gives the handle up without closing it.
  Handle Release() noexcept { return std::exchange(m_handle, Handle{}); }
  // Closes the handle held, then holds handle.
  void Reset(Handle handle = Handle{}) noexcept {
    if (m_handle != Handle{}) Close(m_handle);
    m_handle = None(handle) ? Handle{} : handle;
  }

 private:
  static bool None(Handle handle) noexcept {
    return handle == Handle{} || reinterpret_cast<void*>(handle) == INVALID_HANDLE_VALUE;
  }
  Handle m_handle{};
};

// A kernel object's handle (file, event, mutex, thread, process).
using ScopedHandle = Scoped<HANDLE, &::CloseHandle>;
// A search of FindFirstFileW.
using ScopedFind = Scoped<HANDLE, &::FindClose>;

}  // namespace gat::platform::win
