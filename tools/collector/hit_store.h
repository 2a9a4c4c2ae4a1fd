#pragma once
// The collector's SQLite store: every hit with its request line, headers,
// body and verdict. Statements use bound parameters only. Safe to call from
// the server's threads at once (one connection behind a mutex).
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace gat::collector {

struct StoredHit {
  std::int64_t id = 0;
  std::string receivedAt;  // UTC, ISO 8601 with milliseconds
  std::string method;
  std::string target;      // path and query as requested
  std::string headers;     // "Name: value" lines
  std::string body;
  bool valid = false;
  std::string kind;
  std::string messages;    // JSON array
  std::string event;       // GA4: this row's event as JSON ("" for v1 hits)
};

class HitStore {
 public:
  HitStore() = default;
  ~HitStore();
  HitStore(const HitStore&) = delete;
  HitStore& operator=(const HitStore&) = delete;

  // Opens (creating) the database; fresh empties it. False with error set.
  bool Open(const std::string& path, bool fresh, std::string& error);
  // Stores the hits in one transaction and sets their ids; false when
  // nothing was stored.
  bool Insert(std::vector<StoredHit>& hits);
  std::vector<StoredHit> All();
  void Clear();

 private:
  std::mutex m_lock;
  sqlite3* m_db = nullptr;
};

}  // namespace gat::collector
