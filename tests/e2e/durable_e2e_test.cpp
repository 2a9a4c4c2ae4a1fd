// Durable delivery end to end: the tracker's entry points with
// "[Delivery] Durable=1" against the collector over HTTPS. The collector
// failing then answering (every hit once, in order, with its queue time), a
// host killed with hits spooled and a new run that sends them, failing
// answers with Retry-After on both destinations, two host processes sharing
// one spool, a full spool, a corrupt spool file, a stop while another
// connection holds the spool locked, products that must not share a spool,
// opting out (no hit text left, the spool removed at the next start), and
// the mode left off.
//
// Host processes are this test program run again for the same case in a
// role (support/test_platform.h), sharing the parent's scratch directory.
// Under Wine the collector is the fixtures' shared one and the spool is in
// the prefix's local data folder, under a product name of this run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <set>
#include <thread>

#include "config/tracker_config.h"
#include "durable_e2e.h"
#include "e2e_support.h"
#include "platform/log_sink.h"
#include "platform/special_folders.h"
#include "support/test_platform.h"
#include "text/utf16.h"
#include "tracker/entry_points.h"
#include "tracker/spool_folder.h"
#include "tracker/tracker.h"

namespace gat::testing::durable {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr char kSecret[] = "durable-secret";
constexpr char kMeasurementId[] = "G-DURABLE1";
constexpr int kLocalAppDataFolder = 0x1C;

HostScratch g_scratch;
bool g_ownsScratch = false;  // the test process's own, not a host process's

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::path root;
    if (const std::optional<std::string> inherited = GetEnv("GAT_DURABLE_ROOT")) {
      root = *inherited;  // a host process of a test: the parent's scratch
    } else {
      root = MakeScratch();
      g_ownsScratch = true;
    }
    g_scratch = UseHostScratch(root);
    SetEnv("XDG_DATA_HOME", (root / "data").string());  // the spool, where the system reads it
  }
  void TearDown() override {
    ReleaseHostScratch();
    if (g_ownsScratch) RemoveScratch(g_scratch.root);
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

const std::filesystem::path& ScratchRoot() { return g_scratch.root; }

// The current case's product, unique to this run (under Wine the local data
// folder outlives it); a suffix names a second product of the case.
std::string ProductName(const std::string& suffix) {
  return ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix + "-" +
         g_scratch.root.filename().string();
}

fs::path SpoolFile(const std::string& product) {
  std::u16string folder;
  platform::GetSpecialFolderPath(kLocalAppDataFolder, folder);
  return fs::path(platform::Utf16ToUtf8(folder)) / "gatracker" /
         platform::Utf16ToUtf8(GA::SpoolFolderName(platform::Utf8ToUtf16(product))) / "hits.sqlite";
}

// A spool counter, or the number of entries (-1 when the spool cannot be read).
std::int64_t SpoolValue(const std::string& product, const char* counter) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(SpoolFile(product).string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM counters WHERE name = ?", -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, counter, -1, SQLITE_STATIC);
      if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

std::int64_t SpoolEntriesWith(const std::string& product, const std::string& text) {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(SpoolFile(product).string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM entries WHERE destination = 0 AND instr(body, ?) > 0", -1,
                           &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, text.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return value;
}

// Every byte of the spool's files.
std::string SpoolBytes(const std::string& product) {
  std::string bytes;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::ifstream in(SpoolFile(product).string() + suffix, std::ios::binary);
    bytes.append(std::istreambuf_iterator<char>(in), {});
  }
  return bytes;
}

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

// "2026-12-26T13:30:24.123Z" as Unix milliseconds.
std::int64_t ParseReceivedAt(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &sec, &ms);
  return ((DaysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000 + sec * 1000 + ms;
}

std::string Param(const std::string& body, const std::string& name) {
  const std::regex pattern("(^|&)" + name + "=([^&]*)");
  std::smatch match;
  return std::regex_search(body, match, pattern) ? match[2].str() : std::string();
}

// The labels of the v1 events stored, in arrival order.
std::vector<std::string> EventLabels(const std::vector<collector::StoredHit>& hits) {
  std::vector<std::string> labels;
  for (const auto& hit : hits)
    if (hit.kind == "event") labels.push_back(Param(hit.body, "el"));
  return labels;
}

std::vector<std::string> Ga4Labels(const std::vector<collector::StoredHit>& hits) {
  std::vector<std::string> labels;
  for (const auto& hit : hits) {
    if (hit.kind.rfind("ga4:", 0) != 0 || hit.event.empty()) continue;
    const Json event = Json::parse(hit.event, nullptr, false);
    if (event.is_object() && event["params"].contains("event_label"))
      labels.push_back(event["params"]["event_label"].get<std::string>());
  }
  return labels;
}

bool IsV1Event(const collector::StoredHit& hit) { return hit.kind == "event"; }
bool IsGa4Event(const collector::StoredHit& hit) {
  if (hit.kind.rfind("ga4:", 0) != 0 || hit.event.empty()) return false;
  const Json event = Json::parse(hit.event, nullptr, false);
  return event.is_object() && event["params"].contains("event_label");
}

// The events of labels, v1 or GA4, compared in order as they arrive
// (e2e_support.h); other requests are passed over.
std::vector<collector::StoredHit> ExpectEvents(Collector& collector, const std::vector<std::string>& labels,
                                               bool ga4 = false) {
  std::vector<Expected> expected;
  for (const std::string& label : labels) {
    expected.push_back({(ga4 ? "a GA4 event labelled " : "a v1 event labelled ") + label,
                        [label, ga4](const collector::StoredHit& hit) {
                          return ga4 ? Ga4Labels({hit}) == std::vector<std::string>{label}
                                     : Param(hit.body, "el") == label;
                        }});
  }
  return ExpectRequests([&] { return collector.Hits(); }, expected, ga4 ? IsGa4Event : IsV1Event);
}

std::vector<std::string> Labels(const std::string& prefix, int count) {
  std::vector<std::string> labels;
  for (int i = 0; i < count; ++i) labels.push_back(prefix + std::to_string(i));
  return labels;
}

void WriteSettings(const Settings& s) {
  std::ofstream cfg(g_scratch.hostDir / "install.cfg");
  cfg << "[UA]\nEnabled=" << (s.enabled ? 1 : 0) << "\nSendTimeOut=10\nPingTimeOut=600000\n";
  if (!s.url.empty()) cfg << "Id=" << s.id << "\nURL=" << s.url << "\n";
  if (!s.ga4Url.empty()) {
    cfg << "[GA4]\nMeasurementId=" << kMeasurementId << "\nApiSecret=" << kSecret << "\nURL=" << s.ga4Url << "\n";
  }
  if (s.durable) {
    cfg << "[Delivery]\nDurable=1\nRetryMin=50\nRetryMax=400\n";
    if (!s.spoolLimit.empty()) cfg << "SpoolLimit=" << s.spoolLimit << "\n";
  }
  if (!s.consent.empty()) cfg << "[Consent]\nMode=" << s.consent << "\n";
  cfg << "[install]\nlanguage=de_DE\nProductTrackingName=" << (s.product.empty() ? ProductName() : s.product)
      << "\nRegKey=Editor.Pro\n";
}

void TrackEvents(GA::ITracker* tracker, const std::vector<std::string>& labels, int pauseMs) {
  for (const std::string& label : labels) {
    const std::u16string text = platform::Utf8ToUtf16(label);
    tracker->TrackEvent(RK_WTEXT("Durable"), RK_WTEXT("Step"), reinterpret_cast<const RkWChar*>(text.c_str()),
                        RK_WTEXT("1"), RK_WTEXT(""), false);
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

// A host process: this case run again in a role, with label for its events.
bool StartHost(Process& host, const std::string& role, const std::string& label) {
  return StartChild(host, role, {{"GAT_DURABLE_ROOT", g_scratch.root.string()}, {"GAT_DURABLE_LABEL", label}});
}

// The host processes' side; true in a host process (which then ends).
bool RunAsHost() {
  const std::optional<std::string> role = ChildRole();
  if (!role) return false;
  const std::string product = ProductName();
  const std::string label = GetEnv("GAT_DURABLE_LABEL").value_or("h");
  GA::ITracker* tracker = GetGAInstance();
  if (*role == "kill") {
    // Ten hits spooled (with the three start hits), then killed by the test.
    TrackEvents(tracker, Labels(label, 10));
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (*role == "share") {
    // Hits tracked while another process of the product does the same;
    // the process waits for the shared spool to run dry before it ends.
    TrackEvents(tracker, Labels(label, 40), 2);
    const bool dry = Eventually([&] { return AcquireTracker()->QueuedHits() == 0 && SpoolValue(product) == 0; },
                                std::chrono::seconds(60));
    DestroyGAInstance();
    ExitChild(dry ? 0 : 1);
  }
  DestroyGAInstance();
  ExitChild(2);
}

}  // namespace gat::testing::durable

namespace gat::testing {
namespace {

using namespace durable;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct DurableEndToEnd : ::testing::Test {
  void SetUp() override {
    if (ChildRole()) return;  // a host process uses the parent's collector
    collector = StartCollector(g_scratch.root / "collectors", ProductName());
  }
  void TearDown() override {
    DestroyGAInstance();
    SetTrackerServicesForTesting({});
    if (collector) collector->Control("reset=1");
    collector.reset();
  }
  // The tracker's wall clock becomes the test's for the trackers created
  // from now on: wall, in microseconds; wallReads counts its reads.
  void UseTestWallClock() {
    TrackerServices services;
    services.unixTimeMicros = [this] {
      ++wallReads;
      return wall.load();
    };
    SetTrackerServicesForTesting(services);
  }
  // The collector answers 503 to everything and stores nothing, until Up.
  void Down() { collector->Control("unstored=1&status=503"); }
  void Up() { collector->Control("reset=1"); }

  std::unique_ptr<Collector> collector;
  std::atomic<std::int64_t> wall{0};
  std::atomic<int> wallReads{0};
};

TEST_F(DurableEndToEnd, CollectorDownThenUpEveryHitArrivesOnceInOrderWithItsQueueTime) {
  // On the test's wall clock each hit is spooled, and the backlog sent, at a
  // time the test chose: every queue time is known to the millisecond.
  constexpr std::int64_t kStepMicros = 20'000;
  constexpr std::int64_t kDownMicros = 5'000'000;
  const std::int64_t opened = UnixMs() * 1000;
  wall = opened;
  UseTestWallClock();
  WriteSettings({.url = collector->Url()});
  Down();
  GA::ITracker* tracker = GetGAInstance();
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 3; }));
  std::map<std::string, std::int64_t> spooledAt;
  std::int64_t spooled = 3;
  for (const std::string& label : Labels("e", 30)) {
    wall += kStepMicros;
    spooledAt[label] = wall;
    TrackEvents(tracker, {label});
    ++spooled;
    ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= spooled; })) << label;
  }
  // The collector comes back later on that clock, once an attempt that read
  // the new time has begun (so none that read an earlier one is still going).
  const std::int64_t sentAt = wall + kDownMicros;
  wall = sentAt;
  const int reads = wallReads;
  ASSERT_TRUE(Eventually([&] { return wallReads > reads; }));
  Up();
  ASSERT_EQ(ExpectEvents(*collector, Labels("e", 30)).size(), 30u) << collector->Log();
  const std::vector<collector::StoredHit> hits = collector->Hits();
  ASSERT_EQ(EventLabels(hits), Labels("e", 30)) << collector->Log();
  EXPECT_EQ(hits.size(), 33u) << "the three start hits and the thirty events, once each";
  bool batched = false;
  for (const collector::StoredHit& hit : hits) {
    SCOPED_TRACE(hit.body);
    EXPECT_TRUE(hit.valid) << hit.messages;
    batched = batched || hit.target.rfind("/batch", 0) == 0;
    // Queue time: from spooling to the request that delivered the hit.
    const std::int64_t from = hit.kind == "event" ? spooledAt[Param(hit.body, "el")] : opened;
    EXPECT_EQ(Param(hit.body, "qt"), std::to_string((sentAt - from) / 1000));
  }
  EXPECT_TRUE(batched) << "a backlog goes out in /batch requests";
  EXPECT_TRUE(Eventually([&] { return SpoolValue(ProductName()) == 0; }));
}

// A collector without /batch: the backlog goes out one request at a time,
// every hit once, in order.
TEST_F(DurableEndToEnd, ACollectorThatRefusesBatchesGetsTheBacklogOneHitAtATime) {
  for (const char* status : {"404", "405", "501"}) {
    SCOPED_TRACE(status);
    WriteSettings({.url = collector->Url()});
    Down();
    GA::ITracker* tracker = GetGAInstance();
    const std::vector<std::string> labels = Labels(std::string("b") + status + "n", 25);
    TrackEvents(tracker, labels);
    ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 28; }));
    Up();
    collector->Control(std::string("path=/batch&unstored=1&status=") + status);
    // Well under a second when it holds; a backlog kept for retries never empties.
    ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) == 0; }, std::chrono::seconds(20)))
        << collector->Log();
    std::vector<std::string> round;  // the collector keeps the rounds before
    for (const std::string& label : EventLabels(collector->Hits())) {
      if (label.rfind(std::string("b") + status + "n", 0) == 0) round.push_back(label);
    }
    EXPECT_EQ(round, labels) << collector->Log();
    DestroyGAInstance();
    collector->Control("reset=1");
  }
}

