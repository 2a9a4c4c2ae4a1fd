// The PostgreSQL store (libpq). Several collectors may write to one database:
// ids come from the table's sequence, the schema is created or migrated
// under an advisory lock, and each batch is one multi-row INSERT (atomic on
// its own, so a batch is stored whole or not at all).
#include <libpq-fe.h>

#include <algorithm>
#include <cstring>

#include "hit_store.h"

namespace gat::collector {
namespace {

constexpr int kSchemaVersion = 2;
// Nine request columns plus the 17 of kFactColumns. InsertRows numbers its placeholders and
// formats by this count, so a new column has to appear here, in its column list and in its values
// together.
constexpr int kColumnsPerRow = 9 + 17;
// 1000 rows of 26 columns take 26,000 parameters; the limit of 65,535 would be passed at 2,521
// rows. Further columns lower that ceiling.
constexpr std::size_t kRowsPerStatement = 1000;

// "?" placeholders become $1, $2, ...
std::string Numbered(const std::string& sql) {
  // "a = ? AND b = ?" becomes "a = $1 AND b = $2". The loop knows nothing of quoting: a "?" inside
  // a literal is numbered too, so such text has to be bound as a parameter.
  std::string out;
  int n = 0;
  for (char c : sql) {
    if (c == '?') out += "$" + std::to_string(++n);
    else out += c;
  }
  return out;
}

// Writes and deletes go through m_conn under m_lock, reads through m_read under m_readLock. No
// method takes both locks, so the two cannot deadlock against each other.
class PgHitStore final : public HitDatabase {
 public:
  ~PgHitStore() override {
    if (m_read) PQfinish(m_read);
    if (m_conn) PQfinish(m_conn);
  }

  bool Open(const std::string& conninfo, bool fresh, std::string& error) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_conn = PQconnectdb(conninfo.c_str());
    // PQconnectdb returns null only when memory runs out. A refused connection still yields an
    // object, which holds the error text and is freed by the destructor.
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
      error = std::string("cannot connect to PostgreSQL: ") + (m_conn ? PQerrorMessage(m_conn) : "out of memory");
      return false;
    }
    PQsetClientEncoding(m_conn, "UTF8");
    // The server's notices ("column already exists, skipping") are not news.
    PQsetNoticeProcessor(
        m_conn, [](void*, const char*) {}, nullptr);
    std::string columns;
    std::string adds;
    // A new table gets the fact columns from CREATE TABLE. That statement skips an existing table,
    // which gets the columns it lacks from the ALTER statements; the empty default fills the rows
    // already there.
    for (const char* column : kFactColumns) {
      columns += std::string(", ") + column + " TEXT NOT NULL DEFAULT ''";
      adds += std::string("ALTER TABLE hits ADD COLUMN IF NOT EXISTS ") + column + " TEXT NOT NULL DEFAULT '';";
    }
    // The script is one transaction. The advisory lock lasts until it ends, so a second collector
    // starting at the same moment waits instead of racing through the CREATE statements. DELETE
    // followed by INSERT leaves a single row in gat_schema.
    const std::string schema =
        "BEGIN;"
        "SELECT pg_advisory_xact_lock(7262701);"
        "CREATE TABLE IF NOT EXISTS gat_schema(version INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS hits("
        " id BIGSERIAL PRIMARY KEY,"
        " received_at TEXT NOT NULL,"
        " method TEXT NOT NULL,"
        " target TEXT NOT NULL,"
        " headers TEXT NOT NULL,"
        " body BYTEA NOT NULL,"
        " valid INTEGER NOT NULL,"
        " kind TEXT NOT NULL,"
        " messages TEXT NOT NULL,"
        " event TEXT NOT NULL DEFAULT ''" +
        columns + ");" + adds +
        "CREATE INDEX IF NOT EXISTS hits_product_day ON hits(product, day);"
        "CREATE INDEX IF NOT EXISTS hits_received_at ON hits(received_at);"
        "DELETE FROM gat_schema;"
        "INSERT INTO gat_schema(version) VALUES(" +
        std::to_string(kSchemaVersion) + ");" + (fresh ? "DELETE FROM hits;" : "") + "COMMIT;";
    if (!Run(schema, error)) {
      error = "cannot prepare the PostgreSQL schema: " + error;
      // A failing statement stops the script before its COMMIT and leaves the transaction open.
      // Run sets error only on failure, so a successful ROLLBACK keeps the schema message.
      Run("ROLLBACK", error);
      return false;
    }
    // Reads (the report, the listing) on a connection of their own, so that
    // a long report never holds up a write.
    m_read = PQconnectdb(conninfo.c_str());
    if (!m_read || PQstatus(m_read) != CONNECTION_OK) {
      error = std::string("cannot connect to PostgreSQL: ") + (m_read ? PQerrorMessage(m_read) : "out of memory");
      return false;
    }
    PQsetClientEncoding(m_read, "UTF8");
    PQsetNoticeProcessor(
        m_read, [](void*, const char*) {}, nullptr);
    return true;
  }

