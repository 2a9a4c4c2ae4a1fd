#pragma once
// Physical memory status (GlobalMemoryStatusEx). On Linux: /proc/meminfo.
// Any thread may call it; it keeps no state.
#include <cstdint>
#include <string>

namespace gat::platform {

struct MemoryStatus {
  std::uint64_t totalPhys = 0;  // bytes of physical memory the system can use
  std::uint64_t availPhys = 0;  // bytes available now (0 when unknown)
};

// Fills *out. False (and *out zeroed) when the source cannot be read.
// `root` stands for "/" ("" is the real root); tests pass recorded trees.
bool GetMemoryStatus(MemoryStatus* out, const std::string& root = {});

}  // namespace gat::platform
