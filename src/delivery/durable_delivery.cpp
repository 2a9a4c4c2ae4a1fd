#include "delivery/durable_delivery.h"

#include <algorithm>
#include <utility>

#include "text/trace.h"

namespace gat {

DurableDelivery::DurableDelivery(std::unique_ptr<platform::HitSpool> spool, std::uint64_t spoolLimit,
                                 std::uint32_t retryMinMs, std::uint32_t retryMaxMs, DeliveryClock clock,
                                 std::uint64_t seed)
    : m_spool(std::move(spool)), m_spoolLimit(spoolLimit), m_retryMinMs(retryMinMs), m_retryMaxMs(retryMaxMs),
      m_clock(std::move(clock)), m_seed(seed), m_startCounts(m_spool->Counts()) {}

void DurableDelivery::AddDestination(const DestinationPolicy& policy, BatchSender& sender) {
  m_destinations.push_back(
      Destination{policy, &sender, Backoff(m_retryMinMs, m_retryMaxMs, m_seed + m_destinations.size()), 0, 0});
}

void DurableDelivery::Store(std::vector<platform::SpoolRecord> records) {
  if (!m_unstored.empty()) {
    m_unstored.insert(m_unstored.end(), std::make_move_iterator(records.begin()),
                      std::make_move_iterator(records.end()));
    StoreUnstored();
    return;
  }
  if (records.empty()) return;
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
    TraceDrops();
    return;
  }
  if (m_unstored.size() > kMaxUnstored) {
    const std::size_t excess = m_unstored.size() - kMaxUnstored;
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
  StoreUnstored();
  bool delivered = false;
  for (Destination& destination : m_destinations) delivered = PumpOne(destination) || delivered;
  return delivered;
}

bool DurableDelivery::PumpOne(Destination& destination) {
  const std::uint64_t tick = m_clock.tickMs();
  if (tick < destination.nextAttemptTick) return false;
  const std::int64_t now = m_clock.unixMicros();
  if (destination.policy.maxAgeMicros > 0 && tick >= destination.nextExpiryTick) {
    destination.nextExpiryTick = tick + kExpiryCheckMs;
    if (m_spool->DropOlderThan(destination.policy.id, now - destination.policy.maxAgeMicros) > 0) TraceDrops();
  }
  std::vector<platform::SpoolEntry> entries = m_spool->Claim(destination.policy.id, destination.policy.batch, now,
                                                             kLeaseMicros);
  if (entries.empty()) return false;

  const BatchAnswer answer = destination.sender->Send(entries, now);
  const std::size_t used = std::min(answer.used, entries.size());
  const std::size_t unsendable = std::min(answer.unsendable, entries.size() - used);
  std::vector<std::int64_t> ids;
  auto collect = [&](std::size_t from, std::size_t to) {
    ids.clear();
    for (std::size_t i = from; i < to; ++i) ids.push_back(entries[i].id);
  };
  // What was not part of the request goes back at once, the unsendable
  // entries for good.
  if (unsendable > 0) {
    collect(used, used + unsendable);
    m_spool->Remove(ids);
    m_stats.refused += unsendable;
  }
  if (used + unsendable < entries.size()) {
    collect(used + unsendable, entries.size());
    m_spool->Release(ids);
  }
  if (used == 0) return false;

  ++m_stats.requests;
  collect(0, used);
  switch (ClassifyOutcome(answer.status)) {
    case SendVerdict::kDelivered:
      m_spool->Remove(ids);
      m_stats.delivered += used;
      destination.backoff.Reset();
      return true;
    case SendVerdict::kRefused:
      m_spool->Remove(ids);
      m_stats.refused += used;
      destination.backoff.Reset();
      platform::Trace(platform::kTraceError, u"Hits refused (outcome %u): %I64u removed from the spool",
                      answer.status, static_cast<unsigned long long>(used));
      return true;  // answered: the destination is reachable
    case SendVerdict::kRetry: {
      m_spool->Release(ids);
      ++m_stats.retries;
      const std::uint32_t wait =
          destination.backoff.Next(ParseRetryAfter(answer.retryAfter, now / 1000000));
      destination.nextAttemptTick = m_clock.tickMs() + wait;
      platform::Trace(platform::kTraceInfo, u"Send failed (outcome %u): next attempt in %u ms", answer.status, wait);
      return false;
    }
  }
  return false;
}

void DurableDelivery::Clear() {
  m_unstored.clear();
  if (m_spool->Counts().entries > 0) m_spool->Clear();
}

std::uint64_t DurableDelivery::BackoffRemainingMs(std::uint32_t destination) const {
  const std::uint64_t tick = m_clock.tickMs();
  for (const Destination& d : m_destinations) {
    if (d.policy.id == destination) return d.nextAttemptTick > tick ? d.nextAttemptTick - tick : 0;
  }
  return 0;
}

}  // namespace gat
