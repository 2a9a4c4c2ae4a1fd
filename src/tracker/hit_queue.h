#pragma once
// The tracker's hit queue: hit records, oldest first, at most a bound of
// them. Producers (host threads) append, the consumer (the tracking thread)
// takes the oldest; a hit that finds the queue full is dropped and counted.
//
// A producer never waits for another thread. One 64-bit word holds the
// ticket of the next hit (high half) and the number of hits queued (low
// half); a producer claims a ticket and a place under the bound with one
// compare-and-swap on it, moves its finished record into the ticket's slot
// and marks the slot filled. Tickets order the hits: a hit whose Push
// returned before another's began has the lower ticket. The consumer takes
// the slots in ticket order; its operations (TakeOldest, Clear) are
// serialised by the queue's lock, which no producer takes.
//
// The slots form a ring of a power of two at least the bound, allocated in
// chunks the first time a ticket reaches them (a chunk is in place before
// its ticket can be claimed, so a producer whose allocation fails has
// claimed nothing). Reserve allocates ahead; the tracker reserves the
// default bound when it starts its thread, so that hosts never allocate
// for the queue.
//
// Threads: every member may be called from any thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/critical_section.h"
#include "platform/thread_annotations.h"
#include "protocol/hit_record.h"

namespace gat {

class HitQueue {
 public:
  // The largest bound kept (a larger limit is lowered to it): some sixteen
  // million hits, far beyond what fits in memory as records anyway.
  static constexpr std::size_t kMaxLimit = std::size_t{1} << 24;

  // limit: the bound. Throws std::bad_alloc and what the lock's constructor
  // throws.
  explicit HitQueue(std::size_t limit);
  ~HitQueue();
  HitQueue(const HitQueue&) = delete;
  HitQueue& operator=(const HitQueue&) = delete;

  // Makes room for the next min(records, limit) hits, so that appending
  // them never allocates; with records >= limit, for every hit from now on
  // (the whole ring). Throws std::bad_alloc.
  void Reserve(std::size_t records);

  // Appends hit, taking its contents; false when the queue was full and the
  // hit was dropped (and counted). Never waits for another thread. Throws
  // std::bad_alloc (with nothing queued) only when the hit's slot had not
  // been allocated and cannot be.
  bool Push(HitRecord&& hit);

  // Removes and returns the oldest hit; the no-hit record (HitNone, no
  // parameters) when the queue is empty, or when the oldest hit's producer
  // is still moving it in after a brief wait (it is taken by a later call).
  HitRecord TakeOldest() GAT_EXCLUDES(m_lock);

  // Drops every queued hit, up to one that a producer is still moving in
  // (destroyed under the lock, which no producer waits for).
  void Clear() GAT_EXCLUDES(m_lock);

  // Hits queued now (those being moved in included), read without the lock.
  std::size_t Size() const noexcept { return Count(m_state.load(std::memory_order_acquire)); }
  // Hits dropped so far because the queue was full.
  std::uint64_t Dropped() const noexcept { return m_dropped.load(std::memory_order_relaxed); }
  std::size_t Limit() const noexcept { return m_limit; }

 private:
  static constexpr std::size_t kLine = 64;                                // cache line
  static constexpr std::uint64_t kOneHit = (std::uint64_t{1} << 32) | 1;  // next ticket, one more queued
  static constexpr std::uint32_t kEmpty = 0, kFilled = 1;
  static std::uint32_t Ticket(std::uint64_t state) noexcept { return static_cast<std::uint32_t>(state >> 32); }
  static std::uint32_t Count(std::uint64_t state) noexcept { return static_cast<std::uint32_t>(state); }

  // A slot: the record's parts, and whether its producer has filled it.
  struct Slot {
    std::atomic<std::uint32_t> state{kEmpty};
    HitType type = HitNone;
    ParamMap params;
    std::int64_t recordedMicros = 0;
  };

  // The slot of ticket: SlotOf allocates its chunk first when needed;
  // ClaimedSlot is for a claimed ticket, whose chunk is there.
  Slot& SlotOf(std::uint32_t ticket);
  Slot& ClaimedSlot(std::uint32_t ticket) noexcept;
  // Removes the oldest hit into out; false when there is none, or it is not
  // filled yet.
  bool TakeLocked(HitRecord& out, bool wait) GAT_REQUIRES(m_lock);
  void CountDrop() noexcept;

  // The word that producers contend on, alone on its cache line; then what
  // they only read; the consumer's side after that.
  alignas(kLine) std::atomic<std::uint64_t> m_state{0};  // next ticket << 32 | hits queued
  alignas(kLine) const std::uint32_t m_limit;            // at most kMaxLimit
  const std::uint32_t m_mask;                            // ring size - 1 (a power of two)
  const std::uint32_t m_chunkShift;                      // slots per chunk = 1 << m_chunkShift
  std::unique_ptr<std::atomic<Slot*>[]> m_chunks;        // ring size >> m_chunkShift, null until allocated
  alignas(kLine) std::atomic<std::uint64_t> m_dropped{0};
  platform::CriticalSection m_lock;
  std::uint32_t m_head GAT_GUARDED_BY(m_lock) = 0;  // ticket of the oldest hit
};

}  // namespace gat