  // Many rows go in chunks (a statement takes at most 65,535 parameters),
  // in one transaction.
  bool Insert(std::vector<StoredHit>& hits) override {
    if (hits.empty()) return true;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!Connected()) return false;
    if (hits.size() <= kRowsPerStatement) return InsertRows(hits.data(), hits.size());
    std::string error;
    if (!Run("BEGIN", error)) return false;
    // 2500 rows go as 1000, 1000 and 500; a refused chunk takes the earlier ones back with it.
    for (std::size_t at = 0; at < hits.size(); at += kRowsPerStatement) {
      if (!InsertRows(hits.data() + at, std::min(kRowsPerStatement, hits.size() - at))) {
        Run("ROLLBACK", error);
        return false;
      }
    }
    return Run("COMMIT", error);
  }

  bool InsertRows(StoredHit* hits, std::size_t count) {
    std::string sql = "INSERT INTO hits(received_at, method, target, headers, body, valid, kind, messages, event";
    for (const char* column : kFactColumns) sql += std::string(", ") + column;
    sql += ") VALUES";
    std::vector<std::string> values;
    values.reserve(count * kColumnsPerRow);
    std::vector<int> formats;
    int n = 0;
    for (std::size_t r = 0; r < count; ++r) {
      const StoredHit& hit = hits[r];
      sql += r ? ",(" : "(";
      // The numbers run on across rows: the first row has $1 to $26, the second $27 to $52.
      for (int c = 0; c < kColumnsPerRow; ++c) sql += (c ? ",$" : "$") + std::to_string(++n);
      sql += ")";
      values.push_back(ValidUtf8(hit.receivedAt));
      values.push_back(ValidUtf8(hit.method));
      values.push_back(ValidUtf8(hit.target));
      values.push_back(ValidUtf8(hit.headers));
      values.push_back(hit.body);
      values.push_back(hit.valid ? "1" : "0");
      values.push_back(ValidUtf8(hit.kind));
      values.push_back(ValidUtf8(hit.messages));
      values.push_back(ValidUtf8(hit.event));
      for (const std::string* value : FactValues(hit.facts)) values.push_back(ValidUtf8(*value));
      for (int c = 0; c < kColumnsPerRow; ++c) formats.push_back(c == 4 ? 1 : 0);  // the body is binary
    }
    sql += " RETURNING id";
    std::vector<const char*> pointers;
    std::vector<int> lengths;
    // Pointers are taken only after the last push_back, since a growing vector would move the
    // strings. The lengths matter for the binary body, which may hold zero bytes; libpq reads text
    // parameters up to their terminator.
    for (const std::string& v : values) {
      pointers.push_back(v.data());
      lengths.push_back(static_cast<int>(v.size()));
    }
    PGresult* result =
        PQexecParams(m_conn, sql.c_str(), n, nullptr, pointers.data(), lengths.data(), formats.data(), 0);
    // RETURNING makes a successful insert answer with rows, hence PGRES_TUPLES_OK and not
    // PGRES_COMMAND_OK.
    const bool done = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == static_cast<int>(count);
    // The ids in the order of the rows (PostgreSQL returns them so for a
    // VALUES list); only shown to people.
    for (int i = 0; done && i < PQntuples(result); ++i) hits[i].id = std::atoll(PQgetvalue(result, i, 0));
    PQclear(result);
    return done;
  }

  std::vector<StoredHit> All() override {
    std::vector<StoredHit> hits;
    std::string sql = "SELECT id::text, received_at, method, target, headers, body, valid::text, kind, messages, event";
    for (const char* column : kFactColumns) sql += std::string(", ") + column;
    sql += " FROM hits ORDER BY id";
    std::lock_guard<std::mutex> lock(m_readLock);
    if (!Connected(m_read)) return hits;
    // The final 1 asks for binary results, so the body arrives as raw bytes and not in an escaped
    // text form. Integers would then come as binary numbers too, which is why id and valid are
    // cast to text in the query.
    PGresult* result = PQexecParams(m_read, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
    if (PQresultStatus(result) == PGRES_TUPLES_OK) {
      for (int i = 0; i < PQntuples(result); ++i) {
        auto get = [&](int c) {
          return std::string(PQgetvalue(result, i, c), static_cast<std::size_t>(PQgetlength(result, i, c)));
        };
        StoredHit hit;
        hit.id = std::atoll(get(0).c_str());
        hit.receivedAt = get(1);
        hit.method = get(2);
        hit.target = get(3);
        hit.headers = get(4);
        hit.body = get(5);
        hit.valid = get(6) == "1";
        hit.kind = get(7);
        hit.messages = get(8);
        hit.event = get(9);
        int c = 10;
        // Column 10 is the first after event, so the facts line up with the SELECT list. Writing
        // through const_cast is legal because hit is a non-const local.
        for (const std::string* value : FactValues(hit.facts)) *const_cast<std::string*>(value) = get(c++);
        hits.push_back(std::move(hit));
      }
    }
    PQclear(result);
    return hits;
  }

  void Clear() override {
    std::lock_guard<std::mutex> lock(m_lock);
    std::string error;
    if (Connected()) Run("DELETE FROM hits", error);
  }

  long long DropReceivedBefore(const std::string& utc) override {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!Connected()) return 0;
    const char* value = utc.c_str();
    PGresult* result =
        PQexecParams(m_conn, "DELETE FROM hits WHERE received_at < $1", 1, nullptr, &value, nullptr, nullptr, 0);
    // PQcmdTuples gives the count as text, "12" for twelve rows. A failed delete reports 0, the
    // same as one that matched nothing.
    const long long count = PQresultStatus(result) == PGRES_COMMAND_OK ? std::atoll(PQcmdTuples(result)) : 0;
    PQclear(result);
    return count;
  }

  bool Select(const std::string& sql, const std::vector<std::string>& params, Rows& rows, std::string& error) override {
    std::vector<std::string> texts;
    for (const std::string& p : params) texts.push_back(ValidUtf8(p));
    std::vector<const char*> values;
    for (const std::string& t : texts) values.push_back(t.c_str());
    std::lock_guard<std::mutex> lock(m_readLock);
    if (!Connected(m_read)) {
      error = PQerrorMessage(m_read);
      return false;
    }
    PGresult* result = PQexecParams(m_read, Numbered(sql).c_str(), static_cast<int>(values.size()), nullptr,
                                    values.data(), nullptr, nullptr, 0);
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    if (ok) {
      for (int i = 0; i < PQntuples(result); ++i) {
        std::vector<std::string> row;
        // Rows are appended to what the caller passed in. A NULL field reads as an empty string.
        for (int c = 0; c < PQnfields(result); ++c) row.emplace_back(PQgetvalue(result, i, c));
        rows.push_back(std::move(row));
      }
    } else {
      error = PQresultErrorMessage(result);
    }
    PQclear(result);
    return ok;
  }

  // The planner chooses between index and table itself: mostRows is not needed.
  bool Scan(const std::string& sql, const std::vector<std::string>& params, const RowCallback& callback,
            std::string& error, bool) override {
    std::vector<std::string> texts;
    for (const std::string& p : params) texts.push_back(ValidUtf8(p));
    std::vector<const char*> values;
    for (const std::string& t : texts) values.push_back(t.c_str());
    // Held for the whole scan, callbacks included: a callback that calls All, Select or Scan on
    // this store would block itself.
    std::lock_guard<std::mutex> lock(m_readLock);
    if (!Connected(m_read) || !PQsendQueryParams(m_read, Numbered(sql).c_str(), static_cast<int>(values.size()),
                                                 nullptr, values.data(), nullptr, nullptr, 0)) {
      error = PQerrorMessage(m_read);
      return false;
    }
    // Takes effect only between sending the query and fetching its first result; without it libpq
    // would gather the whole result in memory.
    PQsetSingleRowMode(m_read);
    bool ok = true;
    std::vector<std::string_view> row;
    // The loop runs until PQgetResult returns null, even after an error, because the connection
    // accepts no new command before that.
    while (PGresult* result = PQgetResult(m_read)) {
      const ExecStatusType status = PQresultStatus(result);
      if (status == PGRES_SINGLE_TUPLE) {
        row.clear();
        for (int c = 0; c < PQnfields(result); ++c) {
          // The views point into result and end with PQclear below, so a callback must copy what
          // it keeps.
          row.emplace_back(PQgetvalue(result, 0, c), static_cast<std::size_t>(PQgetlength(result, 0, c)));
        }
        callback(row);
      } else if (status != PGRES_TUPLES_OK) {
        // A complete scan ends with an empty PGRES_TUPLES_OK result, which is neither a row nor an
        // error. A failure can follow rows already handed on, so false does not mean that the
        // callback saw none.
        ok = false;
        error = PQresultErrorMessage(result);
      }
      PQclear(result);
    }
    return ok;
  }

 private:
  // Reconnects once when the connection was lost (a restarted server).
  static bool Connected(PGconn* connection) {
    // PQstatus reads the state libpq last recorded and does not ask the server, so a loss shows
    // here once an earlier call has run into it.
    if (PQstatus(connection) == CONNECTION_OK) return true;
    PQreset(connection);
    return PQstatus(connection) == CONNECTION_OK;
  }
  bool Connected() { return Connected(m_conn); }

  bool Run(const std::string& sql, std::string& error) {
    PGresult* result = PQexec(m_conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    if (!ok) error = PQresultErrorMessage(result);
    PQclear(result);
    return ok;
  }

  // libpq does not allow two threads to use one connection at once, so each connection has a mutex
  // of its own.
  std::mutex m_lock;
  PGconn* m_conn = nullptr;
  std::mutex m_readLock;
  PGconn* m_read = nullptr;
};

}  // namespace

// When Open fails, the store is destroyed on return and its destructor closes whatever was opened;
// error holds the reason.
std::unique_ptr<HitDatabase> OpenPostgres(const std::string& conninfo, bool fresh, std::string& error) {
  auto store = std::make_unique<PgHitStore>();
  if (!store->Open(conninfo, fresh, error)) return nullptr;
  return store;
}

}  // namespace gat::collector
