// The identity caches' reset and the identity store's test hooks, in a unit
// apart from the tracker's headers (the registry's declarations and the
// tracker's do not meet in one unit).
#include <memory>

#include "config/identity.h"
#include "support/test_stores.h"

namespace gat::testing {

void ResetIdentityCaches() { ResetIdentityCachesForTesting(); }

// SetStoreBusyTimeout comes from support/test_stores.h.
std::shared_ptr<void> LockMachineStore() { return HoldMachineStore(); }

}  // namespace gat::testing
