#pragma once
// Helpers shared by the RkString translation units.
#include <atomic>
#include <cstdint>

#include "osal/string.h"

namespace RkOSAL {

// The count of a buffer, read with acquire order so that a writer that finds
// itself the only owner sees every earlier use of the buffer by others.
inline std::int32_t RefCount(RkStringData* data) noexcept {
  return std::atomic_ref<std::int32_t>(data->nRefs).load(std::memory_order_acquire);
}

// True when p lies in [begin, end]: whether an argument points into a buffer.
inline bool PointsInto(const void* p, const void* begin, const void* end) noexcept {
  const auto v = reinterpret_cast<std::uintptr_t>(p);
  return p != nullptr && v >= reinterpret_cast<std::uintptr_t>(begin) && v <= reinterpret_cast<std::uintptr_t>(end);
}

}  // namespace RkOSAL
