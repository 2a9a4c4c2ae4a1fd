// System DLLs from the system folder alone (system_library_win.h).
#include "platform/win/system_library_win.h"

#include <string>

namespace gat::platform::win {

HMODULE LoadSystemLibrary(const wchar_t* name) noexcept {
  if (HMODULE module = ::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) return module;
  // Systems without the search flags (Windows 7 before KB2533623) refuse it
  // as an invalid parameter: the full path then.
  if (::GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
  try {
    wchar_t folder[MAX_PATH];
    const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return nullptr;
    const std::wstring path = std::wstring(folder, n) + L"\\" + name;
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace gat::platform::win
