#pragma once
// What the durable end-to-end cases share (durable_e2e_test.cpp defines it):
// the scratch tree's settings file, the spool of a product, its counters.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tracker/tracker.h"

namespace gat::testing::durable {

struct Settings {
  std::string url;     // v1; empty: no v1
  std::string ga4Url;  // empty: no GA4
  bool durable = true;
  bool enabled = true;
  std::string spoolLimit;  // empty: the default
  std::string product;     // empty: the case's own
  std::string id = "UA-12345-6";
  std::string consent;  // [Consent] Mode; empty: none written
};

// The test process's scratch tree (shared with its host processes).
const std::filesystem::path& ScratchRoot();
// The current case's product, unique to this run; a suffix names another.
std::string ProductName(const std::string& suffix = "");
std::filesystem::path SpoolFile(const std::string& product);
// A spool counter, or the number of entries (-1 when the spool cannot be read).
std::int64_t SpoolValue(const std::string& product, const char* counter = "entries");
// The v1 entries of the spool whose body contains text.
std::int64_t SpoolEntriesWith(const std::string& product, const std::string& text);
std::vector<std::string> Labels(const std::string& prefix, int count);
void WriteSettings(const Settings& settings);
void TrackEvents(GA::ITracker* tracker, const std::vector<std::string>& labels, int pauseMs = 0);

}  // namespace gat::testing::durable
