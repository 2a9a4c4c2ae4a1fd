// Fork child handlers over pthread_atfork.
#include <pthread.h>

#include "platform/process_fork.h"

namespace gat::platform {

void RegisterForkChildHandler(ForkChildHandler handler) noexcept {
  if (handler != nullptr) pthread_atfork(nullptr, nullptr, handler);
}

}  // namespace gat::platform
