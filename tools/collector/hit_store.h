#pragma once
// The collector's stores: every hit with its request line, headers, body,
// verdict and the facts the report counts. SQLite (one file, the default)
// and PostgreSQL (several collectors may share one database) behind one
// interface. Statements use bound parameters only. Safe to call from the
// server's threads at once.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hit_facts.h"

struct sqlite3;

namespace gat::collector {

struct StoredHit {
  std::int64_t id = 0;
  std::string receivedAt;  // UTC, ISO 8601 with milliseconds
  std::string method;
  std::string target;   // path and query as requested
  std::string headers;  // "Name: value" lines
  std::string body;
  bool valid = false;
  std::string kind;
  std::string messages;  // JSON array
  std::string event;     // GA4: this row's event as JSON ("" for v1 hits)
  HitFacts facts;
};

using Rows = std::vector<std::vector<std::string>>;

class HitDatabase {
 public:
  virtual ~HitDatabase() = default;
  // Stores the hits in one transaction and sets their ids; false when
  // nothing was stored.
  virtual bool Insert(std::vector<StoredHit>& hits) = 0;
  virtual std::vector<StoredHit> All() = 0;
  virtual void Clear() = 0;
  // Removes the hits received before the UTC time (ISO 8601); how many.
  virtual long long DropReceivedBefore(const std::string& utc) = 0;
  // A read-only statement with "?" for each parameter (bound as text); every
  // value comes back as text. False with error set.
  virtual bool Select(const std::string& sql, const std::vector<std::string>& params, Rows& rows,
                      std::string& error) = 0;
  // The same, a row at a time, for results too large to hold. mostRows:
  // the statement selects most of the table's rows, so that reading the
  // table through is cheaper than through an index (a hint).
  using RowCallback = std::function<void(const std::vector<std::string_view>&)>;
  virtual bool Scan(const std::string& sql, const std::vector<std::string>& params, const RowCallback& row,
                    std::string& error, bool mostRows = false) = 0;
  // Whether Scan takes the mostRows hint (counting the rows costs a
  // database that plans it by itself a read of the table).
  virtual bool TakesRowsHint() const { return false; }
};

// A PostgreSQL connection string ("postgresql://...", "postgres://..." or
// "key=value ..." with host or dbname) opens PostgreSQL; anything else is
// a SQLite file. Creates or migrates the schema; fresh empties the table.
std::unique_ptr<HitDatabase> OpenHitDatabase(const std::string& location, bool fresh, std::string& error);
bool IsPostgresLocation(const std::string& location);

class HitStore final : public HitDatabase {
 public:
  HitStore() = default;
  ~HitStore() override;
  HitStore(const HitStore&) = delete;
  HitStore& operator=(const HitStore&) = delete;

  // Opens (creating or migrating) the database; fresh empties it. False
  // with error set.
  bool Open(const std::string& path, bool fresh, std::string& error);
  bool Insert(std::vector<StoredHit>& hits) override;
  std::vector<StoredHit> All() override;
  void Clear() override;
  long long DropReceivedBefore(const std::string& utc) override;
  bool Select(const std::string& sql, const std::vector<std::string>& params, Rows& rows, std::string& error) override;
  bool Scan(const std::string& sql, const std::vector<std::string>& params, const RowCallback& row, std::string& error,
            bool mostRows = false) override;
  bool TakesRowsHint() const override { return true; }

 private:
  bool Migrate(std::string& error);
  std::mutex m_lock;
  sqlite3* m_db = nullptr;
  // Reads (the report, the listing) on a connection of their own: with the
  // write-ahead log they see the last commit and never hold up a write.
  std::mutex m_readLock;
  sqlite3* m_read = nullptr;
};

// Group commit: a handler's rows wait until one writer thread has stored
// them, with whatever other handlers queued meanwhile, in one transaction.
// So the answer a client gets follows its commit, and many clients share
// the cost of one.
class BatchWriter {
 public:
  explicit BatchWriter(HitDatabase& database, std::size_t maxRows = 1000);
  ~BatchWriter();
  BatchWriter(const BatchWriter&) = delete;
  BatchWriter& operator=(const BatchWriter&) = delete;
  // Blocks until the rows are stored (ids set: true) or refused (false).
  bool Insert(std::vector<StoredHit>& rows);

 private:
  struct Pending {
    std::vector<StoredHit>* rows;
    bool done = false;
    bool stored = false;
  };
  void Run();
  HitDatabase& m_database;
  std::size_t m_maxRows;
  std::mutex m_lock;
  std::condition_variable m_work;
  std::condition_variable m_done;
  std::deque<Pending*> m_pending;
  bool m_stopping = false;
  std::thread m_thread;
};

// The columns of the hits table after the request's own, in order, and
// their values of a row.
extern const char* const kFactColumns[17];
std::vector<const std::string*> FactValues(const HitFacts& facts);

}  // namespace gat::collector
