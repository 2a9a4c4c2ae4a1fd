// What a host pays per hit, and the payload side:
//   - TrackEvent latency of accepted calls (median, 99th percentile, max)
//     from 1, 4 and 16 host threads on a fresh tracker each round, with the
//     tracking thread idle (goal: p99 < 5 us at 4 threads) and while it
//     drains a deep queue as fast as it can (goal: p99 < 20 us at 4
//     threads), against a std::mutex + std::deque queue of the same records;
//   - heap bytes per queued event hit (goal: < 1 KiB);
//   - the tracking thread's time per sent hit with the diagnostic log off
//     and on (the log's cost per sent hit: its request line formatted and
//     queued; the log's own thread writes it);
//   - BuildPayload of a typical event against a direct std::u16string
//     concatenation of the same parameters;
//   - UrlEncode against libcurl's curl_easy_escape on the same text, ASCII
//     and mixed Unicode (goal: at least as fast).
// A summary with the ratios prints after the runs.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/tracker_config.h"
#include "platform/log_sink.h"
#include "platform/module_path.h"
#include "protocol/payload.h"
#include "support/bench_hits.h"
#include "support/bench_machine.h"
#include "text/utf16.h"
#include "tracker/ga_tracker.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- a tracker that sends to nowhere ----

// Posts of every bench channel (the session's opening hits among them),
// begun and finished.
std::atomic<std::uint64_t> g_postsBegun{0};
std::atomic<std::uint64_t> g_posts{0};

class NullChannel final : public gat::HitChannel {
 public:
  explicit NullChannel(std::atomic<bool>* hold) : m_hold(hold) {}
  std::uint32_t Post(const std::u16string&, const std::string&) override {
    g_postsBegun.fetch_add(1);
    while (m_hold != nullptr && m_hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_posts.fetch_add(1);
    return 0;
  }
  void SetHeaderValues(const std::u16string&, const std::u16string&, const std::u16string&) override {}

 private:
  std::atomic<bool>* m_hold;
};

std::string g_sandbox;
std::u16string SandboxExecutable() { return gat::platform::Utf8ToUtf16(g_sandbox + "host.exe"); }

void MakeSandbox() {
  char pattern[] = "/tmp/gat_tracker_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_sandbox = std::string(pattern) + "/";
  setenv("XDG_CONFIG_HOME", (g_sandbox + "config").c_str(), 1);
  setenv("GATRACKER_MACHINE_DIR", (g_sandbox + "machine").c_str(), 1);
  setenv("XDG_STATE_HOME", (g_sandbox + "state").c_str(), 1);  // the diagnostic log, when on
  gat::platform::SetExecutablePathProviderForTesting(&SandboxExecutable);
  gat::ResetConfigCachesForTesting();
}

// hold: while true, the tracking thread is held in its first send, so that
// nothing leaves the queue.
std::shared_ptr<GA::Tracker> StartBenchTracker(std::size_t queueLimit, std::atomic<bool>* hold,
                                               std::uint32_t sendTimeOut = 0) {
  gat::TrackerServices services;
  services.channel = [hold](gat::CTnHTTPComunicator&) { return std::make_unique<NullChannel>(hold); };
  services.machine = std::make_shared<gat::bench::BenchMachine>();
  services.settings = [sendTimeOut](gat::TrackerConfig& config) {
    config.m_id = u"UA-1234-5";
    config.m_enabled.store(true);
    config.m_sendTimeOut = sendTimeOut;  // 0: drain as fast as the thread can
  };
  services.queueLimit = queueLimit;
  const std::uint64_t posts = g_posts.load();
  const std::uint64_t begun = g_postsBegun.load();
  std::shared_ptr<GA::Tracker> tracker = GA::Tracker::Create(std::move(services));
  tracker->StartTracking();
  // Settled: the thread has opened its session (session start, profile,
  // application), or, when held, is held in the first of those, its start's
  // work (queue room, machine description, ids) done.
  while (hold == nullptr ? g_posts.load() < posts + 3 : g_postsBegun.load() == begun) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return tracker;
}

// ---- TrackEvent latency, accepted calls only ----

constexpr std::size_t kQueueBound = 10000;  // the default bound
// Hits a round's host threads queue together: below the bound, with the
// deep queue of the draining case added, so that every timed call is
// accepted (a full queue turns hits away on a cheaper path).
constexpr int kCallsPerRound = 4800;
constexpr int kDeepQueue = 5000;

struct Samples {
  std::vector<double> ns;
  std::uint64_t dropped = 0;
  int rounds = 0;
  int roundsDrainedEarly = 0;  // draining case: the queue ran empty before the last call
};

// One round: `threads` host threads, started together, each timing every
// call of op; kCallsPerRound calls in all.
template <class Op>
void TimedRound(int threads, Op op, Samples& out) {
  const int calls = kCallsPerRound / threads;
  std::vector<std::vector<double>> samples(threads);
  std::atomic<int> ready{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<double>& mine = samples[t];
      mine.reserve(calls);
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      for (int i = 0; i < calls; ++i) {
        auto before = Clock::now();
        op();
        mine.push_back(std::chrono::duration<double, std::nano>(Clock::now() - before).count());
      }
    });
  }
  for (std::thread& thread : pool) thread.join();
  for (auto& s : samples) out.ns.insert(out.ns.end(), s.begin(), s.end());
  ++out.rounds;
}

