// Hits per second posted over HTTPS to the local collector: through
// CTnHTTPComunicator (connectivity checks, headers, chunked upload, the read
// loop) against a plain libcurl loop that posts the same bodies with one
// reused easy handle, the practical limit. Both run in the same process
// against the same collector, one after the other. After the runs a summary
// prints the communicator's rate as a ratio to the plain loop (goal: 0.8 or
// more), and the CPU time this process spends per delivered hit, all its
// threads counted and the collector (another process) not, as a ratio to
// the plain loop's (goal: 1.1 or less).
//
// A third case runs a whole tracker against the same collector: the host
// queues events, the tracking thread builds each hit's payload and posts it
// through its communicator (SendTimeOut 1 ms: up to a thousand hits a second);
// its CPU per delivered hit, the host's calls included, prints against the
// plain loop's as well.
//
// With GAT_BENCH_WINDOWS naming the Windows build's folder (scripts/test.sh's
// build/windows), the Windows communicator (WinINet) runs too, under Wine in
// a throwaway prefix that trusts the collector's CA, against the same
// collector, beside a plain synchronous WinINet loop (WinINet's own limit
// there); the summary adds its rate, its ratio to the Linux build's and its
// ratio to the plain loop.
//
//   bench_transport [--benchmark_min_time=2]
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "collector_process.h"
#include "config/tracker_config.h"
#include "platform/module_path.h"
#include "support/bench_machine.h"
#include "text/utf16.h"
#include "tracker/ga_tracker.h"
#include "transport/http_communicator.h"

namespace {

namespace fs = std::filesystem;

struct Shared {
  std::string scratch;
  std::string windowsDir;  // the Windows build, when it is to run too
  std::string winePrefix;
  std::unique_ptr<gat::testing::CollectorProcess> collector;
  std::string url;
  std::string body;
};
Shared* g_shared = nullptr;

// A session-start hit as the tracker renders it.
std::string SampleBody() {
  return "v=1&tid=UA%2D12345%2D6&aip=1&ds=editor&cid=082d7a52%2Db6a0%2D40d8%2Da493%2D03561ec45d3e"
         "&uid=c4b7ae9b0332dfe7f3a10ab860a96ac9&cs=demo&cn=%28partners%29&cm=%28direct%29&cd=Editor%20Pro"
         "&sr=1920x1080&ul=en%2Dus&t=event&ec=Editor&ea=Export&el=mp4&ev=3";
}

void Communicator(benchmark::State& state) {
  gat::CTnHTTPComunicator http;
  http.SetHeaderValues(u"", u"", u"Editor Pro/2.1.0.7 (X11; Linux x86_64)");
  const std::u16string url = gat::platform::Utf8ToUtf16(g_shared->url);
  for (auto _ : state) {
    benchmark::DoNotOptimize(http.Post(url, g_shared->body));
    if (http.m_status != 0) {
      state.SkipWithError("a request failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void PlainLibcurl(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Accept: */*");
  headers = curl_slist_append(headers, "Content-Type: text/plain; charset=utf-8");
  headers = curl_slist_append(headers, "User-Agent: Editor Pro/2.1.0.7 (X11; Linux x86_64)");
  headers = curl_slist_append(headers, "Expect:");
  std::string response;
  curl_easy_setopt(easy, CURLOPT_URL, g_shared->url.c_str());
  curl_easy_setopt(easy, CURLOPT_REFERER, g_shared->url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, g_shared->body.c_str());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(g_shared->body.size()));
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_CAINFO, g_shared->collector->CaFile().c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &response);
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
      });
  for (auto _ : state) {
    response.clear();
    long status = 0;
    if (curl_easy_perform(easy) != CURLE_OK ||
        (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), status != 200)) {
      state.SkipWithError("a request failed");
      break;
    }
    benchmark::DoNotOptimize(response);
  }
  state.SetItemsProcessed(state.iterations());
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

// The tracker's own channel over its communicator, counting the posts the
// collector took.
class CountingChannel final : public gat::HitChannel {
 public:
  explicit CountingChannel(gat::CTnHTTPComunicator& http) : m_channel(gat::MakeCommunicatorChannel(http)) {}
  std::uint32_t Post(const std::u16string& url, const std::string& body) override {
    const std::uint32_t status = m_channel->Post(url, body);
    bool wake;
    {
      std::lock_guard<std::mutex> lock(s_lock);
      ++(status == 0 ? s_delivered : s_failed);
      wake = s_delivered >= s_awaited || s_failed > 0;
    }
    // Only the post the host waits for wakes it: no switch per hit.
    if (wake) s_changed.notify_all();
    return status;
  }
  std::u16string RetryAfter() override { return m_channel->RetryAfter(); }
  void SetHeaderValues(const std::u16string& contentType, const std::u16string& accept,
                       const std::u16string& agent) override {
    m_channel->SetHeaderValues(contentType, accept, agent);
  }

