// The registry on the Win32 registry calls. The two roots are the system's
// HKEY_CLASSES_ROOT and HKEY_CURRENT_USER.
//
// Rights on Windows: HKEY_CURRENT_USER, HKEY_CURRENT_USER\CLSID and
// HKEY_CURRENT_USER\Software\Classes are the user's own and need no rights
// beyond a logon. HKEY_CLASSES_ROOT is the merged view of
// HKEY_LOCAL_MACHINE\Software\Classes and the user's Software\Classes: a
// new key there goes to the machine part, which only administrators (an
// elevated process) may write, so RegCreateKey fails with
// ERROR_ACCESS_DENIED for other users; a key that exists in the user's
// part takes the user's writes.
//
// Views: every key is opened in the 32-bit view (KEY_WOW64_32KEY added to
// each access mask). Writes ask for that view, and a 64-bit process that
// read in its own view would not find under CLSID what it wrote itself, nor
// what 32-bit builds of the library stored; in a 32-bit process the flag
// changes nothing.

#include <atomic>
#include <string>

#include "platform/registry.h"
#include "platform/win/registry_win.h"
#include "platform/win/wide.h"
#include "platform/win/windows_api.h"
// <windows.h> maps these names to its W functions; here they are ours.
#undef RegOpenKey
#undef RegCreateKey
#undef RegQueryValue
#undef RegSetValue