// Hits spooled while the clock was a day ahead go out dated now, not in the
// future: a queue time of 0, a GA4 time of the sending.
TEST_F(DurableEndToEnd, HitsSpooledWhileTheClockWasAheadAreNotSentDatedInTheFuture) {
  const std::int64_t now = UnixMs() * 1000;
  wall = now + 24ll * 3600 * 1000 * 1000;
  UseTestWallClock();
  WriteSettings({.url = collector->Url(), .ga4Url = collector->Url("/mp/collect")});
  Down();
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("a", 3));
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 12; }));  // start hits and events, both kinds
  wall = now;
  const int reads = wallReads;
  ASSERT_TRUE(Eventually([&] { return wallReads > reads; }));
  Up();
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) == 0; })) << collector->Log();
  const std::vector<collector::StoredHit> hits = collector->Hits();
  EXPECT_EQ(EventLabels(hits), Labels("a", 3));
  EXPECT_EQ(Ga4Labels(hits), Labels("a", 3));
  for (const collector::StoredHit& hit : hits) {
    SCOPED_TRACE(hit.body);
    EXPECT_TRUE(hit.valid) << hit.messages;
    if (hit.event.empty()) {
      EXPECT_EQ(Param(hit.body, "qt"), "0");
    } else {
      const Json event = Json::parse(hit.event, nullptr, false);
      ASSERT_TRUE(event.is_object() && event.contains("timestamp_micros"));
      EXPECT_LE(event["timestamp_micros"].get<std::int64_t>(), now);
      EXPECT_GE(event["timestamp_micros"].get<std::int64_t>(), now - 60'000'000);
    }
  }
}

