// Private registry stores for tests on Windows: HKEY_CURRENT_USER and
// HKEY_CLASSES_ROOT are redirected for this process (RegOverridePredefKey)
// to fresh keys below the real HKEY_CURRENT_USER, which are deleted again
// afterwards. The registry has no store-wide lock, so a store cannot be
// held busy, and the busy wait does not exist.
#include "support/test_stores.h"

#include <string>

// Win32 after the helpers' own header.
#include "platform/win/windows_api.h"

namespace gat::testing {

struct PrivateStores::State {
  HKEY realUser = nullptr;  // the real HKEY_CURRENT_USER, whatever is redirected
  std::wstring base;        // below it
  HKEY user = nullptr;
  HKEY classes = nullptr;
};

namespace {

HKEY Create(HKEY parent, const std::wstring& path, REGSAM access) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, access, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

}  // namespace

PrivateStores::PrivateStores(const std::filesystem::path& root) : m_state(std::make_unique<State>()) {
  m_state->base = L"Software\\gatracker-tests\\" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                  root.filename().wstring();
  ::RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_ALL_ACCESS, &m_state->realUser);
  m_state->user = Create(m_state->realUser, m_state->base + L"\\user", KEY_ALL_ACCESS);
  m_state->classes = Create(m_state->realUser, m_state->base + L"\\classes", KEY_ALL_ACCESS);
  ::RegOverridePredefKey(HKEY_CURRENT_USER, m_state->user);
  ::RegOverridePredefKey(HKEY_CLASSES_ROOT, m_state->classes);
}

PrivateStores::~PrivateStores() {
  ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  if (m_state->user) ::RegCloseKey(m_state->user);
  if (m_state->classes) ::RegCloseKey(m_state->classes);
  if (m_state->realUser) {
    ::RegDeleteTreeW(m_state->realUser, m_state->base.c_str());
    ::RegDeleteKeyW(m_state->realUser, m_state->base.c_str());
    ::RegCloseKey(m_state->realUser);
  }
}

void PrivateStores::BlockMachineStore() {
  // The machine store's root becomes a key that refuses new subkeys.
  ::RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
  if (m_state->classes) ::RegCloseKey(m_state->classes);
  m_state->classes = Create(m_state->realUser, m_state->base + L"\\classes", KEY_READ);
  ::RegOverridePredefKey(HKEY_CLASSES_ROOT, m_state->classes);
}

std::shared_ptr<void> HoldMachineStore() { return nullptr; }

std::uint32_t SetStoreBusyTimeout(std::uint32_t milliseconds) { return milliseconds; }

}  // namespace gat::testing