  // Waits until at least `count` posts were delivered; false when one failed.
  static bool AwaitDelivered(std::uint64_t count) {
    std::unique_lock<std::mutex> lock(s_lock);
    s_awaited = count;
    s_changed.wait(lock, [count] { return s_delivered >= count || s_failed > 0; });
    return s_failed == 0;
  }
  static std::uint64_t Delivered() {
    std::lock_guard<std::mutex> lock(s_lock);
    return s_delivered;
  }

 private:
  std::unique_ptr<gat::HitChannel> m_channel;
  static inline std::mutex s_lock;
  static inline std::condition_variable s_changed;
  static inline std::uint64_t s_delivered = 0, s_failed = 0, s_awaited = 0;
};

std::u16string g_executable;
std::u16string SandboxExecutable() { return g_executable; }

// Each iteration queues a batch of events and waits until the collector has
// taken them all; time and CPU are per delivered hit.
constexpr int kTrackerBatch = 100;
void Tracker(benchmark::State& state) {
  constexpr int kBatch = kTrackerBatch;  // a tenth of a second of hits
  gat::TrackerServices services;
  services.channel = [](gat::CTnHTTPComunicator& http) { return std::make_unique<CountingChannel>(http); };
  services.machine = std::make_shared<gat::bench::BenchMachine>();
  services.settings = [](gat::TrackerConfig& config) {
    config.m_id = u"UA-12345-6";
    config.m_url = gat::platform::Utf8ToUtf16(g_shared->collector->Url("/collect"));
    config.m_enabled.store(true);
    config.m_sendTimeOut = 1;  // 0 would poll an empty queue without pause
  };
  std::shared_ptr<GA::Tracker> tracker = GA::Tracker::Create(std::move(services));
  tracker->StartTracking();
  // The session's opening hits go first.
  if (!CountingChannel::AwaitDelivered(3)) state.SkipWithError("the tracker's first hits failed");
  GA::ITracker* host = tracker.get();
  for (auto _ : state) {
    const std::uint64_t target = CountingChannel::Delivered() + kBatch;
    for (int i = 0; i < kBatch; ++i) {
      host->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
    }
    if (!CountingChannel::AwaitDelivered(target)) {
      state.SkipWithError("a hit failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  tracker->StopTracking();
}

// Runs a shell command and returns what it printed; empty when it failed.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  return pclose(pipe) == 0 ? out : std::string();
}

std::string Wine() {
  for (const char* candidate : {"/usr/lib/wine/wine64", "/usr/bin/wine64", "/usr/bin/wine"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return "wine64";
}

// The Windows build under Wine: each iteration is one run of the Windows
// program, timed inside it (Wine's start-up excluded), through the
// communicator or (plain) through a plain WinINet loop.
void RunWindows(benchmark::State& state, bool plain) {
  if (g_shared->windowsDir.empty()) {
    state.SkipWithError("GAT_BENCH_WINDOWS is not set");
    return;
  }
  constexpr long kPosts = 2000;
  // WinINet checks only the certificate's DNS names: reach the collector as localhost.
  const std::string url = "https://localhost:" + std::to_string(g_shared->collector->Port()) + "/collect?z=12345";
  const std::string command = "WINEPREFIX='" + g_shared->winePrefix + "' WINEDEBUG=-all '" + Wine() + "' '" +
                              g_shared->windowsDir + "/bench_transport_win.exe' '" + url + "' " +
                              std::to_string(kPosts) + (plain ? " plain" : "") + " </dev/null 2>&1";
  for (auto _ : state) {
    const std::string out = Capture(command);
    const std::size_t at = out.find("seconds=");
    if (at == std::string::npos) {
      state.SkipWithError(("the Windows run failed: " + out).c_str());
      break;
    }
    state.SetIterationTime(std::stod(out.substr(at + 8)) / kPosts);
  }
  state.SetItemsProcessed(state.iterations());
}

void CommunicatorWindows(benchmark::State& state) { RunWindows(state, false); }
void PlainWinInetWindows(benchmark::State& state) { RunWindows(state, true); }

// Each case runs three times in a row: on a shared machine the CPU a hit
// costs moves by a third from one moment to the next, for both clients
// alike, and the least of several runs is what each costs undisturbed.
BENCHMARK(Communicator)->UseRealTime()->MeasureProcessCPUTime()->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLibcurl)->UseRealTime()->MeasureProcessCPUTime()->Repetitions(3)->Unit(benchmark::kMicrosecond);
// The pair again in the other order, so that neither always runs first.
BENCHMARK(PlainLibcurl)
    ->Name("PlainLibcurl/again")
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Communicator)
    ->Name("Communicator/again")
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Repetitions(3)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(Tracker)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
// The tracker's peer run, right after it and counted for it alone.
BENCHMARK(PlainLibcurl)
    ->Name("PlainLibcurlBesideTracker")
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(CommunicatorWindows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainWinInetWindows)->UseManualTime()->Iterations(3)->Unit(benchmark::kMicrosecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
      // Time per hit in microseconds (the Windows case's manual time stands there too).
      // The tracker's iterations are batches: its figures are per item.
      const double perItem = name.starts_with("Tracker") ? 1.0 / kTrackerBatch : 1.0;
      const double rate = 1e6 / (run.GetAdjustedRealTime() * perItem);
      m_rates[name.substr(0, name.find('/'))].push_back(rate);
      m_cpu[name.substr(0, name.find('/'))].push_back(run.GetAdjustedCPUTime() * perItem);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintSummary() const {
    auto best = [&](const char* name) {
      double top = 0;
      if (auto it = m_rates.find(name); it != m_rates.end()) {
        for (double r : it->second) top = std::max(top, r);
      }
      return top;
    };
    const double ours = best("Communicator"), peer = best("PlainLibcurl");
    std::printf("\nhits/s over HTTPS to the local collector (best run of each)\n");
    std::printf("  CTnHTTPComunicator::Post  %10.0f\n  plain libcurl loop        %10.0f\n", ours, peer);
    if (peer > 0) std::printf("  ratio                     %10.2f  (goal: 0.80 or more)\n", ours / peer);
    auto leastCpu = [&](const char* name) {
      double least = 0;
      if (auto it = m_cpu.find(name); it != m_cpu.end()) {
        for (double c : it->second) least = least == 0 ? c : std::min(least, c);
      }
      return least;
    };
    const double ourCpu = leastCpu("Communicator"), peerCpu = leastCpu("PlainLibcurl");
    std::printf("CPU per delivered hit, this process (least of each)\n");
    std::printf("  CTnHTTPComunicator::Post  %10.1f us\n  plain libcurl loop        %10.1f us\n", ourCpu, peerCpu);
    if (peerCpu > 0) std::printf("  ratio                     %10.2f  (goal: 1.10 or less)\n", ourCpu / peerCpu);
    if (const double trackerCpu = leastCpu("Tracker"); trackerCpu > 0) {
      const double besideCpu = leastCpu("PlainLibcurlBesideTracker");
      std::printf("  whole tracker (TrackEvent to delivery) %6.1f us\n  plain libcurl loop beside it  %10.1f us\n",
                  trackerCpu, besideCpu);
      if (besideCpu > 0) std::printf("  ratio                     %10.2f\n", trackerCpu / besideCpu);
    }
    if (const double windows = best("CommunicatorWindows"); windows > 0) {
      std::printf("  Windows build (WinINet under Wine) %10.0f\n", windows);
      if (ours > 0) std::printf("  ratio to the Linux build           %10.2f\n", windows / ours);
      if (const double plain = best("PlainWinInetWindows"); plain > 0) {
        std::printf("  plain WinINet loop under Wine      %10.0f\n", plain);
        std::printf("  ratio to the plain WinINet loop    %10.2f\n", windows / plain);
      }
    }
  }

 private:
  std::map<std::string, std::vector<double>> m_rates;
  std::map<std::string, std::vector<double>> m_cpu;  // microseconds per hit
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  char pattern[] = "/tmp/gat-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  Shared shared;
  shared.scratch = pattern;
  shared.collector = std::make_unique<gat::testing::CollectorProcess>(GAT_COLLECTOR_BINARY, shared.scratch + "/state",
                                                                      "bench", std::vector<std::string>{"--quiet"});
  shared.url = shared.collector->Url("/collect?z=12345");
  shared.body = SampleBody();
  setenv("SSL_CERT_FILE", shared.collector->CaFile().c_str(), 1);  // both clients trust the collector's CA
  // The tracker's settings and stores live in the scratch folder.
  setenv("XDG_CONFIG_HOME", (shared.scratch + "/config").c_str(), 1);
  setenv("GATRACKER_MACHINE_DIR", (shared.scratch + "/machine").c_str(), 1);
  g_executable = gat::platform::Utf8ToUtf16(shared.scratch + "/host.exe");
  gat::platform::SetExecutablePathProviderForTesting(&SandboxExecutable);
  gat::ResetConfigCachesForTesting();
  if (const char* windows = getenv("GAT_BENCH_WINDOWS"); windows && *windows) {
    shared.windowsDir = fs::absolute(windows).string();
    shared.winePrefix = shared.scratch + "/wine";
    const std::string prefix = "WINEPREFIX='" + shared.winePrefix + "' WINEDEBUG=-all '" + Wine() + "' ";
    std::string ca = "Z:" + shared.collector->CaFile();
    for (char& c : ca) c = c == '/' ? '\\' : c;
    std::system((prefix + "wineboot -i </dev/null >/dev/null 2>&1").c_str());
    if (std::system((prefix + "'" + shared.windowsDir + "/gat-trust-ca.exe' '" + ca + "' </dev/null").c_str()) != 0) {
      std::fprintf(stderr, "cannot make the Wine prefix trust the collector: the Windows case is skipped\n");
      shared.windowsDir.clear();
    }
  }
  g_shared = &shared;

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintSummary();
  benchmark::Shutdown();

  if (!shared.windowsDir.empty()) {
    const std::string server = Wine().substr(0, Wine().rfind('/') + 1) + "wineserver";
    std::system(("WINEPREFIX='" + shared.winePrefix + "' '" + server + "' -k >/dev/null 2>&1").c_str());
  }
  shared.collector.reset();
  std::error_code ignored;
  fs::remove_all(shared.scratch, ignored);
  return 0;
}