namespace gat::platform {

struct RegistryKey::Impl {
  HKEY key = nullptr;
  ~Impl() {
    if (key != nullptr) ::RegCloseKey(key);
  }
};

RegistryKey::RegistryKey() noexcept = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
void RegistryKey::Close() noexcept { m_impl.reset(); }
void RegistryKey::Reset(std::unique_ptr<Impl> impl) noexcept { m_impl = std::move(impl); }

namespace {

constexpr std::size_t kMaxNameUnits = 255;
constexpr std::size_t kMaxValueNameUnits = 16383;

std::atomic<HKEY> g_rootForTesting[2] = {nullptr, nullptr};
std::atomic<bool> g_rootReadOnlyForTesting[2] = {false, false};

constexpr std::uint32_t kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE | WRITE_DAC | WRITE_OWNER;

bool RootRefusesWrites(RegistryRoot root) noexcept {
  return g_rootReadOnlyForTesting[root == RegistryRoot::kClassesRoot ? 0 : 1].load(std::memory_order_acquire);
}

HKEY RootKey(RegistryRoot root) noexcept {
  const bool classes = root == RegistryRoot::kClassesRoot;
  const HKEY replaced = g_rootForTesting[classes ? 0 : 1].load(std::memory_order_acquire);
  if (replaced != nullptr) return replaced;
  return classes ? HKEY_CLASSES_ROOT : HKEY_CURRENT_USER;
}

REGSAM View(std::uint32_t access) noexcept { return static_cast<REGSAM>(access) | KEY_WOW64_32KEY; }

// The key path in the form the registry takes, checked against the
// contract's rules (the registry itself would accept some malformed ones):
// one trailing "\" dropped, no empty component, none longer than 255 units.
bool NormalizeKeyPath(std::u16string_view subKey, std::wstring* out) {
  if (!subKey.empty() && subKey.back() == u'\\') subKey.remove_suffix(1);
  if (win::HasNul(subKey)) return false;
  for (std::size_t start = 0; !subKey.empty();) {
    const std::size_t cut = subKey.find(u'\\', start);
    const std::size_t end = cut == std::u16string_view::npos ? subKey.size() : cut;
    if (end == start || end - start > kMaxNameUnits) return false;
    if (cut == std::u16string_view::npos) break;
    start = cut + 1;
  }
  *out = win::WideString(subKey);
  return true;
}

bool ValidValueName(std::u16string_view name) noexcept {
  return name.size() <= kMaxValueNameUnits && !win::HasNul(name);
}

std::int32_t Adopt(HKEY handle, RegistryKey* key) {
  auto impl = std::make_unique<RegistryKey::Impl>();
  impl->key = handle;
  key->Reset(std::move(impl));
  return kErrorSuccess;
}

}  // namespace

void win::SetRegistryRootForTesting(RegistryRoot root, HKEY key, bool writable) noexcept {
  const int index = root == RegistryRoot::kClassesRoot ? 0 : 1;
  g_rootReadOnlyForTesting[index].store(key != nullptr && !writable, std::memory_order_release);
  g_rootForTesting[index].store(key, std::memory_order_release);
}

std::int32_t RegOpenKey(RegistryRoot root, std::u16string_view subKey, std::uint32_t access, RegistryKey* key) {
  if (key == nullptr) return kErrorInvalidParameter;
  key->Close();
  std::wstring path;
  if (!NormalizeKeyPath(subKey, &path)) return kErrorInvalidParameter;
  if ((access & kWriteRights) != 0 && RootRefusesWrites(root)) return kErrorAccessDenied;
  HKEY handle = nullptr;
  const LSTATUS rc = ::RegOpenKeyExW(RootKey(root), path.c_str(), 0, View(access), &handle);
  if (rc != ERROR_SUCCESS) return static_cast<std::int32_t>(rc);
  return Adopt(handle, key);
}

std::int32_t RegCreateKey(RegistryRoot root, std::u16string_view subKey, std::uint32_t access, RegistryKey* key,
                          std::uint32_t* disposition) {
  if (key == nullptr) return kErrorInvalidParameter;
  key->Close();
  std::wstring path;
  if (!NormalizeKeyPath(subKey, &path)) return kErrorInvalidParameter;
  if (RootRefusesWrites(root)) return kErrorAccessDenied;
  HKEY handle = nullptr;
  DWORD created = 0;
  const LSTATUS rc = ::RegCreateKeyExW(RootKey(root), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, View(access),
                                       nullptr, &handle, &created);
  if (rc != ERROR_SUCCESS) return static_cast<std::int32_t>(rc);
  if (disposition) *disposition = created == REG_CREATED_NEW_KEY ? kRegCreatedNewKey : kRegOpenedExistingKey;
  return Adopt(handle, key);
}

std::int32_t RegQueryValue(const RegistryKey& key, std::u16string_view valueName, std::uint32_t* type, void* data,
                           std::uint32_t* byteCount) {
  const RegistryKey::Impl* impl = key.GetImpl();
  if (impl == nullptr) return kErrorInvalidHandle;
  if (data != nullptr && byteCount == nullptr) return kErrorInvalidParameter;
  if (!ValidValueName(valueName)) return kErrorFileNotFound;
  const std::wstring name = win::WideString(valueName);
  DWORD storedType = 0;
  DWORD size = byteCount ? *byteCount : 0;
  const LSTATUS rc = ::RegQueryValueExW(impl->key, name.c_str(), nullptr, &storedType, static_cast<LPBYTE>(data),
                                        data ? &size : (byteCount ? &size : nullptr));
  if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) return static_cast<std::int32_t>(rc);
  if (type) *type = storedType;
  if (byteCount) *byteCount = size;
  return static_cast<std::int32_t>(rc);
}

std::int32_t RegSetValue(const RegistryKey& key, std::u16string_view valueName, std::uint32_t type, const void* data,
                         std::uint32_t byteCount) {
  const RegistryKey::Impl* impl = key.GetImpl();
  if (impl == nullptr) return kErrorInvalidHandle;
  if (!ValidValueName(valueName) || (data == nullptr && byteCount != 0)) return kErrorInvalidParameter;
  const std::wstring name = win::WideString(valueName);
  const LSTATUS rc = ::RegSetValueExW(impl->key, name.c_str(), 0, type, static_cast<const BYTE*>(data), byteCount);
  return static_cast<std::int32_t>(rc);
}

}  // namespace gat::platform
