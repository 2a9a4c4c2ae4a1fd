// The SQLite hit spool: order and batch limits of claims, leases between
// owners (also across processes, and an ended owner's lease), the size cap
// and expiry with their counts, clearing, and an unreadable file set aside.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hit_spool.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNow = 1'800'000'000'000'000;
constexpr std::int64_t kLease = 60'000'000;

class HitSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "gat-spool-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    path = root / "product" / "spool.sqlite";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::unique_ptr<HitSpool> Open(SpoolOpenResult expected = SpoolOpenResult::kOpened) {
    SpoolOpenResult result = SpoolOpenResult::kFailed;
    std::unique_ptr<HitSpool> spool = OpenHitSpool(Utf8ToUtf16(path.string()), result);
    EXPECT_EQ(result, expected);
    return spool;
  }
  static std::vector<SpoolRecord> Records(std::uint32_t destination, int from, int count, std::size_t size = 10) {
    std::vector<SpoolRecord> records;
    for (int i = from; i < from + count; ++i) {
      std::string body = "hit" + std::to_string(i);
      body.resize(std::max(body.size(), size), '.');
      records.push_back(SpoolRecord{destination, kNow + i, body, i % 2 ? "x" : ""});
    }
    return records;
  }
  static std::vector<std::string> Bodies(const std::vector<SpoolEntry>& entries) {
    std::vector<std::string> bodies;
    for (const SpoolEntry& e : entries) bodies.push_back(e.record.body.substr(0, e.record.body.find('.')));
    return bodies;
  }
  static std::vector<std::int64_t> Ids(const std::vector<SpoolEntry>& entries) {
    std::vector<std::int64_t> ids;
    for (const SpoolEntry& e : entries) ids.push_back(e.id);
    return ids;
  }

  fs::path root;
  fs::path path;
};

TEST_F(HitSpoolTest, ClaimsTheOldestWithinTheBatchLimits) {
  auto spool = Open();
  ASSERT_NE(spool, nullptr);
  ASSERT_TRUE(spool->Append(Records(0, 0, 5), 1 << 20));
  ASSERT_TRUE(spool->Append(Records(1, 100, 2), 1 << 20));
  ASSERT_TRUE(spool->Append(Records(0, 5, 1, 500), 1 << 20));
  EXPECT_EQ(spool->Pending(0), 6u);
  EXPECT_EQ(spool->Pending(1), 2u);

  struct Row {
    const char* name;
    ClaimLimits limits;
    std::vector<std::string> expected;
  } rows[] = {
      {"count", {.maxCount = 3}, {"hit0", "hit1", "hit2"}},
      {"bytes", {.maxCount = 20, .maxBytes = 37, .perEntry = 2}, {"hit0", "hit1", "hit2"}},  // 12 + 13 + 12
      {"an oversized entry ends the batch", {.maxCount = 20, .maxEntryBytes = 100}, {"hit0", "hit1", "hit2", "hit3", "hit4"}},
      {"the first entry whatever its size", {.maxCount = 20, .maxBytes = 1}, {"hit0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<SpoolEntry> claimed = spool->Claim(0, row.limits, kNow, kLease);
    EXPECT_EQ(Bodies(claimed), row.expected);
    spool->Release(Ids(claimed));
  }
  // An oversized entry goes alone.
  std::vector<SpoolEntry> first = spool->Claim(0, {.maxCount = 5}, kNow, kLease);
  spool->Remove(Ids(first));
  std::vector<SpoolEntry> alone = spool->Claim(0, {.maxCount = 20, .maxEntryBytes = 100}, kNow, kLease);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].record.body.size(), 500u);
  EXPECT_EQ(alone[0].record.createdMicros, kNow + 5);
  EXPECT_EQ(Bodies(spool->Claim(1, {.maxCount = 20}, kNow, kLease)), (std::vector<std::string>{"hit100", "hit101"}));
}

TEST_F(HitSpoolTest, ALeaseKeepsEntriesFromOtherOwnersUntilReleasedOrExpired) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Append(Records(0, 0, 4), 1 << 20));
  std::vector<SpoolEntry> byA = a->Claim(0, {.maxCount = 2}, kNow, kLease);
  std::vector<SpoolEntry> byB = b->Claim(0, {.maxCount = 10}, kNow, kLease);
  EXPECT_EQ(Bodies(byA), (std::vector<std::string>{"hit0", "hit1"}));
  EXPECT_EQ(Bodies(byB), (std::vector<std::string>{"hit2", "hit3"}));
  EXPECT_TRUE(a->Claim(0, {.maxCount = 10}, kNow, kLease).empty());
  // B may not release A's claim; A may.
  b->Release(Ids(byA));
  EXPECT_TRUE(b->Claim(0, {.maxCount = 10}, kNow, kLease).empty());
  a->Release(Ids(byA));
  EXPECT_EQ(Bodies(b->Claim(0, {.maxCount = 10}, kNow, kLease)), (std::vector<std::string>{"hit0", "hit1"}));
  // Past the lease anyone may take them.
  EXPECT_EQ(a->Claim(0, {.maxCount = 10}, kNow + kLease, kLease).size(), 4u);
}

