#pragma once
// Physical memory status (GlobalMemoryStatusEx). Any thread may call it; it
// keeps no state.
#include <cstdint>

namespace gat::platform {

struct MemoryStatus {
  std::uint64_t totalPhys = 0;  // bytes of physical memory the system can use
  std::uint64_t availPhys = 0;  // bytes available now (0 when unknown)
};

// Fills *out. False (and *out zeroed) when the status cannot be read.
bool GetMemoryStatus(MemoryStatus* out);

}  // namespace gat::platform
