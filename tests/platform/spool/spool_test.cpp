// The delivery spool: order, the byte bound, ages, leases between two
// openers, release and retry times, clearing, a corrupt file.
#include "platform/spool.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "support/scoped_env.h"
#include "text/utf16.h"

namespace gat::platform {
namespace {

namespace fs = std::filesystem;

class SpoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/gat-spool-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_env.emplace("XDG_DATA_HOME", m_root.string());
    m_limits.maxBytes = 1000;
    m_limits.maxAgeMicros = {100, 0};
  }
  void TearDown() override {
    m_env.reset();
    fs::remove_all(m_root);
  }
  static SpoolEntry Entry(std::string payload, std::int64_t created, std::uint32_t destination = 0) {
    SpoolEntry entry;
    entry.destination = destination;
    entry.payload = std::move(payload);
    entry.createdMicros = created;
    return entry;
  }
  std::vector<std::string> Claimed(Spool& spool, std::uint32_t destination, std::int64_t now,
                                   std::size_t maxCount = 10, std::size_t maxBytes = 10000) {
    std::vector<std::string> out;
    for (const auto& e : spool.Claim(destination, maxCount, maxBytes, maxBytes, now, 50, m_limits, m_drops)) {
      out.push_back(e.payload);
    }
    return out;
  }

  fs::path m_root;
  std::optional<gat::testing::ScopedEnv> m_env;
  SpoolLimits m_limits;
  SpoolDrops m_drops;
};

TEST_F(SpoolTest, ClaimsInOrderWithinTheBatchBounds) {
  auto spool = OpenSpool(u"p");
  ASSERT_TRUE(spool);
  EXPECT_EQ(Utf16ToUtf8(SpoolPath(u"p")), (m_root / "gatracker/p/spool.db").string());
  ASSERT_TRUE(spool->Append({Entry("a", 10), Entry("bb", 10), Entry("g", 10, 1), Entry("ccc", 10)}, m_limits, m_drops));
  EXPECT_EQ(spool->Count(), 4u);
  EXPECT_EQ(spool->Bytes(), 7u);
  EXPECT_EQ(Claimed(*spool, 0, 20, 10, 3), (std::vector<std::string>{"a", "bb"}));  // byte bound
  EXPECT_EQ(Claimed(*spool, 0, 20), (std::vector<std::string>{"ccc"}));              // the rest is leased
  EXPECT_EQ(Claimed(*spool, 1, 20), (std::vector<std::string>{"g"}));
  EXPECT_EQ(Claimed(*spool, 0, 80), (std::vector<std::string>{"a", "bb", "ccc"}));  // leases of 50 ended
}

TEST_F(SpoolTest, BoundsDropTheOldestAndTheExpired) {
  auto spool = OpenSpool(u"p");
  ASSERT_TRUE(spool);
  std::vector<SpoolEntry> many;
  for (int i = 0; i < 30; ++i) many.push_back(Entry(std::string(99, static_cast<char>('A' + i % 26)), i));
  ASSERT_TRUE(spool->Append(many, m_limits, m_drops));
  EXPECT_EQ(m_drops.full, 20u);
  EXPECT_LE(spool->Bytes(), 1000u);
  EXPECT_EQ(spool->Count(), 10u);
  // An entry over the bound alone is not stored at all.
  ASSERT_TRUE(spool->Append({Entry(std::string(1001, 'x'), 40)}, m_limits, m_drops));
  EXPECT_EQ(m_drops.full, 21u);
  // Destination 0 keeps entries for 100 µs: at 125, those made before 25 go.
  const auto left = Claimed(*spool, 0, 125, 100, 100000);
  EXPECT_EQ(m_drops.expired, 5u);
  EXPECT_EQ(left.size(), 5u);
}

TEST_F(SpoolTest, ReleaseWaitsRemoveEndsClearEmpties) {
  auto spool = OpenSpool(u"p");
  ASSERT_TRUE(spool);
  ASSERT_TRUE(spool->Append({Entry("a", 10), Entry("b", 10)}, m_limits, m_drops));
  auto batch = spool->Claim(0, 1, 100, 100, 20, 50, m_limits, m_drops);
  ASSERT_EQ(batch.size(), 1u);
  spool->Release({batch[0].id}, 60);
  EXPECT_EQ(Claimed(*spool, 0, 30), (std::vector<std::string>{"b"}));  // "a" waits until 60
  auto again = spool->Claim(0, 1, 100, 100, 60, 50, m_limits, m_drops);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].payload, "a");
  EXPECT_EQ(again[0].attempts, 1u);
  spool->Remove({again[0].id});
  EXPECT_EQ(spool->Count(), 1u);
  spool->Clear();
  EXPECT_EQ(spool->Count(), 0u);
}

TEST_F(SpoolTest, TwoOpenersNeverClaimTheSameEntry) {
  auto one = OpenSpool(u"shared");
  auto two = OpenSpool(u"shared");
  ASSERT_TRUE(one && two);
  std::vector<SpoolEntry> entries;
  for (int i = 0; i < 10; ++i) entries.push_back(Entry(std::to_string(i), 10));
  ASSERT_TRUE(one->Append(entries, m_limits, m_drops));
  const auto first = Claimed(*one, 0, 20, 4);
  const auto second = Claimed(*two, 0, 20, 10);
  EXPECT_EQ(first, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(second, (std::vector<std::string>{"4", "5", "6", "7", "8", "9"}));
}

TEST_F(SpoolTest, ACorruptFileIsSetAside) {
  const fs::path file = m_root / "gatracker/p/spool.db";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << std::string(4096, '\x5A');
  auto spool = OpenSpool(u"p");
  ASSERT_TRUE(spool);
  ASSERT_TRUE(spool->Append({Entry("a", 10)}, m_limits, m_drops));
  EXPECT_EQ(spool->Count(), 1u);
  int aside = 0;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    aside += entry.path().filename().string().rfind("spool.db.corrupt-", 0) == 0;
  }
  EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace gat::platform