TEST_F(HitSpoolTest, AnEndedProcessLeavesNoLeaseBehind) {
  {
    auto spool = Open();
    ASSERT_TRUE(spool->Append(Records(0, 0, 3), 1 << 20));
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SpoolOpenResult result;
    auto spool = OpenHitSpool(Utf8ToUtf16(path.string()), result);
    const bool claimed = spool && spool->Claim(0, {.maxCount = 2}, kNow, kLease).size() == 2;
    ::_exit(claimed ? 0 : 1);  // ends holding the claim
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  auto spool = Open();
  EXPECT_EQ(Bodies(spool->Claim(0, {.maxCount = 10}, kNow, kLease)), (std::vector<std::string>{"hit0", "hit1", "hit2"}));
}

TEST_F(HitSpoolTest, TheSizeLimitDropsTheOldestAndCountsThem) {
  auto spool = Open();
  const std::uint64_t entry = 100 + kSpoolEntryOverhead;  // every record below counts exactly this
  std::vector<SpoolRecord> records = Records(0, 0, 10, 100);
  for (SpoolRecord& r : records) r.extra.clear();
  ASSERT_TRUE(spool->Append({records.begin(), records.begin() + 6}, 8 * entry));
  ASSERT_TRUE(spool->Append({records.begin() + 6, records.end()}, 8 * entry));
  SpoolCounts counts = spool->Counts();
  EXPECT_EQ(counts.entries, 8u);
  EXPECT_EQ(counts.bytes, 8 * entry);
  EXPECT_EQ(counts.droppedFull, 2u);
  EXPECT_EQ(Bodies(spool->Claim(0, {.maxCount = 1}, kNow, kLease)), (std::vector<std::string>{"hit2"}));
  // Records alone over the limit: none is kept.
  ASSERT_TRUE(spool->Append(Records(0, 20, 1, 1000), 8 * entry));
  EXPECT_LE(spool->Counts().bytes, 8 * entry);
}

TEST_F(HitSpoolTest, ExpiryAndClearing) {
  auto spool = Open();
  ASSERT_TRUE(spool->Append(Records(0, 0, 5), 1 << 20));
  ASSERT_TRUE(spool->Append(Records(1, 0, 5), 1 << 20));
  EXPECT_EQ(spool->DropOlderThan(0, kNow + 3), 3u);  // hit0..hit2 of destination 0
  EXPECT_EQ(spool->Pending(0), 2u);
  EXPECT_EQ(spool->Pending(1), 5u);
  EXPECT_EQ(spool->Counts().droppedExpired, 3u);
  spool->Clear();
  EXPECT_EQ(spool->Counts().entries, 0u);
  EXPECT_EQ(spool->Counts().bytes, 0u);
  EXPECT_TRUE(spool->Claim(1, {.maxCount = 10}, kNow, kLease).empty());
}

TEST_F(HitSpoolTest, AnUnreadableFileIsSetAsideAndANewSpoolStarts) {
  const std::string garbage(8192, 'x');
  struct Row {
    const char* name;
    std::function<void()> spoil;
  } rows[] = {
      {"not a database", [&] { std::ofstream(path, std::ios::binary) << garbage; }},
      {"a damaged database",
       [&] {
         {
           auto spool = Open();
           ASSERT_TRUE(spool->Append(Records(0, 0, 200, 200), 1 << 20));
         }
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(4096);
         file.write(garbage.data(), 4096);
       }},
      {"another program's database", [&] {
         {
           auto spool = Open();
         }
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(68);  // the header's application id
         file.write("ABCD", 4);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    fs::remove_all(path.parent_path(), ignored);
    fs::create_directories(path.parent_path());
    row.spoil();
    auto spool = Open(SpoolOpenResult::kReplaced);
    ASSERT_NE(spool, nullptr);
    EXPECT_TRUE(spool->Append(Records(0, 0, 1), 1 << 20));
    EXPECT_EQ(spool->Pending(0), 1u);
    int asides = 0;
    for (const auto& item : fs::directory_iterator(path.parent_path())) {
      const std::string name = item.path().filename().string();
      if (name.starts_with("spool.sqlite.corrupt-") && name.find("-wal") == std::string::npos &&
          name.find("-shm") == std::string::npos) {
        ++asides;
      }
    }
    EXPECT_EQ(asides, 1);
  }
}

}  // namespace
}  // namespace gat::platform
