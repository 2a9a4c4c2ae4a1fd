// Portable part of the end-to-end support.
#include "e2e_support.h"

#include <thread>

#include "support/test_platform.h"

namespace gat::testing {

std::filesystem::path MakeScratch() { return MakeTempDirectory("gat-e2e-"); }

void RemoveScratch(const std::filesystem::path& root) {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::vector<collector::StoredHit> Collector::WaitForHits(std::size_t count, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto hits = Hits();
    if (hits.size() >= count || std::chrono::steady_clock::now() > deadline) return hits;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace gat::testing
