#pragma once
// The registry on POSIX (registry_posix.cpp): each root is one SQLite
// database, the user's at $XDG_CONFIG_HOME/gatracker/registry.db (~/.config/... when the variable
// is unset or not absolute), the machine's at /var/lib/gatracker/registry.db,
// whose directory $GATRACKER_MACHINE_DIR replaces. The location is looked up
// at each open. Each change is one transaction, so concurrent threads and
// processes never tear or lose a value; the journal of a writer that died
// inside a transaction is rolled back by the next call that may write the
// file, readers included. A store that another connection keeps locked
// beyond the wait (RegistryWaitScope) fails with ERROR_BUSY; one that is
// corrupt, truncated or not ours reads as an error, never a crash; one that
// cannot be created or written makes RegCreateKey fail with
// ERROR_ACCESS_DENIED (or ERROR_BADDB for a file that is not our store).
// RegSetValueIfAbsent runs the query and the insert in one immediate
// transaction. There is one view of the store, so KEY_WOW64_32KEY has no
// effect.
#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace gat::platform {

// The database file that holds root, as the environment names it now.
std::string RegistryStorePath(RegistryRoot root);

// Test support: the busy time-out, how long a call (or a RegistryWaitScope)
// waits for a store that another connection has locked before it fails
// (default 2000 ms). Returns the previous value.
std::uint32_t SetRegistryBusyTimeoutForTesting(std::uint32_t milliseconds) noexcept;

}  // namespace gat::platform