void Report(benchmark::State& state, Samples& samples) {
  const gat::bench::Percentiles figures = gat::bench::SortedPercentiles(samples.ns);
  state.counters["p50_ns"] = figures.p50;
  state.counters["p99_ns"] = figures.p99;
  state.counters["max_ns"] = figures.max;
  state.counters["dropped"] = static_cast<double>(samples.dropped);
  state.counters["drained_early"] = samples.roundsDrainedEarly;
  state.SetItemsProcessed(static_cast<std::int64_t>(samples.ns.size()));
}

void HostEvent(GA::ITracker* host) {
  host->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4"), RK_WTEXT("3"), RK_WTEXT(""), false);
}

// range(0): host threads. A fresh tracker each round, its thread waiting out
// the default SendTimeOut of 150 ms: the hosts meet only each other.
void BM_TrackEventAccepted(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Samples samples;
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<GA::Tracker> tracker = StartBenchTracker(kQueueBound, nullptr, 150);
    state.ResumeTiming();
    GA::ITracker* host = tracker.get();
    TimedRound(
        threads, [host] { HostEvent(host); }, samples);
    state.PauseTiming();
    samples.dropped += tracker->DroppedHits();
    tracker->StopTracking();
    tracker.reset();
    state.ResumeTiming();
  }
  Report(state, samples);
}

// The same while the tracking thread drains a deep queue as fast as it can
// (SendTimeOut 0, a channel that sends nowhere): each round queues
// kDeepQueue hits while the thread is held in its first send, lets it go
// and starts the hosts at once.
void BM_TrackEventWhileDraining(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Samples samples;
  for (auto _ : state) {
    state.PauseTiming();
    std::atomic<bool> hold{true};
    std::shared_ptr<GA::Tracker> tracker = StartBenchTracker(kQueueBound, &hold, 0);
    for (int i = 0; i < kDeepQueue; ++i) HostEvent(tracker.get());
    hold = false;
    state.ResumeTiming();
    GA::ITracker* host = tracker.get();
    TimedRound(
        threads, [host] { HostEvent(host); }, samples);
    state.PauseTiming();
    if (tracker->QueuedHits() == 0) ++samples.roundsDrainedEarly;
    samples.dropped += tracker->DroppedHits();
    tracker->StopTracking();
    tracker.reset();
    state.ResumeTiming();
  }
  Report(state, samples);
}

