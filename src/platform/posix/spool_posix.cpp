// The delivery spool over SQLite: one file per product, WAL journal, every
// call one transaction (BEGIN IMMEDIATE, so that two processes never
// interleave a claim). Leases name the process id that holds them; a lease
// of a process that no longer exists is void.
#include <errno.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/spool.h"
#include "text/trace.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

constexpr int kBusyTimeoutMs = 2000;

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string DataHome() {
  std::string data = Getenv("XDG_DATA_HOME");
  if (!data.empty() && data[0] == '/') return data;
  const std::string home = Getenv("HOME");
  return home.empty() ? std::string() : home + "/.local/share";
}

void MakeDirectories(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    mkdir(path.substr(0, at).c_str(), 0700);
  }
  mkdir(path.c_str(), 0700);
}

bool IsCorruption(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB; }

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr); }
  ~Statement() { sqlite3_finalize(m_statement); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return m_rc == SQLITE_OK; }
  int Code() const { return m_rc; }
  Statement& Bind(int index, std::int64_t value) {
    sqlite3_bind_int64(m_statement, index, value);
    return *this;
  }
  Statement& Bind(int index, const std::string& value) {
    sqlite3_bind_blob(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() {
    if (m_rc != SQLITE_OK) return m_rc;
    const int rc = sqlite3_step(m_statement);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) m_rc = rc;
    return rc;
  }
  void Reset() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(m_statement, column); }
  std::string Blob(int column) {
    const void* data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
  }

 private:
  sqlite3_stmt* m_statement = nullptr;
  int m_rc = SQLITE_OK;
};

class SqliteSpool final : public Spool {
 public:
  explicit SqliteSpool(std::string path) : m_path(std::move(path)) {}
  ~SqliteSpool() override { Close(); }

  // Opens the file; one that cannot be used is set aside once and a new one
  // made.
  bool Open() {
    if (OpenFile()) return true;
    SetAside();
    return OpenFile();
  }

  bool Append(const std::vector<SpoolEntry>& entries, const SpoolLimits& limits, SpoolDrops& drops) override {
    return Transaction([&] {
      Statement insert(m_db,
                       "INSERT INTO spool(destination, created, payload, extra, size) VALUES(?, ?, ?, ?, ?)");
      for (const SpoolEntry& entry : entries) {
        const std::uint64_t size = entry.payload.size() + entry.extra.size();
        if (size > limits.maxBytes) {
          ++drops.full;
          continue;
        }
        insert.Bind(1, entry.destination).Bind(2, entry.createdMicros).Bind(3, entry.payload).Bind(4, entry.extra);
        insert.Bind(5, static_cast<std::int64_t>(size));
        if (insert.Step() != SQLITE_DONE) return insert.Code();
        insert.Reset();
      }
      return Trim(limits.maxBytes, drops);
    });
  }

  std::vector<SpoolEntry> Claim(std::uint32_t destination, std::size_t maxCount, std::size_t maxBytes,
                                std::size_t maxEntryBytes, std::int64_t nowMicros, std::int64_t leaseMicros,
                                const SpoolLimits& limits, SpoolDrops& drops) override {
    std::vector<SpoolEntry> claimed;
    Transaction([&] {
      claimed.clear();
      int rc = ReleaseDeadOwners();
      if (rc != SQLITE_OK) return rc;
      if ((rc = DropExpired(nowMicros, limits, drops)) != SQLITE_OK) return rc;
      Statement select(m_db,
                       "SELECT id, payload, extra, created, attempts FROM spool"
                       " WHERE destination = ? AND lease_until <= ? AND not_before <= ? ORDER BY id LIMIT ?");
      select.Bind(1, destination).Bind(2, nowMicros).Bind(3, nowMicros).Bind(4, static_cast<std::int64_t>(maxCount));
      std::size_t bytes = 0;
      while (select.Step() == SQLITE_ROW) {
        SpoolEntry entry;
        entry.id = select.Int(0);
        entry.destination = destination;
        entry.payload = select.Blob(1);
        entry.extra = select.Blob(2);
        entry.createdMicros = select.Int(3);
        entry.attempts = static_cast<std::uint32_t>(select.Int(4));
        const std::size_t size = entry.payload.size() + entry.extra.size();
        if (!claimed.empty() && (size > maxEntryBytes || bytes + size > maxBytes)) break;
        bytes += size;
        const bool alone = size > maxEntryBytes;
        claimed.push_back(std::move(entry));
        if (alone) break;
      }
      if (select.Code() != SQLITE_OK) return select.Code();
      Statement lease(m_db, "UPDATE spool SET lease_until = ?, owner = ? WHERE id = ?");
      for (const SpoolEntry& entry : claimed) {
        lease.Bind(1, nowMicros + leaseMicros).Bind(2, static_cast<std::int64_t>(getpid())).Bind(3, entry.id);
        if (lease.Step() != SQLITE_DONE) return lease.Code();
        lease.Reset();
      }
      return SQLITE_OK;
    });
    return claimed;
  }

