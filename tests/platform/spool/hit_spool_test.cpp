// The hit spool's contract, for every backend with a store (skipped where
// OpenHitSpool reports kUnavailable): order, targets and batch limits of
// claims, leases between owners (also across processes, and an ended
// owner's lease), the size cap and expiry with their counts, clearing and
// removal, and what the spool did not make set aside untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/hit_spool.h"
#include "support/test_platform.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDirectory;

// Runs the spool's whole life through its public calls: append, claim, release, remove, expire,
// clear and delete. Time is passed in as a number, so leases and expiry are tested by moving that
// number and not by waiting. The fixture's helpers build numbered records and turn claimed entries
// back into short names such as "hit3", which keeps the expected lists readable. A claim stays
// held until it is released, removed or out of time, or its owner ends, so the order of the calls
// within a test matters.
constexpr std::int64_t kNow = 1'800'000'000'000'000;
// In microseconds like the times above, so one minute.
constexpr std::int64_t kLease = 60'000'000;
constexpr char kTarget[] = "target-a";

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The path lies in this test's own temporary directory, or in the parent's when a test runs as a
// child process. SetUp opens the spool once and drops it straight away, just to learn whether the
// backend has a store, so a test body starts with the spool already made and closed.
class HitSpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp.Valid());
    // A child process works on its parent's spool.
    const std::optional<std::string> shared = testing::GetEnv("GAT_TEST_SPOOL_ROOT");
    path = (shared ? fs::path(*shared) : temp.Path()) / "product" / "spool.sqlite";
    SpoolOpenResult result = SpoolOpenResult::kFailed;
    OpenHitSpool(Native(), result);
    if (result == SpoolOpenResult::kUnavailable) GTEST_SKIP() << "this backend has no spool store";
  }
  std::u16string Native() const { return Utf8ToUtf16(path.string()); }
  std::unique_ptr<HitSpool> Open(SpoolOpenResult expected = SpoolOpenResult::kOpened) {
    SpoolOpenResult result = SpoolOpenResult::kFailed;
    std::unique_ptr<HitSpool> spool = OpenHitSpool(Native(), result);
    EXPECT_EQ(result, expected);
    return spool;
  }
  // Bodies are padded with dots up to the given size, and a longer name is not cut. Odd numbers
  // carry one extra byte, so with the default size hit0 counts 10 bytes and hit1 counts 11.
  static std::vector<SpoolRecord> Records(std::uint32_t destination, int from, int count, std::size_t size = 10,
                                          const std::string& target = kTarget) {
    std::vector<SpoolRecord> records;
    for (int i = from; i < from + count; ++i) {
      std::string body = "hit" + std::to_string(i);
      body.resize(std::max(body.size(), size), '.');
      records.push_back(SpoolRecord{destination, target, kNow + i, body, i % 2 ? "x" : ""});
    }
    return records;
  }
  static std::vector<std::string> Bodies(const std::vector<SpoolEntry>& entries) {
    std::vector<std::string> bodies;
    // Cuts the padding off: "hit0......" becomes "hit0". A body without a dot is kept whole.
    for (const SpoolEntry& e : entries) bodies.push_back(e.record.body.substr(0, e.record.body.find('.')));
    return bodies;
  }
  static std::vector<std::int64_t> Ids(const std::vector<SpoolEntry>& entries) {
    std::vector<std::int64_t> ids;
    for (const SpoolEntry& e : entries) ids.push_back(e.id);
    return ids;
  }
  // Keeps the lease on what it returns, so asking again at the same time gives nothing until those
  // entries are released.
  std::vector<std::string> Claimed(HitSpool& spool, std::uint32_t destination, const std::string& target = kTarget,
                                   std::int64_t now = kNow) {
    return Bodies(spool.Claim(destination, target, {.maxCount = 20}, now, kLease));
  }
  // Names in the spool's folder that start with the spool's own name and
  // ".corrupt-".
  std::vector<fs::path> SetAside() const {
    std::vector<fs::path> found;
    for (const auto& item : fs::directory_iterator(path.parent_path())) {
      const std::string name = item.path().filename().string();
      if (name.starts_with("spool.sqlite.corrupt-") && !name.ends_with("-wal") && !name.ends_with("-shm")) {
        found.push_back(item.path());
      }
    }
    return found;
  }

  TempDirectory temp{"gat-spool-"};
  fs::path path;
};

