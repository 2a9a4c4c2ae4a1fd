// The registry store on SQLite: one database per root. Keys are rows of
// registry_keys (every ancestor of a key has its own row), values rows of
// registry_values; key paths and value names are kept folded for lookups
// and in their original spelling beside. Every statement uses bound
// parameters; every change runs in an immediate transaction.
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/registry_posix.h"
#include "platform/registry.h"
#include "text/utf16.h"

namespace gat::platform {

struct RegistryKey::Impl {
  sqlite3* db = nullptr;
  std::string path;  // folded, "\"-joined; empty for the root
  bool writable = false;
  std::uint32_t access = 0;
  ~Impl() {
    if (db) sqlite3_close_v2(db);
  }
};

RegistryKey::RegistryKey() noexcept = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&&) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&&) noexcept = default;
void RegistryKey::Close() noexcept { m_impl.reset(); }
void RegistryKey::Reset(std::unique_ptr<Impl> impl) noexcept { m_impl = std::move(impl); }

namespace {

constexpr int kApplicationId = 0x47415452;  // marks a database as one of our stores
constexpr std::size_t kMaxNameUnits = 255;
constexpr std::size_t kMaxValueNameUnits = 16383;
constexpr std::uint32_t kWriteRights =
    kKeySetValue | kKeyCreateSubKey | 0x00010000 /*DELETE*/ | 0x00040000 /*WRITE_DAC*/ | 0x00080000 /*WRITE_OWNER*/;

std::atomic<std::uint32_t> g_busyTimeoutMs{2000};

using WaitClock = std::chrono::steady_clock;

// The calling thread's shared wait (RegistryWaitScope): the outermost
// scope's deadline, and the start of the current busy wait.
thread_local int t_waitScopes = 0;
thread_local WaitClock::time_point t_waitDeadline{};
thread_local WaitClock::time_point t_busySince{};

// SQLite's busy handler: retries a locked store until the busy time-out
// from this wait's first retry, or the thread's scope deadline when that is
// earlier, then gives up (SQLITE_BUSY).
int BusyHandler(void*, int retries) {
  const WaitClock::time_point now = WaitClock::now();
  if (retries == 0) t_busySince = now;
  WaitClock::time_point deadline =
      t_busySince + std::chrono::milliseconds(g_busyTimeoutMs.load(std::memory_order_relaxed));
  if (t_waitScopes > 0) deadline = std::min(deadline, t_waitDeadline);
  if (now >= deadline) return 0;
  // Short steps first: most locks are a commit of a few milliseconds.
  const auto step = std::chrono::milliseconds(retries < 4 ? 1 : retries < 20 ? 5 : 20);
  std::this_thread::sleep_for(std::min<WaitClock::duration>(step, deadline - now));
  return 1;
}

bool IsBusy(sqlite3* db) {
  const int code = sqlite3_errcode(db);
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// The result for a failed statement: kErrorBusy when the store was locked,
// otherwise error.
std::int32_t Failure(sqlite3* db, std::int32_t error) { return IsBusy(db) ? kErrorBusy : error; }

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS registry_keys("
    " path TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS registry_values("
    " key_path TEXT NOT NULL, name_folded TEXT NOT NULL, name TEXT NOT NULL,"
    " type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(key_path, name_folded)) WITHOUT ROWID;";

std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string HomeDirectory() {
  std::string home = Getenv("HOME");
  if (!home.empty()) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* result = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
    return result->pw_dir;
  return {};
}

std::string StoreDirectory(RegistryRoot root) {
  if (root == RegistryRoot::kClassesRoot) {
    const std::string dir = Getenv("GATRACKER_MACHINE_DIR");
    return dir.empty() ? std::string("/var/lib/gatracker") : dir;
  }
  std::string config = Getenv("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') {
    const std::string home = HomeDirectory();
    if (home.empty()) return {};
    config = home + "/.config";
  }
  return config + "/gatracker";
}

// mkdir -p with mode for the directories it creates.
bool MakeDirectories(const std::string& dir, mode_t mode) {
  if (dir.empty()) return false;
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

char16_t Fold(char16_t c) noexcept { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

std::string FoldedUtf8(std::u16string_view s) {
  std::u16string folded(s);
  for (char16_t& c : folded) c = Fold(c);
  return Utf16ToUtf8(folded);
}

// Splits a key path into its components; false for a malformed path.
bool SplitKeyPath(std::u16string_view subKey, std::vector<std::u16string_view>* parts) {
  if (!subKey.empty() && subKey.back() == u'\\') subKey.remove_suffix(1);
  if (subKey.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = subKey.find(u'\\', start);
    const std::u16string_view part = subKey.substr(start, cut == std::u16string_view::npos ? cut : cut - start);
    if (part.empty() || part.size() > kMaxNameUnits || part.find(u'\0') != std::u16string_view::npos) return false;
    parts->push_back(part);
    if (cut == std::u16string_view::npos) return true;
    start = cut + 1;
  }
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) m_stmt = nullptr;
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool Ok() const { return m_stmt != nullptr; }
  bool Bind(int i, const std::string& text) {
    return m_stmt &&
           sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool Bind(int i, std::int64_t v) { return m_stmt && sqlite3_bind_int64(m_stmt, i, v) == SQLITE_OK; }
  bool BindBlob(int i, const void* data, std::uint32_t size) {
    return m_stmt && sqlite3_bind_blob64(m_stmt, i, size ? data : "", size, SQLITE_TRANSIENT) == SQLITE_OK;
  }
  int Step() { return m_stmt ? sqlite3_step(m_stmt) : SQLITE_ERROR; }
  sqlite3_stmt* Get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Rolls back; returns kErrorBusy when the failure that led here was a
// locked store, otherwise error.
std::int32_t Rollback(sqlite3* db, std::int32_t error) {
  const std::int32_t result = Failure(db, error);
  Exec(db, "ROLLBACK");
  return result;
}

// Rolls back after a failure that is not the store's: returns error.
std::int32_t Abandon(sqlite3* db, std::int32_t error) {
  Exec(db, "ROLLBACK");
  return error;
}

// Commits: kErrorSuccess, or the transaction is rolled back and the result
// is kErrorBusy or error.
std::int32_t Commit(sqlite3* db, std::int32_t error) {
  if (Exec(db, "COMMIT")) return kErrorSuccess;
  return Rollback(db, error);
}

// Begins an immediate transaction: kErrorSuccess, kErrorBusy or error.
std::int32_t Begin(sqlite3* db, std::int32_t error) {
  return Exec(db, "BEGIN IMMEDIATE") ? kErrorSuccess : Failure(db, error);
}

// Inspects the schema: 1 ours, 0 empty (no tables), -1 foreign or unreadable.
int SchemaState(sqlite3* db) {
  Statement appId(db, "PRAGMA application_id");
  if (!appId.Ok() || appId.Step() != SQLITE_ROW) return -1;
  const int id = sqlite3_column_int(appId.Get(), 0);
  Statement tables(db, "SELECT count(*) FROM sqlite_master");
  if (!tables.Ok() || tables.Step() != SQLITE_ROW) return -1;
  const int count = sqlite3_column_int(tables.Get(), 0);
  if (id == kApplicationId) return 1;
  return count == 0 && id == 0 ? 0 : -1;
}

void Configure(sqlite3* db) {
  sqlite3_busy_handler(db, &BusyHandler, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_extended_result_codes(db, 0);
}

struct Store {
  sqlite3* db = nullptr;
  ~Store() {
    if (db) sqlite3_close_v2(db);
  }
  sqlite3* Release() {
    sqlite3* d = db;
    db = nullptr;
    return d;
  }
};

// Opens root's store. For reading, a missing or empty store is
// kErrorFileNotFound; for writing the store is created and given its schema.
std::int32_t OpenStore(RegistryRoot root, bool writable, Store* store) {
  const std::string dir = StoreDirectory(root);
  if (dir.empty()) return writable ? kErrorAccessDenied : kErrorFileNotFound;
  const std::string file = dir + "/registry.db";
  if (!writable) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return kErrorFileNotFound;
    if (!S_ISREG(st.st_mode)) return kErrorBadDb;
    if (sqlite3_open_v2(file.c_str(), &store->db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return kErrorBadDb;
    Configure(store->db);
    int state = SchemaState(store->db);
    if (state < 0 && IsBusy(store->db)) return kErrorBusy;
    if (state < 0 && sqlite3_errcode(store->db) == SQLITE_READONLY) {
      // A writer died inside a transaction and left its journal: only a
      // connection that may write can roll it back and read the last
      // committed values (else they would look lost and be replaced).
      sqlite3_close_v2(store->Release());
      if (sqlite3_open_v2(file.c_str(), &store->db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return kErrorBadDb;
      Configure(store->db);
      state = SchemaState(store->db);
      if (state < 0 && IsBusy(store->db)) return kErrorBusy;
    }
    return state == 1 ? kErrorSuccess : state == 0 ? kErrorFileNotFound : kErrorBadDb;
  }
  if (!MakeDirectories(dir, root == RegistryRoot::kCurrentUser ? 0700 : 0755)) return kErrorAccessDenied;
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kErrorBadDb;
  if (sqlite3_open_v2(file.c_str(), &store->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return kErrorAccessDenied;
  if (sqlite3_db_readonly(store->db, "main") != 0) return kErrorAccessDenied;
  Configure(store->db);
  // Reading the schema first tells a foreign or damaged file from a store
  // that is merely locked or read-only.
  const int before = SchemaState(store->db);
  if (before == 1) return kErrorSuccess;
  if (before < 0) return Failure(store->db, kErrorBadDb);
  if (const std::int32_t rc = Begin(store->db, kErrorAccessDenied); rc != kErrorSuccess) return rc;
  const int state = SchemaState(store->db);
  if (state < 0) return Rollback(store->db, kErrorBadDb);
  if (state == 0) {
    const std::string setId = "PRAGMA application_id=" + std::to_string(kApplicationId);
    if (!Exec(store->db, kSchema) || !Exec(store->db, setId.c_str()) || !Exec(store->db, "PRAGMA user_version=1"))
      return Rollback(store->db, kErrorAccessDenied);
  }
  return Commit(store->db, kErrorAccessDenied);
}

// 1 when the key row exists, 0 when not, -1 on a database error.
int KeyExists(sqlite3* db, const std::string& path) {
  if (path.empty()) return 1;
  Statement s(db, "SELECT 1 FROM registry_keys WHERE path = ?1");
  if (!s.Bind(1, path)) return -1;
  const int rc = s.Step();
  return rc == SQLITE_ROW ? 1 : rc == SQLITE_DONE ? 0 : -1;
}

}  // namespace

std::string RegistryStorePath(RegistryRoot root) {
  const std::string dir = StoreDirectory(root);
  return dir.empty() ? std::string() : dir + "/registry.db";
}

std::uint32_t SetRegistryBusyTimeoutForTesting(std::uint32_t milliseconds) noexcept {
  return g_busyTimeoutMs.exchange(milliseconds, std::memory_order_relaxed);
}

std::int32_t RegOpenKey(RegistryRoot root, std::u16string_view subKey, std::uint32_t access, RegistryKey* key) {
  if (key == nullptr) return kErrorInvalidParameter;
  key->Close();
  std::vector<std::u16string_view> parts;
  if (!SplitKeyPath(subKey, &parts)) return kErrorInvalidParameter;
  std::u16string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) joined.append(i ? u"\\" : u"").append(parts[i]);
  const bool writable = (access & kWriteRights) != 0;
  Store store;
  const std::int32_t rc = OpenStore(root, writable, &store);
  if (rc != kErrorSuccess) return rc;
  auto impl = std::make_unique<RegistryKey::Impl>();
  impl->path = FoldedUtf8(joined);
  const int exists = KeyExists(store.db, impl->path);
  if (exists < 0) return Failure(store.db, kErrorBadDb);
  if (exists == 0) return kErrorFileNotFound;
  impl->db = store.Release();
  impl->writable = writable;
  impl->access = access;
  key->Reset(std::move(impl));
  return kErrorSuccess;
}

std::int32_t RegCreateKey(RegistryRoot root, std::u16string_view subKey, std::uint32_t access, RegistryKey* key,
                          std::uint32_t* disposition) {
  if (key == nullptr) return kErrorInvalidParameter;
  key->Close();
  std::vector<std::u16string_view> parts;
  if (!SplitKeyPath(subKey, &parts)) return kErrorInvalidParameter;
  Store store;
  const std::int32_t rc = OpenStore(root, true, &store);
  if (rc != kErrorSuccess) return rc;
  if (const std::int32_t begun = Begin(store.db, kErrorAccessDenied); begun != kErrorSuccess) return begun;

  std::u16string prefix;
  std::string folded;
  bool existed = true;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix.append(i ? u"\\" : u"").append(parts[i]);
    folded = FoldedUtf8(prefix);
    const int exists = KeyExists(store.db, folded);
    if (exists < 0) return Rollback(store.db, kErrorBadDb);
    if (exists == 1) continue;
    existed = false;
    Statement insert(store.db, "INSERT INTO registry_keys(path, name) VALUES(?1, ?2)");
    if (!insert.Bind(1, folded) || !insert.Bind(2, Utf16ToUtf8(prefix)) || insert.Step() != SQLITE_DONE)
      return Rollback(store.db, kErrorAccessDenied);
  }
  if (const std::int32_t committed = Commit(store.db, kErrorAccessDenied); committed != kErrorSuccess) return committed;

  auto impl = std::make_unique<RegistryKey::Impl>();
  impl->db = store.Release();
  impl->path = folded;
  impl->writable = true;
  impl->access = access;
  key->Reset(std::move(impl));
  if (disposition) *disposition = existed ? kRegOpenedExistingKey : kRegCreatedNewKey;
  return kErrorSuccess;
}

std::int32_t RegQueryValue(const RegistryKey& key, std::u16string_view valueName, std::uint32_t* type, void* data,
                           std::uint32_t* byteCount) {
  const RegistryKey::Impl* impl = key.GetImpl();
  if (impl == nullptr) return kErrorInvalidHandle;
  if (data != nullptr && byteCount == nullptr) return kErrorInvalidParameter;
  if (valueName.size() > kMaxValueNameUnits) return kErrorFileNotFound;
  Statement s(impl->db, "SELECT type, data FROM registry_values WHERE key_path = ?1 AND name_folded = ?2");
  if (!s.Bind(1, impl->path) || !s.Bind(2, FoldedUtf8(valueName))) return kErrorBadDb;
  const int rc = s.Step();
  if (rc == SQLITE_DONE) return kErrorFileNotFound;
  if (rc != SQLITE_ROW) return Failure(impl->db, kErrorBadDb);
  const auto storedType = static_cast<std::uint32_t>(sqlite3_column_int64(s.Get(), 0));
  const void* blob = sqlite3_column_blob(s.Get(), 1);
  const auto size = static_cast<std::uint32_t>(sqlite3_column_bytes(s.Get(), 1));
  if (type) *type = storedType;
  if (data == nullptr) {
    if (byteCount) *byteCount = size;
    return kErrorSuccess;
  }
  if (*byteCount < size) {
    *byteCount = size;
    return kErrorMoreData;
  }
  if (size) std::memcpy(data, blob, size);
  *byteCount = size;
  return kErrorSuccess;
}

namespace {

// True when a stored value counts as absent for RegSetValueIfAbsent: an
// empty REG_SZ or REG_EXPAND_SZ text.
bool HoldsEmptyText(std::uint32_t type, const void* data, int bytes) {
  if (type != kRegSz && type != kRegExpandSz) return false;
  if (bytes < 2) return true;
  const auto* p = static_cast<const unsigned char*>(data);
  return p[0] == 0 && p[1] == 0;
}

// RegSetValue and RegSetValueIfAbsent: one immediate transaction that
// checks the key, (if onlyIfAbsent) looks for the value, and stores it.
std::int32_t StoreValue(const RegistryKey& key, std::u16string_view valueName, std::uint32_t type, const void* data,
                        std::uint32_t byteCount, bool onlyIfAbsent) {
  const RegistryKey::Impl* impl = key.GetImpl();
  if (impl == nullptr) return kErrorInvalidHandle;
  if (!impl->writable || (impl->access & kKeySetValue) == 0) return kErrorAccessDenied;
  if (valueName.size() > kMaxValueNameUnits || valueName.find(u'\0') != std::u16string_view::npos)
    return kErrorInvalidParameter;
  if (data == nullptr && byteCount != 0) return kErrorInvalidParameter;
  sqlite3* db = impl->db;
  const std::string folded = FoldedUtf8(valueName);
  if (const std::int32_t rc = Begin(db, kErrorBadDb); rc != kErrorSuccess) return rc;
  const int exists = KeyExists(db, impl->path);
  if (exists < 0) return Rollback(db, kErrorBadDb);
  if (exists == 0) return Abandon(db, kErrorFileNotFound);
  if (onlyIfAbsent) {
    Statement q(db, "SELECT type, data FROM registry_values WHERE key_path = ?1 AND name_folded = ?2");
    if (!q.Bind(1, impl->path) || !q.Bind(2, folded)) return Rollback(db, kErrorBadDb);
    const int rc = q.Step();
    if (rc == SQLITE_ROW) {
      const auto storedType = static_cast<std::uint32_t>(sqlite3_column_int64(q.Get(), 0));
      const void* blob = sqlite3_column_blob(q.Get(), 1);
      if (!HoldsEmptyText(storedType, blob, sqlite3_column_bytes(q.Get(), 1))) return Abandon(db, kErrorAlreadyExists);
    } else if (rc != SQLITE_DONE) {
      return Rollback(db, kErrorBadDb);
    }
  }
  Statement s(db,
              "INSERT OR REPLACE INTO registry_values(key_path, name_folded, name, type, data)"
              " VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!s.Bind(1, impl->path) || !s.Bind(2, folded) || !s.Bind(3, Utf16ToUtf8(valueName)) ||
      !s.Bind(4, static_cast<std::int64_t>(type)) || !s.BindBlob(5, data, byteCount) || s.Step() != SQLITE_DONE)
    return Rollback(db, kErrorBadDb);
  return Commit(db, kErrorBadDb);
}

}  // namespace

std::int32_t RegSetValue(const RegistryKey& key, std::u16string_view valueName, std::uint32_t type, const void* data,
                         std::uint32_t byteCount) {
  return StoreValue(key, valueName, type, data, byteCount, false);
}

std::int32_t RegSetValueIfAbsent(const RegistryKey& key, std::u16string_view valueName, std::uint32_t type,
                                 const void* data, std::uint32_t byteCount) {
  return StoreValue(key, valueName, type, data, byteCount, true);
}

RegistryWaitScope::RegistryWaitScope() noexcept {
  if (t_waitScopes++ == 0)
    t_waitDeadline = WaitClock::now() + std::chrono::milliseconds(g_busyTimeoutMs.load(std::memory_order_relaxed));
}

RegistryWaitScope::~RegistryWaitScope() { --t_waitScopes; }

}  // namespace gat::platform
