#pragma once
// The delivery spool: hits kept on disk until an answer says they arrived,
// shared by every process of one product. The tracking thread is its only
// user in a process; several processes may use one spool at once.
//
// What every backend provides:
// - Entries survive the process and a kill at any moment (each call is one
//   transaction); a file that is corrupt or unreadable is set aside (renamed,
//   traced) and a new spool is started, never reported to the host.
// - Append keeps the stored payload bytes within SpoolLimits::maxBytes by
//   dropping the oldest entries (counted); Claim first drops entries older
//   than their destination's maximum age (counted).
// - Claim leases entries to the calling process: until the lease ends, or the
//   process that holds it is gone, no other process claims them, so each
//   entry is sent by one process at a time. Remove ends an entry; Release
//   gives it back for another attempt not before a given time.
// - No call throws; a failed call leaves the spool as it was and reports
//   false or nothing.
// Backends: posix/spool_posix.cpp (SQLite, WAL). Windows has no SQLite in its
// tree yet: spool_none.cpp, whose OpenSpool returns null (durable delivery
// is then off and the tracker sends as without it). A Windows backend
// implements this header (over a bundled SQLite or another transactional
// store) with the same guarantees.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace gat::platform {

struct SpoolEntry {
  std::int64_t id = 0;              // assigned by Append, increasing
  std::uint32_t destination = 0;    // the caller's numbering
  std::string payload;              // the bytes to send
  std::string extra;                // whatever else the caller needs to send it
  std::int64_t createdMicros = 0;   // when the hit was made (Unix time)
  std::uint32_t attempts = 0;       // failed sends so far
};

struct SpoolLimits {
  std::uint64_t maxBytes = 4u << 20;  // payload + extra bytes of all entries
  // Maximum age per destination (index = destination); 0 or absent: none.
  std::vector<std::int64_t> maxAgeMicros;
};

struct SpoolDrops {
  std::uint64_t full = 0;     // oldest entries dropped for room
  std::uint64_t expired = 0;  // entries past their maximum age
};

class Spool {
 public:
  virtual ~Spool() = default;
  // Stores entries (their ids are ignored) in one transaction, then drops the
  // oldest while the spool holds more than limits.maxBytes. An entry larger
  // than the limit on its own is not stored (counted as full).
  virtual bool Append(const std::vector<SpoolEntry>& entries, const SpoolLimits& limits, SpoolDrops& drops) = 0;
  // Drops expired entries, then leases to this process, oldest first, at most
  // maxCount entries of destination that no live lease holds and whose
  // retry time has come, as long as their payload sizes add up to at most
  // maxBytes and each is at most maxEntryBytes. The first entry is always
  // taken (alone when it is larger).
  virtual std::vector<SpoolEntry> Claim(std::uint32_t destination, std::size_t maxCount, std::size_t maxBytes,
                                        std::size_t maxEntryBytes, std::int64_t nowMicros, std::int64_t leaseMicros,
                                        const SpoolLimits& limits, SpoolDrops& drops) = 0;
  virtual void Remove(const std::vector<std::int64_t>& ids) = 0;
  // Ends the lease; the entries wait until notBeforeMicros, one more attempt
  // counted.
  virtual void Release(const std::vector<std::int64_t>& ids, std::int64_t notBeforeMicros) = 0;
  // Deletes every entry (opt-out).
  virtual void Clear() = 0;
  // Entries and their bytes now stored.
  virtual std::size_t Count() = 0;
  virtual std::uint64_t Bytes() = 0;
};

// The spool of product (a file-name-safe text), under the user's local data
// folder (Linux: $XDG_DATA_HOME, default ~/.local/share, /gatracker/<product>/
// spool.db). Null when no spool can be made there.
std::unique_ptr<Spool> OpenSpool(std::u16string_view product);
// Where OpenSpool keeps product's spool (empty without a backend).
std::u16string SpoolPath(std::u16string_view product);

}  // namespace gat::platform
