// The executable's path from GetModuleFileNameW with no module handle, the
// library's own file from the module that holds this code, and existence
// tests by GetFileAttributesW.

#include <atomic>
#include <string>

#include "platform/module_path.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"

namespace gat::platform {
namespace {

std::atomic<ExecutablePathProvider> g_provider{nullptr};

// The full file name of module (null: the executable), growing the buffer
// until the name fits; empty on failure.
std::u16string ModuleFileName(HMODULE module) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return win::FromWide(buffer.data(), n);
    // A name cut to the buffer's size (Windows XP does not report the error).
    if (buffer.size() >= 32768) return {};
    buffer.assign(buffer.size() * 2, L'\0');
  }
}

}  // namespace

std::u16string SystemExecutablePath() { return ModuleFileName(nullptr); }

std::u16string ExecutablePath() {
  const ExecutablePathProvider provider = g_provider.load(std::memory_order_acquire);
  return provider ? provider() : SystemExecutablePath();
}

ExecutablePathProvider SetExecutablePathProviderForTesting(ExecutablePathProvider provider) noexcept {
  return g_provider.exchange(provider, std::memory_order_acq_rel);
}

std::u16string LibraryModulePath() {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&g_provider), &module))
    return {};
  return ModuleFileName(module);
}

bool PathExists(std::u16string_view path) {
  if (path.empty() || win::HasNul(path)) return false;
  return ::GetFileAttributesW(win::WideString(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace gat::platform
