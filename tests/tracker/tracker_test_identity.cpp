// The identity caches' reset, in a unit apart from the tracker's headers
// (the registry's declarations and the tracker's do not meet in one unit).
#include "config/identity.h"

namespace gat::testing {

void ResetIdentityCaches() { ResetIdentityCachesForTesting(); }

}  // namespace gat::testing
