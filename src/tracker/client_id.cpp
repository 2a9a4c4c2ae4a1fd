// The identity routine the tracker calls, kept in a unit of its own so that
// the registry's declarations stay apart from the tracker's.
#include "config/identity.h"
#include "config/tracker_config.h"

namespace gat {

void ReloadClientId(TrackerConfig& config) { LoadClientId(config); }

}  // namespace gat
