// The library's lifetime on POSIX: atexit handlers run at exit() while the
// process's threads still run, so the unload code may stop the tracker then.
#include "platform/library_lifetime.h"

#include <cstdlib>

namespace gat::platform {

bool ProcessIsExiting() noexcept { return false; }

bool RegisterProcessExitHandler(ProcessExitHandler handler) noexcept {
  return handler != nullptr && std::atexit(handler) == 0;
}

}  // namespace gat::platform
