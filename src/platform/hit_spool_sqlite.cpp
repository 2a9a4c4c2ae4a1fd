// The hit spool on SQLite, for every backend (the file-system and process
// parts are the backend's: hit_spool_files.h). One table of entries, one of
// counters kept by triggers, so that every way an entry goes updates the
// counted size in the same transaction. WAL journal with synchronous=NORMAL:
// a killed process loses nothing it committed; a power loss may lose the
// last commits, never the file's consistency. Every statement uses bound
// parameters; every change runs in an immediate transaction; secure_delete
// overwrites what an entry leaves behind.
//
// A file is a spool when its header carries the spool's application id. A
// new file gets its layout and that id in one transaction before WAL is
// switched on, so a spool's own file is either empty or marked; anything
// else at the path is set aside before SQLite reads it.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hit_spool.h"
#include "platform/hit_spool_files.h"
#include "text/trace.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

constexpr std::uint32_t kApplicationId = 0x47415453;  // marks a database as a hit spool
constexpr int kLayoutVersion = 2;                     // 2: entries carry their target
constexpr std::size_t kHeaderBytes = 100;
constexpr std::uint32_t kBusyStepMs = 5;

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
    " owner INTEGER NOT NULL DEFAULT 0,"
    " target BLOB NOT NULL DEFAULT x'');"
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

// Layout 1 had no targets: its entries keep an empty one, which no sender
// claims, and leave by expiry.
constexpr const char* kLayout1To2 = "ALTER TABLE entries ADD COLUMN target BLOB NOT NULL DEFAULT x'';";

bool IsCorruption(int code) {
  code &= 0xFF;
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT;
}

// The header of a file this spool made: SQLite's, with the application id.
bool IsSpoolHeader(const std::string& header) {
  if (header.size() < kHeaderBytes || std::memcmp(header.data(), "SQLite format 3", 16) != 0) return false;
  const auto* id = reinterpret_cast<const unsigned char*>(header.data() + 68);
  return ((std::uint32_t{id[0]} << 24) | (std::uint32_t{id[1]} << 16) | (std::uint32_t{id[2]} << 8) | id[3]) ==
         kApplicationId;
}