// The peer: the same hit record built and pushed onto a std::deque under a
// std::mutex, a fresh queue each round; while draining, one thread pops the
// oldest in a loop meanwhile.
struct PeerQueue {
  std::mutex lock;
  std::deque<gat::HitRecord> hits;
  void Push() {
    gat::HitRecord hit = gat::bench::TypicalEvent();
    std::lock_guard<std::mutex> guard(lock);
    hits.push_back(std::move(hit));
  }
  bool Pop() {
    gat::HitRecord hit;
    {
      std::lock_guard<std::mutex> guard(lock);
      if (hits.empty()) return false;
      hit = std::move(hits.front());
      hits.pop_front();
    }
    return true;
  }
};

// range(1): 1 while a consumer drains a deep queue.
void BM_PeerMutexDeque(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const bool draining = state.range(1) != 0;
  Samples samples;
  for (auto _ : state) {
    state.PauseTiming();
    PeerQueue queue;
    for (int i = 0; draining && i < kDeepQueue; ++i) queue.Push();
    std::atomic<bool> stop{false};
    std::thread consumer;
    if (draining) {
      consumer = std::thread([&] {
        while (!stop.load()) queue.Pop();
      });
    }
    state.ResumeTiming();
    TimedRound(
        threads, [&queue] { queue.Push(); }, samples);
    state.PauseTiming();
    stop = true;
    if (consumer.joinable()) consumer.join();
    state.ResumeTiming();
  }
  Report(state, samples);
}

BENCHMARK(BM_TrackEventAccepted)->Arg(1)->Arg(4)->Arg(16)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrackEventWhileDraining)->Arg(1)->Arg(4)->Arg(16)->Iterations(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeerMutexDeque)->ArgsProduct({{1, 4, 16}, {0, 1}})->Iterations(40)->Unit(benchmark::kMillisecond);

// ---- memory per queued event hit ----

// The queue's default bound: every hit of the run is kept.
void BM_QueuedEventMemory(benchmark::State& state) {
  constexpr int kHits = 10000;
  double perHit = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::atomic<bool> hold{true};  // nothing leaves the queue
    std::shared_ptr<GA::Tracker> tracker = StartBenchTracker(kHits, &hold);
    malloc_trim(0);
    state.ResumeTiming();
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < kHits; ++i) HostEvent(tracker.get());
    const std::size_t after = mallinfo2().uordblks;
    perHit = static_cast<double>(after - before) / kHits;
    state.PauseTiming();
    hold = false;
    tracker->StopTracking();
    tracker.reset();
    state.ResumeTiming();
  }
  state.counters["bytes_per_hit"] = perHit;
}
BENCHMARK(BM_QueuedEventMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- the diagnostic log's cost per sent hit ----

// range(0): 1 with the log on. Each round queues kDeepQueue hits while the
// thread is held, lets it go and times until it has sent them all.
void BM_SentHitsWithLog(benchmark::State& state) {
  const bool log = state.range(0) != 0;
  if (log && gat::platform::StartDiagnosticLog(u"bench").empty()) {
    state.SkipWithError("the diagnostic log could not be started");
    return;
  }
  double nsPerHit = 0;
  int rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::atomic<bool> hold{true};
    std::shared_ptr<GA::Tracker> tracker = StartBenchTracker(kQueueBound, &hold, 0);
    for (int i = 0; i < kDeepQueue; ++i) HostEvent(tracker.get());
    const std::uint64_t target = g_posts.load() + 1 + kDeepQueue;  // the held opening hit, then the queue
    state.ResumeTiming();
    const auto start = Clock::now();
    hold = false;
    while (g_posts.load() < target) std::this_thread::yield();
    nsPerHit += std::chrono::duration<double, std::nano>(Clock::now() - start).count() / kDeepQueue;
    ++rounds;
    state.PauseTiming();
    tracker->StopTracking();
    tracker.reset();
    gat::platform::FlushDiagnosticLog(10000);
    state.ResumeTiming();
  }
  state.counters["ns_per_sent_hit"] = nsPerHit / rounds;
  if (log) gat::platform::StopDiagnosticLog(10000);
}
BENCHMARK(BM_SentHitsWithLog)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);

// ---- payload assembly ----

