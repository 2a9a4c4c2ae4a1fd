#include "hit_store.h"

#include <sqlite3.h>

namespace gat::collector {
namespace {

std::string Column(sqlite3_stmt* statement, int column) {
  const auto* text = sqlite3_column_blob(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  return text ? std::string(static_cast<const char*>(text), static_cast<std::size_t>(size)) : std::string();
}

}  // namespace

HitStore::~HitStore() {
  if (m_db) sqlite3_close(m_db);
}

bool HitStore::Open(const std::string& path, bool fresh, std::string& error) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    error = "cannot open " + path + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
    return false;
  }
  sqlite3_busy_timeout(m_db, 5000);
  const char* schema =
      "PRAGMA journal_mode=WAL;"
      "PRAGMA synchronous=NORMAL;"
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
      " event TEXT NOT NULL DEFAULT '');";
  char* message = nullptr;
  if (sqlite3_exec(m_db, schema, nullptr, nullptr, &message) != SQLITE_OK ||
      (fresh && sqlite3_exec(m_db, "DELETE FROM hits;", nullptr, nullptr, &message) != SQLITE_OK)) {
    error = "cannot prepare " + path + ": " + (message ? message : "");
    sqlite3_free(message);
    return false;
  }
  // A store made before GA4 rows existed gets their column (an error here
  // means it is there already).
  sqlite3_exec(m_db, "ALTER TABLE hits ADD COLUMN event TEXT NOT NULL DEFAULT '';", nullptr, nullptr, nullptr);
  return true;
}

bool HitStore::Insert(std::vector<StoredHit>& hits) {
  std::lock_guard<std::mutex> lock(m_lock);
  sqlite3_stmt* statement = nullptr;
  if (!m_db || sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool done = sqlite3_prepare_v2(m_db,
                                 "INSERT INTO hits(received_at, method, target, headers, body, valid, kind, messages, event)"
                                 " VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                 -1, &statement, nullptr) == SQLITE_OK;
  for (StoredHit& hit : hits) {
    if (!done) break;
    sqlite3_bind_text(statement, 1, hit.receivedAt.data(), static_cast<int>(hit.receivedAt.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 2, hit.method.data(), static_cast<int>(hit.method.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 3, hit.target.data(), static_cast<int>(hit.target.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 4, hit.headers.data(), static_cast<int>(hit.headers.size()), SQLITE_STATIC);
    sqlite3_bind_blob(statement, 5, hit.body.data(), static_cast<int>(hit.body.size()), SQLITE_STATIC);
    sqlite3_bind_int(statement, 6, hit.valid ? 1 : 0);
    sqlite3_bind_text(statement, 7, hit.kind.data(), static_cast<int>(hit.kind.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 8, hit.messages.data(), static_cast<int>(hit.messages.size()), SQLITE_STATIC);
    sqlite3_bind_text(statement, 9, hit.event.data(), static_cast<int>(hit.event.size()), SQLITE_STATIC);
    done = sqlite3_step(statement) == SQLITE_DONE;
    hit.id = sqlite3_last_insert_rowid(m_db);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  if (done && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

std::vector<StoredHit> HitStore::All() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<StoredHit> hits;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(m_db,
                         "SELECT id, received_at, method, target, headers, body, valid, kind, messages, event"
                         " FROM hits ORDER BY id",
                         -1, &statement, nullptr) != SQLITE_OK) {
    return hits;
  }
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
    hits.push_back(std::move(hit));
  }
  sqlite3_finalize(statement);
  return hits;
}

void HitStore::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  sqlite3_exec(m_db, "DELETE FROM hits;", nullptr, nullptr, nullptr);
}

}  // namespace gat::collector
