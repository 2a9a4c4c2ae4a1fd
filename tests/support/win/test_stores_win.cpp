// Private stores on Windows: the registry backend's two roots become two
// keys of the test below HKEY_CURRENT_USER\Software\gatracker-tests, named
// after the test's directory, so that child processes started for the same
// directory meet the same stores. The keys go with the object that made them
// (not with a child process that joined them). The registry
// has no lock that another writer could hold: HoldMachineStore gives null
// and the busy time-out does not exist.
#include "support/test_stores.h"

#include "platform/win/registry_win.h"

#include <cstdio>
#include <string>

namespace gat::testing {
namespace {

constexpr wchar_t kTestsKey[] = L"Software\\gatracker-tests";

// The key of the stores of one test directory, below the real HKCU.
std::wstring StoresKeyName(const std::filesystem::path& root) {
  std::wstring path = root.lexically_normal().wstring();
  ::CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (wchar_t c : path) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 0x100000001b3ull;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"%ls\\%016llx", kTestsKey, static_cast<unsigned long long>(hash));
  return name;
}

HKEY CreateKey(HKEY parent, const std::wstring& name, bool* created = nullptr) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (::RegCreateKeyExW(parent, name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
    return nullptr;
  if (created) *created = disposition == REG_CREATED_NEW_KEY;
  return key;
}

}  // namespace

struct PrivateStores::State {
  std::wstring keyName;  // below the real HKEY_CURRENT_USER
  HKEY real = nullptr;   // HKEY_CURRENT_USER
  HKEY user = nullptr;
  HKEY machine = nullptr;
  bool owner = false;  // this object made the stores (a child process of the test only joins them)
};

PrivateStores::PrivateStores(const std::filesystem::path& root) : m_state(std::make_unique<State>()) {
  ::RegOpenCurrentUser(KEY_ALL_ACCESS, &m_state->real);
  m_state->keyName = StoresKeyName(root);
  m_state->user = CreateKey(m_state->real, m_state->keyName + L"\\user", &m_state->owner);
  m_state->machine = CreateKey(m_state->real, m_state->keyName + L"\\machine");
  platform::win::SetRegistryRootForTesting(platform::RegistryRoot::kCurrentUser, m_state->user);
  platform::win::SetRegistryRootForTesting(platform::RegistryRoot::kClassesRoot, m_state->machine);
}

PrivateStores::~PrivateStores() {
  platform::win::SetRegistryRootForTesting(platform::RegistryRoot::kCurrentUser, nullptr);
  platform::win::SetRegistryRootForTesting(platform::RegistryRoot::kClassesRoot, nullptr);
  if (m_state->user) ::RegCloseKey(m_state->user);
  if (m_state->machine) ::RegCloseKey(m_state->machine);
  if (m_state->real && m_state->owner) {
    ::RegDeleteTreeW(m_state->real, m_state->keyName.c_str());
    HKEY tests = nullptr;
    if (::RegOpenKeyExW(m_state->real, kTestsKey, 0, KEY_ALL_ACCESS, &tests) == ERROR_SUCCESS) {
      ::RegDeleteKeyW(m_state->real, kTestsKey);  // only when no other test's stores are left in it
      ::RegCloseKey(tests);
    }
  }
  if (m_state->real) ::RegCloseKey(m_state->real);
}

void PrivateStores::BlockMachineStore() {
  // The machine root becomes an empty key that refuses writes, as
  // HKEY_CLASSES_ROOT does for a user who is not an administrator: no key
  // can be created below it (ERROR_ACCESS_DENIED) and none exists to open.
  const std::wstring blocked = m_state->keyName + L"\\blocked";
  if (HKEY created = CreateKey(m_state->real, blocked)) ::RegCloseKey(created);
  HKEY key = nullptr;
  if (::RegOpenKeyExW(m_state->real, blocked.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  platform::win::SetRegistryRootForTesting(platform::RegistryRoot::kClassesRoot, key, false);
  if (m_state->machine) ::RegCloseKey(m_state->machine);
  m_state->machine = key;
}

void PrivateStores::ClearMachineStore() {
  if (m_state->machine) ::RegDeleteTreeW(m_state->machine, nullptr);
}

void PrivateStores::ClearUserStore() {
  if (m_state->user) ::RegDeleteTreeW(m_state->user, nullptr);
}

std::shared_ptr<void> HoldMachineStore() { return nullptr; }

std::uint32_t SetStoreBusyTimeout(std::uint32_t) { return 0; }

}  // namespace gat::testing
