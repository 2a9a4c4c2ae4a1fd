#include "tracker_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/module_path.h"
#include "support/test_platform.h"
#include "support/test_stores.h"
#include "text/utf16.h"

namespace gat::testing {

void ResetIdentityCaches();  // tracker_test_identity.cpp

namespace {

std::string MakeSandbox() {
  const std::filesystem::path dir = MakeTempDirectory("gat_tracker_test_");
  if (dir.empty()) std::abort();
  // Removed at exit, so also by death-test children that end with exit(),
  // but only by the process that made it (not by a forked copy of it).
  // The path is kept in a plain array, which outlives every static string.
  static char path[1024];
  static const std::uint64_t owner = CurrentProcessId();
  std::snprintf(path, sizeof(path), "%s", dir.string().c_str());
  std::atexit([] {
    if (CurrentProcessId() != owner) return;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) std::fprintf(stderr, "could not remove %s\n", path);
  });
  // The stores stay pointed into the sandbox for the whole run.
  static PrivateStores* const stores = new PrivateStores(dir);
  (void)stores;
  return dir.string() + "/";
}

std::u16string SandboxExecutable() { return platform::Utf8ToUtf16(Sandbox() + "host.exe"); }

// Points the library at the sandbox before any test runs.
class SandboxEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Sandbox();
    platform::SetExecutablePathProviderForTesting(&SandboxExecutable);
    ResetConfigCachesForTesting();
    ResetIdentityCaches();
    WriteDefaultSettings("[install]\nProductTrackingName=Editor\n");
  }
};

const bool kRegistered = (::testing::AddGlobalTestEnvironment(new SandboxEnvironment), true);

class FakeChannel final : public HitChannel {
 public:
  explicit FakeChannel(std::shared_ptr<Recorder> recorder) : m_recorder(std::move(recorder)) {}
  ~FakeChannel() override { m_recorder->ChannelDestroyed(); }
  std::uint32_t Post(const std::u16string& url, const std::string& body) override {
    PostedHit hit;
    hit.url = url;
    hit.payload = platform::Utf8ToUtf16(body);
    hit.thread = platform::CurrentThreadId();
    return m_recorder->Record(std::move(hit));
  }
  void SetHeaderValues(const std::u16string&, const std::u16string&, const std::u16string& agent) override {
    if (!agent.empty()) m_recorder->SetAgent(agent);
  }

 private:
  std::shared_ptr<Recorder> m_recorder;
};

}  // namespace

const std::string& Sandbox() {
  static const std::string root = MakeSandbox();
  return root;
}

void WriteDefaultSettings(const std::string& text) {
  std::string path = Sandbox() + "install.cfg";
  if (text.empty()) {
    std::remove(path.c_str());
    return;
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadDefaultSettings() {
  std::ifstream in(Sandbox() + "install.cfg", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::u16string PostedHit::HitPart() const {
  std::size_t at = payload.find(u"&t=");
  return at == std::u16string::npos ? std::u16string() : payload.substr(at);
}

std::vector<PostedHit> Recorder::Posts() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_posts;
}

std::vector<std::u16string> Recorder::HitParts() {
  std::vector<std::u16string> parts;
  for (const PostedHit& hit : Posts()) parts.push_back(hit.HitPart());
  return parts;
}

std::u16string Recorder::Agent() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_agent;
}

std::size_t Recorder::ChannelsDestroyed() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_destroyed;
}

std::uint32_t Recorder::LastDestroyThread() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_destroyThread;
}

bool Recorder::WaitFor(const std::function<bool(const std::vector<PostedHit>&)>& pred,
                       std::chrono::milliseconds timeout) {
  // Polls as well: a predicate may look at more than the posts.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(m_lock);
  while (!pred(m_posts)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    m_changed.wait_for(lock, std::chrono::milliseconds(2));
  }
  return true;
}

bool Recorder::WaitForHit(const std::u16string& part, std::size_t count, std::chrono::milliseconds timeout) {
  return WaitFor(
      [&](const std::vector<PostedHit>& posts) {
        std::size_t seen = 0;
        for (const PostedHit& hit : posts) seen += hit.HitPart() == part;
        return seen >= count;
      },
      timeout);
}

