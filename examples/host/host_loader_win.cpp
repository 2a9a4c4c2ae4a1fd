// The sample host's library loader on Windows: LoadLibraryW and
// GetProcAddress, with gatracker.dll beside the executable by default.
#include <windows.h>

#include <string>

#include "host_loader.h"

namespace {

std::wstring Widen(const std::string& text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Narrow(const std::wstring& text) {
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::string DefaultTrackerLibrary() {
  wchar_t self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n > 0 && n < MAX_PATH) {
    std::wstring dir(self, n);
    dir.resize(dir.find_last_of(L"\\/") + 1);
    const std::wstring beside = dir + L"gatracker.dll";
    if (::GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES) return Narrow(beside);
  }
  return "gatracker.dll";
}

TrackerLibrary LoadTrackerLibrary(const std::string& path, std::string& error) {
  TrackerLibrary library;
  HMODULE module = ::LoadLibraryW(Widen(path).c_str());
  if (!module) {
    error = "cannot load " + path + ": error " + std::to_string(::GetLastError());
    return library;
  }
  library.getInstance =
      reinterpret_cast<GA::ITracker* (*)()>(reinterpret_cast<void*>(::GetProcAddress(module, "GetGAInstance")));
  library.destroyInstance =
      reinterpret_cast<void (*)()>(reinterpret_cast<void*>(::GetProcAddress(module, "DestroyGAInstance")));
  if (!library.getInstance || !library.destroyInstance) {
    error = path + " lacks GetGAInstance or DestroyGAInstance";
    ::FreeLibrary(module);
    return TrackerLibrary{};
  }
  library.handle = module;
  return library;
}

void UnloadTrackerLibrary(const TrackerLibrary& library) {
  if (library.handle) ::FreeLibrary(static_cast<HMODULE>(library.handle));
}

bool TrackerLibraryLoaded(const std::string& path) { return ::GetModuleHandleW(Widen(path).c_str()) != nullptr; }