TEST_F(HitSpoolTest, ClaimsTheOldestOfItsTargetWithinTheBatchLimits) {
  auto spool = Open();
  ASSERT_NE(spool, nullptr);
  ASSERT_TRUE(spool->Append(Records(0, 0, 5), 1 << 20));
  ASSERT_TRUE(spool->Append(Records(1, 100, 2), 1 << 20));
  ASSERT_TRUE(spool->Append(Records(0, 50, 2, 10, "target-b"), 1 << 20));
  ASSERT_TRUE(spool->Append(Records(0, 5, 1, 500), 1 << 20));
  // Counts a destination's entries for all targets: five small ones, two for target-b and the one
  // of 500 bytes.
  EXPECT_EQ(spool->Pending(0), 8u);
  EXPECT_EQ(spool->Pending(1), 2u);

  // Each row claims from the same entries under other limits. In the bytes row perEntry adds 2 to
  // each entry, so three entries reach exactly 37 and still fit, while hit3 with 13 more would
  // not. In the oversized row hit5 has 500 bytes against a limit of 100, so the batch stops after
  // hit4.
  struct Row {
    const char* name;
    ClaimLimits limits;
    std::vector<std::string> expected;
  } rows[] = {
      {"count", {.maxCount = 3}, {"hit0", "hit1", "hit2"}},
      {"bytes", {.maxCount = 20, .maxBytes = 37, .perEntry = 2}, {"hit0", "hit1", "hit2"}},  // 12 + 13 + 12
      {"an oversized entry ends the batch",
       {.maxCount = 20, .maxEntryBytes = 100},
       {"hit0", "hit1", "hit2", "hit3", "hit4"}},
      {"the first entry whatever its size", {.maxCount = 20, .maxBytes = 1}, {"hit0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<SpoolEntry> claimed = spool->Claim(0, kTarget, row.limits, kNow, kLease);
    EXPECT_EQ(Bodies(claimed), row.expected);
    for (const SpoolEntry& entry : claimed) EXPECT_EQ(entry.record.target, kTarget);
    // Gives the entries back so that the next row starts from hit0 again.
    spool->Release(Ids(claimed));
  }
  // An oversized entry goes alone.
  std::vector<SpoolEntry> first = spool->Claim(0, kTarget, {.maxCount = 5}, kNow, kLease);
  // With hit0 to hit4 gone, the oversized hit5 is the oldest of its target and can no longer hide
  // behind smaller ones.
  EXPECT_TRUE(spool->Remove(Ids(first)));
  std::vector<SpoolEntry> alone = spool->Claim(0, kTarget, {.maxCount = 20, .maxEntryBytes = 100}, kNow, kLease);
  ASSERT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone[0].record.body.size(), 500u);
  EXPECT_EQ(alone[0].record.createdMicros, kNow + 5);
  EXPECT_EQ(Claimed(*spool, 1), (std::vector<std::string>{"hit100", "hit101"}));
  // Another target's entries go only to it.
  EXPECT_EQ(Claimed(*spool, 0, "target-b"), (std::vector<std::string>{"hit50", "hit51"}));
  EXPECT_TRUE(Claimed(*spool, 0, "target-c").empty());
}

// Two spools opened on one file count as two owners, even within one process. An owner is not
// given its own held entries a second time either, so A gets nothing while A and B hold two each.
// The lease ends at exactly the claim time plus its length, where A can take all four.
TEST_F(HitSpoolTest, ALeaseKeepsEntriesFromOtherOwnersUntilReleasedOrExpired) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->Append(Records(0, 0, 4), 1 << 20));
  std::vector<SpoolEntry> byA = a->Claim(0, kTarget, {.maxCount = 2}, kNow, kLease);
  EXPECT_EQ(Bodies(byA), (std::vector<std::string>{"hit0", "hit1"}));
  EXPECT_EQ(Claimed(*b, 0), (std::vector<std::string>{"hit2", "hit3"}));
  EXPECT_TRUE(Claimed(*a, 0).empty());
  // B may not release A's claim; A may.
  b->Release(Ids(byA));
  EXPECT_TRUE(Claimed(*b, 0).empty());
  a->Release(Ids(byA));
  EXPECT_EQ(Claimed(*b, 0), (std::vector<std::string>{"hit0", "hit1"}));
  // Past the lease anyone may take them.
  EXPECT_EQ(Claimed(*a, 0, kTarget, kNow + kLease).size(), 4u);
}

