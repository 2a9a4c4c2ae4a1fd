// What GetGAInstance costs the host's calling thread, and where the time
// goes. Every sample runs in a fresh child process (forked before anything
// of the library ran), as a host's first call does: once on a warm machine
// (settings, machine and user stores and ids already there), once on a
// fresh store (both stores removed before each sample, so the ids are
// created). Tracking is on (a tracking id, enabled); hits go to a channel
// that sends nowhere. A third case times the start's steps one by one in a
// fresh process, in the order the library runs them.
//
// Goals: warm < 1 ms, fresh store < 5 ms; the summary compares with the
// published 8-24 ms initialisation time of a common native crash reporter.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/tracker_config.h"
#include "platform/display_devices.h"
#include "platform/module_path.h"
#include "platform/system_name.h"
#include "protocol/session.h"
#include "sysinfo/device_class.h"
#include "sysinfo/system_profile.h"
#include "text/utf16.h"
#include "tracker/entry_points.h"
#include "tracker/tracker.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_sandbox;
std::u16string SandboxExecutable() { return gat::platform::Utf8ToUtf16(g_sandbox + "host.exe"); }

void MakeSandbox() {
  char pattern[] = "/tmp/gat_start_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_sandbox = std::string(pattern) + "/";
  setenv("XDG_CONFIG_HOME", (g_sandbox + "config").c_str(), 1);
  setenv("GATRACKER_MACHINE_DIR", (g_sandbox + "machine").c_str(), 1);
  std::ofstream(g_sandbox + "host.exe") << "host";
  std::ofstream(g_sandbox + "install.cfg") << "[UA]\nId=UA-1234-5\nURL=http://127.0.0.1:9/collect\nEnabled=1\n"
                                              "[install]\nphash=ph\nlanguage=de_DE\nProductTrackingName=Editor\n";
  gat::platform::SetExecutablePathProviderForTesting(&SandboxExecutable);
}

void RemoveStores() {
  std::error_code ec;
  std::filesystem::remove_all(g_sandbox + "config", ec);
  std::filesystem::remove_all(g_sandbox + "machine", ec);
}

class NullChannel final : public gat::HitChannel {
 public:
  std::uint32_t Post(const std::u16string&, const std::string&) override { return 0; }
  void SetHeaderValues(const std::u16string&, const std::u16string&, const std::u16string&) override {}
};

double Micros(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::micro>(to - from).count();
}

// Runs fn in a fresh child process; fn fills up to kMaxFigures figures (µs).
constexpr int kMaxFigures = 12;
using Figures = std::array<double, kMaxFigures>;

template <class Fn>
Figures InChild(Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  const pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(fds[0]);
    Figures figures{};
    fn(figures);
    const ssize_t written = write(fds[1], figures.data(), sizeof(Figures));
    _exit(written == static_cast<ssize_t>(sizeof(Figures)) ? 0 : 1);
  }
  close(fds[1]);
  Figures figures{};
  const ssize_t got = read(fds[0], figures.data(), sizeof(Figures));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof(Figures)) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return figures;
}

void Cycle(Figures& out) {
  gat::TrackerServices services;
  services.channel = [](gat::CTnHTTPComunicator&) { return std::make_unique<NullChannel>(); };
  gat::SetTrackerServicesForTesting(std::move(services));
  const auto t0 = Clock::now();
  GA::ITracker* tracker = GetGAInstance();
  const auto t1 = Clock::now();
  tracker->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Start"), RK_WTEXT(""), RK_WTEXT(""), RK_WTEXT(""), false);
  const auto t2 = Clock::now();
  DestroyGAInstance();
  const auto t3 = Clock::now();
  out[0] = Micros(t0, t1);
  out[1] = Micros(t1, t2);
  out[2] = Micros(t2, t3);
}

std::map<std::string, std::vector<double>> g_samples;

void Record(benchmark::State& state, const std::string& name, double micros) {
  g_samples[name].push_back(micros);
  state.SetIterationTime(micros / 1e6);
}

