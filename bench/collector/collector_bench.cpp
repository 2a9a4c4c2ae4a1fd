// The collector as a receiver under load: many concurrent loopback clients,
// each on its own keep-alive HTTPS connection, post single v1 hits for a
// fixed time; accepted hits per second and the p99 time to the answer (the
// acknowledgement, which follows the hit's commit). Side by side in one run:
//
//   peer     an HTTPS server that answers 200 and stores nothing (cpp-httplib)
//   sqlite   gat-collector on its SQLite file (synchronous=FULL)
//   pg-1     gat-collector on a PostgreSQL server of the benchmark's own (fsync on)
//   pg-2     two gat-collectors on that server, the clients split between them
//
// Then the report page's time for a million stored hits (SQLite, and
// PostgreSQL when it is installed). A timed loop, bounded in clients and time.
//
//   bench_collector [--clients N] [--seconds S] [--report-hits N]
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "certificates.h"
#include "collector_process.h"
#include "hit_store.h"
#include "hit_validator.h"
#include "postgres_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Result {
  std::string name;
  double hitsPerSecond = 0;
  double p50Ms = 0, p99Ms = 0;
  long failed = 0;
};

std::string Hit(int client, long n) {
  return "v=1&tid=UA-12345-6&cid=" + std::to_string(client) +
         ".77&t=event&ec=Editor&ea=Export&el=" + std::to_string(n) + "&ev=3";
}

// clients threads for seconds against the urls (client i uses urls[i % n]).
Result Drive(const std::string& name, const std::vector<std::string>& urls, const std::string& ca, int clients,
             double seconds) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> accepted{0}, failed{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  Clock::time_point end;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, urls[c % urls.size()].c_str());
      curl_easy_setopt(easy, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 30000L);
      curl_easy_setopt(
          easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
      // The first request opens the connection, outside the measurement.
      std::string body = Hit(c, -1);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_perform(easy);
      while (!go) std::this_thread::yield();
      for (long n = 0; Clock::now() < end; ++n) {
        body = Hit(c, n);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.c_str());
        const auto start = Clock::now();
        long status = 0;
        if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (status == 200) {
          ++accepted;
          latencies[c].push_back(ms);
        } else {
          ++failed;
        }
      }
      curl_easy_cleanup(easy);
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto start = Clock::now();
  end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  Result r{name};
  r.hitsPerSecond = static_cast<double>(accepted) / elapsed;
  if (!all.empty()) {
    r.p50Ms = all[all.size() / 2];
    r.p99Ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  }
  r.failed = failed;
  return r;
}

// A million generated rows written straight to a store (as the collector
// stores them), then the report of a 30-day period timed through HTTPS.
void FillReportHits(gat::collector::HitDatabase& store, long count) {
  static const char* kVersions[] = {"2.0.1", "2.1.0", "2.1.3", "3.0.0"};
  static const char* kCpus[] = {"Intel Core i5-8250U", "Intel Core i7-12700", "AMD Ryzen 5 5600X", "AMD Ryzen 9 7950X"};
  static const char* kKinds[] = {"session-start", "system-profile", "application", "pageview", "pageview", "event"};
  std::vector<gat::collector::StoredHit> rows;
  unsigned state = 1;
  auto next = [&](unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  };
  const auto now = std::chrono::system_clock::now();
  for (long i = 0; i < count; ++i) {
    gat::collector::StoredHit hit;
    const int day = static_cast<int>(next(30));
    const std::time_t t = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24 * day));
    std::tm tm{};
    gmtime_r(&t, &tm);
    char when[64];
    std::snprintf(when, sizeof when, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, static_cast<int>(next(24)), static_cast<int>(next(60)), static_cast<int>(next(60)),
                  i % 1000);
    hit.receivedAt = when;
    hit.method = "POST";
    hit.target = "/collect";
    hit.headers = "User-Agent: Editor Pro/2.1 (Windows NT 10.0; Win64; x64)\n";
    const std::string cid = std::to_string(next(50000));
    hit.kind = kKinds[i % 6];
    hit.body = "v=1&tid=UA-12345-6&cid=" + cid + "&t=pageview&dp=%2FEditor";
    hit.valid = true;
    hit.messages = "[]";
    auto& f = hit.facts;
    f.product = "UA-12345-6";
    f.day = hit.receivedAt.substr(0, 10);
    f.client = cid;
    f.os = next(3) ? "Windows 10.0" : "Linux";
    if (hit.kind == std::string("session-start")) f.session = "v1:" + cid + ":" + std::to_string(i);
    if (hit.kind == std::string("system-profile")) {
      const unsigned cpu = next(4);
      f.cpuModel = kCpus[cpu];
      f.cpuVendor = cpu < 2 ? "GenuineIntel" : "AuthenticAMD";
      f.memory = std::to_string(8 << next(4)) + " GB";
      f.gpu = next(2) ? "NVIDIA GeForce RTX 3060" : "Intel UHD Graphics 620";
      f.device = next(2) ? "Desktop" : "Laptop";
      f.resolution = next(2) ? "1920x1080" : "2560x1440";
      f.dpi = next(2) ? "100%" : "150%";
    }
    if (hit.kind == std::string("application")) f.version = kVersions[next(4)];
    if (hit.kind == std::string("pageview")) f.page = "/Page " + std::to_string(next(40));
    if (hit.kind == std::string("event")) f.eventName = "Editor / Action " + std::to_string(next(30));
    rows.push_back(std::move(hit));
    if (rows.size() == 5000) {
      store.Insert(rows);
      rows.clear();
    }
  }
  if (!rows.empty()) store.Insert(rows);
}