// One prepared statement, finalized on every way out.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool Ok() const { return m_rc == SQLITE_OK && m_statement; }
  Statement& Bind(int index, std::int64_t value) {
    if (Ok()) sqlite3_bind_int64(m_statement, index, value);
    return *this;
  }
  Statement& Bind(int index, const std::string& value) {
    if (Ok()) sqlite3_bind_blob(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindText(int index, const char* value) {
    if (Ok()) sqlite3_bind_text(m_statement, index, value, -1, SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    if (!Ok()) return m_rc == SQLITE_OK ? SQLITE_ERROR : m_rc;
    return sqlite3_step(m_statement);
  }
  void Reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  }
  std::int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
  std::string Blob(int column) const {
    const void* data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
  }

 private:
  sqlite3_stmt* m_statement = nullptr;
  int m_rc = SQLITE_OK;
};

std::int64_t NewOwnerToken() {
  std::random_device device;
  const std::uint64_t high = device();
  const std::uint64_t low = device();
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return static_cast<std::int64_t>(((high << 32) ^ low ^ now) >> 1) | 1;
}

class SqliteHitSpool;

// The spools of this process, for the fork handlers.
struct SpoolRegistry {
  std::mutex lock;
  std::vector<SqliteHitSpool*> spools;
  std::atomic<bool> forking{false};
};
SpoolRegistry& Registry() {
  static SpoolRegistry* registry = new SpoolRegistry;  // never destroyed: used until the process ends
  return *registry;
}

class SqliteHitSpool final : public HitSpool {
 public:
  SqliteHitSpool(std::string path, SpoolDeadline deadline)
      : m_path(std::move(path)),
        m_deadline(std::move(deadline)),
        m_owner(NewOwnerToken()),
        m_pid(spool_files::CurrentProcessId()) {
    spool_files::RunAroundFork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    std::lock_guard<std::mutex> guard(Registry().lock);
    Registry().spools.push_back(this);
  }
  ~SqliteHitSpool() override {
    {
      std::lock_guard<std::mutex> guard(Registry().lock);
      auto& spools = Registry().spools;
      spools.erase(std::remove(spools.begin(), spools.end(), this), spools.end());
    }
    Close();
  }

  SpoolOpenResult Open() {
    Call call(*this);
    if (!spool_files::MakeParentFolders(m_path)) {
      Trace(kTraceError, u"Hit spool %s: its folder cannot be made or is not this user's own",
            Utf8ToUtf16(m_path).c_str());
      return SpoolOpenResult::kFailed;
    }
    return OpenFile(true);
  }

  bool Append(const std::vector<SpoolRecord>& records, std::uint64_t limitBytes) override {
    Call call(*this);
    if (!Usable() || records.empty()) return false;
    return InTransaction([&] {
      Statement insert(m_db,
                       "INSERT INTO entries(destination, created, size, body, extra, target) VALUES(?, ?, ?, ?, ?, ?)");
      for (const SpoolRecord& record : records) {
        insert.Bind(1, record.destination).Bind(2, record.createdMicros).Bind(3, Size(record));
        insert.Bind(4, record.body).Bind(5, record.extra).Bind(6, record.target);
        if (!Done(insert.Step())) return false;
        insert.Reset();
      }
      return TrimTo(limitBytes);
    });
  }

  std::vector<SpoolEntry> Claim(std::uint32_t destination, const std::string& target, const ClaimLimits& limits,
                                std::int64_t nowMicros, std::int64_t leaseMicros) override {
    Call call(*this);
    std::vector<SpoolEntry> claimed;
    if (!Usable() || limits.maxCount == 0) return claimed;
    const bool ok = InTransaction([&] {
      if (!FreeLeasesOfEndedOwners(destination, nowMicros)) return false;
      Statement select(m_db,
                       "SELECT id, created, body, extra, size FROM entries"
                       " WHERE destination = ? AND target = ? AND lease_until <= ? ORDER BY id LIMIT ?");
      select.Bind(1, destination).Bind(2, target).Bind(3, nowMicros);
      select.Bind(4, static_cast<std::int64_t>(limits.maxCount));
      std::size_t bytes = 0;
      int rc;
      while ((rc = select.Step()) == SQLITE_ROW) {
        const std::size_t size =
            static_cast<std::size_t>(select.Int(4) - static_cast<std::int64_t>(kSpoolEntryOverhead)) + limits.perEntry;
        if (!claimed.empty() && (size > limits.maxEntryBytes || bytes + size > limits.maxBytes)) break;
        SpoolEntry entry;
        entry.id = select.Int(0);
        entry.record.destination = destination;
        entry.record.target = target;
        entry.record.createdMicros = select.Int(1);
        entry.record.body = select.Blob(2);
        entry.record.extra = select.Blob(3);
        claimed.push_back(std::move(entry));
        bytes += size;
        if (size > limits.maxEntryBytes) break;  // an oversized entry goes alone
      }
      if (rc != SQLITE_ROW && !Done(rc)) return false;
      Statement lease(m_db, "UPDATE entries SET lease_until = ?, owner_pid = ?, owner = ? WHERE id = ?");
      for (const SpoolEntry& entry : claimed) {
        lease.Bind(1, nowMicros + leaseMicros).Bind(2, m_pid).Bind(3, m_owner).Bind(4, entry.id);
        if (!Done(lease.Step())) return false;
        lease.Reset();
      }
      return true;
    });
    if (!ok) claimed.clear();
    return claimed;
  }

  bool Remove(const std::vector<std::int64_t>& ids) override {
    Call call(*this);
    return ForEachId(ids, "DELETE FROM entries WHERE id = ?");
  }

  void Release(const std::vector<std::int64_t>& ids) override {
    Call call(*this);
    ForEachId(ids, "UPDATE entries SET lease_until = 0 WHERE id = ? AND owner = ?");
  }

  std::uint64_t DropOlderThan(std::uint32_t destination, std::int64_t cutoffMicros) override {
    Call call(*this);
    if (!Usable()) return 0;
    std::uint64_t dropped = 0;
    InTransaction([&] {
      Statement drop(m_db, "DELETE FROM entries WHERE destination = ? AND created < ?");
      drop.Bind(1, destination).Bind(2, cutoffMicros);
      if (!Done(drop.Step())) return false;
      dropped = static_cast<std::uint64_t>(sqlite3_changes(m_db));
      return AddCounter("dropped_expired", dropped);
    });
    return dropped;
  }

  bool Clear() override {
    Call call(*this);
    if (!Usable()) return false;
    const bool cleared = InTransaction([&] {
      Statement clear(m_db, "DELETE FROM entries");
      return Done(clear.Step());
    });
    return cleared && TruncateJournal();
  }

  std::uint64_t Pending(std::uint32_t destination) override {
    Call call(*this);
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
    Call call(*this);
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
  // Every call: one thread at a time with the fork handlers; its waits for a
  // busy file end kSpoolBusyWaitMs after the call began at the latest.
  class Call {
   public:
    explicit Call(SqliteHitSpool& spool) : m_guard(spool.m_use) { spool.m_waitEnd = TickCount64() + kSpoolBusyWaitMs; }

   private:
    std::lock_guard<std::mutex> m_guard;
  };

  static std::int64_t Size(const SpoolRecord& record) {
    return static_cast<std::int64_t>(record.body.size() + record.extra.size() + kSpoolEntryOverhead);
  }

  // Gives up a wait for a busy file at the call's bound, the deadline, or
  // when a fork waits for the call to end.
  static int OnBusy(void* context, int) {
    auto* self = static_cast<SqliteHitSpool*>(context);
    if (Registry().forking.load(std::memory_order_acquire)) return 0;
    std::uint64_t end = self->m_waitEnd;
    if (self->m_deadline) end = std::min(end, self->m_deadline());
    const std::uint64_t now = TickCount64();
    if (now >= end) return 0;
    SleepMs(static_cast<std::uint32_t>(std::min<std::uint64_t>(end - now, kBusyStepMs)));
    return 1;
  }

  // Opens the file at the path; what the spool did not make is set aside
  // (once) and a new spool started. verify: check the layout and the pages
  // (not on a reopen after a fork).
  SpoolOpenResult OpenFile(bool verify, bool setAsideAllowed = true) {
    Close();
    std::string header;
    const spool_files::FileKind kind = spool_files::PrepareFile(m_path, kHeaderBytes, header);
    if (kind == spool_files::FileKind::kError) return Failed(u"cannot be made or read", SQLITE_CANTOPEN);
    if (kind == spool_files::FileKind::kNotPlain || (kind == spool_files::FileKind::kFile && !IsSpoolHeader(header))) {
      return Replace(kind == spool_files::FileKind::kNotPlain ? u"not a plain file of this user" : u"not a hit spool",
                     setAsideAllowed);
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) spool_files::RemoveIfNotPlain(m_path + suffix);
    int rc = Connect();
    if (rc == SQLITE_OK && kind == spool_files::FileKind::kNew) rc = MakeLayout();
    if (rc == SQLITE_OK) rc = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    if (rc == SQLITE_OK && verify) rc = CheckLayout();
    if (rc == SQLITE_OK) return SpoolOpenResult::kOpened;
    if (IsCorruption(rc)) return Replace(u"unreadable", setAsideAllowed);
    return Failed(u"cannot be opened", rc);
  }

  SpoolOpenResult Failed(const char16_t* what, int rc) {
    Trace(kTraceError, u"Hit spool %s %s (SQLite error %d)", Utf8ToUtf16(m_path).c_str(), what, rc);
    Close();
    return SpoolOpenResult::kFailed;
  }

  SpoolOpenResult Replace(const char16_t* why, bool allowed) {
    if (!allowed || !SetAside(why)) return Failed(u"cannot be replaced", SQLITE_CANTOPEN);
    const SpoolOpenResult result = OpenFile(true, false);
    return result == SpoolOpenResult::kOpened ? SpoolOpenResult::kReplaced : result;
  }

  int Connect() {
    int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
                             nullptr);
    if (rc != SQLITE_OK) return rc;
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_handler(m_db, &OnBusy, this);
    return Exec("PRAGMA secure_delete=ON;");
  }

  // The layout of a new file, with the id, in a rollback-journal transaction
  // (WAL is not on yet). A file another process made meanwhile is left as it
  // is; a journal left beside an empty file is not this spool's and is set
  // aside first, so that SQLite never applies it to the new file.
  int MakeLayout() {
    int rc = Exec("BEGIN EXCLUSIVE");
    if (rc != SQLITE_OK) return rc;
    std::int64_t application = 0, objects = 0;
    rc = ReadPragma("PRAGMA application_id", application);
    if (rc == SQLITE_OK) rc = ReadPragma("SELECT count(*) FROM sqlite_master", objects);
    if (rc == SQLITE_OK && application != static_cast<std::int64_t>(kApplicationId) && objects > 0) {
      rc = SQLITE_NOTADB;  // another program made a database here meanwhile
    }
    if (rc == SQLITE_OK && objects == 0) {
      const std::string aside = AsideName();
      for (const char* suffix : {"-wal", "-shm"}) spool_files::RenameAside(m_path + suffix, aside + suffix);
      rc = Exec(kSchema);
      if (rc == SQLITE_OK) {
        rc = Exec(("PRAGMA application_id = " + std::to_string(kApplicationId) +
                   "; PRAGMA user_version = " + std::to_string(kLayoutVersion) + ";")
                      .c_str());
      }
    }
    if (rc != SQLITE_OK) {
      Exec("ROLLBACK");
      return rc;
    }
    return Exec("COMMIT");
  }

  // A spool's layout (upgraded from an older one), its pages whole.
  int CheckLayout() {
    std::int64_t application = 0, layout = 0;
    int rc;
    if ((rc = ReadPragma("PRAGMA application_id", application)) != SQLITE_OK) return rc;
    if ((rc = ReadPragma("PRAGMA user_version", layout)) != SQLITE_OK) return rc;
    if (application != static_cast<std::int64_t>(kApplicationId) || layout > kLayoutVersion || layout < 1) {
      return SQLITE_NOTADB;
    }
    if (layout < kLayoutVersion) {
      const bool upgraded = InTransaction([&] {
        std::int64_t now = 0;
        if (ReadPragma("PRAGMA user_version", now) != SQLITE_OK) return false;
        if (now >= kLayoutVersion) return true;  // another process did it
        return Exec(kLayout1To2) == SQLITE_OK && Exec(kSchema) == SQLITE_OK &&
               Exec(("PRAGMA user_version = " + std::to_string(kLayoutVersion)).c_str()) == SQLITE_OK;
      });
      if (!upgraded) return m_lastError != SQLITE_OK ? m_lastError : SQLITE_ERROR;
    }
    Statement check(m_db, "PRAGMA quick_check");
    rc = check.Step();
    if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? SQLITE_CORRUPT : rc;
    return check.Blob(0) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
  }

  int Exec(const char* sql) {
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? rc : sqlite3_extended_errcode(m_db);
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

  std::string AsideName() const {
    return m_path + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  }

  // Renames what is at the path (and its journal files) out of the way;
  // nothing is deleted: another process may still have them open.
  bool SetAside(const char16_t* why) {
    Close();
    std::string aside = AsideName();
    for (int n = 1; spool_files::FileExists(aside) && n < 100; ++n) aside = AsideName() + "-" + std::to_string(n);
    Trace(kTraceError, u"Hit spool %s is %s: set aside as %s, a new one started", Utf8ToUtf16(m_path).c_str(), why,
          Utf8ToUtf16(aside).c_str());
    if (!spool_files::RenameAside(m_path, aside)) return false;
    for (const char* suffix : {"-wal", "-shm"}) spool_files::RenameAside(m_path + suffix, aside + suffix);
    m_broken = false;
    return true;
  }

  // Open and readable: reopened after a fork, after setting the file aside
  // if a call found it unreadable. A spool inherited from the parent of a
  // fork does nothing.
  bool Usable() {
    if (m_pid != spool_files::CurrentProcessId()) return false;
    if (m_broken) return OpenFile(true) != SpoolOpenResult::kFailed;
    if (!m_db && m_reopen) {
      m_reopen = false;
      if (OpenFile(false) == SpoolOpenResult::kFailed) m_reopen = true;
    }
    return m_db != nullptr;
  }

  // Remembers an error and traces a new kind of refusal; an unreadable file
  // is set aside by the next call.
  void Note(int rc) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return;
    if (rc != m_lastError) {
      Trace(kTraceError, u"Hit spool %s refused a change (SQLite error %d: %S)", Utf8ToUtf16(m_path).c_str(), rc,
            sqlite3_errstr(rc));
    }
    m_lastError = rc;
    if (IsCorruption(rc)) m_broken = true;
  }
  bool Done(int rc) {
    Note(rc);
    return rc == SQLITE_DONE;
  }

  template <typename Body>
  bool InTransaction(Body&& body) {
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
      sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
      return false;
    }
    m_lastError = SQLITE_OK;
    return true;
  }

  // Copies the journal into the file and empties it (to zero bytes). False
  // while another process's reading or writing keeps part of it.
  bool TruncateJournal() {
    Statement checkpoint(m_db, "PRAGMA wal_checkpoint(TRUNCATE)");
    const int rc = checkpoint.Step();
    if (rc != SQLITE_ROW) {
      Note(rc);
      return false;
    }
    return checkpoint.Int(0) == 0;  // not blocked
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
    if (bytes <= static_cast<std::int64_t>(limitBytes)) return true;
    Statement oldest(m_db, "SELECT id, size FROM entries ORDER BY id");
    std::int64_t last = 0;
    std::uint64_t count = 0;
    while (bytes > static_cast<std::int64_t>(limitBytes) && oldest.Step() == SQLITE_ROW) {
      last = oldest.Int(0);
      bytes -= oldest.Int(1);
      ++count;
    }
    if (count == 0) return true;
    Statement drop(m_db, "DELETE FROM entries WHERE id <= ?");
    drop.Bind(1, last);
    if (!Done(drop.Step())) return false;
    return AddCounter("dropped_full", count);
  }

  // Entries leased by an owner process that has ended are free again.
  bool FreeLeasesOfEndedOwners(std::uint32_t destination, std::int64_t nowMicros) {
    std::vector<std::int64_t> ended;
    {
      Statement owners(m_db, "SELECT DISTINCT owner_pid FROM entries WHERE destination = ? AND lease_until > ?");
      owners.Bind(1, destination).Bind(2, nowMicros);
      int rc;
      while ((rc = owners.Step()) == SQLITE_ROW) {
        const std::int64_t pid = owners.Int(0);
        if (pid != m_pid && !spool_files::ProcessAlive(pid)) ended.push_back(pid);
      }
      if (!Done(rc)) return false;
    }
    Statement free(m_db, "UPDATE entries SET lease_until = 0 WHERE owner_pid = ? AND lease_until > 0");
    for (std::int64_t pid : ended) {
      free.Bind(1, pid);
      if (!Done(free.Step())) return false;
      free.Reset();
    }
    return true;
  }

  bool ForEachId(const std::vector<std::int64_t>& ids, const char* sql) {
    if (ids.empty()) return true;
    if (!Usable()) return false;
    return InTransaction([&] {
      Statement statement(m_db, sql);
      for (std::int64_t id : ids) {
        statement.Bind(1, id).Bind(2, m_owner);
        if (!Done(statement.Step())) return false;
        statement.Reset();
      }
      return true;
    });
  }

  // Before a fork: no call in progress (a wait for a busy file gives up),
  // every connection closed, so that the child inherits none. The parent
  // opens again at its next call; the child's copies stay unused.
  static void BeforeFork() {
    SpoolRegistry& registry = Registry();
    registry.forking.store(true, std::memory_order_release);
    registry.lock.lock();
    for (SqliteHitSpool* spool : registry.spools) {
      spool->m_use.lock();
      if (spool->m_db) {
        spool->Close();
        spool->m_reopen = true;
      }
    }
  }
  static void AfterFork() {
    SpoolRegistry& registry = Registry();
    for (SqliteHitSpool* spool : registry.spools) spool->m_use.unlock();
    registry.lock.unlock();
    registry.forking.store(false, std::memory_order_release);
  }
  static void AfterForkInParent() { AfterFork(); }
  static void AfterForkInChild() { AfterFork(); }

  std::string m_path;
  SpoolDeadline m_deadline;
  std::mutex m_use;
  sqlite3* m_db = nullptr;
  std::int64_t m_owner;
  std::int64_t m_pid;
  std::uint64_t m_waitEnd = 0;
  bool m_broken = false;
  bool m_reopen = false;
  int m_lastError = SQLITE_OK;
};

}  // namespace

