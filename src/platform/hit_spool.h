#pragma once
// The hit spool: a file that keeps rendered hits until a sender reports
// them delivered, shared by every process of one product.
//
// An entry is a destination number, the identity of that destination (the
// target: an opaque text naming where and as whom it is sent, so that a
// sender only ever claims what was spooled for it), its creation time (wall
// clock, microseconds since 1970), a body and an extra text (all bytes,
// opaque here). Entries are kept oldest first per destination. A sender claims a batch of
// the oldest entries for a while (a lease): no other process claims them
// until the lease runs out or its owner process has ended; the sender then
// removes them (delivered or refused for good) or releases them (to be sent
// again). Each process that opens the spool is one owner.
//
// Bounds: Append keeps the sum of entry sizes (body + extra + kEntryOverhead)
// at or under the limit it is given, removing the oldest entries of any
// destination first; DropOlderThan removes expired entries. Both count what
// they removed, in the spool (so the counts cover every process).
//
// Failures: every call returns what it managed and never throws (allocation
// failure aside, std::bad_alloc); a refusal (full disk, a busy file, an
// error) is traced. A file at the spool's path that the spool did not make
// (another program's file or database, a damaged spool, an unknown layout,
// a link or anything but a plain file of this user) is never written: it is
// set aside under a new name ("<file>.corrupt-<seconds>"), traced, and a new
// spool started in its place, at open and whenever a call finds it so.
// Links at the path are not followed.
//
// Each call is atomic: a kill at any moment leaves the file consistent. A
// backend without a store reports kUnavailable from OpenHitSpool, and the
// tracker keeps its hits in memory.
//
// Waits: a file another process holds locked is waited for at most
// kSpoolBusyWaitMs per call, and never past the deadline given at open.
//
// Processes: a spool is used only by the process that opened it. Where the
// system can fork, the parent's connections are closed before a fork (a
// call in progress ends first, giving up its wait) and opened again by the
// parent's next call; the child inherits none, and opens its own spool when
// it makes its own tracker.
//
// Threads: one HitSpool object is used by one thread at a time (the
// tracking thread); several objects, in this process or others, may use the
// same file at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gat::platform {

// Bytes counted for an entry beyond its body and extra text (row overhead).
inline constexpr std::uint64_t kSpoolEntryOverhead = 64;
// The longest wait of one call for a file another process holds locked.
inline constexpr std::uint32_t kSpoolBusyWaitMs = 2000;

struct SpoolRecord {
  std::uint32_t destination = 0;
  std::string target;  // who it is for: claimed only with the same target
  std::int64_t createdMicros = 0;
  std::string body;
  std::string extra;
};

struct SpoolEntry {
  std::int64_t id = 0;  // increases with the order of appending
  SpoolRecord record;
};

// What a spool has dropped since it was made (across processes).
struct SpoolCounts {
  std::uint64_t entries = 0;         // entries now held
  std::uint64_t bytes = 0;           // their counted size
  std::uint64_t droppedFull = 0;     // removed by Append to stay under the limit
  std::uint64_t droppedExpired = 0;  // removed by DropOlderThan
};

// Which entries Claim may take in one batch: at most maxCount, the sum of
// (body + extra + perEntry) at most maxBytes, and an entry whose own size
// (body + extra + perEntry) is over maxEntryBytes only alone. The first
// entry is always taken, whatever its size.
struct ClaimLimits {
  std::size_t maxCount = 1;
  std::size_t maxBytes = SIZE_MAX;
  std::size_t maxEntryBytes = SIZE_MAX;
  std::size_t perEntry = 0;
};

class HitSpool {
 public:
  virtual ~HitSpool() = default;

  // Appends records in their order, in one transaction, then removes the
  // oldest entries while the counted size is over limitBytes (the new ones
  // too, when they alone are over it). False when nothing was stored.
  virtual bool Append(const std::vector<SpoolRecord>& records, std::uint64_t limitBytes) = 0;

  // The oldest unclaimed entries of destination spooled for target, within
  // limits, claimed by this owner until nowMicros + leaseMicros. Empty when
  // there are none (or the spool refused).
  virtual std::vector<SpoolEntry> Claim(std::uint32_t destination, const std::string& target, const ClaimLimits& limits,
                                        std::int64_t nowMicros, std::int64_t leaseMicros) = 0;
  // Removes entries (delivered or refused for good). False when the spool
  // refused (they are still there).
  virtual bool Remove(const std::vector<std::int64_t>& ids) = 0;
  // Gives claimed entries back, to be claimed again at once.
  virtual void Release(const std::vector<std::int64_t>& ids) = 0;

  // Removes the entries of destination created before cutoffMicros,
  // claimed or not; returns how many.
  virtual std::uint64_t DropOlderThan(std::uint32_t destination, std::int64_t cutoffMicros) = 0;
  // Removes every entry (tracking switched off) and leaves none of their
  // bytes in the files: freed space overwritten, the journal emptied. False
  // while that is not done (a busy file, another process reading): call
  // again later.
  virtual bool Clear() = 0;
  // Entries of destination, claimed or not.
  virtual std::uint64_t Pending(std::uint32_t destination) = 0;
  virtual SpoolCounts Counts() = 0;
};

enum class SpoolOpenResult {
  kOpened,       // an existing spool, or a new one
  kReplaced,     // the file was set aside as unreadable; a new spool started
  kUnavailable,  // this platform has no spool store
  kFailed,       // the folder or the file cannot be made or opened
};

// A TickCount64 value (platform/clock.h) that no wait of the spool passes;
// asked at every wait, so it may move (a stop that begins).
using SpoolDeadline = std::function<std::uint64_t()>;

// Opens (creating the folders and the file as needed) the spool at path, a
// native file path in UTF-16. Null unless the result is kOpened or kReplaced.
// Without a deadline the waits are bounded by kSpoolBusyWaitMs alone.
std::unique_ptr<HitSpool> OpenHitSpool(const std::u16string& path, SpoolOpenResult& result,
                                       SpoolDeadline deadline = {});

// Removes the spool at path, if any, without opening it for use: every
// entry deleted as Clear does, then the file itself when no other process
// has it open (else the emptied file stays). True when no entry's bytes are
// left at path. For a product whose user has switched tracking off.
bool RemoveHitSpool(const std::u16string& path, SpoolDeadline deadline = {});

}  // namespace gat::platform
