// The per-thread last error.
#include "platform/wait.h"

namespace gat::platform {

namespace {
thread_local std::uint32_t t_lastError = 0;
}  // namespace

std::uint32_t LastError() noexcept { return t_lastError; }

void SetLastError(std::uint32_t code) noexcept { t_lastError = code; }

}  // namespace gat::platform
