// Durable delivery, side by side in one run:
//   - TrackEvent on a host thread with [Delivery] Durable on and off (the
//     spool is written by the tracking thread, so the host call must not
//     grow); accepted calls only (the queue bound is never reached);
//   - draining a spooled backlog of 10,000 MP v1 hits through a channel that
//     costs 200 us per request (a fast loopback peer), in /batch requests of
//     up to 20 hits against one hit per request.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "config/tracker_config.h"
#include "platform/clock.h"
#include "platform/module_path.h"
#include "platform/spool.h"
#include "support/ratio_reporter.h"
#include "text/utf16.h"
#include "tracker/ga_tracker.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBacklog = 10000;

class SlowChannel final : public gat::HitChannel {
 public:
  explicit SlowChannel(std::atomic<std::uint64_t>* hits) : m_hits(hits) {}
  std::uint32_t Post(const std::u16string&, const std::string& body) override {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    m_hits->fetch_add(1 + std::count(body.begin(), body.end(), '\n'));
    return 0;
  }
  void SetHeaderValues(const std::u16string&, const std::u16string&, const std::u16string&) override {}

 private:
  std::atomic<std::uint64_t>* m_hits;
};

class BenchMachine final : public gat::MachineSource {
 public:
  gat::SystemProfile Profile() override { return {}; }
  std::u16string DeviceClass() override { return u"Desktop"; }
  std::vector<gat::DisplayInfo> Displays() override { return {}; }
  std::u16string DiagnosticReport() override { return {}; }
  gat::ScreenSize PrimaryScreen() override { return {1920, 1080}; }
  std::u16string UserAgentSystemText() override { return u"X11; Linux x86_64"; }
};

std::string g_sandbox;
std::u16string SandboxExecutable() { return gat::platform::Utf8ToUtf16(g_sandbox + "host.exe"); }

void MakeSandbox() {
  char pattern[] = "/tmp/gat_durable_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_sandbox = std::string(pattern) + "/";
  setenv("XDG_CONFIG_HOME", (g_sandbox + "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (g_sandbox + "data").c_str(), 1);
  setenv("GATRACKER_MACHINE_DIR", (g_sandbox + "machine").c_str(), 1);
  gat::platform::SetExecutablePathProviderForTesting(&SandboxExecutable);
  gat::ResetConfigCachesForTesting();
}

std::shared_ptr<GA::Tracker> StartBenchTracker(bool durable, const std::u16string& url, const std::u16string& product,
                                               std::uint32_t sendTimeOut, std::atomic<std::uint64_t>* hits) {
  gat::TrackerServices services;
  services.channel = [hits](gat::CTnHTTPComunicator&) { return std::make_unique<SlowChannel>(hits); };
  services.machine = std::make_shared<BenchMachine>();
  services.settings = [=](gat::TrackerConfig& config) {
    config.m_id = u"UA-1234-5";
    config.m_url = url;
    config.m_enabled.store(true);
    config.m_sendTimeOut = sendTimeOut;
    config.m_durable = durable;
    config.m_spoolLimit = 64u << 20;
    config.m_productTrackingName = product;
  };
  services.queueLimit = 1u << 22;  // never reached: every timed call is accepted
  std::shared_ptr<GA::Tracker> tracker = GA::Tracker::Create(std::move(services));
  tracker->SetProductTrackingName(product.c_str());
  tracker->StartTracking();
  return tracker;
}

void TrackEvent(benchmark::State& state, bool durable) {
  std::atomic<std::uint64_t> hits{0};
  std::shared_ptr<GA::Tracker> tracker =
      StartBenchTracker(durable, u"https://bench.test/collect", durable ? u"BenchOn" : u"BenchOff", 1, &hits);
  GA::ITracker* host = tracker.get();
  for (auto _ : state) {
    host->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
  }
  state.counters["dropped"] = static_cast<double>(tracker->DroppedHits());
  tracker->StopTracking(1000);
}
void BM_TrackEventDurableOff(benchmark::State& state) { TrackEvent(state, false); }
void BM_TrackEventDurableOn(benchmark::State& state) { TrackEvent(state, true); }
BENCHMARK(BM_TrackEventDurableOff)->Iterations(200000);
BENCHMARK(BM_TrackEventDurableOn)->Iterations(200000);

// Fills product's spool with kBacklog v1 hits, then times a tracker draining
// them (the URL decides: /collect has a /batch beside it, /single has not).
void Drain(benchmark::State& state, const std::u16string& url, const std::u16string& product) {
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto spool = gat::platform::OpenSpool(product);
      spool->Clear();
      std::vector<gat::platform::SpoolEntry> entries(kBacklog);
      const std::int64_t now = gat::platform::UnixTime() * 1000000;
      for (auto& entry : entries) {
        entry.payload = "v=1&tid=UA-1234-5&aip=1&cid=35009a79-1a05-49d7-b876-2b884d0f825b&t=event&ec=Editor&ea=Export";
        entry.createdMicros = now;
      }
      gat::platform::SpoolLimits limits;
      limits.maxBytes = 64u << 20;
      gat::platform::SpoolDrops drops;
      spool->Append(entries, limits, drops);
    }
    std::atomic<std::uint64_t> hits{0};
    state.ResumeTiming();
    const auto start = Clock::now();
    std::shared_ptr<GA::Tracker> tracker = StartBenchTracker(true, url, product, 0, &hits);
    while (hits.load() < kBacklog) std::this_thread::sleep_for(std::chrono::microseconds(200));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.PauseTiming();
    tracker->StopTracking(1000);
    tracker.reset();
    state.ResumeTiming();
  }
}
void BM_DrainBatched(benchmark::State& state) { Drain(state, u"https://bench.test/collect", u"DrainBatched"); }
void BM_DrainOnePerRequest(benchmark::State& state) { Drain(state, u"https://bench.test/single", u"DrainSingle"); }
BENCHMARK(BM_DrainBatched)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrainOnePerRequest)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  MakeSandbox();
  return gat::bench::RunWithSummary(argc, argv, [](const gat::bench::RatioReporter& r) {
    auto ratio = [&r](const char* a, const char* b) { return r.Time(b) > 0 ? r.Time(a) / r.Time(b) : 0.0; };
    std::printf("\nSummary\n");
    std::printf("TrackEvent, durable on / off: %.2f  (%.0f ns against %.0f ns)\n",
                ratio("BM_TrackEventDurableOn", "BM_TrackEventDurableOff"), r.Time("BM_TrackEventDurableOn"),
                r.Time("BM_TrackEventDurableOff"));
    std::printf("Drain of 10,000 spooled hits, batched / one per request: %.3f  (%.0f ms against %.0f ms)\n",
                ratio("BM_DrainBatched", "BM_DrainOnePerRequest"), r.Time("BM_DrainBatched"),
                r.Time("BM_DrainOnePerRequest"));
  });
}
