// Cost of describing this machine: the whole profile and the display list
// collected cold (caches emptied each time) and warm, and naming the PCI
// devices, side by side with libpciaccess (loaded at run time; skipped when
// it is missing). Prints the ratios after the table.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include <cstdio>
#include <map>
#include <string>

#include "platform/posix/pci_devices.h"
#include "sysinfo/system_profile.h"

namespace {

void BM_ProfileCold(benchmark::State& state) {
  for (auto _ : state) {
    gat::ResetProfileCaches();
    gat::SystemProfile p = gat::CollectSystemProfile();
    std::vector<gat::DisplayInfo> d = gat::EnumerateDisplays();
    benchmark::DoNotOptimize(p);
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(BM_ProfileCold)->Unit(benchmark::kMillisecond);

void BM_ProfileWarm(benchmark::State& state) {
  gat::ResetProfileCaches();
  gat::CollectSystemProfile();
  for (auto _ : state) {
    gat::SystemProfile p = gat::CollectSystemProfile();
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ProfileWarm)->Unit(benchmark::kMicrosecond);

void BM_OsVersionCold(benchmark::State& state) {
  for (auto _ : state) {
    gat::ResetProfileCaches();
    benchmark::DoNotOptimize(gat::GetOsVersion());
  }
}
BENCHMARK(BM_OsVersionCold)->Unit(benchmark::kMicrosecond);

// The peer, through its public C interface.
struct PciAccess {
  int (*system_init)() = nullptr;
  void (*system_cleanup)() = nullptr;
  void* (*iterator_create)(const void*) = nullptr;
  void* (*device_next)(void*) = nullptr;
  void (*iterator_destroy)(void*) = nullptr;
  const char* (*device_name)(const void*) = nullptr;
  const char* (*vendor_name)(const void*) = nullptr;
  bool ok = false;
};

const PciAccess& LoadPciAccess() {
  static PciAccess api = [] {
    PciAccess a;
    void* lib = dlopen("libpciaccess.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return a;
    a.system_init = reinterpret_cast<int (*)()>(dlsym(lib, "pci_system_init"));
    a.system_cleanup = reinterpret_cast<void (*)()>(dlsym(lib, "pci_system_cleanup"));
    a.iterator_create = reinterpret_cast<void* (*)(const void*)>(dlsym(lib, "pci_slot_match_iterator_create"));
    a.device_next = reinterpret_cast<void* (*)(void*)>(dlsym(lib, "pci_device_next"));
    a.iterator_destroy = reinterpret_cast<void (*)(void*)>(dlsym(lib, "pci_iterator_destroy"));
    a.device_name = reinterpret_cast<const char* (*)(const void*)>(dlsym(lib, "pci_device_get_device_name"));
    a.vendor_name = reinterpret_cast<const char* (*)(const void*)>(dlsym(lib, "pci_device_get_vendor_name"));
    a.ok = a.system_init && a.system_cleanup && a.iterator_create && a.device_next && a.iterator_destroy &&
           a.device_name && a.vendor_name;
    return a;
  }();
  return api;
}

// Runs work in a fresh child process and returns the seconds it took there,
// so that neither side profits from names cached by an earlier iteration.
double TimeInFreshProcess(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    auto start = std::chrono::steady_clock::now();
    work();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ssize_t ignored = write(fds[1], &seconds, sizeof seconds);
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  double seconds = -1;
  if (read(fds[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds;
}

void NameWithGatracker() {
  auto devices = gat::platform::posix::ListPciDevices({});
  std::vector<std::pair<std::uint16_t, std::uint16_t>> wanted;
  for (const auto& d : devices) wanted.emplace_back(d.vendor, d.device);
  gat::platform::posix::PciNames names;
  names.Load({}, wanted);
  for (const auto& d : devices) benchmark::DoNotOptimize(gat::platform::posix::NameAdapter(names, d));
}

void NameWithPciAccess() {
  const PciAccess& a = LoadPciAccess();
  if (a.system_init() != 0) return;
  void* it = a.iterator_create(nullptr);
  while (void* dev = a.device_next(it)) {
    benchmark::DoNotOptimize(a.vendor_name(dev));
    benchmark::DoNotOptimize(a.device_name(dev));
  }
  a.iterator_destroy(it);
  a.system_cleanup();
}

void BM_PciNamesFirstCall_gatracker(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(TimeInFreshProcess(NameWithGatracker));
}
BENCHMARK(BM_PciNamesFirstCall_gatracker)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_PciNamesFirstCall_libpciaccess(benchmark::State& state) {
  if (!LoadPciAccess().ok) {
    state.SkipWithError("libpciaccess.so.0 not available");
    return;
  }
  for (auto _ : state) state.SetIterationTime(TimeInFreshProcess(NameWithPciAccess));
}
BENCHMARK(BM_PciNamesFirstCall_libpciaccess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_ProfileFirstCall(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(TimeInFreshProcess([] {
      benchmark::DoNotOptimize(gat::CollectSystemProfile());
      benchmark::DoNotOptimize(gat::EnumerateDisplays());
    }));
  }
}
BENCHMARK(BM_ProfileFirstCall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// Every PCI device of this machine with its vendor and device names.
void BM_PciNames_gatracker(benchmark::State& state) {
  std::size_t named = 0;
  for (auto _ : state) {
    std::vector<gat::platform::posix::PciDevice> devices = gat::platform::posix::ListPciDevices({});
    std::vector<std::pair<std::uint16_t, std::uint16_t>> wanted;
    for (const auto& d : devices) wanted.emplace_back(d.vendor, d.device);
    gat::platform::posix::PciNames names;
    names.Load({}, wanted);
    named = 0;
    for (const auto& d : devices) {
      auto n = gat::platform::posix::NameAdapter(names, d);
      named += !n.description.empty();
      benchmark::DoNotOptimize(n);
    }
  }
  state.counters["devices"] = static_cast<double>(named);
}
BENCHMARK(BM_PciNames_gatracker)->Unit(benchmark::kMillisecond);

void BM_PciNames_libpciaccess(benchmark::State& state) {
  const PciAccess& a = LoadPciAccess();
  if (!a.ok) {
    state.SkipWithError("libpciaccess.so.0 not available");
    return;
  }
  std::size_t named = 0;
  for (auto _ : state) {
    if (a.system_init() != 0) {
      state.SkipWithError("pci_system_init failed");
      return;
    }
    void* it = a.iterator_create(nullptr);
    named = 0;
    while (void* dev = a.device_next(it)) {
      const char* v = a.vendor_name(dev);
      const char* d = a.device_name(dev);
      named += v != nullptr || d != nullptr;
      benchmark::DoNotOptimize(v);
      benchmark::DoNotOptimize(d);
    }
    a.iterator_destroy(it);
    a.system_cleanup();
  }
  state.counters["devices"] = static_cast<double>(named);
}
BENCHMARK(BM_PciNames_libpciaccess)->Unit(benchmark::kMillisecond);

// Console output plus a summary of the goal and the peer ratio.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred) m_ms[r.run_name.function_name] = r.GetAdjustedRealTime() * Scale(r.time_unit);
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    if (m_ms.count("BM_ProfileCold"))
      std::printf("summary: cold profile + displays %.3f ms (goal 20 ms, %.1f%% of it)\n", m_ms["BM_ProfileCold"],
                  100.0 * m_ms["BM_ProfileCold"] / 20.0);
    if (m_ms.count("BM_ProfileFirstCall"))
      std::printf("summary: first profile + displays in a fresh process %.3f ms (goal 20 ms)\n",
                  m_ms["BM_ProfileFirstCall"]);
    if (m_ms.count("BM_PciNames_gatracker") && m_ms.count("BM_PciNames_libpciaccess"))
      std::printf(
          "summary: PCI naming, repeated in one process: time ratio gatracker/libpciaccess = %.2f"
          " (the peer keeps its names cached between calls)\n",
          m_ms["BM_PciNames_gatracker"] / m_ms["BM_PciNames_libpciaccess"]);
    if (m_ms.count("BM_PciNamesFirstCall_gatracker") && m_ms.count("BM_PciNamesFirstCall_libpciaccess"))
      std::printf("summary: PCI naming, first call in a fresh process: time ratio gatracker/libpciaccess = %.2f\n",
                  m_ms["BM_PciNamesFirstCall_gatracker"] / m_ms["BM_PciNamesFirstCall_libpciaccess"]);
  }

 private:
  static double Scale(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond:
        return 1e-6;
      case benchmark::kMicrosecond:
        return 1e-3;
      case benchmark::kMillisecond:
        return 1.0;
      default:
        return 1e3;
    }
  }
  std::map<std::string, double> m_ms;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