std::unique_ptr<HitSpool> OpenHitSpool(const std::u16string& path, SpoolOpenResult& result, SpoolDeadline deadline) {
  auto spool = std::make_unique<SqliteHitSpool>(Utf16ToUtf8(path), std::move(deadline));
  result = spool->Open();
  if (result != SpoolOpenResult::kOpened && result != SpoolOpenResult::kReplaced) return nullptr;
  return spool;
}

bool RemoveHitSpool(const std::u16string& path, SpoolDeadline deadline) {
  const std::string file = Utf16ToUtf8(path);
  if (!spool_files::FileExists(file)) return true;
  std::string header;
  {
    // Only a spool is emptied; anything else there holds no hit of ours.
    const spool_files::FileKind kind = spool_files::PrepareFile(file, kHeaderBytes, header);
    if (kind == spool_files::FileKind::kNotPlain || kind == spool_files::FileKind::kNew) return true;
    if (kind != spool_files::FileKind::kFile) return false;
    if (!IsSpoolHeader(header)) return true;
  }
  SpoolOpenResult result = SpoolOpenResult::kFailed;
  std::unique_ptr<HitSpool> spool = OpenHitSpool(path, result, std::move(deadline));
  if (!spool) return false;
  const bool wiped = spool->Clear();
  spool.reset();
  // Closing the last connection removes the journal files; while another
  // process has the spool open they stay, and so does the emptied file.
  if (wiped && !spool_files::FileExists(file + "-wal")) spool_files::RemoveFile(file);
  return wiped;
}

}  // namespace gat::platform
