#pragma once
// RkStringPool: a fixed-size block pool behind one capacity class of
// RkString. Blocks are carved from chunks of 64, handed out and taken back
// last-in, first-out under the pool's own lock; chunks are only freed when
// the pool is destroyed at process exit.
//
// Threads: every member may be called from any thread. The lock is held only
// while one block is taken or returned or a chunk is linked in.
// Failures: Take throws std::bad_alloc (with the lock released) when a new
// chunk cannot be obtained.
#include <cstdint>

#include "osal/critical_section.h"

namespace RkOSAL {

class RkStringPool {
 public:
  explicit RkStringPool(std::uint32_t blockSize);
  ~RkStringPool();
  RkStringPool(const RkStringPool&) = delete;
  RkStringPool& operator=(const RkStringPool&) = delete;

  void* Take();
  void Give(void* block) noexcept;

  std::uint32_t BlockSize() const noexcept { return m_nBlockSize; }
  std::uint32_t BlocksPerChunk() const noexcept { return m_nBlocksPerChunk; }
  // For tests: the lock and a count of the chunks obtained so far.
  RkCriticalSection& LockForTesting() noexcept { return m_lock; }
  int ChunkCountForTesting();

  static constexpr std::uint32_t kBlocksPerChunk = 64;

 private:
  struct Chunk {
    Chunk* pPrevious;
    std::uint64_t padding;  // keeps the blocks 16-byte aligned
  };
  struct FreeBlock {
    FreeBlock* pNext;  // the first 8 bytes of a free block
  };

  std::uint32_t m_nBlockSize;
  std::uint32_t m_nBlocksPerChunk;
  Chunk* m_pChunks;
  FreeBlock* m_pFreeList;
  RkCriticalSection m_lock;
};

// The pool of one capacity class (64, 128, 256 or 512 characters).
RkStringPool& StringPoolFor(int capacity) noexcept;

}  // namespace RkOSAL
