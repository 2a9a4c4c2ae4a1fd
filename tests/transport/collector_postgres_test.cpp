// Two collectors writing to one PostgreSQL server of the test's own: every
// hit sent to either under concurrent load is stored once, none lost, none
// twice; a hit the database cannot take is not acknowledged. Skipped where
// the PostgreSQL server binaries are missing.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "collector_process.h"
#include "hit_store.h"
#include "hit_validator.h"
#include "postgres_process.h"
#include "report.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;

fs::path Scratch(const std::string& name) {
  const fs::path dir = ScratchRoot() / name;
  fs::create_directories(dir);
  return dir;
}

// One keep-alive connection posting hits.
class Client {
 public:
  explicit Client(const CollectorProcess& collector) : m_collector(collector), m_easy(curl_easy_init()) {
    curl_easy_setopt(m_easy, CURLOPT_CAINFO, collector.CaFile().c_str());
    curl_easy_setopt(m_easy, CURLOPT_PROXY, "");
    curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(
        m_easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  }
  ~Client() { curl_easy_cleanup(m_easy); }
  long Post(const std::string& path, const std::string& body) {
    const std::string url = m_collector.Url(path);
    curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    long status = 0;
    if (curl_easy_perform(m_easy) == CURLE_OK) curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }

 private:
  const CollectorProcess& m_collector;
  CURL* m_easy;
};

std::string Hit(int thread, int n) {
  return "v=1&tid=UA-1-1&cid=" + std::to_string(thread) + ".1&t=event&ec=load&ea=" + std::to_string(thread) + "-" +
         std::to_string(n);
}

TEST(CollectorPostgres, TwoInstancesUnderLoadStoreEveryHitOnce) {
  std::string why;
  if (!PostgresProcess::Available(why)) GTEST_SKIP() << why;
  const fs::path dir = Scratch("two");
  PostgresProcess server((dir / "pg").string());
  const std::vector<std::string> args = {"--quiet", "--db", server.ConnInfo()};
  CollectorProcess first(GAT_COLLECTOR_BINARY, (dir / "state").string(), "first", args);
  CollectorProcess second(GAT_COLLECTOR_BINARY, (dir / "state").string(), "second", args);

  // 8 clients, each alternating between the instances: single hits and
  // batches of ten.
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Client a(first), b(second);
      int n = 0;
      for (int round = 0; round < kRounds; ++round) {
        Client& to = round % 2 ? a : b;
        if (round % 4 < 2) {
          failures += to.Post("/collect", Hit(t, n++)) != 200;
        } else {
          std::string batch;
          for (int i = 0; i < 10; ++i) batch += Hit(t, n++) + "\n";
          failures += to.Post("/batch", batch) != 200;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);

  std::string error;
  const auto database = collector::OpenHitDatabase(server.ConnInfo(), false, error);
  ASSERT_TRUE(database) << error;
  const auto hits = database->All();
  const std::size_t expected = kThreads * (kRounds / 2 + kRounds / 2 * 10);
  std::set<std::string> actions;
  std::set<std::int64_t> ids;
  for (const auto& hit : hits) {
    EXPECT_TRUE(hit.valid) << hit.body << hit.messages;
    actions.insert(hit.body.substr(hit.body.find("&ea=")));
    ids.insert(hit.id);
  }
  EXPECT_EQ(hits.size(), expected);
  EXPECT_EQ(actions.size(), expected);  // no hit twice
  EXPECT_EQ(ids.size(), expected);
  // The facts the report counts are there for each row.
  EXPECT_EQ(hits.front().facts.product, "UA-1-1");
  EXPECT_FALSE(hits.front().facts.eventName.empty());

  // With the database gone a hit is answered 503, not acknowledged.
  server.Stop();
  long status = 0;
  first.Post("/collect", Hit(99, 0), &status);
  EXPECT_EQ(status, 503);
}

TEST(CollectorPostgres, TheReportIsTheSameAsSqlitesForTheSameHits) {
  std::string why;
  if (!PostgresProcess::Available(why)) GTEST_SKIP() << why;
  const fs::path dir = Scratch("report");
  PostgresProcess server((dir / "pg").string());
  std::string error;
  auto pg = collector::OpenHitDatabase(server.ConnInfo(), true, error);
  ASSERT_TRUE(pg) << error;
  auto lite = collector::OpenHitDatabase((dir / "same.sqlite").string(), true, error);
  ASSERT_TRUE(lite) << error;
  // Odd texts too: bytes that are not UTF-8 and a NUL, which PostgreSQL text refuses.
  std::vector<collector::StoredHit> rows;
  for (int i = 0; i < 60; ++i) {
    collector::StoredHit hit;
    hit.receivedAt = std::string("2026-12-0") + std::to_string(1 + i % 3) + "T10:00:00.000Z";
    hit.method = "POST";
    hit.target = "/collect";
    hit.headers = "User-Agent: A/1 (Windows NT 10.0; WOW64)\n";
    hit.body = "v=1&tid=UA-2-1&cid=" + std::to_string(i % 7) + "&t=pageview&dp=%2Fp" + std::to_string(i % 4) +
               (i % 10 == 0 ? "%FF%00x" : "") + (i % 5 == 0 ? "&sc=start" : "");
    hit.valid = true;
    hit.kind = "pageview";
    hit.messages = "[]";
    hit.facts = collector::ExtractFacts(hit);
    rows.push_back(hit);
  }
  auto copy = rows;
  ASSERT_TRUE(pg->Insert(rows));
  ASSERT_TRUE(lite->Insert(copy));
  std::string a, b;
  ASSERT_TRUE(collector::ReportJson(*pg, {"UA-2-1", "2026-12-01", "2026-12-31"}, a, error)) << error;
  ASSERT_TRUE(collector::ReportJson(*lite, {"UA-2-1", "2026-12-01", "2026-12-31"}, b, error)) << error;
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("\"sessions\":12"), std::string::npos) << a;
  // The raw body comes back byte for byte.
  EXPECT_EQ(pg->All()[0].body, rows[0].body);
}

}  // namespace
}  // namespace gat::testing