TEST_F(DurableEndToEnd, AHostKilledWithHitsSpooledHasThemSentByTheNextRun) {
  if (RunAsHost()) return;
  WriteSettings({.url = collector->Url(), .ga4Url = collector->Url("/mp/collect")});
  Down();
  Process host;
  ASSERT_TRUE(StartHost(host, "kill", "k"));
  EXPECT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 13; }));
  host.Kill();
  host.Wait();
  Up();
  GetGAInstance();
  ASSERT_EQ(ExpectEvents(*collector, Labels("k", 10)).size(), 10u) << collector->Log();
  ASSERT_EQ(ExpectEvents(*collector, Labels("k", 10), true).size(), 10u) << collector->Log();
  const std::vector<collector::StoredHit> hits = collector->Hits();
  EXPECT_EQ(EventLabels(hits), Labels("k", 10));
  EXPECT_EQ(Ga4Labels(hits), Labels("k", 10));
  for (const collector::StoredHit& hit : hits) EXPECT_TRUE(hit.valid) << hit.body << hit.messages;
}

TEST_F(DurableEndToEnd, FailingAnswersBackOffHonouringRetryAfterThenDeliver) {
  WriteSettings({.url = collector->Url(), .ga4Url = collector->Url("/mp/collect")});
  collector->Control("path=/batch&unstored=1&status=429&retry-after=1&count=1");
  collector->Control("path=/mp/collect&unstored=1&status=503&count=2");
  const std::int64_t startedMs = UnixMs();
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("r", 5));
  ASSERT_EQ(ExpectEvents(*collector, Labels("r", 5)).size(), 5u) << collector->Log();
  ASSERT_EQ(ExpectEvents(*collector, Labels("r", 5), true).size(), 5u) << collector->Log();
  const auto hits = collector->Hits();
  EXPECT_EQ(EventLabels(hits), Labels("r", 5));
  EXPECT_EQ(Ga4Labels(hits), Labels("r", 5));
  // The start hits went first, refused with Retry-After: 1; nothing of v1
  // arrived before that second was over.
  const auto firstV1 =
      std::find_if(hits.begin(), hits.end(), [](const auto& h) { return h.kind.rfind("ga4:", 0) != 0; });
  ASSERT_NE(firstV1, hits.end());
  EXPECT_GE(ParseReceivedAt(firstV1->receivedAt) - startedMs, 990);
  // The requests the rules refused, where the collector prints its requests
  // (the Windows tree's shared collector runs quiet).
  const std::string log = collector->Log();
  if (log.find("-- POST") != std::string::npos) {
    EXPECT_NE(log.find("-- POST /batch  not stored"), std::string::npos) << log;
    EXPECT_NE(log.find("-- POST /mp/collect  not stored"), std::string::npos) << log;
  }
}

