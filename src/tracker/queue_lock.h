#pragma once
// The hit queue's lock: held only to move a record in or out of the queue
// (tens of nanoseconds), so a waiter spins briefly and then yields instead of
// sleeping in the kernel, which would put a wake-up of tens of microseconds
// on the host thread that reports a hit. Not re-entrant: the queue's code
// never nests it and never calls out while holding it. Any thread.
#include <atomic>
#include <thread>

namespace gat {

class QueueLock {
 public:
  void lock() noexcept {
    for (;;) {
      if (!m_locked.exchange(true, std::memory_order_acquire)) return;
      for (int spins = 0; m_locked.load(std::memory_order_relaxed); ++spins) {
        if (spins >= 100) std::this_thread::yield();
      }
    }
  }
  void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_locked{false};
};

}  // namespace gat
