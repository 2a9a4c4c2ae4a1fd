#pragma once
// The tracker's counts for the status query (GAGetStatus) and the texts the
// diagnostic log gives to a request's outcome.
//
// The counters are atomics that the tracking thread (and, for drops, any
// thread) adds to; the last error sits behind a small lock. A snapshot is
// taken by any thread without waiting for the tracker's other locks.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "protocol/hit_record.h"
#include "tracker/tracker_status.h"

namespace gat {

class TrackerStatistics {
 public:
  void AddSent(std::uint64_t hits) noexcept { m_sent.fetch_add(hits, std::memory_order_relaxed); }
  void AddDropped(std::uint64_t hits) noexcept { m_dropped.fetch_add(hits, std::memory_order_relaxed); }
  // Hits the durable spool dropped so far (its limit, its age, or refusal).
  void SetSpoolDropped(std::uint64_t hits) noexcept { m_spoolDropped.store(hits, std::memory_order_relaxed); }
  void AddFailed(std::uint64_t hits, std::uint32_t error, const std::u16string& text, std::int64_t unixSeconds);

  // What the counters hold, in the fields of status (the caller completes
  // state, destinations, queued and the log path). queueDropped: the hits
  // the queue turned away.
  void Fill(GAStatus& status, std::uint64_t queueDropped) const;

 private:
  std::atomic<std::uint64_t> m_sent{0};
  std::atomic<std::uint64_t> m_dropped{0};
  std::atomic<std::uint64_t> m_spoolDropped{0};
  std::atomic<std::uint64_t> m_failed{0};
  mutable std::mutex m_lock;  // guards the three below
  std::uint32_t m_lastError = 0;
  std::int64_t m_lastErrorTime = 0;
  std::u16string m_lastErrorText;
};

// The statistics of the tracker made last, which stay readable after it is
// gone (GAGetStatus with no tracker).
void SetLatestTrackerStatistics(std::shared_ptr<TrackerStatistics> statistics);
std::shared_ptr<TrackerStatistics> LatestTrackerStatistics();

// True when status is not null and its size covers the fields up to failed.
bool StatusSizeAccepted(const GAStatus* status) noexcept;
// Copies the fields of full that fit in target->size bytes into *target.
void CopyStatus(const GAStatus& full, GAStatus* target) noexcept;
// text into a status text buffer of units units, cut and NUL-terminated.
void CopyStatusText(const std::u16string& text, RkWChar* buffer, std::size_t units) noexcept;

// The number a request's outcome is reported with: the system error for a
// transport failure (the outcome code when there is none), else the HTTP
// status or the outcome code itself.
std::uint32_t OutcomeNumber(std::uint32_t status, std::uint32_t error) noexcept;
// The outcome in words: "HTTP 200", "HTTP 403 (refused...)", "error 12029:
// the connection was refused ...".
std::u16string OutcomeText(std::uint32_t status, std::uint32_t error, bool ga4);
// The hit type as the log names it ("event", "page view", ...).
const char16_t* HitTypeName(HitType type) noexcept;
// Traces that the GA4 limits cut or left out `limited` values of a hit's
// event (nothing when none).
void TraceGa4Limits(HitType type, std::uint32_t limited) noexcept;

}  // namespace gat
