#pragma once
// Hits and latency figures shared by the benchmarks: the typical event a
// host sends, a machine description that costs nothing to take, and the
// percentiles of a run's call times.
#include <algorithm>
#include <string>
#include <vector>

#include "protocol/payload.h"

namespace gat::bench {

// The event of the benchmarks: category, action, label, value, no page.
inline gat::HitRecord TypicalEvent() {
  gat::HitRecord hit(gat::HitEvent);
  hit.Set(gat::HitParam::Category, u"Editor");
  hit.Set(gat::HitParam::Action, u"Export");
  hit.Set(gat::HitParam::Label, u"mp4");
  hit.Set(gat::HitParam::Value, u"3");
  hit.Set(gat::HitParam::Page, u"");
  return hit;
}

// Median, 99th percentile and maximum of call times (sorted in place; all 0
// for no samples).
struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;
};

inline Percentiles SortedPercentiles(std::vector<double>& ns) {
  if (ns.empty()) return {};
  std::sort(ns.begin(), ns.end());
  return {ns[ns.size() / 2], ns[ns.size() * 99 / 100], ns.back()};
}

}  // namespace gat::bench
