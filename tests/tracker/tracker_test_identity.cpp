// The identity caches' reset and the identity store's test hooks, in a unit
// apart from the tracker's headers (the registry's declarations and the
// tracker's do not meet in one unit).
#include <sqlite3.h>

#include <memory>

#include "config/identity.h"
#include "platform/posix/registry_posix.h"
#include "platform/registry.h"

namespace gat::testing {

void ResetIdentityCaches() { ResetIdentityCachesForTesting(); }

std::shared_ptr<void> LockMachineStore() {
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