std::uint32_t Recorder::Record(PostedHit hit) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    hit.agent = m_agent;
    m_posts.push_back(hit);
  }
  m_changed.notify_all();
  return onPost ? onPost(hit) : 0;
}

void Recorder::SetAgent(const std::u16string& agent) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_agent = agent;
}

void Recorder::ChannelDestroyed() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_destroyed;
    m_destroyThread = platform::CurrentThreadId();
  }
  m_changed.notify_all();
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool WaitUntilHandled(GA::Tracker& tracker, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!Eventually([&] { return tracker.QueuedHits() == 0; }, timeout)) return false;
  const std::uint64_t seen = TrackerTestPeer::Rounds(tracker);
  return Eventually([&] { return TrackerTestPeer::Rounds(tracker) > seen; },
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

void Gate::Open() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_open = true;
  }
  m_opened.notify_all();
}

bool Gate::WaitOpen(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_lock);
  return m_opened.wait_for(lock, timeout, [&] { return m_open; });
}

bool Gate::IsOpen() {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_open;
}

SystemProfile FakeMachine::Profile() {
  SystemProfile profile;
  profile.processorName = u"Test CPU";
  profile.processorManufacturer = u"GenuineIntel";
  profile.totalMemory = 16ull << 30;
  return profile;
}

std::vector<DisplayInfo> FakeMachine::Displays() {
  DisplayInfo display;
  display.width = 1920;
  display.height = 1080;
  display.logPixels = 96;
  return {display};
}

TrackerServices MakeServices(std::shared_ptr<Recorder> recorder, TestSettings settings, std::size_t queueLimit,
                             std::shared_ptr<std::atomic<std::uint32_t>> tick) {
  TrackerServices services;
  services.channel = [recorder](CTnHTTPComunicator&) { return std::make_unique<FakeChannel>(recorder); };
  services.machine = std::make_shared<FakeMachine>();
  services.settings = [settings](TrackerConfig& config) {
    // The switch is set on the record alone, unless the test records a
    // user's choice: none an earlier test left in the sandbox's store counts.
    if (settings.userChoice < 0) {
      ForgetUserTrackingChoiceForTesting(GetExecutablePath());
    } else {
      WriteUserTrackingChoice(GetExecutablePath(), settings.userChoice == 1);
    }
    ForgetUserConsentForTesting(GetExecutablePath());
    config.m_consentMode = settings.consentMode;
    config.m_delivery.durable = settings.durable;
    config.m_id = settings.id;
    config.m_url = settings.url;
    config.m_enabled.store(settings.enabled);
    config.m_sendTimeOut = settings.sendTimeOut;
    config.m_pingTimeOut = settings.pingTimeOut;
    config.m_productVersion = settings.productVersion;
    config.m_phash = settings.phash;
    config.m_language = settings.language;
    config.m_modulePath = settings.modulePath;
    config.m_regKey = settings.regKey;
    config.m_installType = settings.installType;
    config.m_debug = settings.debug;
    config.m_ga4MeasurementId = settings.ga4MeasurementId;
    config.m_ga4ApiSecret = settings.ga4ApiSecret;
    config.m_ga4Url = settings.ga4Url;
    config.m_ga4Currency = settings.ga4Currency;
    config.m_delivery.stopFlushMs = settings.stopFlushMs;
  };
  if (tick) services.tickCount = [tick] { return tick->load(); };
  services.queueLimit = queueLimit;
  return services;
}

std::shared_ptr<GA::Tracker> StartTracker(TrackerServices services) {
  std::shared_ptr<GA::Tracker> tracker = GA::Tracker::Create(std::move(services));
  tracker->StartTracking();
  return tracker;
}

void ReleaseTracker(std::shared_ptr<GA::Tracker>& tracker) {
  if (!tracker) return;
  tracker->StopTracking();
  tracker.reset();
}

}  // namespace gat::testing
