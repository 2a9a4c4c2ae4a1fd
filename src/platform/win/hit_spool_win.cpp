// The hit spool on Windows: no store yet (the Windows build has no SQLite).
// OpenHitSpool reports kUnavailable, so durable delivery keeps hits in
// memory as without it. A real backend implements hit_spool.h over a file in
// %LOCALAPPDATA% with the same locking and lease rules as the SQLite one.
#include "platform/hit_spool.h"

namespace gat::platform {

std::unique_ptr<HitSpool> OpenHitSpool(const std::u16string&, SpoolOpenResult& result) {
  result = SpoolOpenResult::kUnavailable;
  return nullptr;
}

}  // namespace gat::platform
