// Durable delivery end to end, against the local collector: an outage, a
// host killed with hits spooled, 5xx and 429 with Retry-After, two host
// processes sharing a spool, a full spool, a corrupt spool, opt-out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "collector_process.h"
#include "platform/module_path.h"
#include "platform/spool.h"
#include "text/utf16.h"
#include "tracker/entry_points.h"
#include "tracker/tracker.h"

extern char** environ;

namespace gat::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path g_root;
fs::path g_hostDir;
std::string g_hostExe;

std::u16string PretendExecutable() { return platform::Utf8ToUtf16(g_hostExe); }

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/gat-e2e-durable-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    g_root = pattern;
    g_hostDir = g_root / "host";
    fs::create_directories(g_hostDir);
    g_hostExe = (g_hostDir / "e2e-host").string();
    std::ofstream(g_hostExe) << "";
    setenv("XDG_CONFIG_HOME", (g_root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (g_root / "data").c_str(), 1);
    setenv("GATRACKER_MACHINE_DIR", (g_root / "machine").c_str(), 1);
    setenv("no_proxy", "127.0.0.1,localhost,::1", 1);
    setenv("NO_PROXY", "127.0.0.1,localhost,::1", 1);
    platform::SetExecutablePathProviderForTesting(&PretendExecutable);
  }
  void TearDown() override {
    platform::SetExecutablePathProviderForTesting(nullptr);
    std::error_code ignored;
    fs::remove_all(g_root, ignored);
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A loopback port nothing listens on (until a collector is started on it).
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string Param(const std::string& body, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(body, match, std::regex("(^|&)" + name + "=([^&]*)"))) return "";
  return match[2];
}

struct Durable : ::testing::Test {
  void SetUp() override {
    name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    port = FreePort();
    // Each test its own product, so its own spool.
    product = "Durable" + name;
  }
  void TearDown() override {
    DestroyGAInstance();
    collector.reset();
  }

  void StartCollector(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--port", std::to_string(port)});
    collector = std::make_unique<CollectorProcess>(GAT_COLLECTOR_BINARY, (g_root / "collector").string(),
                                                   name + std::to_string(++starts), extra);
    setenv("SSL_CERT_FILE", collector->CaFile().c_str(), 1);
  }

  void WriteSettings(const std::string& delivery = "", const fs::path& dir = g_hostDir) {
    std::ofstream cfg(dir / "install.cfg");
    cfg << "[UA]\nURL=https://127.0.0.1:" << port << "/collect\nId=UA-12345-6\nEnabled=1\nSendTimeOut=20\n"
        << "PingTimeOut=600000\n[Delivery]\nDurable=1\nRetryInitial=1\nRetryMax=2\n" << delivery
        << "[install]\nProductTrackingName=" << product << "\nlanguage=de_DE\n";
  }

  // The CA bundle exists once a collector has run: the first start makes it.
  void PrepareCa() {
    StartCollector();
    collector.reset();
  }

  std::vector<collector::StoredHit> WaitFor(const std::function<bool(const std::vector<collector::StoredHit>&)>& done,
                                            std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto hits = collector->Hits();
      if (done(hits) || std::chrono::steady_clock::now() > deadline) return hits;
      std::this_thread::sleep_for(20ms);
    }
  }
  static std::size_t Count(const std::vector<collector::StoredHit>& hits, const std::string& text) {
    return std::count_if(hits.begin(), hits.end(), [&](const auto& h) { return h.body.find(text) != std::string::npos; });
  }

  std::size_t SpoolCount() {
    auto spool = platform::OpenSpool(platform::Utf8ToUtf16(product));
    return spool ? spool->Count() : 0;
  }

  std::string name;
  std::string product;
  int port = 0;
  int starts = 0;
  std::unique_ptr<CollectorProcess> collector;
};

