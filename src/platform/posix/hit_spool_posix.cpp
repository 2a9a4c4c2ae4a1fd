// The hit spool on SQLite: one table of entries, one of counters kept by
// triggers, so that every way an entry goes updates the counted size in the
// same transaction. WAL journal with synchronous=NORMAL: a killed process
// loses nothing it committed; a power loss may lose the last commits, never
// the file's consistency. Every statement uses bound parameters; every
// change runs in an immediate transaction; a busy file is waited for up to
// kBusyTimeoutMs on the calling thread (the tracking thread).
#include <errno.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/hit_spool.h"
#include "text/trace.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

// TryOpen accepts this id or 0, the value a new database has; any other id makes the file count as
// unreadable.
constexpr int kApplicationId = 0x47415453;  // marks a database as a hit spool
constexpr int kLayoutVersion = 1;
constexpr int kBusyTimeoutMs = 2000;

// Safe to run twice: when two processes both find an unstamped file, the second finds the tables
// and counters there and changes nothing. AUTOINCREMENT keeps ids from being reused, so a late
// Remove cannot hit a newer entry, and id order is the order of arrival.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS entries("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " destination INTEGER NOT NULL,"
    " created INTEGER NOT NULL,"
    " size INTEGER NOT NULL,"
    " body BLOB NOT NULL,"
    " extra BLOB NOT NULL,"
    " lease_until INTEGER NOT NULL DEFAULT 0,"
    " owner_pid INTEGER NOT NULL DEFAULT 0,"
    " owner INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS entries_by_destination ON entries(destination, id);"
    "CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO counters VALUES('bytes', 0), ('entries', 0), ('dropped_full', 0),"
    " ('dropped_expired', 0);"
    "CREATE TRIGGER IF NOT EXISTS entry_added AFTER INSERT ON entries BEGIN"
    " UPDATE counters SET value = value + new.size WHERE name = 'bytes';"
    " UPDATE counters SET value = value + 1 WHERE name = 'entries'; END;"
    "CREATE TRIGGER IF NOT EXISTS entry_removed AFTER DELETE ON entries BEGIN"
    " UPDATE counters SET value = value - old.size WHERE name = 'bytes';"
    " UPDATE counters SET value = value - 1 WHERE name = 'entries'; END;";

// The low byte of an extended code is its primary code: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xFF
// gives 11, SQLITE_CORRUPT.
bool IsCorruption(int code) {
  code &= 0xFF;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT;
}

