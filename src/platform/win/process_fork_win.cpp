// Fork child handlers: Windows has no process copy, so no handler ever runs.
#include "platform/process_fork.h"

namespace gat::platform {

void RegisterForkChildHandler(ForkChildHandler) noexcept {}

}  // namespace gat::platform
