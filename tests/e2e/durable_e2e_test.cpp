// Durable delivery end to end: the tracker's entry points with
// "[Delivery] Durable=1" against the collector over HTTPS. The collector down
// then up (every hit once, in order, with its queue time), a host killed with
// hits spooled and a new run that sends them, failing answers with
// Retry-After on both destinations, two host processes sharing one spool, a
// full spool, a corrupt spool file, opting out, and the mode left off.
//
// Host processes are this test program run again with GAT_DURABLE_CHILD set
// (the DurableChild case), sharing the parent's scratch directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "collector_process.h"
#include "config/tracker_config.h"
#include "e2e_support.h"
#include "platform/module_path.h"
#include "text/utf16.h"
#include "tracker/entry_points.h"
#include "tracker/tracker.h"

extern char** environ;

namespace gat::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr char kSecret[] = "durable-secret";
constexpr char kMeasurementId[] = "G-DURABLE1";

HostScratch g_scratch;
bool g_ownsScratch = false;  // the test process's own, not a host process's

const char* ChildMode() { return getenv("GAT_DURABLE_CHILD"); }

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::path root;
    if (const char* inherited = getenv("GAT_DURABLE_ROOT")) {
      root = inherited;  // a host process of a test: the parent's scratch
    } else {
      root = MakeScratch();
      g_ownsScratch = true;
    }
    g_scratch = UseHostScratch(root);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);  // the spool
  }
  void TearDown() override {
    ReleaseHostScratch();
    if (g_ownsScratch) RemoveScratch(g_scratch.root);
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

std::string ProductName() {
  if (const char* product = getenv("GAT_DURABLE_PRODUCT")) return product;
  return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

fs::path SpoolFile(const std::string& product) { return g_scratch.root / "data" / "gatracker" / product / "hits.sqlite"; }

// A spool counter, or the number of entries (-1 when the spool cannot be read).
std::int64_t SpoolValue(const std::string& product, const char* counter = "entries") {
  sqlite3* db = nullptr;
  std::int64_t value = -1;
  if (sqlite3_open_v2(SpoolFile(product).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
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

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2026-12-26T13:30:24.123Z" as Unix milliseconds.
std::int64_t ParseReceivedAt(const std::string& text) {
  std::tm tm{};
  int ms = 0;
  std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
              &tm.tm_sec, &ms);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms;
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
    if (event.is_object() && event["params"].contains("event_label")) labels.push_back(event["params"]["event_label"].get<std::string>());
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
std::vector<collector::StoredHit> ExpectEvents(CollectorProcess& collector, const std::vector<std::string>& labels,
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

struct Settings {
  std::string url;         // v1; empty: no v1
  std::string ga4Url;      // empty: no GA4
  bool durable = true;
  bool enabled = true;
  std::string spoolLimit;  // empty: the default
};

void WriteSettings(const Settings& s) {
  std::ofstream cfg(g_scratch.hostDir / "install.cfg");
  cfg << "[UA]\nEnabled=" << (s.enabled ? 1 : 0) << "\nSendTimeOut=10\nPingTimeOut=600000\n";
  if (!s.url.empty()) cfg << "Id=UA-12345-6\nURL=" << s.url << "\n";
  if (!s.ga4Url.empty()) {
    cfg << "[GA4]\nMeasurementId=" << kMeasurementId << "\nApiSecret=" << kSecret << "\nURL=" << s.ga4Url << "\n";
  }
  if (s.durable) {
    cfg << "[Delivery]\nDurable=1\nRetryMin=50\nRetryMax=400\n";
    if (!s.spoolLimit.empty()) cfg << "SpoolLimit=" << s.spoolLimit << "\n";
  }
  cfg << "[install]\nlanguage=de_DE\nProductTrackingName=" << ProductName() << "\nRegKey=Editor.Pro\n";
}

void TrackEvents(GA::ITracker* tracker, const std::vector<std::string>& labels, int pauseMs = 0) {
  for (const std::string& label : labels) {
    const std::u16string text = platform::Utf8ToUtf16(label);
    tracker->TrackEvent(u"Durable", u"Step", text.c_str(), u"1", u"", false);
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
  }
}

// A host process: this program running the DurableChild case.
pid_t StartHost(const std::string& mode, const std::string& product, const std::string& label) {
  std::vector<std::string> args = {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=DurableChild.Run"};
  std::vector<std::string> env = {"GAT_DURABLE_CHILD=" + mode, "GAT_DURABLE_ROOT=" + g_scratch.root.string(),
                                  "GAT_DURABLE_PRODUCT=" + product, "GAT_DURABLE_LABEL=" + label};
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("GAT_DURABLE_", 0) != 0) env.push_back(entry);
  }
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  for (auto& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (g_scratch.root / (product + "-" + label + ".log")).string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitForHost(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (WIFSIGNALED(status)) return 1000 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The host processes' side.
TEST(DurableChild, Run) {
  if (!ChildMode()) GTEST_SKIP() << "run by the other tests as a host process";
  const std::string mode = ChildMode();
  const std::string product = ProductName();
  const std::string label = getenv("GAT_DURABLE_LABEL");
  GA::ITracker* tracker = GetGAInstance();
  if (mode == "kill") {
    // Ten hits spooled (with the three start hits), then killed.
    TrackEvents(tracker, Labels(label, 10));
    ASSERT_TRUE(Eventually([&] { return SpoolValue(product) >= 13; }));
    ::kill(::getpid(), SIGKILL);
  }
  if (mode == "share") {
    // Hits tracked while another process of the product does the same;
    // the process waits for the shared spool to run dry before it ends.
    TrackEvents(tracker, Labels(label, 40), 2);
    EXPECT_TRUE(Eventually([&] { return AcquireTracker()->QueuedHits() == 0 && SpoolValue(product) == 0; },
                           std::chrono::seconds(60)));
  }
  DestroyGAInstance();
}

struct DurableEndToEnd : ::testing::Test {
  void SetUp() override {
    collector = Start();
    setenv("SSL_CERT_FILE", collector->CaFile().c_str(), 1);
  }
  void TearDown() override {
    DestroyGAInstance();
    SetTrackerServicesForTesting({});
    collector.reset();
    unsetenv("SSL_CERT_FILE");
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
  // A collector on a free port, or on port (after one was stopped there),
  // with the fault rule of rule (collector arguments) for its whole life.
  std::unique_ptr<CollectorProcess> Start(int port = 0, const std::vector<std::string>& rule = {}) {
    std::vector<std::string> args = {"--ga4-measurement-id", kMeasurementId, "--ga4-api-secret", kSecret};
    if (port != 0) args.insert(args.end(), {"--port", std::to_string(port)});
    args.insert(args.end(), rule.begin(), rule.end());
    return std::make_unique<CollectorProcess>(GAT_COLLECTOR_BINARY, (g_scratch.root / "collector").string(),
                                              ProductName() + std::to_string(++starts), args);
  }
  // The collector goes away; its address stays what the settings name.
  int TakeDown() {
    const int port = collector->Port();
    collector.reset();
    return port;
  }
  void BringUp(int port, const std::vector<std::string>& rule = {}) { collector = Start(port, rule); }

  int starts = 0;
  std::unique_ptr<CollectorProcess> collector;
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
  const int port = TakeDown();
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
  BringUp(port);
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
    const int port = TakeDown();
    GA::ITracker* tracker = GetGAInstance();
    const std::vector<std::string> labels = Labels(std::string("b") + status + "n", 25);
    TrackEvents(tracker, labels);
    ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 28; }));
    BringUp(port, {"--path", "/batch", "--status", status, "--unstored"});
    // Well under a second when it holds; a backlog kept for retries never empties.
    ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) == 0; }, std::chrono::seconds(20)))
        << collector->Log();
    EXPECT_EQ(EventLabels(collector->Hits()), labels) << collector->Log();
    DestroyGAInstance();
  }
}

// Hits spooled while the clock was a day ahead go out dated now, not in the
// future: a queue time of 0, a GA4 time of the sending.
TEST_F(DurableEndToEnd, HitsSpooledWhileTheClockWasAheadAreNotSentDatedInTheFuture) {
  const std::int64_t now = UnixMs() * 1000;
  wall = now + 24ll * 3600 * 1000 * 1000;
  UseTestWallClock();
  WriteSettings({.url = collector->Url(), .ga4Url = collector->Url("/mp/collect")});
  const int port = TakeDown();
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("a", 3));
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 12; }));  // start hits and events, both kinds
  wall = now;
  const int reads = wallReads;
  ASSERT_TRUE(Eventually([&] { return wallReads > reads; }));
  BringUp(port);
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
  WriteSettings({.url = collector->Url(), .ga4Url = collector->Url("/mp/collect")});
  const int port = TakeDown();
  const pid_t host = StartHost("kill", ProductName(), "k");
  ASSERT_GT(host, 0);
  ASSERT_EQ(WaitForHost(host), 1000 + SIGKILL);
  BringUp(port);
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
  const auto firstV1 = std::find_if(hits.begin(), hits.end(), [](const auto& h) { return h.kind.rfind("ga4:", 0) != 0; });
  ASSERT_NE(firstV1, hits.end());
  EXPECT_GE(ParseReceivedAt(firstV1->receivedAt) - startedMs, 990);
  const std::string log = collector->Log();
  EXPECT_NE(log.find("-- POST /batch  not stored"), std::string::npos) << log;
  EXPECT_NE(log.find("-- POST /mp/collect  not stored"), std::string::npos) << log;
}