TEST_F(Durable, AnOutageLosesNothingAndKeepsTheOrder) {
  PrepareCa();
  WriteSettings();
  GA::ITracker* tracker = GetGAInstance();
  for (int i = 0; i < 30; ++i) {
    tracker->TrackEvent(u"Outage", platform::Utf8ToUtf16(std::to_string(i)).c_str(), u"", u"1", u"", false);
  }
  std::this_thread::sleep_for(1500ms);  // the collector is down: every send fails and backs off
  EXPECT_GE(SpoolCount(), 33u);
  StartCollector();
  auto hits = WaitFor([](const auto& h) { return Count(h, "ec=Outage") >= 30; });
  DestroyGAInstance();
  hits = collector->Hits();
  std::vector<std::string> order;
  for (const auto& hit : hits) {
    EXPECT_TRUE(hit.valid) << hit.body << " " << hit.messages;
    if (hit.body.find("ec=Outage") != std::string::npos) order.push_back(Param(hit.body, "ea"));
    // Queue time: at least the outage for what waited through it.
    const std::string qt = Param(hit.body, "qt");
    ASSERT_FALSE(qt.empty()) << hit.body;
    if (hit.kind == "session-start") {
      EXPECT_GE(std::stoll(qt), 1400) << hit.body;
    }
    EXPECT_LT(std::stoll(qt), 60000) << hit.body;
  }
  std::vector<std::string> expected;
  for (int i = 0; i < 30; ++i) expected.push_back(std::to_string(i));
  EXPECT_EQ(order, expected) << "each once, in order";
  EXPECT_GT(std::count_if(hits.begin(), hits.end(), [](const auto& h) { return h.target == "/batch"; }), 0)
      << "the backlog went out in batches";
  EXPECT_EQ(SpoolCount(), 0u);
}

TEST_F(Durable, ServerErrorsAndRetryAfterBackOffThenDeliver) {
  StartCollector();
  WriteSettings();
  GA::ITracker* tracker = GetGAInstance();
  WaitFor([](const auto& h) { return h.size() >= 3; });
  collector->Control("path=/collect&status=503&count=2");
  tracker->TrackEvent(u"Retry", u"server", u"", u"1", u"", false);
  auto hits = WaitFor([](const auto& h) { return Count(h, "ea=server") >= 3; });
  EXPECT_EQ(Count(hits, "ea=server"), 3u) << "two refused, then delivered, then never again";
  collector->Control("path=/collect&status=429&retry-after=3&count=1");
  const auto sent = std::chrono::steady_clock::now();
  tracker->TrackEvent(u"Retry", u"busy", u"", u"1", u"", false);
  hits = WaitFor([](const auto& h) { return Count(h, "ea=busy") >= 2; });
  EXPECT_EQ(Count(hits, "ea=busy"), 2u);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 2900ms) << "Retry-After honoured";
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(Count(collector->Hits(), "ea=server"), 3u);
}

TEST_F(Durable, AFullSpoolDropsTheOldestAndCountsThem) {
  PrepareCa();
  WriteSettings("SpoolLimit=6000\n");
  GA::ITracker* tracker = GetGAInstance();
  for (int i = 0; i < 60; ++i) {
    tracker->TrackEvent(u"Full", platform::Utf8ToUtf16(std::to_string(i)).c_str(), u"", u"1", u"", false);
  }
  std::this_thread::sleep_for(800ms);
  {
    auto spool = platform::OpenSpool(platform::Utf8ToUtf16(product));
    ASSERT_TRUE(spool);
    EXPECT_LE(spool->Bytes(), 6000u);
  }
  const auto& counters = AcquireTracker()->DeliveryStatistics();
  EXPECT_GT(counters.droppedFull.load(), 0u);
  StartCollector();
  auto hits = WaitFor([](const auto& h) { return Count(h, "ea=59&") >= 1; });
  DestroyGAInstance();
  hits = collector->Hits();
  EXPECT_EQ(Count(hits, "ea=0&"), 0u) << "the oldest went first";
  EXPECT_EQ(Count(hits, "ea=59&"), 1u) << "the newest stayed";
}

