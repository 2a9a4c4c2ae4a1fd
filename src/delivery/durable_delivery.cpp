#include "delivery/durable_delivery.h"

#include <algorithm>
#include <utility>

#include "text/trace.h"

namespace gat {

DurableDelivery::DurableDelivery(std::unique_ptr<platform::HitSpool> spool, std::uint64_t spoolLimit,
                                 std::uint32_t retryMinMs, std::uint32_t retryMaxMs, DeliveryClock clock,
                                 std::uint64_t seed)
    : m_spool(std::move(spool)),
      m_spoolLimit(spoolLimit),
      m_retryMinMs(retryMinMs),
      m_retryMaxMs(retryMaxMs),
      m_clock(std::move(clock)),
      m_seed(seed),
      m_startCounts(m_spool->Counts()) {}

void DurableDelivery::AddDestination(const DestinationPolicy& policy, BatchSender& sender) {
  m_destinations.push_back(
      Destination{policy, &sender, Backoff(m_retryMinMs, m_retryMaxMs, m_seed + m_destinations.size()), 0, 0});
}

void DurableDelivery::Store(std::vector<platform::SpoolRecord> records) {
  if (records.empty()) return;
  m_wiped = false;
  if (!m_unstored.empty()) {
    m_unstored.insert(m_unstored.end(), std::make_move_iterator(records.begin()),
                      std::make_move_iterator(records.end()));
    StoreUnstored();
    return;
  }
  if (m_spool->Append(records, m_spoolLimit)) {
    TraceDrops();
    return;
  }
  m_unstored = std::move(records);
  StoreUnstored();
}

void DurableDelivery::StoreUnstored() {
  if (m_unstored.empty()) return;
  if (m_spool->Append(m_unstored, m_spoolLimit)) {
    m_unstored.clear();
    if (m_refusing) platform::Trace(platform::kTraceError, u"Hit spool takes hits again");
    m_refusing = false;
    TraceDrops();
    return;
  }
  if (!m_refusing) {
    platform::Trace(platform::kTraceError, u"Hit spool refuses hits: %I64u kept in memory and sent from there",
                    static_cast<unsigned long long>(m_unstored.size()));
  }
  m_refusing = true;
  // Within kMaxUnstored records and the spool's own size limit.
  std::uint64_t bytes = 0;
  std::size_t keep = 0;
  for (auto it = m_unstored.rbegin(); it != m_unstored.rend() && keep < kMaxUnstored; ++it, ++keep) {
    bytes += it->body.size() + it->extra.size() + platform::kSpoolEntryOverhead;
    if (bytes > m_spoolLimit && keep > 0) break;
  }
  if (keep < m_unstored.size()) {
    const std::size_t excess = m_unstored.size() - keep;
    m_unstored.erase(m_unstored.begin(), m_unstored.begin() + static_cast<std::ptrdiff_t>(excess));
    m_stats.unstored += excess;
    m_stats.dropped += excess;
    platform::Trace(platform::kTraceError, u"Hit spool refuses hits: %I64u dropped",
                    static_cast<unsigned long long>(m_stats.unstored));
  }
}

// The spool's drop counts, traced when they grow (they cover every process).
void DurableDelivery::TraceDrops() {
  const platform::SpoolCounts counts = m_spool->Counts();
  if (counts.droppedFull != m_tracedCounts.droppedFull || counts.droppedExpired != m_tracedCounts.droppedExpired) {
    platform::Trace(platform::kTraceError, u"Hit spool: %I64u hits dropped when full, %I64u expired",
                    static_cast<unsigned long long>(counts.droppedFull),
                    static_cast<unsigned long long>(counts.droppedExpired));
  }
  m_tracedCounts = counts;
  // Another process may have emptied the spool since: no count goes back.
  const auto since = [](std::uint64_t now, std::uint64_t start) { return now > start ? now - start : 0; };
  m_stats.dropped = m_stats.unstored + since(counts.droppedFull, m_startCounts.droppedFull) +
                    since(counts.droppedExpired, m_startCounts.droppedExpired);
}

bool DurableDelivery::Pump() {
  if (!m_unremoved.empty() && m_spool->Remove(m_unremoved)) m_unremoved.clear();
  StoreUnstored();
  bool delivered = false;
  for (Destination& destination : m_destinations) delivered = PumpOne(destination) || delivered;
  return delivered;
}

std::vector<platform::SpoolEntry> DurableDelivery::TakeFromMemory(const Destination& destination,
                                                                  const std::string& target) {
  const platform::ClaimLimits& limits = destination.policy.batch;
  std::vector<platform::SpoolEntry> taken;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < m_unstored.size() && taken.size() < limits.maxCount; ++i) {
    const platform::SpoolRecord& record = m_unstored[i];
    if (record.destination != destination.policy.id || record.target != target) continue;
    const std::size_t size = record.body.size() + record.extra.size() + limits.perEntry;
    if (!taken.empty() && (size > limits.maxEntryBytes || bytes + size > limits.maxBytes)) break;
    taken.push_back(platform::SpoolEntry{static_cast<std::int64_t>(i), record});
    bytes += size;
    if (size > limits.maxEntryBytes) break;  // an oversized entry goes alone
  }
  return taken;
}