TEST_F(DurableEndToEnd, TwoHostProcessesShareOneSpoolWithoutLossOrDuplicates) {
  if (RunAsHost()) return;
  WriteSettings({.url = collector->Url()});
  // A slow start builds a backlog that both processes then send from.
  collector->Control("unstored=1&status=503&count=3");
  Process a, b;
  ASSERT_TRUE(StartHost(a, "share", "a"));
  ASSERT_TRUE(StartHost(b, "share", "b"));
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  // What the last process left (its session end, hits queued as it ended)
  // goes with the next run.
  GetGAInstance();
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) == 0; }));
  const std::vector<std::string> labels = EventLabels(collector->Hits());
  std::multiset<std::string> seen(labels.begin(), labels.end());
  for (const char* prefix : {"a", "b"}) {
    for (const std::string& label : Labels(prefix, 40)) EXPECT_EQ(seen.count(label), 1u) << label;
  }
  EXPECT_EQ(labels.size(), 80u);
}

TEST_F(DurableEndToEnd, AFullSpoolDropsTheOldestAndCountsThem) {
  // The smallest limit: about twenty v1 hits fit.
  WriteSettings({.url = collector->Url(), .spoolLimit = "8K"});
  Down();
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("f", 40), 2);
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName(), "dropped_full") >= 14; }));
  EXPECT_LE(SpoolValue(ProductName(), "bytes"), 8192);
  const auto destroyStart = Clock::now();
  DestroyGAInstance();
  // With the collector down a stop that waited for the spool would never
  // end; the limit leaves room for a loaded machine.
  EXPECT_LT(Clock::now() - destroyStart, std::chrono::seconds(10)) << "shutdown does not wait for the spool";
  const std::int64_t kept = SpoolValue(ProductName());
  const std::int64_t dropped = SpoolValue(ProductName(), "dropped_full");
  Up();
  GetGAInstance();
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) == 0; })) << collector->Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<std::string> labels = EventLabels(collector->Hits());
  ASSERT_FALSE(labels.empty());
  // The newest survive, in order; every hit is either delivered or counted.
  const std::vector<std::string> all = Labels("f", 40);
  EXPECT_EQ(labels, std::vector<std::string>(all.end() - static_cast<std::ptrdiff_t>(labels.size()), all.end()));
  // Every hit of the first run (three start hits, forty events, the
  // session end) was kept or counted.
  EXPECT_GT(kept, 0);
  EXPECT_EQ(kept + dropped, 44);
  EXPECT_LE(static_cast<std::int64_t>(labels.size()), kept);
}

