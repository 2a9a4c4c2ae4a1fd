#pragma once
// The tracker's hit queue: hit records, oldest first, at most a bound of
// them. Producers (host threads) append, one consumer (the tracking thread)
// takes the oldest; a hit that finds the queue full is dropped and counted.
//
// The records sit in a ring over a vector, so taking the oldest moves one
// record, however long the queue. The lock is held only to move one finished
// record in or out: records are built before Push and destroyed after
// TakeOldest, outside it. Room for the records is made by Reserve (the
// tracker reserves 1,024 when it starts its thread, and that thread then
// reserves the default bound); a queue that outgrows its room doubles it
// under the lock.
//
// Threads: every member may be called from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/critical_section.h"
#include "platform/thread_annotations.h"
#include "protocol/hit_record.h"

namespace gat {

class HitQueue {
 public:
  // limit: the bound (at most 2^32 - 1 hits are kept whatever it says).
  explicit HitQueue(std::size_t limit);  // throws what the lock's constructor throws
  HitQueue(const HitQueue&) = delete;
  HitQueue& operator=(const HitQueue&) = delete;

  // Makes room for min(records, limit) records, so that appending up to
  // there never allocates. Throws std::bad_alloc.
  void Reserve(std::size_t records) GAT_EXCLUDES(m_lock);

  // Appends hit, taking its contents; false when the queue was full and the
  // hit was dropped (and counted). A full queue turns the hit away without
  // taking the lock. Throws std::bad_alloc only when the queue outgrows its
  // reserved room.
  bool Push(HitRecord&& hit) GAT_EXCLUDES(m_lock);

  // Removes and returns the oldest hit; the no-hit record (HitNone, no
  // parameters) when the queue is empty.
  HitRecord TakeOldest() GAT_EXCLUDES(m_lock);

  // Drops every queued hit (destroyed after the lock is released).
  void Clear() GAT_EXCLUDES(m_lock);

  // Hits queued now, read without the lock.
  std::size_t Size() const noexcept { return m_count.load(std::memory_order_acquire); }
  // Hits dropped so far because the queue was full.
  std::uint64_t Dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
  std::size_t Limit() const noexcept { return m_limit; }

 private:
  static constexpr std::size_t kLine = 64;  // cache line
  void Grow() GAT_REQUIRES(m_lock);
  void MoveTo(std::vector<HitRecord>& slots) GAT_REQUIRES(m_lock);  // the queued hits, oldest first
  void CountDrop() noexcept;

  // Two cache lines: the lock (owner and native lock) with the ring's
  // indices, which only the lock's holder writes, so that a contended Push
  // moves one line besides its slot; then what changes rarely (the ring's
  // storage, the bound, the full flag read before the lock, the drops).
  alignas(kLine) platform::CriticalSection m_lock;
  std::uint32_t m_head GAT_GUARDED_BY(m_lock) = 0;  // slot of the oldest hit
  std::atomic<std::uint32_t> m_count{0};            // hits queued; written under the lock
  alignas(kLine) std::vector<HitRecord> m_slots GAT_GUARDED_BY(m_lock);  // the ring; empty slots hold no-hit records
  const std::size_t m_limit;                                             // at most 2^32 - 1
  std::atomic<bool> m_full{false};  // m_count == m_limit, written under the lock
  std::atomic<std::uint64_t> m_dropped{0};
};

}  // namespace gat
