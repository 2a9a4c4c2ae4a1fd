#pragma once
// Physical memory on Linux (memory_status_linux.cpp): MemTotal and
// MemAvailable of /proc/meminfo.
#include <string>

#include "platform/memory_status.h"

namespace gat::platform {

// GetMemoryStatus over the tree under `root`, which stands for "/" ("" is
// the real root); tests pass recorded trees.
bool GetMemoryStatus(MemoryStatus* out, const std::string& root);

}  // namespace gat::platform
