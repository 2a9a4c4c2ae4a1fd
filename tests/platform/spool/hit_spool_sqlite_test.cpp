// The hit spool over SQLite (every backend's store), seen from another
// SQLite connection: another program's database set aside before anything
// is written to it, no hit text left in the files after Clear, and the
// waits for a file another connection holds locked bounded per call and by
// the deadline.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/hit_spool.h"
#include "support/test_platform.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Opens the same database file through the spool and through a plain SQLite connection, and checks
// what each sees of the other. Connection plays the other program: it makes foreign tables, holds
// a read transaction or takes a lock. The tests then read the raw bytes on disk, since a query
// would not show text left behind in freed pages or in the journal. Waits are steered by a
// deadline function that the spool is given when it is opened, and measured with a steady clock.
constexpr std::int64_t kNow = 1'800'000'000'000'000;
constexpr char kTarget[] = "t";

// A file that does not exist reads as an empty string, which lets AllFiles ask for side files that
// may be absent.
std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A connection of another program to a file.
class Connection {
 public:
  explicit Connection(const fs::path& file) { sqlite3_open(file.string().c_str(), &m_db); }
  ~Connection() { sqlite3_close(m_db); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  int Exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
  // Gives the first column of the first row, or an empty string when the statement fails, has no
  // row or yields NULL.
  std::string Text(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* value = sqlite3_column_text(statement, 0);
      // The column's memory belongs to the statement, so it is copied before the finalize below.
      // Finalizing also matters for the destructor, as sqlite3_close refuses a connection with
      // open statements.
      if (value) text = reinterpret_cast<const char*>(value);
    }
    sqlite3_finalize(statement);
    return text;
  }

 private:
  sqlite3* m_db = nullptr;
};

class SqliteSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.Valid());
    fs::create_directories(temp.Path() / "product");
    path = temp.Path() / "product" / "hits.sqlite";
  }
  std::unique_ptr<HitSpool> Open(SpoolOpenResult& result, SpoolDeadline deadline = {}) {
    result = SpoolOpenResult::kFailed;
    return OpenHitSpool(Utf8ToUtf16(path.string()), result, std::move(deadline));
  }
  // The text goes into two fields of each record, so a search of the files covers both.
  static std::vector<SpoolRecord> Records(int count, const std::string& text) {
    std::vector<SpoolRecord> records;
    for (int i = 0; i < count; ++i) records.push_back({0, kTarget, kNow + i, text + std::to_string(i), text});
    return records;
  }
  // Deleted text can outlive its row in the write-ahead log or the rollback journal, so those are
  // searched along with the database.
  std::string AllFiles() const {
    std::string bytes;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) bytes += ReadAll(path.string() + suffix);
    return bytes;
  }
  // Finds the database that was moved away and skips its -wal and -shm companions; an empty path
  // means nothing was set aside.
  fs::path Aside() const {
    for (const auto& item : fs::directory_iterator(path.parent_path())) {
      const std::string name = item.path().filename().string();
      if (name.find(".corrupt-") != std::string::npos && !name.ends_with("-wal") && !name.ends_with("-shm")) {
        return item.path();
      }
    }
    return {};
  }

  testing::TempDirectory temp{"gat-sqlite-spool-"};
  fs::path path;
};

TEST_F(SqliteSpoolTest, AnotherProgramsDatabaseIsSetAsideBeforeAnythingIsWrittenToIt) {
  for (const char* mode : {"DELETE", "WAL"}) {
    SCOPED_TRACE(mode);
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(path.parent_path())) fs::remove(item.path(), ignored);
    {
      Connection other(path);
      ASSERT_EQ(other.Exec(std::string("PRAGMA journal_mode=") + mode +
                           "; CREATE TABLE notes(text); INSERT INTO notes VALUES('precious');"),
                SQLITE_OK);
    }
    // Read after the other connection has closed, because closing the last connection to a WAL
    // database moves the log into the main file. The bytes are then complete and can be compared
    // later.
    const std::string before = ReadAll(path);
    SpoolOpenResult result;
    auto spool = Open(result);
    ASSERT_EQ(result, SpoolOpenResult::kReplaced);
    ASSERT_TRUE(spool->Append(Records(1, "hit"), 1 << 20));
    const fs::path aside = Aside();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(ReadAll(aside), before);  // not a byte changed, WAL not switched on
    Connection other(aside);
    EXPECT_EQ(other.Text("SELECT text FROM notes"), "precious");
    // 0 is SQLite's default, so the spool has not stamped its own id on the foreign file.
    EXPECT_EQ(other.Text("PRAGMA application_id"), "0");
  }
}