  void Remove(const std::vector<std::int64_t>& ids) override {
    Transaction([&] {
      Statement remove(m_db, "DELETE FROM spool WHERE id = ?");
      for (std::int64_t id : ids) {
        remove.Bind(1, id);
        if (remove.Step() != SQLITE_DONE) return remove.Code();
        remove.Reset();
      }
      return SQLITE_OK;
    });
  }

  void Release(const std::vector<std::int64_t>& ids, std::int64_t notBeforeMicros) override {
    Transaction([&] {
      Statement release(m_db,
                        "UPDATE spool SET lease_until = 0, owner = 0, not_before = ?, attempts = attempts + 1"
                        " WHERE id = ?");
      for (std::int64_t id : ids) {
        release.Bind(1, notBeforeMicros).Bind(2, id);
        if (release.Step() != SQLITE_DONE) return release.Code();
        release.Reset();
      }
      return SQLITE_OK;
    });
  }

  void Clear() override {
    Transaction([&] {
      Statement clear(m_db, "DELETE FROM spool");
      return clear.Step() == SQLITE_DONE ? SQLITE_OK : clear.Code();
    });
  }

  std::size_t Count() override { return static_cast<std::size_t>(Scalar("SELECT COUNT(*) FROM spool")); }
  std::uint64_t Bytes() override {
    return static_cast<std::uint64_t>(Scalar("SELECT COALESCE(SUM(size), 0) FROM spool"));
  }