TEST_F(HitSpoolTest, AnEndedProcessLeavesNoLeaseBehind) {
  // The child process runs this same test, and its role sends it into this branch instead of the
  // parent's part below.
  if (testing::ChildRole() == "claim") {
    auto spool = Open();
    const bool claimed = spool && spool->Claim(0, kTarget, {.maxCount = 2}, kNow, kLease).size() == 2;
    testing::ExitChild(claimed ? 0 : 1);  // ends holding the claim
  }
  {
    auto spool = Open();
    ASSERT_TRUE(spool->Append(Records(0, 0, 3), 1 << 20));
  }
  testing::Process child;
  ASSERT_TRUE(testing::StartChild(child, "claim", {{"GAT_TEST_SPOOL_ROOT", temp.Path().string()}}));
  ASSERT_EQ(child.Wait(), 0);
  auto spool = Open();
  // Claims at the same time as the child did, well within the lease. That hit0 and hit1 come back
  // is thus due to their owner having ended, not to time running out.
  EXPECT_EQ(Claimed(*spool, 0), (std::vector<std::string>{"hit0", "hit1", "hit2"}));
}

TEST_F(HitSpoolTest, TheSizeLimitDropsTheOldestAndCountsThem) {
  auto spool = Open();
  const std::uint64_t entry = 100 + kSpoolEntryOverhead;  // every record below counts exactly this
  std::vector<SpoolRecord> records = Records(0, 0, 10, 100);
  // Odd records carry one extra byte, which would break the exact sums below.
  for (SpoolRecord& r : records) r.extra.clear();
  ASSERT_TRUE(spool->Append({records.begin(), records.begin() + 6}, 8 * entry));
  // Six entries fit under the limit of eight. These four bring the total to ten, so the two
  // oldest, hit0 and hit1, are dropped and hit2 becomes the first to claim.
  ASSERT_TRUE(spool->Append({records.begin() + 6, records.end()}, 8 * entry));
  SpoolCounts counts = spool->Counts();
  EXPECT_EQ(counts.entries, 8u);
  EXPECT_EQ(counts.bytes, 8 * entry);
  EXPECT_EQ(counts.droppedFull, 2u);
  EXPECT_EQ(Bodies(spool->Claim(0, kTarget, {.maxCount = 1}, kNow, kLease)), (std::vector<std::string>{"hit2"}));
  // Records alone over the limit: none is kept.
  ASSERT_TRUE(spool->Append(Records(0, 20, 1, 1000), 8 * entry));
  EXPECT_LE(spool->Counts().bytes, 8 * entry);
}

