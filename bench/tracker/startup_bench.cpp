// What a host's GetGAInstance costs on its calling thread, and where that
// time goes:
//   - GetGAInstance of a process's first tracker, with tracking on, on a
//     warm machine (stores and ids exist, files cached; goal: < 1 ms) and
//     on a fresh store (no stores, no ids yet; goal: < 5 ms); with no
//     tracking id; and a later tracker of the same process. Each cycle
//     is GetGAInstance + DestroyGAInstance; the time is GetGAInstance's, the
//     cycle's is the counter cycle_us. The peer is a common native crash
//     reporter's published initialisation time, 8-24 ms.
//   - the steps start-up is made of, each as its own case on the same
//     sandbox with the process caches emptied: the settings file, the
//     version resource, the ids (warm and fresh store), the User-Agent
//     (operating-system text), the machine profile, the device class, the
//     displays, and a thread start.
// Everything runs on the production services (this machine, its stores in a
// sandbox) except the channel, which sends nowhere.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/ratio_reporter.h"
#include "config/tracker_config.h"
#include "platform/module_path.h"
#include "platform/system_name.h"
#include "protocol/session.h"
#include "sysinfo/device_class.h"
#include "sysinfo/system_profile.h"
#include "text/utf16.h"
#include "tracker/entry_points.h"
#include "tracker/ga_tracker.h"
#include "tracker/guarded_thread.h"
#include "tracker/startup_bench_ids.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The peer: a common native crash reporter's published initialisation time.
constexpr double kPeerInitLowMs = 8;
constexpr double kPeerInitHighMs = 24;

class NullChannel final : public gat::HitChannel {
 public:
  std::uint32_t Post(const std::u16string&, const std::string&) override { return 0; }
  void SetHeaderValues(const std::u16string&, const std::u16string&, const std::u16string&) override {}
};

std::string g_sandbox;
std::u16string SandboxExecutable() { return gat::platform::Utf8ToUtf16(g_sandbox + "app/host.exe"); }

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// The host: an executable with a version resource and its install.cfg.
void WriteSettings(bool withTrackingId) {
  WriteText(g_sandbox + "app/install.cfg", std::string("[UA]\n") + (withTrackingId ? "Id=UA-1234-5\n" : "") +
                                               "URL=http://127.0.0.1:9/collect\nEnabled=1\n"
                                               "[install]\nlanguage=de\nphash=ph\nRegKey=rk\nInstallType=full\n");
}

void MakeSandbox() {
  char pattern[] = "/tmp/gat_startup_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  g_sandbox = std::string(pattern) + "/";
  fs::create_directories(g_sandbox + "app");
  WriteText(g_sandbox + "app/host.exe", "");
  WriteText(g_sandbox + "app/host.exe.version",
            "[VarFileInfo]\nTranslation=0409 04b0\n[StringFileInfo\\040904b0]\n"
            "ProductName=Editor\nProductVersion=2, 1, 0, 7\n");
  WriteSettings(true);
  setenv("XDG_CONFIG_HOME", (g_sandbox + "config").c_str(), 1);
  setenv("GATRACKER_MACHINE_DIR", (g_sandbox + "machine").c_str(), 1);
  gat::platform::SetExecutablePathProviderForTesting(&SandboxExecutable);
  gat::TrackerServices services;
  services.channel = [](gat::CTnHTTPComunicator&) { return std::make_unique<NullChannel>(); };
  gat::SetTrackerServicesForTesting(std::move(services));
}

void RemoveSandbox() {
  std::error_code ignored;
  fs::remove_all(g_sandbox, ignored);
}

// The stores without any key: a machine and user that never ran the library.
void EmptyStores() {
  std::error_code ignored;
  fs::remove_all(g_sandbox + "config", ignored);
  fs::remove_all(g_sandbox + "machine", ignored);
}

