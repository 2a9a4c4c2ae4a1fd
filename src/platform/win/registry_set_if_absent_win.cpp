// The registry's conditional write and its wait scope on Windows, over the
// contract's own calls (registry_win.cpp). The registry has no conditional
// write: the query and the write run under one named mutex that every
// caller of RegSetValueIfAbsent takes, in every process of every session.
// Registry calls never wait for another writer, so the wait scope changes
// nothing.
#include <cstdint>
#include <vector>

#include "platform/registry.h"
#include "platform/win/registry_win.h"
#include "platform/win/scoped_handle.h"
#include "platform/win/windows_api.h"
#include <sddl.h>

// <windows.h> maps these names to its own narrow or wide calls.
#undef RegQueryValue
#undef RegSetValue

namespace gat::platform {
namespace {

// How long a caller waits for another one's query and write (a few
// registry calls) before it gives up as on a busy store.
constexpr DWORD kMutexWaitMs = 2000;

// Who may use the shared mutex, whoever creates it: every user may wait for
// it, release it and read these rights (SYNCHRONIZE | MUTEX_MODIFY_STATE |
// READ_CONTROL), the system and the
// administrators have full rights, and processes of low integrity may use it
// too. With the default rights an elevated first creator would keep every
// other user out of it.
constexpr wchar_t kSharedMutexRights[] =
    L"D:(A;;0x001F0001;;;SY)(A;;0x001F0001;;;BA)(A;;0x00120001;;;WD)S:(ML;;NW;;;LW)";
constexpr DWORD kMutexUse = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// The security descriptor of kSharedMutexRights, made once (null when the
// system cannot make it: the mutex then gets the default rights).
PSECURITY_DESCRIPTOR SharedMutexSecurity() {
  static const PSECURITY_DESCRIPTOR descriptor = []() -> PSECURITY_DESCRIPTOR {
    PSECURITY_DESCRIPTOR made = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kSharedMutexRights, SDDL_REVISION_1, &made, nullptr)) {
      return nullptr;
    }
    return made;  // kept for the process
  }();
  return descriptor;
}

}  // namespace

// The mutex shared by all processes; in the session's namespace when the
// global one cannot be had (a sandbox, or a mutex made by an older version
// without rights for this user). Null when neither can. Only the rights to
// wait and release are asked for, which the mutex's own rights give to all.
HANDLE win::OpenSetIfAbsentMutex() {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, SharedMutexSecurity(), FALSE};
  HANDLE mutex = ::CreateMutexExW(&attributes, L"Global\\gatracker-registry-set-if-absent", 0, kMutexUse);
  if (mutex == nullptr) mutex = ::CreateMutexExW(&attributes, L"Local\\gatracker-registry-set-if-absent", 0, kMutexUse);
  return mutex;
}

namespace {

// True when the stored value counts as absent: an empty REG_SZ or
// REG_EXPAND_SZ text.
std::int32_t StoredValueIsAbsent(const RegistryKey& key, std::u16string_view valueName, bool* absent) {
  std::uint32_t type = 0;
  std::uint32_t size = 0;
  std::int32_t rc = RegQueryValue(key, valueName, &type, nullptr, &size);
  if (rc == kErrorFileNotFound) {
    *absent = true;
    return kErrorSuccess;
  }
  if (rc != kErrorSuccess) return rc;
  *absent = false;
  if (type != kRegSz && type != kRegExpandSz) return kErrorSuccess;
  if (size < 2) {
    *absent = true;
    return kErrorSuccess;
  }
  std::vector<unsigned char> data(size);
  rc = RegQueryValue(key, valueName, nullptr, data.data(), &size);
  if (rc != kErrorSuccess) return rc;
  *absent = size < 2 || (data[0] == 0 && data[1] == 0);
  return kErrorSuccess;
}

}  // namespace

std::int32_t RegSetValueIfAbsent(const RegistryKey& key, std::u16string_view valueName, std::uint32_t type,
                                 const void* data, std::uint32_t byteCount) {
  if (!key.IsOpen()) return kErrorInvalidHandle;
  const win::ScopedHandle mutex(win::OpenSetIfAbsentMutex());
  if (mutex) {
    const DWORD waited = ::WaitForSingleObject(mutex.Get(), kMutexWaitMs);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return kErrorBusy;
  }
  bool absent = false;
  std::int32_t rc = StoredValueIsAbsent(key, valueName, &absent);
  if (rc == kErrorSuccess) rc = absent ? RegSetValue(key, valueName, type, data, byteCount) : kErrorAlreadyExists;
  if (mutex) ::ReleaseMutex(mutex.Get());
  return rc;
}

RegistryWaitScope::RegistryWaitScope() noexcept = default;
RegistryWaitScope::~RegistryWaitScope() = default;

}  // namespace gat::platform