 private:
  bool OpenFile() {
    Close();
    int rc = sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      Close();
      return false;
    }
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    const char* schema =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS spool("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " destination INTEGER NOT NULL,"
        " created INTEGER NOT NULL,"
        " payload BLOB NOT NULL,"
        " extra BLOB NOT NULL,"
        " size INTEGER NOT NULL,"
        " attempts INTEGER NOT NULL DEFAULT 0,"
        " not_before INTEGER NOT NULL DEFAULT 0,"
        " lease_until INTEGER NOT NULL DEFAULT 0,"
        " owner INTEGER NOT NULL DEFAULT 0);"
        "CREATE INDEX IF NOT EXISTS spool_order ON spool(destination, id);";
    rc = sqlite3_exec(m_db, schema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      Statement check(m_db, "PRAGMA quick_check");
      rc = check.Step() == SQLITE_ROW && check.Blob(0) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
    }
    if (rc != SQLITE_OK) {
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
  }

  // Moves the file (and its journal) aside under a name with the time.
  void SetAside() {
    Close();
    const std::string aside = m_path + ".corrupt-" + std::to_string(static_cast<long long>(std::time(nullptr)));
    const std::u16string shown = Utf8ToUtf16(aside);
    Trace(kTraceError, u"Delivery spool unreadable: set aside as %s", shown.c_str());
    std::rename(m_path.c_str(), aside.c_str());
    std::remove((m_path + "-wal").c_str());
    std::remove((m_path + "-shm").c_str());
  }

  // Runs body inside BEGIN IMMEDIATE ... COMMIT; rolls back on an error. A
  // file found corrupt is set aside and a new one opened (the call's work is
  // lost, as the file's was).
  template <typename Body>
  bool Transaction(Body body) {
    if (!m_db && !Open()) return false;
    int rc = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      rc = body();
      if (rc == SQLITE_OK) rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    if (IsCorruption(rc)) {
      SetAside();
      Open();
    }
    return rc == SQLITE_OK;
  }

  int Trim(std::uint64_t maxBytes, SpoolDrops& drops) {
    const std::int64_t total = Scalar("SELECT COALESCE(SUM(size), 0) FROM spool");
    if (total < 0 || static_cast<std::uint64_t>(total) <= maxBytes) return SQLITE_OK;
    std::uint64_t excess = static_cast<std::uint64_t>(total) - maxBytes;
    Statement oldest(m_db, "SELECT id, size FROM spool ORDER BY id");
    std::int64_t last = 0;
    std::uint64_t count = 0;
    while (excess > 0 && oldest.Step() == SQLITE_ROW) {
      last = oldest.Int(0);
      const std::uint64_t size = static_cast<std::uint64_t>(oldest.Int(1));
      excess = size >= excess ? 0 : excess - size;
      ++count;
    }
    if (oldest.Code() != SQLITE_OK) return oldest.Code();
    Statement remove(m_db, "DELETE FROM spool WHERE id <= ?");
    remove.Bind(1, last);
    if (remove.Step() != SQLITE_DONE) return remove.Code();
    drops.full += count;
    return SQLITE_OK;
  }

  int DropExpired(std::int64_t nowMicros, const SpoolLimits& limits, SpoolDrops& drops) {
    Statement expire(m_db, "DELETE FROM spool WHERE destination = ? AND created < ?");
    for (std::size_t destination = 0; destination < limits.maxAgeMicros.size(); ++destination) {
      if (limits.maxAgeMicros[destination] <= 0) continue;
      expire.Bind(1, static_cast<std::int64_t>(destination)).Bind(2, nowMicros - limits.maxAgeMicros[destination]);
      if (expire.Step() != SQLITE_DONE) return expire.Code();
      drops.expired += static_cast<std::uint64_t>(sqlite3_changes(m_db));
      expire.Reset();
    }
    return SQLITE_OK;
  }

  // Leases held by processes that are gone end now.
  int ReleaseDeadOwners() {
    Statement owners(m_db, "SELECT DISTINCT owner FROM spool WHERE lease_until > 0 AND owner != 0");
    std::vector<std::int64_t> dead;
    while (owners.Step() == SQLITE_ROW) {
      const std::int64_t owner = owners.Int(0);
      if (owner != getpid() && kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) dead.push_back(owner);
    }
    if (owners.Code() != SQLITE_OK) return owners.Code();
    Statement release(m_db, "UPDATE spool SET lease_until = 0, owner = 0 WHERE owner = ?");
    for (std::int64_t owner : dead) {
      release.Bind(1, owner);
      if (release.Step() != SQLITE_DONE) return release.Code();
      release.Reset();
    }
    return SQLITE_OK;
  }

  std::int64_t Scalar(const char* sql) {
    if (!m_db) return 0;
    Statement statement(m_db, sql);
    return statement.Step() == SQLITE_ROW ? statement.Int(0) : 0;
  }

  std::string m_path;
  sqlite3* m_db = nullptr;
};

std::string SpoolFile(std::u16string_view product) {
  const std::string data = DataHome();
  if (data.empty()) return {};
  return data + "/gatracker/" + Utf16ToUtf8(product) + "/spool.db";
}

}  // namespace

std::u16string SpoolPath(std::u16string_view product) { return Utf8ToUtf16(SpoolFile(product)); }

std::unique_ptr<Spool> OpenSpool(std::u16string_view product) {
  const std::string path = SpoolFile(product);
  if (path.empty()) return nullptr;
  MakeDirectories(path.substr(0, path.rfind('/')));
  auto spool = std::make_unique<SqliteSpool>(path);
  if (!spool->Open()) {
    Trace(kTraceError, u"Delivery spool cannot be opened");
    return nullptr;
  }
  return spool;
}

}  // namespace gat::platform