gat::ParamMap TypicalSession() {
  return {{0, u"1"},
          {1, u"UA-12345678-1"},
          {2, u"1"},
          {3, u"host.exe"},
          {4, u"35009a79-1a05-49d7-b876-2b884d0f825b"},
          {5, u"5d41402abc4b2a76b9719d911017c592"},
          {6, u"a1b2c3"},
          {7, u"(partners)"},
          {8, u"(direct)"},
          {9, u"Editor"},
          {10, u"1920x1080"},
          {11, u"de-de"}};
}

void BM_BuildPayload(benchmark::State& state) {
  const gat::ParamMap session = TypicalSession();
  const gat::HitRecord hit = gat::bench::TypicalEvent();
  for (auto _ : state) benchmark::DoNotOptimize(gat::BuildPayload(session, hit));
}
BENCHMARK(BM_BuildPayload);

// The same payload by hand: one append chain over the same values, encoded
// by the same rule, without the maps.
void BM_DirectConcatenation(benchmark::State& state) {
  const std::u16string v = u"1", tid = u"UA-12345678-1", ds = u"host.exe",
                       cid = u"35009a79-1a05-49d7-b876-2b884d0f825b", uid = u"5d41402abc4b2a76b9719d911017c592",
                       cs = u"a1b2c3", cn = u"(partners)", cm = u"(direct)", cd = u"Editor", sr = u"1920x1080",
                       ul = u"de-de", ec = u"Editor", ea = u"Export", el = u"mp4", ev = u"3";
  for (auto _ : state) {
    std::u16string out;
    out.reserve(512);
    out += u"v=";
    gat::AppendUrlEncoded(out, v);
    out += u"&tid=";
    gat::AppendUrlEncoded(out, tid);
    out += u"&aip=1&ds=";
    gat::AppendUrlEncoded(out, ds);
    out += u"&cid=";
    gat::AppendUrlEncoded(out, cid);
    out += u"&uid=";
    gat::AppendUrlEncoded(out, uid);
    out += u"&cs=";
    gat::AppendUrlEncoded(out, cs);
    out += u"&cn=";
    gat::AppendUrlEncoded(out, cn);
    out += u"&cm=";
    gat::AppendUrlEncoded(out, cm);
    out += u"&cd=";
    gat::AppendUrlEncoded(out, cd);
    out += u"&sr=";
    gat::AppendUrlEncoded(out, sr);
    out += u"&ul=";
    gat::AppendUrlEncoded(out, ul);
    out += u"&t=event&ec=";
    gat::AppendUrlEncoded(out, ec);
    out += u"&ea=";
    gat::AppendUrlEncoded(out, ea);
    out += u"&el=";
    gat::AppendUrlEncoded(out, el);
    out += u"&ev=";
    out += ev;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DirectConcatenation);

// ---- URL encoding ----

const std::string kAsciiText = "Editor/Export settings (final) v2.0 - de_DE & more: 100% done";
const std::string kMixedText =
    "Zo\xC3\xAB M\xC3\xBCller \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC report (final) \xE2\x82\xAC 42 \xF0\x9F\x98\x80 ok";

void BM_UrlEncode(benchmark::State& state, const std::string& utf8) {
  const std::u16string text = gat::platform::Utf8ToUtf16(utf8);
  for (auto _ : state) benchmark::DoNotOptimize(gat::UrlEncode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * utf8.size()));
}
void BM_CurlEscape(benchmark::State& state, const std::string& utf8) {
  CURL* curl = curl_easy_init();
  for (auto _ : state) {
    char* out = curl_easy_escape(curl, utf8.data(), static_cast<int>(utf8.size()));
    benchmark::DoNotOptimize(out);
    curl_free(out);
  }
  curl_easy_cleanup(curl);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * utf8.size()));
}
BENCHMARK_CAPTURE(BM_UrlEncode, ascii, kAsciiText);
BENCHMARK_CAPTURE(BM_CurlEscape, ascii, kAsciiText);
BENCHMARK_CAPTURE(BM_UrlEncode, mixed, kMixedText);
BENCHMARK_CAPTURE(BM_CurlEscape, mixed, kMixedText);

