/*
 * Keeps hits in an SQLite file and gathers concurrent inserts into shared transactions. HitStore
 * holds two connections: m_db for changes, under m_lock, and m_read for queries, under m_readLock,
 * so in WAL mode a long report does not hold up arriving hits. Open must succeed before any other
 * call; it creates the table, lets Migrate bring an older file up to date, and only then opens the
 * reader. BatchWriter stands in front of a HitDatabase: callers queue their rows and sleep while
 * its one thread writes them and reports the outcome. The fact columns are matched to HitFacts
 * purely by position.
 */
#include "hit_store.h"

#include <sqlite3.h>

#include <algorithm>

namespace gat::collector {
namespace {

// Reads the value as a blob with its byte count, so text with a NUL inside comes back whole.
// SQLite gives a null pointer for an empty blob, which becomes "".
std::string Column(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  return text ? std::string(static_cast<const char*>(text), static_cast<std::size_t>(size)) : std::string();
}

// Compared with the file's user_version: a store with a lower number goes through Migrate at its
// next Open.
constexpr int kSchemaVersion = 2;

// Every column of the rows the condition selects ("WHERE ..." or "ORDER BY ...").
std::vector<StoredHit> ReadRows(sqlite3* db, const std::string& condition);

}  // namespace

// Entry i names the column for entry i of FactValues, and that order differs from the order of the
// fields in HitFacts. A new fact needs a place in both lists and a larger array size; a size above
// the number of names would leave null pointers, which the SQL builders would append.
const char* const kFactColumns[17] = {"product", "day",        "client",     "session_key", "version", "os",
                                      "device",  "cpu_vendor", "cpu_model",  "memory",      "gpu",     "resolution",
                                      "dpi",     "page",       "event_name", "exception",   "module"};

// The pointers lead into f and are good only while it lives. Callers that own a non-const HitFacts
// cast the const away to fill the fields in column order.
std::vector<const std::string*> FactValues(const HitFacts& f) {
  return {&f.product, &f.day,       &f.client,    &f.session,   &f.version, &f.os,
          &f.device,  &f.cpuVendor, &f.cpuModel,  &f.memory,    &f.gpu,     &f.resolution,
          &f.dpi,     &f.page,      &f.eventName, &f.exception, &f.module};
}

// Besides the two URL forms, "host=db dbname=hits" counts as a PostgreSQL location. The first "="
// must stand before the first "/", so a file path such as "/data/host=a/hits.db" still opens as
// SQLite.
bool IsPostgresLocation(const std::string& location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://") ||
         ((location.find("host=") != std::string::npos || location.find("dbname=") != std::string::npos) &&
          location.find('=') < location.find('/'));
}

std::unique_ptr<HitDatabase> OpenPostgres(const std::string& conninfo, bool fresh, std::string& error);

std::unique_ptr<HitDatabase> OpenHitDatabase(const std::string& location, bool fresh, std::string& error) {
  if (IsPostgresLocation(location)) return OpenPostgres(location, fresh, error);
  auto store = std::make_unique<HitStore>();
  // On failure the store is destroyed here, and its destructor closes whichever connections were
  // already open; error holds the reason.
  if (!store->Open(location, fresh, error)) return nullptr;
  return store;
}

// SQLite may hand out a connection even when opening fails, so each pointer is tested by itself.
// The writer closes last because closing the last connection checkpoints the WAL, which a
// read-only one cannot do.
HitStore::~HitStore() {
  if (m_read) sqlite3_close(m_read);
  if (m_db) sqlite3_close(m_db);
}

// The lock is held throughout, and Migrate relies on that without locking itself. The reader has
// to come last: being read-only, it can neither create the file nor its table. With fresh set, the
// rows of an existing store are deleted.
bool HitStore::Open(const std::string& path, bool fresh, std::string& error) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = "cannot open " + path + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
    return false;
  }
  sqlite3_busy_timeout(m_db, 5000);
  std::string columns;
  for (const char* column : kFactColumns) columns += std::string(", ") + column + " TEXT NOT NULL DEFAULT ''";
  // synchronous=FULL: a hit acknowledged is on disk, a power cut included.
  const std::string schema =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=FULL;"
      "CREATE TABLE IF NOT EXISTS hits("
      " id INTEGER PRIMARY KEY AUTOINCREMENT,"
      " received_at TEXT NOT NULL,"
      " method TEXT NOT NULL,"
      " target TEXT NOT NULL,"
      " headers TEXT NOT NULL,"
      " body BLOB NOT NULL,"
      " valid INTEGER NOT NULL,"
      " kind TEXT NOT NULL,"
      " messages TEXT NOT NULL,"
      " event TEXT NOT NULL DEFAULT ''" +
      columns + ");";
  char* message = nullptr;
  // CREATE TABLE IF NOT EXISTS leaves an older table as it is, so its missing columns are left to
  // Migrate. The delete runs only after the schema has succeeded.
  if (sqlite3_exec(m_db, schema.c_str(), nullptr, nullptr, &message) != SQLITE_OK ||
      (fresh && sqlite3_exec(m_db, "DELETE FROM hits;", nullptr, nullptr, &message) != SQLITE_OK)) {
    error = "cannot prepare " + path + ": " + (message ? message : "");
    sqlite3_free(message);
    return false;
  }
  if (!Migrate(error)) return false;
  // m_readLock serializes its use: no mutex of SQLite's own on each call.
  if (sqlite3_open_v2(path.c_str(), &m_read, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error = "cannot open " + path + " for reading: " + (m_read ? sqlite3_errmsg(m_read) : "out of memory");
    return false;
  }
  sqlite3_busy_timeout(m_read, 5000);
  // The report reads much of the file: mapped, and a larger cache.
  sqlite3_exec(m_read, "PRAGMA mmap_size=1073741824; PRAGMA cache_size=-65536;", nullptr, nullptr, nullptr);
  return true;
}