TEST_F(DurableEndToEnd, TheDiagnosticLogFollowsTheSpoolAndTheStatusCountsWhatArrived) {
  const fs::path state = g_scratch.root / "state";
  const ScopedEnv folder(DiagnosticLogFolderVariable(), state.string());
  const ScopedEnv debug("GATRACKER_DEBUG", "1");
  WriteSettings({.url = collector->Url(), .ga4Url = collector->Url("/mp/collect"), .spoolLimit = "8K"});
  Down();
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("d", 40), 2);
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName(), "dropped_full") >= 10; }));
  Up();
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) == 0; })) << collector->Log();
  GAStatus status{};
  status.size = sizeof status;
  ASSERT_TRUE(GAGetStatus(&status));
  EXPECT_EQ(status.destinations, GA_DESTINATION_MP_V1 | GA_DESTINATION_GA4 | GA_DESTINATION_DURABLE);
  EXPECT_EQ(status.dropped, static_cast<std::uint64_t>(SpoolValue(ProductName(), "dropped_full") +
                                                       SpoolValue(ProductName(), "dropped_expired")));
  EXPECT_GE(status.failed, 1u) << "the requests while the collector answered 503";
  EXPECT_EQ(status.lastError, 503u);
  EXPECT_TRUE(Eventually([&] {
    GAStatus now{};
    now.size = sizeof now;
    return GAGetStatus(&now) && now.sent == collector->Hits().size();
  })) << collector->Log();
  const std::u16string logPath(reinterpret_cast<const char16_t*>(status.logPath));
  DestroyGAInstance();
  platform::StopDiagnosticLog(5000);

  ASSERT_EQ(logPath.rfind(platform::Utf8ToUtf16((state / "gatracker").string()), 0), 0u);
  std::ifstream in(fs::path(platform::Utf16ToUtf8(logPath)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  for (const std::string& line :
       {std::string("Durable delivery: spool "), std::string("records stored (hits taken: 1)"),
        std::string("HTTP 503 (the server failed)"), std::string("next attempt in"),
        std::string("hits dropped when full"),
        "MP v1 request to " + collector->Url("/batch") + "?... (batch from the spool",
        "GA4 request to " + collector->Url("/mp/collect") + "?... (", std::string("): HTTP 200")}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find(kSecret), std::string::npos);
}

TEST_F(DurableEndToEnd, ACorruptSpoolIsSetAsideAndTrackingGoesOn) {
  WriteSettings({.url = collector->Url()});
  fs::create_directories(SpoolFile(ProductName()).parent_path());
  std::ofstream(SpoolFile(ProductName()), std::ios::binary) << std::string(10000, '\x5a');
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("c", 3));
  ASSERT_EQ(ExpectEvents(*collector, Labels("c", 3)).size(), 3u) << collector->Log();
  EXPECT_EQ(EventLabels(collector->Hits()), Labels("c", 3));
  int asides = 0;
  for (const auto& item : fs::directory_iterator(SpoolFile(ProductName()).parent_path())) {
    asides += item.path().filename().string().rfind("hits.sqlite.corrupt-", 0) == 0 ? 1 : 0;
  }
  EXPECT_GE(asides, 1);
}

