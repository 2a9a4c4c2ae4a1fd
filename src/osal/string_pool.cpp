#include "osal/string_pool.h"

#include <new>
#include <thread>

#include "osal/string_memory.h"

namespace RkOSAL {

RkStringPool::RkStringPool(std::uint32_t blockSize)
    : m_nBlockSize(blockSize), m_nBlocksPerChunk(kBlocksPerChunk), m_pChunks(nullptr), m_pFreeList(nullptr) {}

// The lock was busy: wait in the section, one waiter at a time, until the
// holder (who keeps it only for a few instructions) lets go.
void RkStringPool::WaitForLock() {
  RkCriticalSectionLock queue(m_lock, 1);
  for (unsigned spins = 0; m_busy.exchange(true, std::memory_order_acquire); ++spins) {
    while (m_busy.load(std::memory_order_relaxed)) {
      if (++spins > 64) std::this_thread::yield();
    }
  }
}

RkStringPool::~RkStringPool() {
  Hold hold(*this);
  while (m_pChunks != nullptr) {
    Chunk* previous = m_pChunks->pPrevious;
    gat::osal::RawFree(m_pChunks);
    m_pChunks = previous;
  }
  m_pFreeList = nullptr;
  m_nBlockSize = 0;  // closed: blocks released after this are ignored
}

void* RkStringPool::Take() {
  Hold hold(*this);
  if (m_pFreeList == nullptr) {
    void* memory = gat::osal::RawAllocate(sizeof(Chunk) + std::size_t{m_nBlockSize} * m_nBlocksPerChunk);
    if (memory == nullptr) throw std::bad_alloc();  // the holder releases the lock
    Chunk* chunk = static_cast<Chunk*>(memory);
    chunk->pPrevious = m_pChunks;
    m_pChunks = chunk;
    // Push from the last block to the first: the first block ends on top and
    // the rest follow in address order.
    unsigned char* blocks = reinterpret_cast<unsigned char*>(chunk + 1);
    for (std::uint32_t i = m_nBlocksPerChunk; i-- > 0;) {
      FreeBlock* block = reinterpret_cast<FreeBlock*>(blocks + std::size_t{i} * m_nBlockSize);
      block->pNext = m_pFreeList;
      m_pFreeList = block;
    }
  }
  FreeBlock* top = m_pFreeList;
  m_pFreeList = top->pNext;
  return top;
}

void RkStringPool::Give(void* block) noexcept {
  // A string destroyed after the pool (at process exit) finds it closed: its
  // chunk is already gone.
  if (m_nBlockSize == 0) return;
  FreeBlock* freed = static_cast<FreeBlock*>(block);
  Hold hold(*this);
  freed->pNext = m_pFreeList;
  m_pFreeList = freed;
}

int RkStringPool::ChunkCountForTesting() {
  Hold hold(*this);
  int n = 0;
  for (Chunk* c = m_pChunks; c != nullptr; c = c->pPrevious) ++n;
  return n;
}

namespace {
// Block = 12-byte header + (capacity + 1) characters, rounded up to 4 bytes.
constexpr std::uint32_t BlockBytes(std::uint32_t capacity) { return (12 + (capacity + 1) * 2 + 3) / 4 * 4; }
static_assert(BlockBytes(64) == 144 && BlockBytes(128) == 272 && BlockBytes(256) == 528 && BlockBytes(512) == 1040);

// Built before any other static object of the library or its host and
// destroyed after them, so that static strings elsewhere never outlive them.
[[gnu::init_priority(101)]] RkStringPool g_pool64(BlockBytes(64));
[[gnu::init_priority(101)]] RkStringPool g_pool128(BlockBytes(128));
[[gnu::init_priority(101)]] RkStringPool g_pool256(BlockBytes(256));
[[gnu::init_priority(101)]] RkStringPool g_pool512(BlockBytes(512));
}  // namespace

RkStringPool& StringPoolFor(int capacity) noexcept {
  switch (capacity) {
    case 64:
      return g_pool64;
    case 128:
      return g_pool128;
    case 256:
      return g_pool256;
    default:
      return g_pool512;
  }
}

}  // namespace RkOSAL