TEST_F(DurableEndToEnd, TwoHostProcessesShareOneSpoolWithoutLossOrDuplicates) {
  WriteSettings({.url = collector->Url()});
  // A slow start builds a backlog that both processes then send from.
  collector->Control("unstored=1&status=503&count=3");
  const pid_t a = StartHost("share", ProductName(), "a");
  const pid_t b = StartHost("share", ProductName(), "b");
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_EQ(WaitForHost(a), 0);
  EXPECT_EQ(WaitForHost(b), 0);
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
  const int port = TakeDown();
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
  BringUp(port);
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

TEST_F(DurableEndToEnd, OptingOutEmptiesTheSpool) {
  WriteSettings({.url = collector->Url()});
  const int port = TakeDown();
  GA::ITracker* tracker = GetGAInstance();
  TrackEvents(tracker, Labels("o", 5));
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 8; }));
  tracker->SetEnabled(false);
  EXPECT_TRUE(Eventually([&] { return SpoolValue(ProductName()) == 0; }));
  // "Enabled" off in the file: a spool left by an earlier run is emptied too.
  tracker->SetEnabled(true);
  TrackEvents(tracker, Labels("p", 3));
  ASSERT_TRUE(Eventually([&] { return SpoolValue(ProductName()) >= 3; }));
  DestroyGAInstance();
  ASSERT_GT(SpoolValue(ProductName()), 0);
  // The file decides: the user's own recorded choice (on, from SetEnabled)
  // would win over it.
  ForgetUserTrackingChoiceForTesting(GetExecutablePath());
  WriteSettings({.url = "https://127.0.0.1:" + std::to_string(port) + "/collect", .enabled = false});
  GetGAInstance();
  EXPECT_TRUE(Eventually([&] { return SpoolValue(ProductName()) == 0; }));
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