TEST_F(HitSpoolTest, ExpiryClearingAndRemoval) {
  auto spool = Open();
  ASSERT_TRUE(spool->Append(Records(0, 0, 5), 1 << 20));
  ASSERT_TRUE(spool->Append(Records(1, 0, 5), 1 << 20));
  // The limit itself is kept: hit3, created at exactly this time, stays with hit4. The other
  // destination is not touched.
  EXPECT_EQ(spool->DropOlderThan(0, kNow + 3), 3u);  // hit0..hit2 of destination 0
  EXPECT_EQ(spool->Pending(0), 2u);
  EXPECT_EQ(spool->Pending(1), 5u);
  // Expired entries have their own count, apart from those dropped for size.
  EXPECT_EQ(spool->Counts().droppedExpired, 3u);
  EXPECT_TRUE(spool->Clear());
  EXPECT_EQ(spool->Counts().entries, 0u);
  EXPECT_EQ(spool->Counts().bytes, 0u);
  EXPECT_TRUE(Claimed(*spool, 1).empty());

  // Removal while another owner has the spool open empties it and keeps the
  // file; once no one has it open, the file goes.
  ASSERT_TRUE(spool->Append(Records(0, 0, 5), 1 << 20));
  EXPECT_TRUE(RemoveHitSpool(Native()));
  EXPECT_EQ(spool->Counts().entries, 0u);
  EXPECT_TRUE(fs::exists(path));
  // The open spool stays usable after the removal emptied it. Entries are added again so that the
  // next removal finds a file with content.
  ASSERT_TRUE(spool->Append(Records(0, 0, 5), 1 << 20));
  spool.reset();
  EXPECT_TRUE(RemoveHitSpool(Native()));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(RemoveHitSpool(Native()));  // nothing there
  EXPECT_FALSE(fs::exists(path));
}

// Each row plants something at the spool's path. Opening must move it away under a new name,
// report the replacement and give a working, empty spool.
TEST_F(HitSpoolTest, WhatTheSpoolDidNotMakeIsSetAsideUntouched) {
  const std::string garbage(8192, 'x');
  // The length is given because the header text ends in a zero byte, which a plain C string would
  // lose.
  std::string foreignHeader("SQLite format 3\0", 16);
  foreignHeader.resize(4096, '\0');  // a database header without the spool's id
  struct Row {
    const char* name;
    std::function<void()> plant;
    bool keepsBytes;  // the set-aside file holds exactly what was planted
  } rows[] = {
      {"not a database", [&] { std::ofstream(path, std::ios::binary) << garbage; }, true},
      {"another program's database", [&] { std::ofstream(path, std::ios::binary) << foreignHeader; }, true},
      {"another program's spool id",
       [&] {
         { auto spool = Open(); }
         // Opening for both reading and writing keeps the content; writing alone would truncate
         // the file. The spool was closed in the block above, so nothing else is using the file
         // when it is patched.
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(68);  // the header's application id
         file.write("ABCD", 4);
       },
       true},
      {"a damaged spool",
       [&] {
         {
           auto spool = Open();
           ASSERT_TRUE(spool->Append(Records(0, 0, 200, 200), 1 << 20));
         }
         std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
         // Leaves the first 4096 bytes, with the header and the spool's id, as they were. The file
         // still looks like a spool, and the damage lies behind that.
         file.seekp(4096);
         file.write(garbage.data(), 4096);
       },
       false},
      {"a folder", [&] { fs::create_directories(path / "inside"); }, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::error_code ignored;
    // Removes the whole folder, since an earlier row's set-aside file would spoil the count of one
    // below.
    fs::remove_all(path.parent_path(), ignored);
    fs::create_directories(path.parent_path());
    row.plant();
    // Taken before the opening, which moves the file. A planted folder has no bytes to read, so it
    // gives an empty string that is not compared.
    const std::string planted = fs::is_regular_file(path) ? ReadAll(path) : std::string();
    auto spool = Open(SpoolOpenResult::kReplaced);
    ASSERT_NE(spool, nullptr);
    EXPECT_TRUE(spool->Append(Records(0, 0, 1), 1 << 20));
    EXPECT_EQ(spool->Pending(0), 1u);
    const std::vector<fs::path> asides = SetAside();
    ASSERT_EQ(asides.size(), 1u);
    if (row.keepsBytes) {
      EXPECT_EQ(ReadAll(asides[0]), planted);
    }
  }
}

}  // namespace
}  // namespace gat::platform