// ---- summary ----

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      m_time[run.benchmark_name()] = run.GetAdjustedRealTime();
      for (const auto& [name, counter] : run.counters) m_counter[run.benchmark_name() + "." + name] = counter.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Summary() {
    std::printf("\nSummary (accepted calls only; a fresh tracker or queue each round)\n");
    for (const char* kind : {"idle", "draining"}) {
      const bool draining = kind[0] == 'd';
      const double goal = draining ? 20000 : 5000;
      for (int threads : {1, 4, 16}) {
        const std::string name = std::string(draining ? "BM_TrackEventWhileDraining/" : "BM_TrackEventAccepted/") +
                                 std::to_string(threads) + "/iterations:40";
        const std::string peer =
            "BM_PeerMutexDeque/" + std::to_string(threads) + "/" + (draining ? "1" : "0") + "/iterations:40";
        const double p99 = Counter(name + ".p99_ns");
        std::printf(
            "TrackEvent, %-8s %2d threads: median %5.0f ns, p99 %6.0f ns, max %8.0f ns; "
            "mutex+deque p99 %6.0f ns (ratio %.2f)%s\n",
            kind, threads, Counter(name + ".p50_ns"), p99, Counter(name + ".max_ns"), Counter(peer + ".p99_ns"),
            Counter(peer + ".p99_ns") > 0 ? p99 / Counter(peer + ".p99_ns") : 0,
            threads != 4 ? ""
            : p99 < goal ? (draining ? "  (goal < 20 us: met)" : "  (goal < 5 us: met)")
                         : (draining ? "  (goal < 20 us: MISSED)" : "  (goal < 5 us: MISSED)"));
        if (Counter(name + ".dropped") != 0)
          std::printf("  %.0f calls were dropped: not all accepted\n", Counter(name + ".dropped"));
        if (Counter(name + ".drained_early") != 0) {
          std::printf("  the queue ran empty before the last call in %.0f rounds\n", Counter(name + ".drained_early"));
        }
      }
    }
    const double off = Counter("BM_SentHitsWithLog/0/iterations:20.ns_per_sent_hit");
    const double on = Counter("BM_SentHitsWithLog/1/iterations:20.ns_per_sent_hit");
    std::printf(
        "Tracking thread per sent hit: %.0f ns with the diagnostic log off, %.0f ns on (the log's cost: %.0f ns)\n",
        off, on, on - off);
    double bytes = Counter("BM_QueuedEventMemory/iterations:1.bytes_per_hit");
    std::printf("Heap per queued event hit: %.0f bytes%s\n", bytes,
                bytes < 1024 ? "  (goal < 1 KiB: met)" : "  (goal < 1 KiB: MISSED)");
    std::printf("BuildPayload / direct concatenation: %.2f\n", Ratio("BM_BuildPayload", "BM_DirectConcatenation"));
    for (const char* kind : {"ascii", "mixed"}) {
      double ratio = Ratio(std::string("BM_UrlEncode/") + kind, std::string("BM_CurlEscape/") + kind);
      std::printf("UrlEncode / curl_easy_escape (%s): %.2f%s\n", kind, ratio,
                  ratio <= 1.0 ? "  (goal <= 1: met)" : "  (goal <= 1: MISSED)");
    }
  }

 private:
  double Counter(const std::string& key) { return m_counter.count(key) ? m_counter[key] : 0; }
  double Ratio(const std::string& a, const std::string& b) {
    return m_time.count(a) && m_time.count(b) && m_time[b] > 0 ? m_time[a] / m_time[b] : 0;
  }
  std::map<std::string, double> m_time;
  std::map<std::string, double> m_counter;
};

}  // namespace

int main(int argc, char** argv) {
  MakeSandbox();
  // Freed heap stays with the process between rounds (for the peer alike),
  // so that the rounds time the calls rather than the kernel's page faults
  // on heap it handed back.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  curl_global_cleanup();
  std::string command = "rm -rf '" + g_sandbox + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
