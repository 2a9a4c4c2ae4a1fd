// Durable delivery, side by side in one run:
//   - TrackEvent latency of accepted calls (median, 99th percentile) from one
//     host thread with "Durable" off and on: the spool is written by the
//     tracking thread, so the host's cost must not grow (goal: ratio <= 1.1);
//   - draining a spool of 10,000 v1 hits to the local collector over HTTPS
//     through the durable engine and the communicator, in /batch requests of
//     up to 20 hits against one hit per request (goal: batches at least 5x
//     faster). The tracker makes one request per SendTimeOut; the summary
//     also gives the drain time at the default 150 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "collector_process.h"
#include "config/tracker_config.h"
#include "delivery/durable_delivery.h"
#include "platform/clock.h"
#include "platform/module_path.h"
#include "support/bench_hits.h"
#include "support/bench_machine.h"
#include "support/ratio_reporter.h"
#include "text/utf16.h"
#include "tracker/ga_tracker.h"
#include "transport/http_communicator.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string g_sandbox;
std::unique_ptr<gat::testing::CollectorProcess> g_collector;

std::u16string SandboxExecutable() { return gat::platform::Utf8ToUtf16(g_sandbox + "host.exe"); }

// ---- TrackEvent, durable off and on ----

class NullChannel final : public gat::HitChannel {
 public:
  std::uint32_t Post(const std::u16string&, const std::string&) override { return 0; }
  void SetHeaderValues(const std::u16string&, const std::u16string&, const std::u16string&) override {}
};

std::shared_ptr<GA::Tracker> StartTracker(bool durable) {
  gat::TrackerServices services;
  services.channel = [](gat::CTnHTTPComunicator&) { return std::make_unique<NullChannel>(); };
  services.machine = std::make_shared<gat::bench::BenchMachine>();
  services.settings = [durable](gat::TrackerConfig& config) {
    config.m_id = u"UA-1234-5";
    config.m_enabled.store(true);
    config.m_sendTimeOut = 150;
    config.m_productTrackingName = u"DurableBench";
    config.m_delivery.durable = durable;
    config.m_delivery.spoolLimit = 64u << 20;
  };
  std::shared_ptr<GA::Tracker> tracker = GA::Tracker::Create(std::move(services));
  tracker->StartTracking();
  return tracker;
}

constexpr int kCallsPerRound = 4000;
double g_trackP50[2] = {0, 0};
double g_trackP99[2] = {0, 0};  // under the memory queue's bound: every call is accepted

void BM_TrackEvent(benchmark::State& state) {
  const bool durable = state.range(0) != 0;
  std::vector<double> ns;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<GA::Tracker> tracker = StartTracker(durable);
    // Let the thread open its session (and its spool) first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.ResumeTiming();
    for (int i = 0; i < kCallsPerRound; ++i) {
      const auto before = Clock::now();
      tracker->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
      ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
      // Spread over a few cycles, so that the tracking thread moves hits to
      // the spool while the host calls.
      if (i % 500 == 499) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    state.PauseTiming();
    tracker->StopTracking();
    tracker.reset();
    std::error_code ignored;
    fs::remove_all(g_sandbox + "data", ignored);
    state.ResumeTiming();
  }
  const gat::bench::Percentiles figures = gat::bench::SortedPercentiles(ns);
  state.counters["p50_ns"] = figures.p50;
  state.counters["p99_ns"] = figures.p99;
  g_trackP50[durable] = figures.p50;
  g_trackP99[durable] = figures.p99;
  state.SetItemsProcessed(static_cast<std::int64_t>(ns.size()));
}
BENCHMARK(BM_TrackEvent)->ArgName("durable")->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

// ---- draining 10,000 hits ----

constexpr int kBacklog = 10000;

// MP v1 over the communicator: one hit to /collect, several to /batch.
class CollectorSender final : public gat::BatchSender {
 public:
  std::string Target() override { return "bench"; }
  gat::BatchAnswer Send(const std::vector<gat::platform::SpoolEntry>& entries, std::int64_t now) override {
    std::string body;
    for (const auto& entry : entries) {
      if (!body.empty()) body += '\n';
      body += entry.record.body + "&qt=" + std::to_string((now - entry.record.createdMicros) / 1000);
    }
    const std::string path = entries.size() == 1 ? "/collect?z=1" : "/batch?z=1";
    m_communicator.Post(gat::platform::Utf8ToUtf16(g_collector->Url(path)), body);
    return {.status = m_communicator.m_status, .retryAfter = m_communicator.m_retryAfter, .used = entries.size()};
  }

