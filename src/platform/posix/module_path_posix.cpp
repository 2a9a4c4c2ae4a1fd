// The executable on Linux: the target of /proc/self/exe.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/module_path.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {
std::atomic<ExecutablePathProvider> g_provider{nullptr};
}  // namespace

std::u16string SystemExecutablePath() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return Utf8ToUtf16(buffer);
    }
    if (buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string ExecutablePath() {
  const ExecutablePathProvider provider = g_provider.load(std::memory_order_acquire);
  return provider ? provider() : SystemExecutablePath();
}

ExecutablePathProvider SetExecutablePathProviderForTesting(ExecutablePathProvider provider) noexcept {
  return g_provider.exchange(provider, std::memory_order_acq_rel);
}

bool PathExists(std::u16string_view path) {
  if (path.empty()) return false;
  const std::string native = Utf16ToUtf8(path);
  if (native.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(native.c_str(), &st) == 0;
}

}  // namespace gat::platform
