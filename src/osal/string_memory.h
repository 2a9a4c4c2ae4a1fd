#pragma once
// The memory source of the RkOSAL text and lock classes: pool chunks, heap
// string buffers and platform critical sections are taken from here. Tests
// install a failing source to exercise the out-of-memory paths; production
// code never changes it.
#include <cstddef>

namespace gat::osal {

// Returns null when no memory is available (never throws).
void* RawAllocate(std::size_t bytes) noexcept;
void RawFree(void* p) noexcept;

// Test seam: replaces the allocator (null restores the default). Memory is
// always given back with RawFree, i.e. std::free-compatible sources only.
using RawAllocateFn = void* (*)(std::size_t bytes);
void SetRawAllocatorForTesting(RawAllocateFn fn) noexcept;

}  // namespace gat::osal
