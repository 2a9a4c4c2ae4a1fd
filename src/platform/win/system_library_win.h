#pragma once
// System DLLs that are not KnownDLLs (version, iphlpapi, bcrypt, ...),
// loaded from the system folder alone. A static import of them would be
// resolved from the host's folder first, so that a file planted beside the
// host would run inside it.
#include "platform/win/windows_api.h"

namespace gat::platform::win {

// The DLL of that name from the system folder (LOAD_LIBRARY_SEARCH_SYSTEM32,
// or its full path where the system does not know that flag); null when it
// cannot be loaded. Each call takes a reference that is never given back:
// callers keep the result in a static.
HMODULE LoadSystemLibrary(const wchar_t* name) noexcept;

// A function of module as type F; null when module is null or lacks it.
template <typename F>
F SystemFunction(HMODULE module, const char* name) noexcept {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace gat::platform::win
