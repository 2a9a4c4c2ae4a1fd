#include "tracker/hit_queue.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "platform/clock.h"
#include "text/trace.h"

namespace gat {

using platform::CriticalSectionGuard;

namespace {
constexpr std::uint32_t kChunkShift = 10;  // 1,024 slots (32 KiB) per chunk
// Times the consumer yields to a producer that has claimed the oldest
// ticket but not filled its slot yet (it was pre-empted in between) before
// it leaves that hit to a later call.
constexpr int kFillWaitRounds = 64;

std::uint32_t RingSize(std::uint32_t limit) { return std::bit_ceil(std::max<std::uint32_t>(limit, 1)); }
}  // namespace

HitQueue::HitQueue(std::size_t limit)
    : m_limit(static_cast<std::uint32_t>(std::min(limit, kMaxLimit))),
      m_mask(RingSize(m_limit) - 1),
      m_chunkShift(std::min<std::uint32_t>(kChunkShift, static_cast<std::uint32_t>(std::countr_zero(m_mask + 1)))),
      m_chunks(std::make_unique<std::atomic<Slot*>[]>((std::size_t{m_mask} + 1) >> m_chunkShift)) {}

HitQueue::~HitQueue() {
  const std::size_t chunks = (std::size_t{m_mask} + 1) >> m_chunkShift;
  for (std::size_t i = 0; i < chunks; ++i) delete[] m_chunks[i].load(std::memory_order_acquire);
}

HitQueue::Slot& HitQueue::SlotOf(std::uint32_t ticket) {
  const std::uint32_t index = ticket & m_mask;
  std::atomic<Slot*>& entry = m_chunks[index >> m_chunkShift];
  Slot* chunk = entry.load(std::memory_order_acquire);
  if (chunk == nullptr) {
    Slot* fresh = new Slot[std::size_t{1} << m_chunkShift];
    if (entry.compare_exchange_strong(chunk, fresh, std::memory_order_acq_rel, std::memory_order_acquire)) {
      chunk = fresh;
    } else {
      delete[] fresh;  // another thread put its chunk in first
    }
  }
  return chunk[index & ((std::uint32_t{1} << m_chunkShift) - 1)];
}

HitQueue::Slot& HitQueue::ClaimedSlot(std::uint32_t ticket) noexcept {
  const std::uint32_t index = ticket & m_mask;
  return m_chunks[index >> m_chunkShift].load(
      std::memory_order_acquire)[index & ((std::uint32_t{1} << m_chunkShift) - 1)];
}

void HitQueue::Reserve(std::size_t records) {
  if (records == 0 || m_limit == 0) return;
  // Room for the whole bound is the whole ring: tickets go round all of it,
  // however few hits are queued at a time.
  const std::uint32_t room = records >= m_limit ? m_mask + 1 : static_cast<std::uint32_t>(records);
  const std::uint32_t next = Ticket(m_state.load(std::memory_order_acquire));
  const std::uint32_t chunkSlots = std::uint32_t{1} << m_chunkShift;
  // One ticket in each chunk that the next `room` tickets reach.
  for (std::uint32_t offset = 0; offset < room; offset += chunkSlots) SlotOf(next + offset);
  SlotOf(next + room - 1);
}

bool HitQueue::Push(HitRecord&& hit) {
  std::uint64_t state = m_state.load(std::memory_order_relaxed);
  for (;;) {
    // A full queue turns the hit away on a read, without writing the word.
    if (Count(state) >= m_limit) {
      CountDrop();
      return false;
    }
    // The slot exists before its ticket is claimed: a failed allocation
    // leaves nothing claimed.
    Slot& slot = SlotOf(Ticket(state));
    // Acquire: the consumer has emptied the slot this ticket reuses.
    // Release: the consumer that reads this word finds the slot's chunk.
    if (m_state.compare_exchange_weak(state, state + kOneHit, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      slot.type = hit.type;
      slot.params = std::move(hit.params);  // the slot holds nothing to free
      slot.recordedMicros = hit.recordedMicros;
      slot.state.store(kFilled, std::memory_order_release);
      return true;
    }
  }
}

bool HitQueue::TakeLocked(HitRecord& out, bool wait) {
  if (Count(m_state.load(std::memory_order_acquire)) == 0) return false;
  Slot& slot = ClaimedSlot(m_head);
  for (int round = 0; slot.state.load(std::memory_order_acquire) != kFilled; ++round) {
    if (!wait || round == kFillWaitRounds) return false;
    platform::YieldProcessor();
  }
  out.type = slot.type;
  out.params = std::exchange(slot.params, ParamMap());
  out.recordedMicros = slot.recordedMicros;
  slot.type = HitNone;
  slot.state.store(kEmpty, std::memory_order_relaxed);
  ++m_head;
  // Release: a producer that claims this slot's next ticket sees it empty.
  m_state.fetch_sub(1, std::memory_order_release);
  return true;
}

HitRecord HitQueue::TakeOldest() {
  HitRecord result;  // the no-hit record
  CriticalSectionGuard guard(m_lock);
  TakeLocked(result, true);
  return result;
}

void HitQueue::Clear() {
  // Producers never take the lock, so the records may as well be destroyed
  // under it, one at a time.
  CriticalSectionGuard guard(m_lock);
  HitRecord hit;
  while (TakeLocked(hit, true)) hit = HitRecord();
}

void HitQueue::CountDrop() noexcept {
  const std::uint64_t dropped = m_dropped.fetch_add(1, std::memory_order_relaxed) + 1;
  if ((dropped & (dropped - 1)) == 0) {  // 1, 2, 4, 8, ...: a trace that cannot flood
    platform::Trace(platform::kTraceError, u"Hit queue full (%I64u hits): %I64u hits dropped",
                    static_cast<unsigned long long>(m_limit), static_cast<unsigned long long>(dropped));
  }
}

}  // namespace gat
