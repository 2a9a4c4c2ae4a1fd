// The identity side of the start-up benchmark, in a unit of its own: the
// registry's declarations (identity.h) and the wait service's (thread.h)
// cannot meet in one unit.
#include <memory>

#include "config/identity.h"
#include "config/tracker_config.h"
#include "tracker/startup_bench_ids.h"

namespace gat::bench {

void ForgetIdentityCaches() { ResetIdentityCachesForTesting(); }

std::shared_ptr<void> MakeSettingsRecord() { return std::make_shared<TrackerConfig>(); }

std::u16string LoadIds(const std::shared_ptr<void>& record) {
  auto* config = static_cast<TrackerConfig*>(record.get());
  config->m_userId = GetUserId(u"");
  LoadClientId(*config);
  LoadClientId(*config);
  return config->m_clientId;
}

}  // namespace gat::bench
