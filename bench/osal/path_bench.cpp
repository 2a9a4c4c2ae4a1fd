// RkPath side by side with std::filesystem::path (lexical operations only):
// splitting a 60-character path into its four components (freshly assigned,
// and again on an object that has split once), changing its extension,
// canonicalising a path with "." and ".." steps (lexically_normal) and a
// relative path (lexically_relative). The paths are the same shape on both
// sides: Windows syntax for RkPath, POSIX syntax for the peer. After the runs
// a summary prints RkPath's time as a ratio to the peer's (below 1.00:
// RkPath is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "osal/path.h"
#include "support/ratio_reporter.h"

namespace {

using RkOSAL::RkPath;
using RkOSAL::RkString;
namespace fs = std::filesystem;

// 60 characters each.
constexpr char16_t kRkPath60[] = u"C:\\Users\\someone\\projects\\gatracker\\src\\osal\\path_partsx.cpp";
constexpr char kFsPath60[] = "/home/someone/projects/gatracker/src/osal/path_parts_xyz.cpp";
static_assert(sizeof(kRkPath60) / sizeof(char16_t) - 1 == 60);
static_assert(sizeof(kFsPath60) - 1 == 60);

constexpr char16_t kRkDotted[] = u"C:\\a\\b\\.\\c\\..\\d\\e\\..\\f\\.\\file.txt";
constexpr char kFsDotted[] = "/a/b/./c/../d/e/../f/./file.txt";

constexpr char16_t kRkFrom[] = u"C:\\work\\a\\b\\c\\";
constexpr char16_t kRkTo[] = u"C:\\work\\a\\d\\e\\f.txt";
constexpr char kFsFrom[] = "/work/a/b/c/";
constexpr char kFsTo[] = "/work/a/d/e/f.txt";

// --- split --------------------------------------------------------------------

void Split_RkPath(benchmark::State& state) {
  const RkString text(kRkPath60);
  RkPath p;
  for (auto _ : state) {
    p = text;
    benchmark::DoNotOptimize(p.GetRoot().c_str());
    benchmark::DoNotOptimize(p.GetDir().c_str());
    benchmark::DoNotOptimize(p.GetFileName().c_str());
    benchmark::DoNotOptimize(p.GetExt().c_str());
  }
}
void Split_fs(benchmark::State& state) {
  const std::string text(kFsPath60);
  fs::path p;
  for (auto _ : state) {
    p = text;
    benchmark::DoNotOptimize(p.root_path().native().data());
    benchmark::DoNotOptimize(p.parent_path().native().data());
    benchmark::DoNotOptimize(p.stem().native().data());
    benchmark::DoNotOptimize(p.extension().native().data());
  }
}

// The same four reads on an object that was split before.
void SplitAgain_RkPath(benchmark::State& state) {
  const RkPath p(kRkPath60);
  (void)p.GetRoot(), (void)p.GetDir(), (void)p.GetFileName();
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.GetRoot().c_str());
    benchmark::DoNotOptimize(p.GetDir().c_str());
    benchmark::DoNotOptimize(p.GetFileName().c_str());
    benchmark::DoNotOptimize(p.GetExt().c_str());
  }
}
void SplitAgain_fs(benchmark::State& state) {
  const fs::path p(kFsPath60);
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.root_path().native().data());
    benchmark::DoNotOptimize(p.parent_path().native().data());
    benchmark::DoNotOptimize(p.stem().native().data());
    benchmark::DoNotOptimize(p.extension().native().data());
  }
}

// --- extension ----------------------------------------------------------------

void ChangeExt_RkPath(benchmark::State& state) {
  const RkString text(kRkPath60);
  RkPath p;
  for (auto _ : state) {
    p = text;
    p.SetExt(u"txt");
    benchmark::DoNotOptimize(p.ToString().c_str());
  }
}
void ChangeExt_fs(benchmark::State& state) {
  const std::string text(kFsPath60);
  fs::path p;
  for (auto _ : state) {
    p = text;
    p.replace_extension(".txt");
    benchmark::DoNotOptimize(p.native().data());
  }
}

// --- canonical ----------------------------------------------------------------

void Canonicalize_RkPath(benchmark::State& state) {
  const RkString text(kRkDotted);
  RkPath p;
  for (auto _ : state) {
    p = text;
    p.Canonicalize();
    benchmark::DoNotOptimize(p.ToString().c_str());
  }
}
void Canonicalize_fs(benchmark::State& state) {
  const fs::path p(kFsDotted);
  for (auto _ : state) {
    fs::path normal = p.lexically_normal();
    benchmark::DoNotOptimize(normal.native().data());
  }
}

// --- relative -----------------------------------------------------------------

void Relative_RkPath(benchmark::State& state) {
  const RkPath from(kRkFrom);
  const RkPath to(kRkTo);
  RkPath result;
  for (auto _ : state) {
    from.RelativePathTo(to, result);
    benchmark::DoNotOptimize(result.ToString().c_str());
  }
}
void Relative_fs(benchmark::State& state) {
  const fs::path from(kFsFrom);
  const fs::path to(kFsTo);
  for (auto _ : state) {
    fs::path result = to.lexically_relative(from);
    benchmark::DoNotOptimize(result.native().data());
  }
}

// Keeps each run's time per iteration for the summary.
void PrintSummary(const gat::bench::RatioReporter& times) {
  std::printf("\nRkPath time as a ratio to std::filesystem::path (below 1.00: RkPath is faster)\n");
  for (const char* op : {"Split", "SplitAgain", "ChangeExt", "Canonicalize", "Relative"}) {
    const double rk = times.Time(std::string(op) + "_RkPath");
    const double peer = times.Time(std::string(op) + "_fs");
    if (rk > 0 && peer > 0) std::printf("%-14s %6.2f\n", op, rk / peer);
  }
}

}  // namespace

BENCHMARK(Split_RkPath);
BENCHMARK(Split_fs);
BENCHMARK(SplitAgain_RkPath);
BENCHMARK(SplitAgain_fs);
BENCHMARK(ChangeExt_RkPath);
BENCHMARK(ChangeExt_fs);
BENCHMARK(Canonicalize_RkPath);
BENCHMARK(Canonicalize_fs);
BENCHMARK(Relative_RkPath);
BENCHMARK(Relative_fs);

int main(int argc, char** argv) { return gat::bench::RunWithSummary(argc, argv, PrintSummary); }