TEST_F(DurableEndToEnd, TheStopKeepsItsBoundWhileAnotherProgramLocksTheSpool) {
  WriteSettings({.url = collector->Url(), .ga4Url = collector->Url("/mp/collect")});
  struct Row {
    const char* name;
    const char* lock;  // what the other program holds
  } rows[] = {
      {"writes locked", "BEGIN IMMEDIATE"},
      {"reads and writes locked", "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; DELETE FROM counters WHERE 0;"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      GetGAInstance();
      ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 0; }));
      DestroyGAInstance();
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(SpoolFile(ProductName()).string().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, row.lock, nullptr, nullptr, nullptr), SQLITE_OK);
    GA::ITracker* tracker = GetGAInstance();
    TrackEvents(tracker, Labels("s", 20), 10);
    const auto stopStart = Clock::now();
    DestroyGAInstance();
    const double seconds = std::chrono::duration<double>(Clock::now() - stopStart).count();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    std::printf("DestroyGAInstance with the spool's %s: %.2f s\n", row.name, seconds);
    EXPECT_LT(seconds, 3.5) << "the documented stop bound is about 3 s";
  }
}

TEST_F(DurableEndToEnd, ProductsWithTheirOwnSettingsNeverSendEachOthersHits) {
  // Names that a file name cannot keep apart letter by letter, and a
  // product whose tracking id changed between runs.
  const std::string camera = ProductName("-Камера"), album = ProductName("-Альбом");
  EXPECT_NE(SpoolFile(camera), SpoolFile(album));
  WriteSettings({.url = collector->Url(), .product = camera, .id = "UA-1111-1"});
  Down();
  TrackEvents(GetGAInstance(), Labels("camera", 5));
  ASSERT_TRUE(Eventually([&] { return SpoolValue(camera) >= 8; }));
  DestroyGAInstance();
  Up();
  WriteSettings({.url = collector->Url(), .product = album, .id = "UA-2222-2"});
  TrackEvents(GetGAInstance(), Labels("album", 3));
  ASSERT_TRUE(Eventually([&] { return EventLabels(collector->Hits()).size() >= 3; }));
  DestroyGAInstance();
  WriteSettings({.url = collector->Url(), .product = camera, .id = "UA-3333-3"});
  TrackEvents(GetGAInstance(), Labels("moved", 2));
  ASSERT_TRUE(Eventually([&] { return EventLabels(collector->Hits()).size() >= 5; }));
  DestroyGAInstance();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::map<std::string, std::string> idOf;
  for (const collector::StoredHit& hit : collector->Hits()) {
    if (hit.kind == "event") idOf[Param(hit.body, "el")] = Param(hit.body, "tid");
  }
  EXPECT_EQ(idOf, (std::map<std::string, std::string>{{"album0", "UA%2D2222%2D2"},
                                                      {"album1", "UA%2D2222%2D2"},
                                                      {"album2", "UA%2D2222%2D2"},
                                                      {"moved0", "UA%2D3333%2D3"},
                                                      {"moved1", "UA%2D3333%2D3"}}))
      << "the first run's hits wait for their own property";
  EXPECT_GE(SpoolValue(camera), 5);
}