// The median of three loads of /report (the first warms the caches).
double ReportMs(gat::testing::CollectorProcess& collector) {
  std::vector<double> times;
  for (int i = 0; i < 4; ++i) {
    CURL* easy = curl_easy_init();
    const std::string url = collector.Url("/report?product=UA-12345-6");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, collector.CaFile().c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 300000L);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
    const auto start = Clock::now();
    curl_easy_perform(easy);
    if (i > 0) times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    curl_easy_cleanup(easy);
  }
  std::sort(times.begin(), times.end());
  return times[1];
}

}  // namespace

int main(int argc, char** argv) {
  int clients = 32;
  double seconds = 3;
  long reportHits = 1000000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--clients")) clients = std::max(1, std::min(256, std::atoi(argv[i + 1])));
    else if (!std::strcmp(argv[i], "--seconds")) seconds = std::max(0.5, std::min(60.0, std::atof(argv[i + 1])));
    else if (!std::strcmp(argv[i], "--report-hits"))
      reportHits = std::max(1000L, std::min(5000000L, std::atol(argv[i + 1])));
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  char pattern[] = "/tmp/gat-bench-collector-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const std::string scratch = pattern;
  fs::permissions(scratch, fs::perms::owner_all | fs::perms::group_exec |
                               fs::perms::others_exec);  // the database server's account passes through
  std::vector<Result> results;
  std::printf("%d clients, %.1f s each, one v1 hit per request, keep-alive HTTPS on loopback\n", clients, seconds);

  // The peer: answers, stores nothing.
  {
    gat::collector::TlsFiles files;
    std::string error;
    gat::collector::EnsureCertificates(scratch + "/peer", files, error);
    httplib::SSLServer server(files.serverCert.c_str(), files.serverKey.c_str());
    server.set_tcp_nodelay(true);  // as the collector: no Nagle delay behind the client's delayed ACK
    server.set_keep_alive_max_count(1000000);
    server.new_task_queue = [clients] { return new httplib::ThreadPool(static_cast<std::size_t>(clients) + 4); };
    server.Post("/collect",
                [](const httplib::Request&, httplib::Response& res) { res.set_content("GIF89a", "image/gif"); });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    results.push_back(Drive("peer: cpp-httplib, nothing stored",
                            {"https://127.0.0.1:" + std::to_string(port) + "/collect"}, files.caBundle, clients,
                            seconds));
    server.stop();
    listener.join();
  }
  {
    gat::testing::CollectorProcess collector(GAT_COLLECTOR_BINARY, scratch + "/state", "sqlite", {"--quiet"});
    results.push_back(Drive("gat-collector, SQLite", {collector.Url()}, collector.CaFile(), clients, seconds));
  }
  std::string why;
  std::unique_ptr<gat::testing::PostgresProcess> pg;
  if (gat::testing::PostgresProcess::Available(why)) {
    pg = std::make_unique<gat::testing::PostgresProcess>(scratch + "/pg", true);
    const std::vector<std::string> args = {"--quiet", "--db", pg->ConnInfo()};
    {
      gat::testing::CollectorProcess one(GAT_COLLECTOR_BINARY, scratch + "/state", "pg1", args);
      results.push_back(Drive("gat-collector, PostgreSQL, 1 instance", {one.Url()}, one.CaFile(), clients, seconds));
    }
    {
      gat::testing::CollectorProcess a(GAT_COLLECTOR_BINARY, scratch + "/state", "pg2a", args);
      gat::testing::CollectorProcess b(GAT_COLLECTOR_BINARY, scratch + "/state", "pg2b", args);
      results.push_back(
          Drive("gat-collector, PostgreSQL, 2 instances", {a.Url(), b.Url()}, a.CaFile(), clients, seconds));
    }
  } else {
    std::printf("PostgreSQL rows skipped: %s\n", why.c_str());
  }

  std::printf("\n%-42s %12s %10s %10s %8s\n", "receiver", "hits/s", "p50 ms", "p99 ms", "failed");
  for (const Result& r : results) {
    std::printf("%-42s %12.0f %10.2f %10.2f %8ld\n", r.name.c_str(), r.hitsPerSecond, r.p50Ms, r.p99Ms, r.failed);
  }
  for (std::size_t i = 1; i < results.size(); ++i) {
    std::printf("%s: %.2f of the peer's rate\n", results[i].name.c_str(),
                results[i].hitsPerSecond / results[0].hitsPerSecond);
  }

  // The report over a million stored hits.
  std::printf("\nreport page, %ld stored hits, 30 days, 50,000 clients:\n", reportHits);
  {
    std::string error;
    const std::string db = scratch + "/state/report.sqlite";
    {
      auto store = gat::collector::OpenHitDatabase(db, true, error);
      const auto start = Clock::now();
      FillReportHits(*store, reportHits);
      std::printf("  SQLite: filled in %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
    }
    gat::testing::CollectorProcess collector(GAT_COLLECTOR_BINARY, scratch + "/state", "report", {"--quiet"}, false);
    std::printf("  SQLite: /report in %.0f ms\n", ReportMs(collector));
  }
  if (pg) {
    std::string error;
    {
      auto store = gat::collector::OpenHitDatabase(pg->ConnInfo(), true, error);
      const auto start = Clock::now();
      FillReportHits(*store, reportHits);
      std::printf("  PostgreSQL: filled in %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
    }
    gat::testing::CollectorProcess collector(GAT_COLLECTOR_BINARY, scratch + "/state", "pgreport",
                                             {"--quiet", "--db", pg->ConnInfo()}, false);
    std::printf("  PostgreSQL: /report in %.0f ms\n", ReportMs(collector));
  }
  pg.reset();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
