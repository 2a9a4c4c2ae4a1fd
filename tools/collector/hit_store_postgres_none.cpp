// A build without libpq: a PostgreSQL location is refused with the reason.
#include "hit_store.h"

namespace gat::collector {

std::unique_ptr<HitDatabase> OpenPostgres(const std::string&, bool, std::string& error) {
  error = "this gat-collector was built without PostgreSQL (libpq-dev was missing)";
  return nullptr;
}

}  // namespace gat::collector
