#pragma once
// The console reporter of the side-by-side benchmarks: it prints the usual
// table and records each benchmark function's time per iteration (the median
// when --benchmark_repetitions is given, else the run), so that a summary
// can print the library's time as a ratio to its peer's.
#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace gat::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!median && (run.run_type != Run::RT_Iteration || run.iterations == 0)) continue;
      const std::string name = run.run_name.function_name;
      if (median || !m_fromMedian.count(name)) m_nsPerIteration[name] = run.GetAdjustedRealTime();
      if (median) m_fromMedian[name] = true;
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The recorded time of a benchmark function; 0 when it did not run.
  double Time(const std::string& name) const {
    auto it = m_nsPerIteration.find(name);
    return it == m_nsPerIteration.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> m_nsPerIteration;
  std::map<std::string, bool> m_fromMedian;
};

// main() of such a benchmark: runs what the command line selects, then the
// summary with the recorded times.
inline int RunWithSummary(int argc, char** argv, const std::function<void(const RatioReporter&)>& summary) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace gat::bench
