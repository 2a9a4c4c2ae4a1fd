#pragma once
// Durable delivery: hits kept in a spool (platform/hit_spool.h) until an
// answer says they arrived, sent in batches while a backlog exists, retried
// with back-off after failures. Portable: the spool, the clocks and the
// senders are given to it.
//
// The tracking thread owns the object and makes every call. Per cycle it
// stores what the memory queue held (Store) and calls Pump, which makes at
// most one request per destination: the oldest pending entries of that
// destination, as many as the destination's batch limits allow (one entry
// when only one is pending, so a quiet tracker sends as it does without the
// spool). The answer decides (retry_policy.h): delivered and refused entries
// are removed, others are released and the destination waits out its
// back-off before its next request. Entries past their destination's age are
// dropped and counted; the spool's size limit drops the oldest entries and
// counts them.
//
// A destination claims only the entries spooled for its present target (its
// sender's Target(): where and as whom it sends), so that a spool shared by
// several products, or kept across a change of settings, never sends an
// entry to another property or with another secret.
//
// What the spool refuses to store (a full disk, a file locked past the
// wait, a broken store) is traced and kept in memory, within kMaxUnstored
// records and the spool's size limit, and sent from there when the spool has nothing to claim; it is
// stored again at every cycle until the spool takes it.
//
// Nothing here waits for the network beyond the one request of a Pump, and
// nothing drains the spool at the end: what is left is sent by the next run
// (or by another process of the product sharing the spool).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery/retry_policy.h"
#include "platform/hit_spool.h"

namespace gat {

// What a destination's sender did with claimed entries.
struct BatchAnswer {
  std::uint32_t status = 0;    // the communicator's outcome code
  std::u16string retryAfter;   // the Retry-After header of the answer, if any
  std::size_t used = 0;        // entries [0, used) were in the request
  std::size_t unsendable = 0;  // entries [used, used + unsendable) can never be sent
};

// Sends entries of one destination as one request (the tracker's v1 or GA4
// sender). nowMicros: the wall clock of this attempt (for queue times).
class BatchSender {
 public:
  virtual ~BatchSender() = default;
  // The identity of where and as whom the sender sends now: records are
  // spooled with it and only entries with it are claimed for the sender.
  virtual std::string Target() = 0;
  // Entries all carry one target; a sender whose target has changed since
  // sends none (used = 0) and they are released.
  virtual BatchAnswer Send(const std::vector<platform::SpoolEntry>& entries, std::int64_t nowMicros) = 0;
};

struct DestinationPolicy {
  std::uint32_t id = 0;           // the spool's destination number
  std::int64_t maxAgeMicros = 0;  // older entries are dropped; 0: no age limit
  platform::ClaimLimits batch;    // one request's entries
};

struct DeliveryClock {
  std::function<std::int64_t()> unixMicros;  // wall clock (entry times, leases)
  std::function<std::uint64_t()> tickMs;     // monotonic (back-off)
};

struct DeliveryStats {
  std::uint64_t requests = 0;    // requests made
  std::uint64_t delivered = 0;   // entries delivered
  std::uint64_t refused = 0;     // entries ended by a refusal, or unsendable
  std::uint64_t retries = 0;     // requests that failed and backed off
  std::uint64_t unstored = 0;    // records dropped because the spool took none
  std::uint64_t dropped = 0;     // records dropped since start: unstored, and by the spool (limit, age)
  std::uint64_t fromMemory = 0;  // entries sent from memory (the spool refused them)
};

class DurableDelivery {
 public:
  // Claims are held this long: longer than any one request may take.
  static constexpr std::int64_t kLeaseMicros = 10ll * 60 * 1000 * 1000;
  // Expired entries are looked for at most this often per destination.
  static constexpr std::uint64_t kExpiryCheckMs = 1000;
  // Records kept in memory while the spool refuses them (busy, broken),
  // the newest first, also within the spool's size limit.
  static constexpr std::size_t kMaxUnstored = 10000;

  DurableDelivery(std::unique_ptr<platform::HitSpool> spool, std::uint64_t spoolLimit, std::uint32_t retryMinMs,
                  std::uint32_t retryMaxMs, DeliveryClock clock, std::uint64_t seed);

  // sender must outlive this object.
  void AddDestination(const DestinationPolicy& policy, BatchSender& sender);

  // Appends records (in order) to the spool; on failure they are kept and
  // offered again by the next Store or Pump.
  void Store(std::vector<platform::SpoolRecord> records);
  // One request per destination whose back-off has run out and that has
  // entries. True when one of them got an answer that ended its entries
  // (delivered or refused).
  bool Pump();
  // Empties the spool and what waits to be stored (tracking switched off),
  // its freed space and journal included; called at every cycle while
  // tracking is off, it does the spool's part again until that is done.
  void Clear();

  std::uint64_t Pending(std::uint32_t destination) { return m_spool->Pending(destination); }
  platform::SpoolCounts Counts() { return m_spool->Counts(); }
  const DeliveryStats& Stats() const noexcept { return m_stats; }
  // Milliseconds until destination may send again (0: now).
  std::uint64_t BackoffRemainingMs(std::uint32_t destination) const;

 private:
  struct Destination {
    DestinationPolicy policy;
    BatchSender* sender;
    Backoff backoff;
    std::uint64_t nextAttemptTick = 0;
    std::uint64_t nextExpiryTick = 0;
  };

  bool PumpOne(Destination& destination);
  // The oldest unstored records of destination within its batch limits, as
  // entries (ids: their positions in m_unstored).
  std::vector<platform::SpoolEntry> TakeFromMemory(const Destination& destination, const std::string& target);
  void Settle(const std::vector<platform::SpoolEntry>& entries, std::size_t from, std::size_t to, bool remove,
              bool fromMemory);
  void StoreUnstored();
  void TraceDrops();

  std::unique_ptr<platform::HitSpool> m_spool;
  std::uint64_t m_spoolLimit;
  std::uint32_t m_retryMinMs;
  std::uint32_t m_retryMaxMs;
  DeliveryClock m_clock;
  std::uint64_t m_seed;
  std::vector<Destination> m_destinations;
  std::vector<platform::SpoolRecord> m_unstored;
  std::vector<std::int64_t> m_unremoved;      // delivered entries the spool did not remove yet
  std::vector<std::size_t> m_sentFromMemory;  // positions in m_unstored to erase after a Pump
  bool m_refusing = false;                    // the spool refused the last records offered
  bool m_wiped = false;                       // nothing of a Clear left to do
  DeliveryStats m_stats;
  platform::SpoolCounts m_tracedCounts;
  platform::SpoolCounts m_startCounts;  // the spool's counts when this object was made
};

}  // namespace gat