TEST_F(SqliteSpoolTest, ClearLeavesNoHitTextInTheFiles) {
  SpoolOpenResult result;
  const std::uint64_t start = TickCount64();
  // A minute is far more than the test needs, so this spool's calls are not cut short by the
  // deadline.
  auto spool = Open(result, [start] { return start + 60'000; });
  ASSERT_TRUE(spool);
  ASSERT_TRUE(spool->Append(Records(50, "PRIVATE-HIT-TEXT"), 1 << 20));
  std::vector<SpoolEntry> sent = spool->Claim(0, kTarget, {.maxCount = 20}, kNow, 1000);
  std::vector<std::int64_t> ids;
  for (const SpoolEntry& e : sent) ids.push_back(e.id);
  ASSERT_TRUE(spool->Remove(ids));  // delivered: their pages are freed
  // Proves that the search finds the text while 30 of the 50 records remain; without this the
  // search after Clear could pass for no reason.
  ASSERT_NE(AllFiles().find("PRIVATE-HIT-TEXT"), std::string::npos);
  {
    // A reader of an older state keeps the journal: not done yet.
    Connection reader(path);
    // BEGIN alone takes no lock; the SELECT starts the read and pins the old state until the
    // connection closes at the end of the block.
    ASSERT_EQ(reader.Exec("BEGIN; SELECT count(*) FROM entries;"), SQLITE_OK);
    const std::uint64_t soon = TickCount64() + 200;
    auto busy = Open(result, [soon] { return soon; });
    ASSERT_TRUE(busy);
    // The entries are already gone, as the count below shows, but the reader keeps the journal
    // from being emptied. Clear reports false until the text has left the files too, and the call
    // after this block, with the reader gone, finishes the job.
    EXPECT_FALSE(busy->Clear());
    EXPECT_EQ(busy->Counts().entries, 0u);
  }
  EXPECT_TRUE(spool->Clear());
  EXPECT_EQ(AllFiles().find("PRIVATE-HIT-TEXT"), std::string::npos);
}

TEST_F(SqliteSpoolTest, ALockedFileIsWaitedForUntilTheCallsBoundOrTheDeadline) {
  SpoolOpenResult result;
  {
    auto made = Open(result);
    ASSERT_TRUE(made);
  }
  // Each row gives a lock, a deadline and the range the failed append may take. A 300 ms deadline
  // must hold the call for at least 0.25 s, and one of 1 ms must end it within 0.3 s, both ahead
  // of the bound for a single call.
  struct Row {
    const char* name;
    const char* lock;
    std::uint32_t deadlineMs;  // 0: none
    double atLeast, atMost;    // seconds
  } rows[] = {
      {"a writer, no deadline", "BEGIN IMMEDIATE", 0, kSpoolBusyWaitMs / 1000.0 - 0.1, kSpoolBusyWaitMs / 1000.0 + 1.0},
      {"a writer, a deadline", "BEGIN IMMEDIATE", 300, 0.25, 1.2},
      {"a deadline passed", "BEGIN IMMEDIATE", 1, 0.0, 0.3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::uint64_t deadline = UINT64_MAX;
    // Captured by reference, so the deadline can be changed after the opening: none while opening,
    // the row's value for the blocked append, none again for the last one.
    auto spool = Open(result, [&deadline] { return deadline; });
    ASSERT_TRUE(spool);
    Connection other(path);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write.
    ASSERT_EQ(other.Exec(row.lock), SQLITE_OK);
    if (row.deadlineMs) deadline = TickCount64() + row.deadlineMs;
    const auto begin = Clock::now();
    EXPECT_FALSE(spool->Append(Records(1, "hit"), 1 << 20));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    EXPECT_GE(seconds, row.atLeast);
    EXPECT_LE(seconds, row.atMost);
    other.Exec("ROLLBACK");
    deadline = UINT64_MAX;
    // The same spool works again once the lock is gone; a timed-out append does not spoil it.
    EXPECT_TRUE(spool->Append(Records(1, "hit"), 1 << 20));
  }
  // A lock that keeps readers out bounds the opening too.
  Connection other(path);
  // In WAL mode BEGIN EXCLUSIVE still lets readers in, so the exclusive locking mode is what shuts
  // them out.
  ASSERT_EQ(other.Exec("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM entries;"), SQLITE_OK);
  const auto begin = Clock::now();
  const std::uint64_t soon = TickCount64() + 300;
  auto spool = Open(result, [soon] { return soon; });
  EXPECT_LE(std::chrono::duration<double>(Clock::now() - begin).count(), 1.2);
  EXPECT_EQ(spool, nullptr);
  EXPECT_EQ(result, SpoolOpenResult::kFailed);
}

}  // namespace
}  // namespace gat::platform
