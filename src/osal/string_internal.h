#pragma once
// Helpers shared by the RkString translation units.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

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

// Copies n characters; the ranges may overlap. Nothing for n <= 0.
inline void CopyChars(RkWChar* dst, const RkWChar* src, int n) noexcept {
  if (n > 0) std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(RkWChar));
}

// The longest text a string holds: its length plus the NUL is still an int.
constexpr int kMaxLength = INT_MAX - 1;

// The length of a text of a + b characters (b may be negative). A length a
// string cannot hold is out of memory, raised as a failed allocation is.
inline int LengthSum(std::int64_t a, std::int64_t b) {
  const std::int64_t total = a + b;
  if (total > kMaxLength) throw std::bad_alloc();
  return static_cast<int>(total);
}

// Capacity class of a buffer for n > 0 characters: the pool's block sizes,
// then the exact length.
inline int ClassCapacity(int n) noexcept {
  if (n <= 64) return 64;
  if (n <= 128) return 128;
  if (n <= 256) return 256;
  if (n <= 512) return 512;
  return n;
}

}  // namespace RkOSAL
