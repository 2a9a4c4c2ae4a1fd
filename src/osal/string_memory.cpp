#include "osal/string_memory.h"

#include <atomic>
#include <cstdlib>

namespace gat::osal {
namespace {
std::atomic<RawAllocateFn> g_allocate{nullptr};
}  // namespace

void* RawAllocate(std::size_t bytes) noexcept {
  RawAllocateFn fn = g_allocate.load(std::memory_order_acquire);
  return fn != nullptr ? fn(bytes) : std::malloc(bytes);
}

void RawFree(void* p) noexcept { std::free(p); }

void SetRawAllocatorForTesting(RawAllocateFn fn) noexcept { g_allocate.store(fn, std::memory_order_release); }

}  // namespace gat::osal