// One prepared statement, finalized on every way out.
class Statement {
 public:
  // A failed prepare is kept in m_rc and surfaces at Step, so callers can chain Bind calls and
  // check only once.
  Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return m_rc == SQLITE_OK && m_statement; }
  int Code() const { return m_rc; }
  Statement& Bind(int index, std::int64_t value) {
    if (Ok()) sqlite3_bind_int64(m_statement, index, value);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call. An
  // empty string still binds a zero-length blob rather than NULL, as data() is not null, and so
  // satisfies the NOT NULL columns.
  Statement& Bind(int index, const std::string& value) {
    if (Ok()) sqlite3_bind_blob(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Counter names need a text binding: SQLite does not treat a blob as equal to a text value, even
  // with the same bytes.
  Statement& BindText(int index, const char* value) {
    if (Ok()) sqlite3_bind_text(m_statement, index, value, -1, SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    if (!Ok()) return m_rc == SQLITE_OK ? SQLITE_ERROR : m_rc;
    return sqlite3_step(m_statement);
  }
  // Needed between two runs of a statement, since SQLite refuses new bindings on one that has been
  // stepped and not reset.
  void Reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
  // Also reads text columns, as their bytes. SQLite returns a null pointer for a zero-length blob,
  // which becomes an empty string here. Valid only while Step's last result was SQLITE_ROW.
  std::string Blob(int column) const {
    const void* data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
  }

 private:
  sqlite3_stmt* m_statement = nullptr;
  int m_rc = SQLITE_OK;
};

bool ProcessAlive(std::int64_t pid) {
  // Zero is the column default and means no owner; to kill, zero and negative values would address
  // process groups.
  if (pid <= 0) return false;
  // Signal 0 only tests for existence. EPERM means that the process exists but belongs to another
  // user. A reused pid counts as alive, so such a lease ends only when its time runs out.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Creates the folders of a file path (0700: the spool holds what the user
// did). True when the parent folder exists afterwards.
bool MakeParentFolders(const std::string& path) {
  // The search starts after a leading slash and stops at the last one: "/a/b/c.db" makes "/a" and
  // "/a/b", but nothing for "c.db".
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

std::int64_t NewOwnerToken() {
  std::random_device device;
  const std::uint64_t high = device();
  const std::uint64_t low = device();
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // The shift clears the sign bit and the final OR makes the token odd, so it is positive and
  // cannot equal the column default of 0.
  return static_cast<std::int64_t>(((high << 32) ^ low ^ now) >> 1) | 1;
}

// Public calls first ask Usable, then make their changes inside InTransaction; errors go to Note,
// which only flags an unreadable file. The connection is opened without SQLite's mutex and the
// class has no lock of its own, so calls on one object must not overlap. Other processes may share
// the file; leases keep them from claiming the same entries.
class SqliteHitSpool final : public HitSpool {
 public:
  explicit SqliteHitSpool(std::string path) : m_path(std::move(path)), m_owner(NewOwnerToken()), m_pid(::getpid()) {}
  ~SqliteHitSpool() override { Close(); }

  // Opens the file, setting it aside once when it cannot be read as a spool.
  SpoolOpenResult Open() {
    if (!MakeParentFolders(m_path)) return SpoolOpenResult::kFailed;
    const int rc = TryOpen();
    if (rc == SQLITE_OK) return SpoolOpenResult::kOpened;
    // Other errors, such as a busy file or missing permission, say nothing against the contents,
    // so the file stays where it is.
    if (!IsCorruption(rc)) {
      Trace(kTraceError, u"Hit spool %s cannot be opened (SQLite error %d)", Utf8ToUtf16(m_path).c_str(), rc);
      Close();
      return SpoolOpenResult::kFailed;
    }
    return SetAside() ? SpoolOpenResult::kReplaced : SpoolOpenResult::kFailed;
  }

  // Stores all records or none. The trim runs in the same transaction and takes the oldest entries
  // first; a batch larger than the limit can therefore lose some of its own records and still
  // return true.
  bool Append(const std::vector<SpoolRecord>& records, std::uint64_t limitBytes) override {
    if (!Usable() || records.empty()) return false;
    const bool stored = InTransaction([&] {
      Statement insert(m_db, "INSERT INTO entries(destination, created, size, body, extra) VALUES(?, ?, ?, ?, ?)");
      for (const SpoolRecord& record : records) {
        insert.Bind(1, record.destination).Bind(2, record.createdMicros).Bind(3, Size(record));
        insert.Bind(4, record.body).Bind(5, record.extra);
        if (!Done(insert.Step())) return false;
        insert.Reset();
      }
      return TrimTo(limitBytes);
    });
    return stored;
  }

  // Leases the oldest free entries of a destination, in id order. An entry is free when
  // lease_until is not after nowMicros, so the claims of a stalled owner lapse by themselves. An
  // empty result means nothing was free or the claim failed.
  std::vector<SpoolEntry> Claim(std::uint32_t destination, const ClaimLimits& limits, std::int64_t nowMicros,
                                std::int64_t leaseMicros) override {
    std::vector<SpoolEntry> claimed;
    if (!Usable() || limits.maxCount == 0) return claimed;
    // The write lock is held from before the select until the leases are committed, so two
    // processes cannot pick the same rows.
    const bool ok = InTransaction([&] {
      if (!FreeLeasesOfEndedOwners(destination, nowMicros)) return false;
      Statement select(m_db,
                       "SELECT id, created, body, extra, size FROM entries"
                       " WHERE destination = ? AND lease_until <= ? ORDER BY id LIMIT ?");
      select.Bind(1, destination).Bind(2, nowMicros).Bind(3, static_cast<std::int64_t>(limits.maxCount));
      std::size_t bytes = 0;
      int rc;
      while ((rc = select.Step()) == SQLITE_ROW) {
        // The stored size includes the spool's own overhead; it is replaced by the caller's cost
        // per entry. With a 900-byte body, 100 bytes of extra and perEntry 50, size is 1050.
        const std::size_t size = static_cast<std::size_t>(select.Int(4) - static_cast<std::int64_t>(kSpoolEntryOverhead)) +
                                 limits.perEntry;
        // The first entry is taken whatever its size, or it would block the queue for good. With
        // maxBytes 1000 and sizes 300, 500 and 300, two are claimed (800), and the third would
        // make 1100. Stopping instead of skipping keeps the order.
        if (!claimed.empty() && (size > limits.maxEntryBytes || bytes + size > limits.maxBytes)) break;
        SpoolEntry entry;
        entry.id = select.Int(0);
        entry.record.destination = destination;
        entry.record.createdMicros = select.Int(1);
        entry.record.body = select.Blob(2);
        entry.record.extra = select.Blob(3);
        claimed.push_back(std::move(entry));
        bytes += size;
        if (size > limits.maxEntryBytes) break;  // an oversized entry goes alone
      }
      // Leaving the loop by break keeps rc at SQLITE_ROW, which is no error; otherwise it must be
      // SQLITE_DONE.
      if (rc != SQLITE_ROW && !Done(rc)) return false;
      Statement lease(m_db, "UPDATE entries SET lease_until = ?, owner_pid = ?, owner = ? WHERE id = ?");
      for (const SpoolEntry& entry : claimed) {
        // The pid lets other processes free the lease once this one has ended; the token lets
        // Release recognise its own leases.
        lease.Bind(1, nowMicros + leaseMicros).Bind(2, m_pid).Bind(3, m_owner).Bind(4, entry.id);
        if (!Done(lease.Step())) return false;
        lease.Reset();
      }
      return true;
    });
    // The leases were rolled back, so these entries are still free for others and must not be
    // handed out.
    if (!ok) claimed.clear();
    return claimed;
  }

  // Goes by id alone, so an entry is removed even if its lease has lapsed and another owner has
  // claimed it since.
  void Remove(const std::vector<std::int64_t>& ids) override {
    ForEachId(ids, "DELETE FROM entries WHERE id = ?");
  }

  // The owner test protects an entry that lapsed and was leased again by another spool: its new
  // lease stays.
  void Release(const std::vector<std::int64_t>& ids) override {
    ForEachId(ids, "UPDATE entries SET lease_until = 0 WHERE id = ? AND owner = ?");
  }

  std::uint64_t DropOlderThan(std::uint32_t destination, std::int64_t cutoffMicros) override {
    if (!Usable()) return 0;
    std::uint64_t dropped = 0;
    InTransaction([&] {
      // Takes leased entries too; one created exactly at the cutoff stays.
      Statement drop(m_db, "DELETE FROM entries WHERE destination = ? AND created < ?");
      drop.Bind(1, destination).Bind(2, cutoffMicros);
      if (!Done(drop.Step())) return false;
      // Counts the rows of the DELETE itself, without the trigger's updates, and must be read
      // before AddCounter runs another UPDATE.
      dropped = static_cast<std::uint64_t>(sqlite3_changes(m_db));
      return AddCounter("dropped_expired", dropped);
    });
    return dropped;
  }

  void Clear() override {
    if (!Usable()) return;
    InTransaction([&] {
      // The delete trigger runs for each row, which brings the bytes and entries counters down;
      // the two dropped counters keep their values.
      Statement clear(m_db, "DELETE FROM entries");
      return Done(clear.Step());
    });
  }

  // Leased entries are counted as well. Zero can also mean that the query failed.
  std::uint64_t Pending(std::uint32_t destination) override {
    if (!Usable()) return 0;
    Statement count(m_db, "SELECT count(*) FROM entries WHERE destination = ?");
    count.Bind(1, destination);
    const int rc = count.Step();
    if (rc != SQLITE_ROW) {
      Note(rc);
      return 0;
    }
    return static_cast<std::uint64_t>(count.Int(0));
  }

  SpoolCounts Counts() override {
    SpoolCounts counts;
    if (!Usable()) return counts;
    Statement select(m_db, "SELECT name, value FROM counters");
    int rc;
    while ((rc = select.Step()) == SQLITE_ROW) {
      const std::string name = select.Blob(0);
      const auto value = static_cast<std::uint64_t>(select.Int(1));
      if (name == "entries") counts.entries = value;
      else if (name == "bytes") counts.bytes = value;
      else if (name == "dropped_full") counts.droppedFull = value;
      else if (name == "dropped_expired") counts.droppedExpired = value;
    }
    Note(rc);
    return counts;
  }

 private:
  // The fixed overhead makes many tiny entries count against the limit too. Both the size column
  // and the bytes counter rest on this value.
  static std::int64_t Size(const SpoolRecord& record) {
    return static_cast<std::int64_t>(record.body.size() + record.extra.size() + kSpoolEntryOverhead);
  }

  // Returns an SQLite code and may leave m_db open on failure; the callers close it. Codes that
  // IsCorruption accepts lead to the file being set aside.
  int TryOpen() {
    Close();
    int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) return rc;
    ::chmod(m_path.c_str(), 0600);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    // SQLite opens files lazily, so a file that is no database is first noticed here, not by the
    // open call.
    rc = sqlite3_exec(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    // The file must be ours and whole.
    std::int64_t application = 0, layout = 0;
    if ((rc = ReadPragma("PRAGMA application_id", application)) != SQLITE_OK) return rc;
    if ((rc = ReadPragma("PRAGMA user_version", layout)) != SQLITE_OK) return rc;
    // A layout above kLayoutVersion is treated like a foreign file: user_version 2 gives
    // SQLITE_NOTADB, and the file is set aside rather than written to.
    if ((application != 0 && application != kApplicationId) || layout > kLayoutVersion) return SQLITE_NOTADB;
    {
      Statement check(m_db, "PRAGMA quick_check");
      rc = check.Step();
      if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
      if (check.Blob(0) != "ok") return SQLITE_CORRUPT;
    }
    // The version is stamped in the same transaction as the schema, so finding it means that the
    // tables are there.
    if (layout == kLayoutVersion) return SQLITE_OK;
    // A new file (or one another process is just making): the layout once.
    const bool made = InTransaction([&] {
      if (sqlite3_exec(m_db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) return false;
      const std::string stamp = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                "; PRAGMA user_version = " + std::to_string(kLayoutVersion) + ";";
      return sqlite3_exec(m_db, stamp.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    });
    // A statement failing inside the body is not noted, so SQLITE_ERROR stands in when no code is
    // recorded.
    if (!made) return m_lastError != SQLITE_OK ? m_lastError : SQLITE_ERROR;
    return SQLITE_OK;
  }

  int ReadPragma(const char* sql, std::int64_t& value) {
    Statement pragma(m_db, sql);
    const int rc = pragma.Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_OK : rc;
    value = pragma.Int(0);
    return SQLITE_OK;
  }

  void Close() {
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
  }

  // Renames the unreadable file (and its journal files) out of the way and
  // starts a new spool in its place.
  bool SetAside() {
    // Closed before the renames, so that no open connection follows the old file to its new name.
    Close();
    const std::string aside = m_path + ".corrupt-" + std::to_string(static_cast<long long>(::time(nullptr)));
    Trace(kTraceError, u"Hit spool %s is unreadable: set aside as %s, a new one started", Utf8ToUtf16(m_path).c_str(),
          Utf8ToUtf16(aside).c_str());
    // ENOENT is accepted: with no file left at the path, a new one can still be started.
    if (std::rename(m_path.c_str(), aside.c_str()) != 0 && errno != ENOENT) return false;
    // A journal left under the old name would be found beside the new database, so one that cannot
    // be renamed is deleted.
    for (const char* suffix : {"-wal", "-shm"}) {
      const std::string from = m_path + suffix;
      if (std::rename(from.c_str(), (aside + suffix).c_str()) != 0) std::remove(from.c_str());
    }
    // Cleared before the new try: if that fails, m_db is null and later calls return at once,
    // unless TryOpen flagged the new file too. When the rename above fails, the flag stays and the
    // next call tries again.
    m_broken = false;
    const int rc = TryOpen();
    if (rc != SQLITE_OK) {
      Trace(kTraceError, u"Hit spool %s cannot be started (SQLite error %d)", Utf8ToUtf16(m_path).c_str(), rc);
      Close();
      return false;
    }
    return true;
  }

  // Open and readable, after setting the file aside if a call found it
  // unreadable.
  bool Usable() {
    if (m_broken && !SetAside()) return false;
    return m_db != nullptr;
  }

  // Remembers an error; an unreadable file is set aside by the next call.
  void Note(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    m_lastError = rc;
    // Only flagged here, because statements and a transaction may still be open on m_db at this
    // point.
    if (IsCorruption(rc)) m_broken = true;
  }
  bool Done(int rc) {
    Note(rc);
    return rc == SQLITE_DONE;
  }

  // Commits when body returns true and rolls back otherwise. Statements made inside body are
  // finalized before the COMMIT or ROLLBACK. Calls cannot be nested, since SQLite refuses a BEGIN
  // within a transaction.
  template <typename Body>
  bool InTransaction(Body&& body) {
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway, when a read would have to turn into a write.
    int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      Note(sqlite3_extended_errcode(m_db));
      return false;
    }
    if (!body()) {
      sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      Note(sqlite3_extended_errcode(m_db));
      // A COMMIT that fails as busy leaves the transaction open, and the next BEGIN would then
      // fail.
      sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    return true;
  }

  bool AddCounter(const char* name, std::uint64_t amount) {
    if (amount == 0) return true;
    Statement add(m_db, "UPDATE counters SET value = value + ? WHERE name = ?");
    add.Bind(1, static_cast<std::int64_t>(amount)).BindText(2, name);
    return Done(add.Step());
  }

  // Inside a transaction: removes the oldest entries while over the limit.
  bool TrimTo(std::uint64_t limitBytes) {
    std::int64_t bytes = 0;
    {
      Statement total(m_db, "SELECT value FROM counters WHERE name = 'bytes'");
      const int rc = total.Step();
      if (rc != SQLITE_ROW) {
        Note(rc);
        return false;
      }
      bytes = total.Int(0);
    }
    // The insert trigger has already added the new records to this counter.
    if (bytes <= static_cast<std::int64_t>(limitBytes)) return true;
    Statement oldest(m_db, "SELECT id, size FROM entries ORDER BY id");
    std::int64_t last = 0;
    std::uint64_t count = 0;
    int rc;
    // With a limit of 1000 and sizes 400, 500 and 300 the total is 1200; dropping the first leaves
    // 800 and the loop ends with count 1. Leases are not looked at.
    while (bytes > static_cast<std::int64_t>(limitBytes) && (rc = oldest.Step()) == SQLITE_ROW) {
      last = oldest.Int(0);
      bytes -= oldest.Int(1);
      ++count;
    }
    if (count == 0) return true;
    // The rows were read in id order from the lowest, so this range is exactly the rows counted
    // above.
    Statement drop(m_db, "DELETE FROM entries WHERE id <= ?");
    drop.Bind(1, last);
    if (!Done(drop.Step())) return false;
    return AddCounter("dropped_full", count);
  }

  // Entries leased by an owner process that has ended are free again.
  bool FreeLeasesOfEndedOwners(std::uint32_t destination, std::int64_t nowMicros) {
    // The pids are gathered first, so that no lease changes while the select is still reading the
    // rows.
    std::vector<std::int64_t> ended;
    {
      Statement owners(m_db, "SELECT DISTINCT owner_pid FROM entries WHERE destination = ? AND lease_until > ?");
      owners.Bind(1, destination).Bind(2, nowMicros);
      int rc;
      while ((rc = owners.Step()) == SQLITE_ROW) {
        const std::int64_t pid = owners.Int(0);
        // Leases of this process are left alone, including those of another spool object in it.
        if (pid != m_pid && !ProcessAlive(pid)) ended.push_back(pid);
      }
      if (!Done(rc)) return false;
    }
    // Not limited to the destination: an ended process can hold no lease anywhere, so its other
    // entries become free as well.
    Statement free(m_db, "UPDATE entries SET lease_until = 0 WHERE owner_pid = ? AND lease_until > 0");
    for (std::int64_t pid : ended) {
      free.Bind(1, pid);
      if (!Done(free.Step())) return false;
      free.Reset();
    }
    return true;
  }

  void ForEachId(const std::vector<std::int64_t>& ids, const char* sql) {
    if (!Usable() || ids.empty()) return;
    InTransaction([&] {
      Statement statement(m_db, sql);
      for (std::int64_t id : ids) {
        // The DELETE of Remove has no second parameter; SQLite rejects that binding, Bind ignores
        // the result and the statement runs as intended. An id that no longer exists matches no
        // row and still ends in SQLITE_DONE.
        statement.Bind(1, id).Bind(2, m_owner);
        if (!Done(statement.Step())) return false;
        statement.Reset();
      }
      return true;
    });
  }

  std::string m_path;
  sqlite3* m_db = nullptr;
  std::int64_t m_owner;
  std::int64_t m_pid;
  // Set by Note, acted on by Usable and cleared by SetAside.
  bool m_broken = false;
  int m_lastError = SQLITE_OK;
};

}  // namespace

// result is set in every case; the pointer is null when the spool could be neither opened nor
// replaced.
std::unique_ptr<HitSpool> OpenHitSpool(const std::u16string& path, SpoolOpenResult& result) {
  auto spool = std::make_unique<SqliteHitSpool>(Utf16ToUtf8(path));
  result = spool->Open();
  if (result != SpoolOpenResult::kOpened && result != SpoolOpenResult::kReplaced) return nullptr;
  return spool;
}

}  // namespace gat::platform