// A store of an older collector gets the columns it lacks, and its rows
// their facts.
bool HitStore::Migrate(std::string& error) {
  sqlite3_stmt* statement = nullptr;
  int version = 0;
  // A new file also reports 0 and passes through the steps below: its columns exist already, it
  // has no rows to fill, and it gains the index and the version number.
  if (sqlite3_prepare_v2(m_db, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    version = sqlite3_column_int(statement, 0);
  }
  sqlite3_finalize(statement);
  if (version >= kSchemaVersion) return true;
  // An error here means the column is there already.
  sqlite3_exec(m_db, "ALTER TABLE hits ADD COLUMN event TEXT NOT NULL DEFAULT '';", nullptr, nullptr, nullptr);
  for (const char* column : kFactColumns) {
    // SQLite adds a NOT NULL column to an existing table only with a default that is not null,
    // hence the empty string.
    const std::string add = std::string("ALTER TABLE hits ADD COLUMN ") + column + " TEXT NOT NULL DEFAULT '';";
    sqlite3_exec(m_db, add.c_str(), nullptr, nullptr, nullptr);
  }
  // An empty day marks a row whose facts were never taken, since ExtractFacts sets the day even
  // for invalid hits. Rows that have a day are not read again, so a fact column added later keeps
  // its default in them. The columns must exist by now, because ReadRows names them all.
  const std::vector<StoredHit> rows = ReadRows(m_db, "WHERE day = ''");
  std::string update = "UPDATE hits SET ";
  for (std::size_t i = 0; i < std::size(kFactColumns); ++i)
    update += std::string(i ? ", " : "") + kFactColumns[i] + " = ?";
  update += " WHERE id = ?";
  // The updates, the index and the version number share one transaction. If it fails, the old
  // version number stays and the next Open runs the migration again.
  sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (sqlite3_prepare_v2(m_db, update.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
    for (const StoredHit& hit : rows) {
      const HitFacts facts = ExtractFacts(hit);
      int n = 1;
      for (const std::string* value : FactValues(facts)) {
        sqlite3_bind_text(statement, n++, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
      }
      // Parameters count from 1, so after the 17 facts n is 18, the place of the id.
      sqlite3_bind_int64(statement, n, hit.id);
      sqlite3_step(statement);
      sqlite3_reset(statement);
    }
  }
  sqlite3_finalize(statement);
  const std::string finish =
      "CREATE INDEX IF NOT EXISTS hits_product_day ON hits(product, day);"
      "PRAGMA user_version = " +
      std::to_string(kSchemaVersion) + "; COMMIT;";
  char* message = nullptr;
  if (sqlite3_exec(m_db, finish.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    error = std::string("cannot migrate the store: ") + (message ? message : "");
    sqlite3_free(message);
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
  }
  return true;
}

// Stores all the rows or none. Each row's id is written back into hits, but the ids mean something
// only when the result is true. An empty vector commits an empty transaction and returns true.
bool HitStore::Insert(std::vector<StoredHit>& hits) {
  std::lock_guard<std::mutex> lock(m_lock);
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through the rows.
  if (!m_db || sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  std::string sql = "INSERT INTO hits(received_at, method, target, headers, body, valid, kind, messages, event";
  for (const char* column : kFactColumns) sql += std::string(", ") + column;
  sql += ") VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?";
  for (std::size_t i = 0; i < std::size(kFactColumns); ++i) sql += ", ?";
  sql += ")";
  sqlite3_stmt* statement = nullptr;
  bool done = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
  auto text = [&](int n, const std::string& value) {
    // SQLITE_STATIC makes no copy: the strings belong to hits, which stays unchanged until the
    // step is done, and each row binds all its parameters anew.
    sqlite3_bind_text(statement, n, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
  };
  for (StoredHit& hit : hits) {
    if (!done) break;
    text(1, hit.receivedAt);
    text(2, hit.method);
    text(3, hit.target);
    text(4, hit.headers);
    sqlite3_bind_blob(statement, 5, hit.body.data(), static_cast<int>(hit.body.size()), SQLITE_STATIC);
    sqlite3_bind_int(statement, 6, hit.valid ? 1 : 0);
    text(7, hit.kind);
    text(8, hit.messages);
    text(9, hit.event);
    // Nine fixed values come first, so the facts take parameters 10 to 26.
    int n = 10;
    for (const std::string* value : FactValues(hit.facts)) text(n++, *value);
    done = sqlite3_step(statement) == SQLITE_DONE;
    hit.id = sqlite3_last_insert_rowid(m_db);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  if (done && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  // Reached after a failed row as well as after a failed COMMIT. It ends the transaction, without
  // which the next BEGIN would fail.
  sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// Gives the rows in order of insertion, because AUTOINCREMENT ids only rise. It waits for other
// readers but not for m_lock.
std::vector<StoredHit> HitStore::All() {
  std::lock_guard<std::mutex> lock(m_readLock);
  return ReadRows(m_read, "ORDER BY id");
}

namespace {

// Takes no lock, so the caller must hold the one that belongs to db. The condition goes into the
// SQL as it is and must be fixed text, never a value from a hit. A statement that cannot be
// prepared gives an empty result.
std::vector<StoredHit> ReadRows(sqlite3* db, const std::string& condition) {
  std::vector<StoredHit> hits;
  sqlite3_stmt* statement = nullptr;
  std::string sql = "SELECT id, received_at, method, target, headers, body, valid, kind, messages, event";
  for (const char* column : kFactColumns) sql += std::string(", ") + column;
  sql += " FROM hits " + condition;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return hits;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    StoredHit hit;
    hit.id = sqlite3_column_int64(statement, 0);
    hit.receivedAt = Column(statement, 1);
    hit.method = Column(statement, 2);
    hit.target = Column(statement, 3);
    hit.headers = Column(statement, 4);
    hit.body = Column(statement, 5);
    hit.valid = sqlite3_column_int(statement, 6) != 0;
    hit.kind = Column(statement, 7);
    hit.messages = Column(statement, 8);
    hit.event = Column(statement, 9);
    // Result columns count from 0 and the id takes the first, so the facts start at 10 here as
    // well.
    int n = 10;
    for (const std::string* value : FactValues(hit.facts)) *const_cast<std::string*>(value) = Column(statement, n++);
    hits.push_back(std::move(hit));
  }
  sqlite3_finalize(statement);
  return hits;
}

}  // namespace

// The AUTOINCREMENT counter survives the delete, so later rows do not reuse old ids.
void HitStore::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  sqlite3_exec(m_db, "DELETE FROM hits;", nullptr, nullptr, nullptr);
}

// The comparison is between texts, so utc must be written in the form of received_at. A bare date
// keeps that whole day, since a longer text with the same beginning sorts after it. The result is
// 0 on failure too.
long long HitStore::DropReceivedBefore(const std::string& utc) {
  std::lock_guard<std::mutex> lock(m_lock);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(m_db, "DELETE FROM hits WHERE received_at < ?", -1, &statement, nullptr) != SQLITE_OK)
    return 0;
  sqlite3_bind_text(statement, 1, utc.data(), static_cast<int>(utc.size()), SQLITE_STATIC);
  const bool done = sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_finalize(statement);
  return done ? sqlite3_changes(m_db) : 0;
}

// Copies each row into strings, because the views Scan passes on end with the callback. Rows are
// appended, and those read before an error stay in the vector.
bool HitStore::Select(const std::string& sql, const std::vector<std::string>& params, Rows& rows, std::string& error) {
  return Scan(
      sql, params, [&](const std::vector<std::string_view>& row) { rows.emplace_back(row.begin(), row.end()); }, error);
}

// The callback runs with m_readLock held, so it must not call All, Select or Scan on the same
// store: the mutex is not recursive. Its views point into SQLite's memory and are good until it
// returns. An error can come after rows were delivered, so a caller must discard them when the
// result is false.
bool HitStore::Scan(const std::string& sql, const std::vector<std::string>& params, const RowCallback& callback,
                    std::string& error, bool mostRows) {
  std::string statementText = sql;
  // NOT INDEXED keeps SQLite from going through an index, which would cost a separate table lookup
  // for each row when most rows match. The 10 is the length of " FROM hits", so the words land
  // just before " WHERE ".
  if (const std::size_t at = statementText.find(" FROM hits WHERE "); mostRows && at != std::string::npos) {
    statementText.insert(at + 10, " NOT INDEXED");
  }
  std::lock_guard<std::mutex> lock(m_readLock);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(m_read, statementText.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    error = sqlite3_errmsg(m_read);
    return false;
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].data(), static_cast<int>(params[i].size()),
                      SQLITE_STATIC);
  }
  int rc;
  std::vector<std::string_view> row;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    row.clear();
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const auto* text = static_cast<const char*>(sqlite3_column_blob(statement, c));
      row.emplace_back(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
    }
    callback(row);
  }
  if (rc != SQLITE_DONE) error = sqlite3_errmsg(m_read);
  sqlite3_finalize(statement);
  return rc == SQLITE_DONE;
}

// The thread starts while members are being initialised, so whatever Run uses must be declared
// before m_thread. The database is held by reference and must outlive the writer.
BatchWriter::BatchWriter(HitDatabase& database, std::size_t maxRows)
    : m_database(database), m_maxRows(maxRows), m_thread([this] { Run(); }) {}

// The flag is set under the lock so that the thread cannot miss it between testing its condition
// and going to sleep. The join returns once all queued rows have been handed to the database.
BatchWriter::~BatchWriter() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopping = true;
  }
  m_work.notify_all();
  m_thread.join();
}

// Blocks until the batch holding these rows has been committed or has failed. The Pending lives on
// this stack, which works because the wait ends only after the thread has finished with it. The
// result is that of the whole batch, so one failing row fails every caller in it.
bool BatchWriter::Insert(std::vector<StoredHit>& rows) {
  Pending pending{&rows};
  std::unique_lock<std::mutex> lock(m_lock);
  if (m_stopping) return false;
  m_pending.push_back(&pending);
  m_work.notify_one();
  m_done.wait(lock, [&] { return pending.done; });
  return pending.stored;
}

void BatchWriter::Run() {
  std::unique_lock<std::mutex> lock(m_lock);
  for (;;) {
    m_work.wait(lock, [&] { return m_stopping || !m_pending.empty(); });
    if (m_pending.empty()) return;  // stopping, and every queued row was written
    std::vector<Pending*> taken;
    std::size_t count = 0;
    // Whole requests are taken in order of arrival. With a limit of 500 and requests of 300, 150
    // and 100 rows, the first two go now (450) and the third waits. The first is taken whatever
    // its size, or a request above the limit would block the queue for good.
    while (!m_pending.empty() && (taken.empty() || count + m_pending.front()->rows->size() <= m_maxRows)) {
      count += m_pending.front()->rows->size();
      taken.push_back(m_pending.front());
      m_pending.pop_front();
    }
    // Callers can queue while the database writes, and what gathers meanwhile shares the next
    // commit and its wait for the disk.
    lock.unlock();
    std::vector<StoredHit> batch;
    batch.reserve(count);
    for (Pending* p : taken) {
      for (StoredHit& row : *p->rows) batch.push_back(std::move(row));
    }
    const bool stored = m_database.Insert(batch);
    std::size_t at = 0;
    for (Pending* p : taken) {
      // Rows return to their callers in the order they were gathered, ids included, after a
      // failure too. This relies on the database neither reordering nor resizing the batch.
      for (StoredHit& row : *p->rows) row = std::move(batch[at++]);
    }
    lock.lock();
    for (Pending* p : taken) {
      // Once the lock is released a caller may return and its Pending is gone, so p must not be
      // used after this loop.
      p->done = true;
      p->stored = stored;
    }
    // All callers wait on one condition variable and test their own flag, so each of them has to
    // be woken.
    m_done.notify_all();
  }
}

}  // namespace gat::collector