TEST_F(DurableEndToEnd, OptingOutLeavesNoHitOnDiskAndTheNextStartRemovesTheSpool) {
  WriteSettings({.url = collector->Url()});
  Down();
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("private", 5));
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 8; }));
  ASSERT_NE(SpoolBytes(ProductName()).find("private0"), std::string::npos);
  tracker->SetEnabled(false);
  EXPECT_TRUE(Eventually([&] {
    return SpoolValue(ProductName()) == 0 && SpoolBytes(ProductName()).find("private") == std::string::npos;
  })) << "while the host runs on";
  // Tracking on again, hits spooled, the host ends; the next start finds
  // "Enabled" off and removes the spool before anything else.
  tracker->SetEnabled(true);
  TrackEvents(tracker, Labels("later", 3));
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 3; }));
  DestroyGAInstance();
  ASSERT_GT(SpoolValue(ProductName()), 0);
  // The file decides: the user's own recorded choice (on, from SetEnabled)
  // would win over it.
  ForgetUserTrackingChoiceForTesting(GetExecutablePath());
  WriteSettings({.url = collector->Url(), .enabled = false});
  GetGAInstance();
  EXPECT_TRUE(Eventually([&] { return !fs::exists(SpoolFile(ProductName())); }));
  DestroyGAInstance();
  EXPECT_FALSE(fs::exists(SpoolFile(ProductName()))) << "nothing is made while tracking is off";
}

TEST_F(DurableEndToEnd, PendingConsentKeepsHitsInTheSpoolUntilGrantedAndDeniedEmptiesIt) {
  ForgetUserConsentForTesting(GetExecutablePath());
  WriteSettings({.url = collector->Url(), .consent = "pending"});
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("wait", 3));
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 6; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // many rounds of the loop
  EXPECT_TRUE(collector->Hits().empty()) << "nothing is sent while consent is pending";
  ASSERT_TRUE(tracker->SetConsent(1, 0, 0));
  ASSERT_EQ(ExpectEvents(*collector, Labels("wait", 3)).size(), 3u) << collector->Log();
  for (const collector::StoredHit& hit : collector->Hits()) EXPECT_NE(Param(hit.body, "qt"), "") << hit.body;
  DestroyGAInstance();

  // Pending again for the next start: what is spooled goes when it is denied.
  ForgetUserConsentForTesting(GetExecutablePath());
  const std::size_t delivered = collector->Hits().size();
  tracker = GetGAInstance();
  TrackEvents(tracker, Labels("deny", 3));
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 6; }));
  ASSERT_TRUE(tracker->SetConsent(2, 2, 2));
  EXPECT_TRUE(Eventually(
      [&] { return SpoolValue(ProductName()) <= 0 && SpoolBytes(ProductName()).find("deny") == std::string::npos; }));
  TrackEvents(tracker, Labels("after", 2));
  DestroyGAInstance();
  EXPECT_EQ(collector->Hits().size(), delivered) << collector->Log();
  ForgetUserConsentForTesting(GetExecutablePath());
}

TEST_F(DurableEndToEnd, WithTheModeOffNothingIsSpooled) {
  WriteSettings({.url = collector->Url(), .durable = false});
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("n", 3));
  ASSERT_EQ(ExpectEvents(*collector, Labels("n", 3)).size(), 3u) << collector->Log();
  const auto hits = collector->Hits();
  EXPECT_EQ(EventLabels(hits), Labels("n", 3));
  for (const auto& hit : hits) {
    EXPECT_EQ(hit.target.rfind("/collect?z=", 0), 0u) << hit.target;
    EXPECT_EQ(Param(hit.body, "qt"), "") << "no queue time without the mode";
  }
  EXPECT_FALSE(fs::exists(SpoolFile(ProductName()).parent_path()));
}

}  // namespace
}  // namespace gat::testing