TEST_F(Durable, ACorruptSpoolIsSetAsideAndTrackingGoesOn) {
  const fs::path file = platform::Utf16ToUtf8(platform::SpoolPath(platform::Utf8ToUtf16(product)));
  fs::create_directories(file.parent_path());
  std::ofstream(file) << std::string(8192, 'x');
  StartCollector();
  WriteSettings();
  GA::ITracker* tracker = GetGAInstance();
  tracker->TrackEvent(u"Corrupt", u"after", u"", u"1", u"", false);
  auto hits = WaitFor([](const auto& h) { return Count(h, "ea=after") >= 1; });
  EXPECT_EQ(Count(hits, "ea=after"), 1u);
  bool setAside = false;
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    setAside |= entry.path().filename().string().rfind("spool.db.corrupt-", 0) == 0;
  }
  EXPECT_TRUE(setAside);
}

TEST_F(Durable, OptingOutClearsTheSpool) {
  PrepareCa();
  WriteSettings();
  GA::ITracker* tracker = GetGAInstance();
  tracker->TrackEvent(u"Private", u"a", u"", u"1", u"", false);
  std::this_thread::sleep_for(500ms);
  EXPECT_GT(SpoolCount(), 0u);
  tracker->SetEnabled(false);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (SpoolCount() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(SpoolCount(), 0u);
  DestroyGAInstance();
  EXPECT_EQ(SpoolCount(), 0u) << "nothing staged at the end either";
}

// The sample host, run from a directory of its own with the given settings.
struct Host {
  pid_t pid = -1;
  static Host Start(const fs::path& dir, int lingerMs) {
    fs::create_directories(dir);
    fs::copy_file(GAT_SAMPLE_HOST_BINARY, dir / "gat-sample-host", fs::copy_options::overwrite_existing);
    const std::string exe = (dir / "gat-sample-host").string();
    std::vector<std::string> args = {exe, "--library", GAT_LIBRARY_FILE, "--linger-ms", std::to_string(lingerMs)};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "host.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Host host;
    posix_spawn(&host.pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return host;
  }
  int Wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }
  void Kill() {
    kill(pid, SIGKILL);
    Wait();
  }
};

TEST_F(Durable, AKilledHostsHitsArriveWithTheNextRun) {
  PrepareCa();
  const fs::path dir = g_root / ("host-" + name);
  fs::create_directories(dir);
  WriteSettings("", dir);
  Host first = Host::Start(dir, 30000);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (SpoolCount() < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_GE(SpoolCount(), 8u) << "session start, profile, application and the host's five hits spooled";
  first.Kill();
  StartCollector();
  std::this_thread::sleep_for(1200ms);  // the killed run's back-off has passed
  Host second = Host::Start(dir, 1500);
  EXPECT_EQ(second.Wait(), 0);
  const auto hits = WaitFor([](const auto& h) { return h.size() >= 17; });
  std::map<std::string, int> kinds;
  for (const auto& hit : hits) {
    EXPECT_TRUE(hit.valid) << hit.body << " " << hit.messages;
    ++kinds[hit.kind];
  }
  EXPECT_EQ(hits.size(), 17u) << "eight of the killed run, nine of the second";
  EXPECT_EQ(kinds["session-start"], 2);
  EXPECT_EQ(kinds["session-end"], 1);
  EXPECT_EQ(kinds["exception"], 2);
}

TEST_F(Durable, TwoHostsShareOneSpoolAndSendEachHitOnce) {
  StartCollector();
  const fs::path a = g_root / ("a-" + name);
  const fs::path b = g_root / ("b-" + name);
  fs::create_directories(a);
  fs::create_directories(b);
  WriteSettings("", a);
  WriteSettings("", b);
  Host first = Host::Start(a, 1500);
  Host second = Host::Start(b, 1500);
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  std::this_thread::sleep_for(300ms);
  const auto hits = collector->Hits();
  std::map<std::string, int> kinds;
  for (const auto& hit : hits) ++kinds[hit.kind];
  EXPECT_EQ(hits.size(), 18u) << collector->Log();
  for (const char* kind : {"session-start", "system-profile", "application", "pageview", "event", "transaction", "item",
                           "exception", "session-end"}) {
    EXPECT_EQ(kinds[kind], 2) << kind;
  }
}

}  // namespace
}  // namespace gat::testing
