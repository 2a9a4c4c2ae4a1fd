// Private stores on POSIX: the registry's databases follow HOME,
// XDG_CONFIG_HOME and GATRACKER_MACHINE_DIR (posix/registry_posix.h), so
// the object points those into the test's directory.
#include "support/test_stores.h"

#include <sqlite3.h>

#include <fstream>
#include <optional>

#include "platform/posix/registry_posix.h"
#include "support/test_platform.h"

namespace gat::testing {

struct PrivateStores::State {
  std::filesystem::path root;
  std::optional<ScopedEnv> home, xdg, machine;
};

PrivateStores::PrivateStores(const std::filesystem::path& root) : m_state(std::make_unique<State>()) {
  m_state->root = root;
  m_state->home.emplace("HOME", (root / "home").string());
  m_state->xdg.emplace("XDG_CONFIG_HOME", (root / "home/.config").string());
  m_state->machine.emplace("GATRACKER_MACHINE_DIR", (root / "machine").string());
  std::filesystem::create_directories(root / "home");
}

PrivateStores::~PrivateStores() = default;

void PrivateStores::BlockMachineStore() {
  // Its directory would lie below a regular file (this holds even for root).
  std::ofstream(m_state->root / "blocker", std::ios::binary) << "x";
  m_state->machine.reset();
  m_state->machine.emplace("GATRACKER_MACHINE_DIR", (m_state->root / "blocker/machine").string());
}

void PrivateStores::ClearMachineStore() {
  std::error_code ec;
  std::filesystem::remove_all(m_state->root / "machine", ec);
}

void PrivateStores::ClearUserStore() {
  std::error_code ec;
  std::filesystem::remove_all(m_state->root / "home/.config/gatracker", ec);
}

std::shared_ptr<void> HoldMachineStore() {
  sqlite3* db = nullptr;
  const std::string path = platform::RegistryStorePath(platform::RegistryRoot::kClassesRoot);
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  return std::shared_ptr<void>(db, [](void* p) {
    auto* held = static_cast<sqlite3*>(p);
    sqlite3_exec(held, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(held);
  });
}

std::uint32_t SetStoreBusyTimeout(std::uint32_t milliseconds) {
  return platform::SetRegistryBusyTimeoutForTesting(milliseconds);
}

}  // namespace gat::testing