 private:
  gat::CTnHTTPComunicator m_communicator;
};

std::string SampleHit(int i) {
  return "v=1&tid=UA-1234-5&aip=1&ds=app&cid=35009a79-1a05-49d7-b876-2b884d0f825b&uid=35009a79&cd=Editor&sr=1920x1080"
         "&ul=de-de&t=event&ec=Editor&ea=Export&el=item%20" +
         std::to_string(i) + "&ev=3";
}

double g_drainMs[2] = {0, 0};
std::uint64_t g_requests[2] = {0, 0};

void BM_DrainBacklog(benchmark::State& state) {
  const bool batched = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string file = g_sandbox + (batched ? "drain-batched.sqlite" : "drain-single.sqlite");
    std::filesystem::remove(file);
    gat::platform::SpoolOpenResult result;
    auto spool = gat::platform::OpenHitSpool(gat::platform::Utf8ToUtf16(file), result);
    if (!spool) {
      state.SkipWithError("no spool");
      return;
    }
    std::vector<gat::platform::SpoolRecord> records;
    for (int i = 0; i < kBacklog; ++i)
      records.push_back({0, "bench", gat::platform::UnixTimeMicros(), SampleHit(i), {}});
    spool->Append(records, 64u << 20);
    CollectorSender sender;
    gat::DurableDelivery delivery(
        std::move(spool), 64u << 20, 100, 1000,
        {[] { return gat::platform::UnixTimeMicros(); }, [] { return gat::platform::TickCount64(); }}, 1);
    gat::platform::ClaimLimits limits{.maxCount = 1};
    if (batched) limits = {.maxCount = 20, .maxBytes = 16 * 1024, .maxEntryBytes = 8 * 1024, .perEntry = 13};
    delivery.AddDestination({.id = 0, .batch = limits}, sender);
    state.ResumeTiming();
    const auto start = Clock::now();
    while (delivery.Pending(0) > 0) delivery.Pump();
    g_drainMs[batched] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    g_requests[batched] = delivery.Stats().requests;
    state.counters["requests"] = static_cast<double>(delivery.Stats().requests);
    if (delivery.Stats().delivered != kBacklog) state.SkipWithError("not every hit was delivered");
  }
}
BENCHMARK(BM_DrainBacklog)
    ->ArgName("batched")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/gat-durable-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  g_sandbox = std::string(pattern) + "/";
  setenv("XDG_CONFIG_HOME", (g_sandbox + "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_sandbox + "data").c_str(), 1);
  setenv("GATRACKER_MACHINE_DIR", (g_sandbox + "machine").c_str(), 1);
  setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
  gat::platform::SetExecutablePathProviderForTesting(&SandboxExecutable);
  gat::ResetConfigCachesForTesting();
  g_collector = std::make_unique<gat::testing::CollectorProcess>(GAT_COLLECTOR_BINARY, g_sandbox + "state", "bench",
                                                                 std::vector<std::string>{"--quiet"});
  setenv("SSL_CERT_FILE", g_collector->CaFile().c_str(), 1);

  const int status = gat::bench::RunWithSummary(argc, argv, [](const gat::bench::RatioReporter&) {
    if (g_trackP50[0] > 0 && g_trackP50[1] > 0) {
      std::printf(
          "\nTrackEvent, durable on / off:  p50 %.0f / %.0f ns = %.2f,  p99 %.0f / %.0f ns = %.2f"
          "  (goal: 1.10 or less)\n",
          g_trackP50[1], g_trackP50[0], g_trackP50[1] / g_trackP50[0], g_trackP99[1], g_trackP99[0],
          g_trackP99[1] / g_trackP99[0]);
    }
    std::printf("\nDraining %d hits to the local collector:\n", kBacklog);
    for (int batched : {0, 1}) {
      if (g_requests[batched] == 0) continue;
      std::printf("  %-22s %8.0f ms  %6llu requests  (at SendTimeOut 150 ms: %6.0f s)\n",
                  batched ? "/batch, up to 20 hits" : "one hit per request", g_drainMs[batched],
                  static_cast<unsigned long long>(g_requests[batched]), g_requests[batched] * 0.150);
    }
    if (g_drainMs[0] > 0 && g_drainMs[1] > 0) {
      std::printf("  batched / single          %6.3f  (goal: 0.20 or less)\n", g_drainMs[1] / g_drainMs[0]);
    }
  });
  g_collector.reset();
  std::error_code ignored;
  fs::remove_all(pattern, ignored);
  return status;
}