// Entries [from, to) are done with: removed (delivered or refused for good)
// or given back. A removal the spool refuses is tried again by the next
// Pump (the claim keeps the entries from being sent again meanwhile).
void DurableDelivery::Settle(const std::vector<platform::SpoolEntry>& entries, std::size_t from, std::size_t to,
                             bool remove, bool fromMemory) {
  if (from >= to) return;
  if (fromMemory) {
    if (remove) {
      for (std::size_t i = from; i < to; ++i) m_sentFromMemory.push_back(static_cast<std::size_t>(entries[i].id));
    }
    return;
  }
  std::vector<std::int64_t> ids;
  for (std::size_t i = from; i < to; ++i) ids.push_back(entries[i].id);
  if (!remove) {
    m_spool->Release(ids);
  } else if (!m_spool->Remove(ids)) {
    m_unremoved.insert(m_unremoved.end(), ids.begin(), ids.end());
  }
}

bool DurableDelivery::PumpOne(Destination& destination) {
  const std::uint64_t tick = m_clock.tickMs();
  if (tick < destination.nextAttemptTick) return false;
  const std::int64_t now = m_clock.unixMicros();
  if (destination.policy.maxAgeMicros > 0 && tick >= destination.nextExpiryTick) {
    destination.nextExpiryTick = tick + kExpiryCheckMs;
    if (m_spool->DropOlderThan(destination.policy.id, now - destination.policy.maxAgeMicros) > 0) TraceDrops();
  }
  const std::string target = destination.sender->Target();
  std::vector<platform::SpoolEntry> entries =
      m_spool->Claim(destination.policy.id, target, destination.policy.batch, now, kLeaseMicros);
  // What the spool refused goes from memory once the spool has nothing.
  const bool fromMemory = entries.empty();
  if (fromMemory) entries = TakeFromMemory(destination, target);
  if (entries.empty()) return false;

  const BatchAnswer answer = destination.sender->Send(entries, now);
  const std::size_t used = std::min(answer.used, entries.size());
  const std::size_t unsendable = std::min(answer.unsendable, entries.size() - used);
  // What was not part of the request goes back at once, the unsendable
  // entries for good.
  Settle(entries, used, used + unsendable, true, fromMemory);
  m_stats.refused += unsendable;
  Settle(entries, used + unsendable, entries.size(), false, fromMemory);

  bool answered = false;
  if (used > 0) {
    ++m_stats.requests;
    if (fromMemory) m_stats.fromMemory += used;
    switch (ClassifyOutcome(answer.status)) {
      case SendVerdict::kDelivered:
        Settle(entries, 0, used, true, fromMemory);
        m_stats.delivered += used;
        destination.backoff.Reset();
        answered = true;
        break;
      case SendVerdict::kRefused:
        Settle(entries, 0, used, true, fromMemory);
        m_stats.refused += used;
        destination.backoff.Reset();
        platform::Trace(platform::kTraceError, u"Hits refused (outcome %u): %I64u removed from the spool",
                        answer.status, static_cast<unsigned long long>(used));
        answered = true;  // answered: the destination is reachable
        break;
      case SendVerdict::kRetry: {
        Settle(entries, 0, used, false, fromMemory);
        ++m_stats.retries;
        const std::uint32_t wait = destination.backoff.Next(ParseRetryAfter(answer.retryAfter, now / 1000000));
        destination.nextAttemptTick = m_clock.tickMs() + wait;
        platform::Trace(platform::kTraceInfo, u"Send failed (outcome %u): next attempt in %u ms", answer.status, wait);
        break;
      }
    }
  }
  if (!m_sentFromMemory.empty()) {
    std::sort(m_sentFromMemory.begin(), m_sentFromMemory.end());
    for (auto it = m_sentFromMemory.rbegin(); it != m_sentFromMemory.rend(); ++it) {
      m_unstored.erase(m_unstored.begin() + static_cast<std::ptrdiff_t>(*it));
    }
    m_sentFromMemory.clear();
  }
  return answered;
}

void DurableDelivery::Clear() {
  m_unstored.clear();
  m_unremoved.clear();
  if (!m_wiped || m_spool->Counts().entries > 0) m_wiped = m_spool->Clear();
}

std::uint64_t DurableDelivery::BackoffRemainingMs(std::uint32_t destination) const {
  const std::uint64_t tick = m_clock.tickMs();
  for (const Destination& d : m_destinations) {
    if (d.policy.id == destination) return d.nextAttemptTick > tick ? d.nextAttemptTick - tick : 0;
  }
  return 0;
}

}  // namespace gat
