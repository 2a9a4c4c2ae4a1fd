#pragma once
// Durable delivery ([Delivery] Durable=1): hits go from the memory queue to
// the on-disk spool (platform/spool.h) on the tracking thread, and leave it
// only when an answer says they arrived. While a backlog exists, requests
// carry batches (MP v1 /batch: 20 hits, 16 KB; GA4: 25 events, < 130 kB),
// one request per destination per SendTimeOut. Failed sends back off
// exponentially with jitter, honouring Retry-After.
//
// DurableDelivery holds the spool, the staged hits of the current cycle and
// the back-off state; the tracker (durable_sending.cpp) builds and posts the
// requests. Tracking thread only, except DeliveryCounters, which any thread
// may read.
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/spool.h"

namespace gat {

enum DeliveryDestination : std::uint32_t { kDeliveryV1 = 0, kDeliveryGa4 = 1 };

// Ages past which a spooled hit is dropped: the protocols' own bounds.
inline constexpr std::int64_t kV1MaxAgeMicros = 4LL * 3600 * 1000000;
inline constexpr std::int64_t kGa4MaxAgeMicros = 72LL * 3600 * 1000000;
// How long a claimed batch stays leased to this process.
inline constexpr std::int64_t kLeaseMicros = 120LL * 1000000;

struct DeliveryCounters {
  std::atomic<std::uint64_t> spooled{0};         // hits stored
  std::atomic<std::uint64_t> delivered{0};       // hits ended by a 2xx
  std::atomic<std::uint64_t> rejected{0};        // hits ended by another final answer
  std::atomic<std::uint64_t> droppedFull{0};     // oldest hits dropped for room
  std::atomic<std::uint64_t> droppedExpired{0};  // hits past their age
  std::atomic<std::uint64_t> failedSends{0};     // requests that will be tried again
};

struct DeliverySettings {
  std::uint64_t spoolLimit = 4u << 20;  // bytes
  std::uint32_t retryInitial = 2;       // seconds
  std::uint32_t retryMax = 300;         // seconds
};

// What an answer means for the hits it carried.
enum class DeliveryVerdict { kArrived, kRejected, kRetry };
// 2xx (or the communicator's 0): arrived. 408, 429, 5xx and every transport
// failure (offline, no connection, certificate, time-out, read errors): retry.
// Other 4xx, a redirect loop and a failed close after the answer: rejected.
DeliveryVerdict ClassifyAnswer(std::uint32_t status);

class DurableDelivery {
 public:
  DurableDelivery(std::unique_ptr<platform::Spool> spool, DeliverySettings settings,
                  std::shared_ptr<DeliveryCounters> counters);

  // Keeps a hit for the spool; Flush stores every kept hit in one transaction.
  void Stage(DeliveryDestination destination, std::string payload, std::string extra, std::int64_t createdMicros);
  void Flush();
  // Forgets what is staged and deletes what the spool holds.
  void Clear();

  // The next batch of destination, when its back-off allows one now.
  std::vector<platform::SpoolEntry> Claim(DeliveryDestination destination, std::size_t maxCount,
                                          std::size_t maxBytes, std::size_t maxEntryBytes, std::int64_t nowMicros);
  // Ends the batch by the answer's status; true when it arrived.
  bool Report(DeliveryDestination destination, const std::vector<platform::SpoolEntry>& batch, std::uint32_t status,
              std::uint32_t retryAfterSeconds, std::int64_t nowMicros);

  // The wait after the attempt-th failure in a row (1, 2, ...): initial *
  // 2^(attempt-1) capped at the maximum, then scaled by a random factor in
  // [0.5, 1]; never shorter than retryAfter.
  std::int64_t BackoffMicros(std::uint32_t attempt, std::uint32_t retryAfterSeconds);

 private:
  void Count(const platform::SpoolDrops& drops);

  std::unique_ptr<platform::Spool> m_spool;
  DeliverySettings m_settings;
  std::shared_ptr<DeliveryCounters> m_counters;
  platform::SpoolLimits m_limits;
  std::vector<platform::SpoolEntry> m_staged;
  std::int64_t m_nextAttempt[2] = {0, 0};
  std::uint32_t m_failures[2] = {0, 0};
  std::minstd_rand m_random;
};

}  // namespace gat
