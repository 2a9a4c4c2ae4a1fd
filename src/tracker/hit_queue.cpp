#include "tracker/hit_queue.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "text/trace.h"

namespace gat {

using platform::CriticalSectionGuard;

namespace {
constexpr std::size_t kFirstRoom = 16;  // room made by a first Push without Reserve
}  // namespace

HitQueue::HitQueue(std::size_t limit)
    : m_limit(std::min<std::size_t>(limit, std::numeric_limits<std::uint32_t>::max())), m_full(m_limit == 0) {}

void HitQueue::Reserve(std::size_t records) {
  const std::size_t room = std::min(records, m_limit);
  {
    CriticalSectionGuard guard(m_lock);
    if (m_slots.size() >= room) return;
  }
  // Built outside the lock; the queued records (none, when the tracker
  // reserves at start) move over under it.
  std::vector<HitRecord> slots(room);
  CriticalSectionGuard guard(m_lock);
  if (m_slots.size() < room) MoveTo(slots);
}

void HitQueue::Grow() {
  std::vector<HitRecord> slots(std::min(std::max(kFirstRoom, m_slots.size() * 2), m_limit));
  MoveTo(slots);
}

void HitQueue::MoveTo(std::vector<HitRecord>& slots) {
  const std::size_t count = m_count.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < count; ++i) slots[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
  m_slots.swap(slots);
  m_head = 0;
}

bool HitQueue::Push(HitRecord&& hit) {
  if (m_full.load(std::memory_order_acquire)) {
    // Full: turned away without waiting for the lock (checked again under it
    // when there seems to be room).
    CountDrop();
    return false;
  }
  {
    CriticalSectionGuard guard(m_lock);
    const std::size_t count = m_count.load(std::memory_order_relaxed);
    if (count < m_limit) {
      if (count == m_slots.size()) Grow();
      std::size_t tail = m_head + count;
      if (tail >= m_slots.size()) tail -= m_slots.size();
      m_slots[tail] = std::move(hit);  // the slot holds nothing to free
      m_count.store(static_cast<std::uint32_t>(count + 1), std::memory_order_release);
      if (count + 1 == m_limit) m_full.store(true, std::memory_order_release);
      return true;
    }
  }
  CountDrop();
  return false;
}

HitRecord HitQueue::TakeOldest() {
  HitRecord result;  // the no-hit record
  CriticalSectionGuard guard(m_lock);
  const std::size_t count = m_count.load(std::memory_order_relaxed);
  if (count == 0) return result;
  HitRecord& slot = m_slots[m_head];
  result = std::move(slot);  // result held nothing to free; the slot is left empty
  slot.type = HitNone;
  if (++m_head == m_slots.size()) m_head = 0;
  if (count == m_limit) m_full.store(false, std::memory_order_release);
  m_count.store(static_cast<std::uint32_t>(count - 1), std::memory_order_release);
  return result;
}

void HitQueue::Clear() {
  std::vector<HitRecord> gone;
  {
    CriticalSectionGuard guard(m_lock);
    gone.swap(m_slots);
    m_head = 0;
    m_count.store(0, std::memory_order_release);
    m_full.store(m_limit == 0, std::memory_order_release);
  }
}

void HitQueue::CountDrop() noexcept {
  const std::uint64_t dropped = m_dropped.fetch_add(1, std::memory_order_relaxed) + 1;
  if ((dropped & (dropped - 1)) == 0) {  // 1, 2, 4, 8, ...: a trace that cannot flood
    platform::Trace(platform::kTraceError, u"Hit queue full (%I64u hits): %I64u hits dropped",
                    static_cast<unsigned long long>(m_limit), static_cast<unsigned long long>(dropped));
  }
}

}  // namespace gat
