// Durable delivery: staging, the spool's bounds, answers and back-off.
#include "tracker/durable_delivery.h"

#include <algorithm>

#include "platform/clock.h"
#include "text/trace.h"

namespace gat {
namespace {

// 1, 2, 4, 8, ...: a trace that cannot flood.
bool PowerOfTwo(std::uint64_t n) { return n != 0 && (n & (n - 1)) == 0; }

}  // namespace

DeliveryVerdict ClassifyAnswer(std::uint32_t status) {
  if (status == 0 || (status >= 200 && status < 300)) return DeliveryVerdict::kArrived;
  if (status == 408 || status == 429 || (status >= 500 && status < 600)) return DeliveryVerdict::kRetry;
  if (status >= 300 && status < 500) return DeliveryVerdict::kRejected;
  // The communicator's own codes: 4 (closing failed after the answer) and 6
  // (redirect loop) had an answer; 1, 2, 3, 5 and Internet errors did not.
  if (status == 4 || status == 6) return DeliveryVerdict::kRejected;
  return DeliveryVerdict::kRetry;
}

DurableDelivery::DurableDelivery(std::unique_ptr<platform::Spool> spool, DeliverySettings settings,
                                 std::shared_ptr<DeliveryCounters> counters)
    : m_spool(std::move(spool)),
      m_settings(settings),
      m_counters(std::move(counters)),
      m_random(static_cast<std::uint32_t>(platform::TickCount64() ^ (platform::CurrentThreadId() << 16))) {
  m_limits.maxBytes = m_settings.spoolLimit;
  m_limits.maxAgeMicros = {kV1MaxAgeMicros, kGa4MaxAgeMicros};
  if (m_settings.retryInitial == 0) m_settings.retryInitial = 1;
  if (m_settings.retryMax < m_settings.retryInitial) m_settings.retryMax = m_settings.retryInitial;
}

void DurableDelivery::Stage(DeliveryDestination destination, std::string payload, std::string extra,
                            std::int64_t createdMicros) {
  platform::SpoolEntry entry;
  entry.destination = destination;
  entry.payload = std::move(payload);
  entry.extra = std::move(extra);
  entry.createdMicros = createdMicros;
  m_staged.push_back(std::move(entry));
}

void DurableDelivery::Flush() {
  if (m_staged.empty()) return;
  platform::SpoolDrops drops;
  if (m_spool->Append(m_staged, m_limits, drops)) {
    m_counters->spooled.fetch_add(m_staged.size() - std::min<std::uint64_t>(m_staged.size(), drops.full),
                                  std::memory_order_relaxed);
  } else {
    // The spool could not take them (a busy or broken file): they are kept
    // for the next cycle unless that would pass the spool's own bound.
    std::uint64_t bytes = 0;
    for (const auto& entry : m_staged) bytes += entry.payload.size() + entry.extra.size();
    if (bytes <= m_settings.spoolLimit) return;
    drops.full += m_staged.size();
  }
  Count(drops);
  m_staged.clear();
}

void DurableDelivery::Clear() {
  m_staged.clear();
  m_spool->Clear();
}

std::vector<platform::SpoolEntry> DurableDelivery::Claim(DeliveryDestination destination, std::size_t maxCount,
                                                         std::size_t maxBytes, std::size_t maxEntryBytes,
                                                         std::int64_t nowMicros) {
  if (nowMicros < m_nextAttempt[destination]) return {};
  platform::SpoolDrops drops;
  std::vector<platform::SpoolEntry> batch =
      m_spool->Claim(destination, maxCount, maxBytes, maxEntryBytes, nowMicros, kLeaseMicros, m_limits, drops);
  Count(drops);
  return batch;
}

bool DurableDelivery::Report(DeliveryDestination destination, const std::vector<platform::SpoolEntry>& batch,
                             std::uint32_t status, std::uint32_t retryAfterSeconds, std::int64_t nowMicros) {
  std::vector<std::int64_t> ids;
  ids.reserve(batch.size());
  for (const auto& entry : batch) ids.push_back(entry.id);
  const DeliveryVerdict verdict = ClassifyAnswer(status);
  if (verdict != DeliveryVerdict::kRetry) {
    m_spool->Remove(ids);
    m_failures[destination] = 0;
    m_nextAttempt[destination] = 0;
    (verdict == DeliveryVerdict::kArrived ? m_counters->delivered : m_counters->rejected)
        .fetch_add(batch.size(), std::memory_order_relaxed);
    return verdict == DeliveryVerdict::kArrived;
  }
  const std::uint32_t failures = ++m_failures[destination];
  const std::int64_t wait = BackoffMicros(failures, retryAfterSeconds);
  m_nextAttempt[destination] = nowMicros + wait;
  m_spool->Release(ids, nowMicros + wait);
  const std::uint64_t failed = m_counters->failedSends.fetch_add(1, std::memory_order_relaxed) + 1;
  if (PowerOfTwo(failed)) {
    platform::Trace(platform::kTraceError, u"Delivery failed with %u: %I64u failed sends, next try in %I64u ms", status,
          static_cast<unsigned long long>(failed), static_cast<unsigned long long>(wait / 1000));
  }
  return false;
}

std::int64_t DurableDelivery::BackoffMicros(std::uint32_t attempt, std::uint32_t retryAfterSeconds) {
  std::int64_t seconds = m_settings.retryInitial;
  for (std::uint32_t i = 1; i < attempt && seconds < m_settings.retryMax; ++i) seconds *= 2;
  seconds = std::min<std::int64_t>(seconds, m_settings.retryMax);
  std::uniform_int_distribution<std::int64_t> jitter(seconds * 500000, seconds * 1000000);
  return std::max<std::int64_t>(jitter(m_random), static_cast<std::int64_t>(retryAfterSeconds) * 1000000);
}

void DurableDelivery::Count(const platform::SpoolDrops& drops) {
  if (drops.full) {
    const std::uint64_t total = m_counters->droppedFull.fetch_add(drops.full, std::memory_order_relaxed) + drops.full;
    platform::Trace(platform::kTraceError, u"Delivery spool full: %I64u oldest hits dropped", static_cast<unsigned long long>(total));
  }
  if (drops.expired) {
    const std::uint64_t total =
        m_counters->droppedExpired.fetch_add(drops.expired, std::memory_order_relaxed) + drops.expired;
    platform::Trace(platform::kTraceError, u"Delivery spool: %I64u expired hits dropped", static_cast<unsigned long long>(total));
  }
}

}  // namespace gat
