// Physical memory from GlobalMemoryStatusEx.

#include "platform/memory_status.h"
#include "platform/win/windows_api.h"

namespace gat::platform {

// Reports total and available physical memory in bytes; a failed call or zero total returns false,
// with *out already reset.
bool GetMemoryStatus(MemoryStatus* out) {
  *out = MemoryStatus{};
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless dwLength is set first.
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status) || status.ullTotalPhys == 0) return false;
  out->totalPhys = status.ullTotalPhys;
  out->availPhys = status.ullAvailPhys;
  return true;
}

}  // namespace gat::platform
