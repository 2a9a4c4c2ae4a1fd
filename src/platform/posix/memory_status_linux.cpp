// Physical memory from /proc/meminfo (MemTotal, MemAvailable).
#include <string_view>

#include "platform/memory_status.h"
#include "platform/posix/memory_status_linux.h"
#include "platform/posix/sysfs_reader.h"

namespace gat::platform {
namespace {

std::optional<std::uint64_t> MeminfoKb(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == ':') {
      std::string_view value = line.substr(key.size() + 1);
      std::size_t unit = value.find("kB");
      if (unit != std::string_view::npos) value = value.substr(0, unit);
      return posix::ParseNumber(value);
    }
  }
  return std::nullopt;
}

}  // namespace

bool GetMemoryStatus(MemoryStatus* out, const std::string& root) {
  *out = MemoryStatus{};
  auto data = posix::ReadWholeFile(posix::RootedPath(root, "/proc/meminfo"), 64 * 1024);
  if (!data) return false;
  auto total = posix::Scaled(MeminfoKb(*data, "MemTotal"), 1024);
  if (!total) return false;
  out->totalPhys = *total;
  out->availPhys = posix::Scaled(MeminfoKb(*data, "MemAvailable"), 1024).value_or(0);
  return true;
}

bool GetMemoryStatus(MemoryStatus* out) { return GetMemoryStatus(out, std::string()); }

}  // namespace gat::platform
