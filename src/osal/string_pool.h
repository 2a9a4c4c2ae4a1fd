#pragma once
// RkStringPool: a fixed-size block pool behind one capacity class of
// RkString. Blocks are carved from chunks of 64, handed out and taken back
// last-in, first-out under the pool's own lock; chunks are only freed when
// the pool is destroyed at process exit.
//
// Threads: every member may be called from any thread. The lock is held only
// while one block is taken or returned or a chunk is linked in. The lock is a
// busy flag taken with one atomic exchange when it is free; a thread that
// finds it busy queues on the pool's RkCriticalSection, so that at most one
// waiter at a time watches the flag and the others sleep in the section.
// Failures: Take throws std::bad_alloc (with the lock released) when a new
// chunk cannot be obtained.
#include <atomic>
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
  // For tests: whether the lock is held, the section its waiters queue on,
  // and a count of the chunks obtained so far.
  bool LockHeldForTesting() const noexcept { return m_busy.load(std::memory_order_acquire); }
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
  // Holds the pool's lock for one scope (also while an exception leaves).
  class Hold {
   public:
    explicit Hold(RkStringPool& pool) : m_pool(pool) {
      if (m_pool.m_busy.exchange(true, std::memory_order_acquire)) m_pool.WaitForLock();
    }
    ~Hold() { m_pool.m_busy.store(false, std::memory_order_release); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    RkStringPool& m_pool;
  };
  void WaitForLock();

  std::uint32_t m_nBlockSize;
  std::uint32_t m_nBlocksPerChunk;
  Chunk* m_pChunks;
  FreeBlock* m_pFreeList;
  std::atomic<bool> m_busy{false};  // the lock proper: true while held
  RkCriticalSection m_lock;         // queues the threads waiting for it
};

// The pool of one capacity class (64, 128, 256 or 512 characters).
RkStringPool& StringPoolFor(int capacity) noexcept;

}  // namespace RkOSAL
