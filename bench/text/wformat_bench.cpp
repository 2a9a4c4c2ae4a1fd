// The UTF-16 formatter against the C library's formatters on the same
// formats: swprintf (wchar_t) and snprintf (char). After the runs a summary
// prints, for each format, the time of U16Format divided by that of each
// peer (below 1 means U16Format is faster).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "text/wformat.h"

namespace {

using gat::platform::U16Format;

const char16_t* const kUrl16 = u"https://www.example-collector.net/collect";
const wchar_t* const kUrlW = L"https://www.example-collector.net/collect";
const char* const kUrl8 = "https://www.example-collector.net/collect";

// Hides a format from the compiler, so that it cannot turn a peer's call
// into a plain copy (as it does for snprintf of "%s").
template <typename T>
const T* Opaque(const T* format) {
  benchmark::DoNotOptimize(format);
  return format;
}

// Each format in its three spellings, with one argument set.
#define GAT_FORMAT_CASE(name, f16, fw, f8, ...)                                   \
  void BM_U16_##name(benchmark::State& state) {                                   \
    char16_t buf[256];                                                            \
    for (auto _ : state) {                                                        \
      benchmark::DoNotOptimize(U16Format(buf, 256, f16, __VA_ARGS__));            \
      benchmark::ClobberMemory();                                                 \
    }                                                                             \
  }                                                                               \
  void BM_Swprintf_##name(benchmark::State& state) {                              \
    wchar_t buf[256];                                                             \
    for (auto _ : state) {                                                        \
      benchmark::DoNotOptimize(std::swprintf(buf, 256, Opaque(fw), __VA_ARGS__)); \
      benchmark::ClobberMemory();                                                 \
    }                                                                             \
  }                                                                               \
  void BM_Snprintf_##name(benchmark::State& state) {                              \
    char buf[256];                                                                \
    for (auto _ : state) {                                                        \
      benchmark::DoNotOptimize(std::snprintf(buf, 256, Opaque(f8), __VA_ARGS__)); \
      benchmark::ClobberMemory();                                                 \
    }                                                                             \
  }                                                                               \
  BENCHMARK(BM_U16_##name);                                                       \
  BENCHMARK(BM_Swprintf_##name);                                                  \
  BENCHMARK(BM_Snprintf_##name);

GAT_FORMAT_CASE(Int, u"%d", L"%d", "%d", -2147483647)
GAT_FORMAT_CASE(Resolution, u"%dx%d", L"%dx%d", "%dx%d", 1920, 1080)
GAT_FORMAT_CASE(Price, u"%.2f", L"%.2f", "%.2f", 1234.5678)
GAT_FORMAT_CASE(Double, u"%f", L"%f", "%f", 3.141592653589793)
GAT_FORMAT_CASE(Scientific, u"%e", L"%e", "%e", 6.02214076e23)
GAT_FORMAT_CASE(General, u"%g", L"%g", "%g", 0.000123456)
GAT_FORMAT_CASE(TimeText, u"%I64d_%lu", L"%lld_%lu", "%lld_%lu", 1700000000LL, 4000000000UL)
GAT_FORMAT_CASE(Hex64, u"%016I64X", L"%016llX", "%016llX", 0xDEADBEEFCAFEULL)
GAT_FORMAT_CASE(Mixed, u"%5.2f|%-8d|%08X|%%", L"%5.2f|%-8d|%08X|%%", "%5.2f|%-8d|%08X|%%", 2.5, 42, 0xBEEFu)

// Formats with a text: each formatter takes the text in its own form
// (UTF-16, wchar_t, UTF-8).
void BM_U16_UrlTick(benchmark::State& state) {
  char16_t buf[256];
  for (auto _ : state) benchmark::DoNotOptimize(U16Format(buf, 256, u"%s?z=%d", kUrl16, 123456789));
}
void BM_Swprintf_UrlTick(benchmark::State& state) {
  wchar_t buf[256];
  for (auto _ : state) benchmark::DoNotOptimize(std::swprintf(buf, 256, Opaque(L"%ls?z=%d"), kUrlW, 123456789));
}
void BM_Snprintf_UrlTick(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) benchmark::DoNotOptimize(std::snprintf(buf, 256, Opaque("%s?z=%d"), kUrl8, 123456789));
}
BENCHMARK(BM_U16_UrlTick);
BENCHMARK(BM_Swprintf_UrlTick);
BENCHMARK(BM_Snprintf_UrlTick);

void BM_U16_Text(benchmark::State& state) {
  char16_t buf[256];
  for (auto _ : state) benchmark::DoNotOptimize(U16Format(buf, 256, u"%s", kUrl16));
}
void BM_Swprintf_Text(benchmark::State& state) {
  wchar_t buf[256];
  for (auto _ : state) benchmark::DoNotOptimize(std::swprintf(buf, 256, Opaque(L"%ls"), kUrlW));
}
void BM_Snprintf_Text(benchmark::State& state) {
  char buf[256];
  for (auto _ : state) benchmark::DoNotOptimize(std::snprintf(buf, 256, Opaque("%s"), kUrl8));
}
BENCHMARK(BM_U16_Text);
BENCHMARK(BM_Swprintf_Text);
BENCHMARK(BM_Snprintf_Text);

// Collects the time per iteration of every run and prints the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-12s %14s %14s\n", "format", "U16/swprintf", "U16/snprintf");
    for (const auto& [name, t] : times_) {
      if (name.rfind("BM_U16_", 0) != 0) continue;
      const std::string tail = name.substr(7);
      auto w = times_.find("BM_Swprintf_" + tail);
      auto n = times_.find("BM_Snprintf_" + tail);
      if (w == times_.end() || n == times_.end()) continue;
      std::printf("%-12s %14.2f %14.2f\n", tail.c_str(), t / w->second, t / n->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