// range(0): 1 for a fresh store before each sample.
void BM_GetGAInstance(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  const std::string kind = fresh ? "fresh" : "warm";
  if (!fresh) InChild(Cycle);  // the stores and ids exist
  for (auto _ : state) {
    if (fresh) RemoveStores();
    const Figures f = InChild(Cycle);
    Record(state, "GetGAInstance " + kind, f[0]);
    g_samples["first TrackEvent " + kind].push_back(f[1]);
    g_samples["DestroyGAInstance " + kind].push_back(f[2]);
  }
}
BENCHMARK(BM_GetGAInstance)->Arg(0)->Arg(1)->Iterations(25)->UseManualTime()->Unit(benchmark::kMillisecond);

// The start's steps, each timed, in one fresh process per sample, in the
// order the library runs them: what stays on the calling thread, then what
// the tracking thread does before its first hit.
const char* const kSteps[] = {
    "calling thread: settings (install.cfg, version resource)",
    "calling thread: product tracking name",
    "tracking thread: machine profile",
    "tracking thread: device class",
    "tracking thread: displays",
    "tracking thread: diagnostic report (Debug=1 only)",
    "tracking thread: user id, client id (id stores)",
    "tracking thread: User-Agent",
    "tracking thread: session parameters",
};

void Steps(Figures& out) {
  auto t = Clock::now();
  auto lap = [&t](double& slot) {
    const auto now = Clock::now();
    slot = Micros(t, now);
    t = now;
  };
  gat::TrackerConfig config{gat::TrackerConfig::WithoutIdentity{}};
  lap(out[0]);
  config.ResolveProductTrackingName(u"");
  lap(out[1]);
  benchmark::DoNotOptimize(gat::CollectSystemProfile());
  lap(out[2]);
  benchmark::DoNotOptimize(gat::DecideDeviceClass());
  lap(out[3]);
  benchmark::DoNotOptimize(gat::EnumerateDisplays());
  lap(out[4]);
  benchmark::DoNotOptimize(gat::ComposeDiagnosticReport());
  lap(out[5]);
  config.LoadIdentity();
  lap(out[6]);
  benchmark::DoNotOptimize(gat::FormatUserAgent(config.m_productTrackingName, config.m_productVersion,
                                                gat::platform::UserAgentSystemText()));
  lap(out[7]);
  gat::SessionInputs in;
  in.clientId = config.m_clientId;
  in.userId = config.m_userId;
  in.screenWidth = gat::platform::GetSystemMetrics(gat::platform::kSmCxScreen);
  in.screenHeight = gat::platform::GetSystemMetrics(gat::platform::kSmCyScreen);
  gat::ParamMap params;
  gat::PrepareSessionParameters(params, in);
  lap(out[8]);
}

void BM_StartSteps(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  const std::string kind = fresh ? "fresh" : "warm";
  for (auto _ : state) {
    if (fresh) RemoveStores();
    const Figures f = InChild(Steps);
    double total = 0;
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
      g_samples[std::string("step ") + kind + ": " + kSteps[i]].push_back(f[i]);
      total += f[i];
    }
    Record(state, "steps " + kind, total);
  }
}
BENCHMARK(BM_StartSteps)->Arg(0)->Arg(1)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

void Summary() {
  constexpr double kPeerLowMs = 8.0;  // published: 8-24 ms
  std::printf("\nSummary (medians of fresh processes; max in brackets)\n");
  for (const char* kind : {"warm", "fresh"}) {
    const bool fresh = kind[0] == 'f';
    const std::vector<double>& get = g_samples[std::string("GetGAInstance ") + kind];
    const double ms = Median(get) / 1000;
    std::printf("GetGAInstance, %-5s: %.3f ms [%.3f]%s; against the crash reporter's 8-24 ms: %.2f\n", kind, ms,
                Max(get) / 1000,
                fresh ? (ms < 5 ? "  (goal < 5 ms: met)" : "  (goal < 5 ms: MISSED)")
                      : (ms < 1 ? "  (goal < 1 ms: met)" : "  (goal < 1 ms: MISSED)"),
                ms / kPeerLowMs);
    std::printf("  first TrackEvent after it: %.1f us; DestroyGAInstance: %.2f ms\n",
                Median(g_samples[std::string("first TrackEvent ") + kind]),
                Median(g_samples[std::string("DestroyGAInstance ") + kind]) / 1000);
    for (const char* step : kSteps) {
      std::printf("  %-62s %9.1f us\n", step, Median(g_samples[std::string("step ") + kind + ": " + step]));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  MakeSandbox();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(g_sandbox, ec);
  return 0;
}
