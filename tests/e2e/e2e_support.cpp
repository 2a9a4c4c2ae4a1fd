// Portable part of the end-to-end support.
#include "e2e_support.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/test_platform.h"

namespace gat::testing {

namespace {

std::string Shown(const collector::StoredHit& hit) {
  return hit.method + " " + hit.target + " [" + hit.kind + "]\n               " + hit.body;
}

constexpr auto kPoll = std::chrono::milliseconds(10);

}  // namespace

Expected KindIs(const std::string& kind) {
  return {"a request of kind " + kind, [kind](const collector::StoredHit& hit) { return hit.kind == kind; }};
}

Expected BodyIs(const std::string& body) {
  return {body, [body](const collector::StoredHit& hit) { return hit.body == body; }};
}

Expected BodyHas(const std::string& text) {
  return {"a body holding " + text,
          [text](const collector::StoredHit& hit) { return hit.body.find(text) != std::string::npos; }};
}

std::vector<collector::StoredHit> ExpectRequests(const std::function<std::vector<collector::StoredHit>()>& hits,
                                                 const std::vector<Expected>& expected,
                                                 const std::function<bool(const collector::StoredHit&)>& which,
                                                 std::chrono::milliseconds limit) {
  std::vector<collector::StoredHit> arrived;
  std::size_t seen = 0;  // stored hits looked at
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (arrived.size() < expected.size()) {
    const std::vector<collector::StoredHit> stored = hits();
    for (; seen < stored.size() && arrived.size() < expected.size(); ++seen) {
      const collector::StoredHit& hit = stored[seen];
      if (which && !which(hit)) continue;
      const Expected& want = expected[arrived.size()];
      if (!want.matches(hit)) {
        ADD_FAILURE() << "request " << arrived.size() + 1 << " of " << expected.size() << " differs\n"
                      << "     expected: " << want.what << "\n"
                      << "     received: " << Shown(hit);
        return arrived;
      }
      arrived.push_back(hit);
    }
    if (arrived.size() == expected.size()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << arrived.size() << " of " << expected.size()
                    << " requests arrived; still expected: " << expected[arrived.size()].what;
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  return arrived;
}

std::vector<collector::StoredHit> WaitForMatching(const std::function<std::vector<collector::StoredHit>()>& hits,
                                                  std::size_t from, const Expected& wanted, std::size_t count,
                                                  const std::vector<Expected>& allowed,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<collector::StoredHit> found;
    const std::vector<collector::StoredHit> stored = hits();
    for (std::size_t i = from; i < stored.size(); ++i) {
      const collector::StoredHit& hit = stored[i];
      if (wanted.matches(hit)) {
        found.push_back(hit);
        continue;
      }
      bool fits = false;
      for (const Expected& other : allowed) fits = fits || other.matches(hit);
      if (!fits) {
        std::string shown = wanted.what;
        for (const Expected& other : allowed) shown += "\n           or: " + other.what;
        ADD_FAILURE() << "an unexpected request arrived\n"
                      << "     expected: " << shown << "\n"
                      << "     received: " << Shown(hit);
        return found;
      }
    }
    if (found.size() >= count) return found;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << found.size() << " of " << count << " requests arrived; still expected: " << wanted.what;
      return found;
    }
    std::this_thread::sleep_for(kPoll);
  }
}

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