// What a new process starts with: no cached path, version, ids or machine
// description.
void ForgetProcessCaches() {
  gat::ResetConfigCachesForTesting();
  gat::bench::ForgetIdentityCaches();
  gat::ResetProfileCaches();
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

enum class Start { kWarm, kFresh, kNoTrackingId, kSameProcess };

// Manual time: GetGAInstance alone.
void BM_GetGAInstance(benchmark::State& state, Start start) {
  WriteSettings(start != Start::kNoTrackingId);
  // Warm: the stores, ids and caches exist once one tracker has run.
  GetGAInstance();
  DestroyGAInstance();
  double cycles = 0;
  for (auto _ : state) {
    if (start == Start::kFresh) EmptyStores();
    if (start != Start::kSameProcess) ForgetProcessCaches();
    const Clock::time_point begin = Clock::now();
    GA::ITracker* tracker = GetGAInstance();
    const double got = Since(begin);
    if (tracker == nullptr) state.SkipWithError("GetGAInstance failed");
    DestroyGAInstance();
    cycles += Since(begin);
    state.SetIterationTime(got);
  }
  state.counters["cycle_us"] = benchmark::Counter(cycles * 1e6 / static_cast<double>(state.iterations()));
  WriteSettings(true);
}
// The cases, registered in main() under their own names so that the summary
// finds each.
struct StartCase {
  const char* name;
  Start start;
  int iterations;
};
constexpr StartCase kStartCases[] = {
    {"GetGAInstance_warm", Start::kWarm, 200},
    {"GetGAInstance_fresh_store", Start::kFresh, 100},
    {"GetGAInstance_no_tracking_id", Start::kNoTrackingId, 200},
    {"GetGAInstance_same_process", Start::kSameProcess, 200},
};

// ---- the steps, each with the process caches emptied first ----

template <class Step>
void RunStep(benchmark::State& state, bool freshStore, Step step) {
  GetGAInstance();  // the stores and ids exist
  DestroyGAInstance();
  for (auto _ : state) {
    state.PauseTiming();
    if (freshStore) EmptyStores();
    ForgetProcessCaches();
    state.ResumeTiming();
    step();
  }
}

// The settings file: the reads the settings record makes of install.cfg.
void BM_Step_SettingsFile(benchmark::State& state) {
  RunStep(state, false, [] {
    const std::u16string none;
    const std::u16string file = gat::GetDefaultSettingsFile();
    for (const char16_t* key : {u"URL", u"Version", u"Id", u"MeasurementId", u"ApiSecret", u"Currency"})
      benchmark::DoNotOptimize(gat::ReadSettingText(u"UA", key, none, file));
    for (const char16_t* key : {u"phash", u"language", u"RegKey", u"InstallType", u"ProductTrackingName",
                                u"ProductName"})
      benchmark::DoNotOptimize(gat::ReadSettingText(u"install", key, none, file));
    for (const char16_t* key : {u"Enabled", u"Debug", u"PingTimeOut", u"SendTimeOut", u"Durable", u"SpoolLimit",
                                u"RetryMin", u"RetryMax"})
      benchmark::DoNotOptimize(gat::ReadSettingInt(u"UA", key, 0, file));
  });
}
BENCHMARK(BM_Step_SettingsFile)->Unit(benchmark::kMicrosecond);

// The version resource: the product version and the product name.
void BM_Step_VersionResource(benchmark::State& state) {
  RunStep(state, false, [] {
    benchmark::DoNotOptimize(gat::GetExecutableProductVersion());
    benchmark::DoNotOptimize(gat::ReadVersionString(gat::GetExecutablePath(), u"ProductName"));
  });
}
BENCHMARK(BM_Step_VersionResource)->Unit(benchmark::kMicrosecond);

// The settings record as a whole: the settings file, the version resource
// and the ids.
void BM_Step_SettingsRecord(benchmark::State& state) {
  RunStep(state, false, [] { benchmark::DoNotOptimize(gat::bench::MakeSettingsRecord()); });
}
BENCHMARK(BM_Step_SettingsRecord)->Unit(benchmark::kMicrosecond);

// The ids: machine id, user id and the client id (loaded twice, as the
// record and the tracker each load it). range(0): 1 on a fresh store.
void BM_Step_Ids(benchmark::State& state) {
  const bool fresh = state.range(0) == 1;
  GetGAInstance();  // the stores and ids exist
  DestroyGAInstance();
  for (auto _ : state) {
    state.PauseTiming();
    std::shared_ptr<void> config = gat::bench::MakeSettingsRecord();
    if (fresh) EmptyStores();
    ForgetProcessCaches();
    state.ResumeTiming();
    benchmark::DoNotOptimize(gat::bench::LoadIds(config));
    state.PauseTiming();
    config.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Step_Ids)->ArgName("fresh")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The User-Agent's operating-system text.
void BM_Step_UserAgent(benchmark::State& state) {
  RunStep(state, false, [] {
    benchmark::DoNotOptimize(gat::FormatUserAgent(u"Editor", u"2.1.0.7", gat::platform::UserAgentSystemText()));
  });
}
BENCHMARK(BM_Step_UserAgent)->Unit(benchmark::kMicrosecond);

void BM_Step_MachineProfile(benchmark::State& state) {
  RunStep(state, false, [] { benchmark::DoNotOptimize(gat::CollectSystemProfile()); });
}
BENCHMARK(BM_Step_MachineProfile)->Unit(benchmark::kMicrosecond);

// The device class, after the profile (whose computer-system list it reuses).
void BM_Step_DeviceClass(benchmark::State& state) {
  RunStep(state, false, [] { benchmark::DoNotOptimize(gat::DecideDeviceClass()); });
}
BENCHMARK(BM_Step_DeviceClass)->Unit(benchmark::kMicrosecond);

void BM_Step_Displays(benchmark::State& state) {
  RunStep(state, false, [] { benchmark::DoNotOptimize(gat::EnumerateDisplays()); });
}
BENCHMARK(BM_Step_Displays)->Unit(benchmark::kMicrosecond);

struct IdleParam final : gat::ThreadParam {};
std::uint32_t Idle(gat::ThreadParam*) { return 0; }

// A guarded thread made and started (its end is not timed).
void BM_Step_ThreadStart(benchmark::State& state) {
  IdleParam param;
  for (auto _ : state) {
    auto thread = std::make_shared<gat::GuardedThread>(&Idle, &param, u"bench");
    thread->Start();
    state.PauseTiming();
    thread->Stop();
    thread.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Step_ThreadStart)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  MakeSandbox();
  for (const StartCase& c : kStartCases) {
    benchmark::RegisterBenchmark(c.name, &BM_GetGAInstance, c.start)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(c.iterations);
  }
  const int rc = gat::bench::RunWithSummary(argc, argv, [](const gat::bench::RatioReporter& r) {
    std::printf("\nGetGAInstance on the calling thread, against a crash reporter's %g-%g ms init:\n", kPeerInitLowMs,
                kPeerInitHighMs);
    for (const StartCase& c : kStartCases) {
      const double ms = r.Time(c.name) / 1e3;  // recorded in the cases' unit, us
      if (ms == 0) continue;
      std::printf("  %-30s %8.3f ms  (%.2f-%.2f x the peer's)\n", c.name, ms, ms / kPeerInitHighMs,
                  ms / kPeerInitLowMs);
    }
  });
  RemoveSandbox();
  return rc;
}
