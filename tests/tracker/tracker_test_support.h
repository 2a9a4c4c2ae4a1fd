#pragma once
// Fixtures for the tracker tests: a recording channel in place of the HTTP
// client, a fixed machine, settings set directly on the record, and a
// per-process sandbox (temporary program directory with its install.cfg,
// registry stores) so that parallel test processes never share a file.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/tracker_config.h"
#include "support/host_text.h"
#include "tracker/ga_tracker.h"
#include "tracker/tracker_services.h"

namespace gat::testing {

// The process's sandbox directory (with a trailing "/"); the executable
// seems to live there, so the default settings file is Sandbox() + install.cfg.
const std::string& Sandbox();
// Writes text as the default settings file (empty text removes it).
void WriteDefaultSettings(const std::string& text);
std::string ReadDefaultSettings();

struct PostedHit {
  std::u16string url;
  std::u16string payload;  // the body, decoded
  std::u16string agent;    // the User-Agent text in force when it was posted
  std::uint32_t thread = 0;
  // The hit part: from "&t=" on (every session value is encoded, so the
  // session part cannot contain it).
  std::u16string HitPart() const;
};

// What every channel of a test records; shared by the channels of all the
// trackers a test creates.
class Recorder {
 public:
  // Runs for every post after it is recorded, outside the recorder's lock;
  // returns the outcome code. Empty: StatusOk.
  std::function<std::uint32_t(const PostedHit&)> onPost;

  std::vector<PostedHit> Posts();
  std::vector<std::u16string> HitParts();
  std::u16string Agent();
  std::size_t ChannelsDestroyed();
  std::uint32_t LastDestroyThread();
  // Waits until pred(posts) holds; false after timeout.
  bool WaitFor(const std::function<bool(const std::vector<PostedHit>&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits until count hits with hit part part have been posted.
  bool WaitForHit(const std::u16string& part, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Used by the channel.
  std::uint32_t Record(PostedHit hit);
  void SetAgent(const std::u16string& agent);
  void ChannelDestroyed();

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<PostedHit> m_posts;
  std::u16string m_agent;
  std::size_t m_destroyed = 0;
  std::uint32_t m_destroyThread = 0;
};

// Polls pred until it holds; false after timeout. pred must not call the
// Recorder from inside Recorder::WaitFor.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A gate a fake post can wait at (with a time limit, so a failing test ends).
class Gate {
 public:
  void Open();
  bool WaitOpen(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  bool IsOpen();

 private:
  std::mutex m_lock;
  std::condition_variable m_opened;
  bool m_open = false;
};

class FakeMachine : public MachineSource {
 public:
  SystemProfile Profile() override;
  std::u16string DeviceClass() override { return u"Laptop"; }
  std::vector<DisplayInfo> Displays() override;
  std::u16string DiagnosticReport() override { return u"report"; }
  ScreenSize PrimaryScreen() override { return {1920, 1080}; }
  std::u16string UserAgentSystemText() override { return u"X11; Linux x86_64"; }
};

// Settings of a test tracker, applied over what was read from the sandbox
// (whose install.cfg names the product tracking name "Editor").
struct TestSettings {
  std::u16string id = u"UA-1234-5";
  std::u16string url = u"https://collector.test/collect";
  bool enabled = true;
  std::uint32_t sendTimeOut = 1;
  std::uint32_t pingTimeOut = 300000;
  std::u16string productVersion = u"2.1.0.7";
  std::u16string phash = u"ph";
  std::u16string language = u"de_DE";
  std::u16string modulePath = u"/opt/tool/host.exe";
  std::u16string regKey = u"reg";
  std::u16string installType = u"full";
  bool debug = false;
  // The GA4 destination; an empty measurement id leaves it off.
  std::u16string ga4MeasurementId;
  std::u16string ga4ApiSecret = u"secret";
  std::u16string ga4Url = u"https://ga4.test/mp/collect";
  std::u16string ga4Currency;
  std::uint32_t stopFlushMs = 0;  // [Delivery] StopFlush
  int userChoice = -1;            // the user's recorded choice (user_choice.h): -1 none, 0 off, 1 on
  ConsentValue consentMode = ConsentValue::kGranted;  // [Consent] Mode; no recorded consent counts
  bool durable = false;                               // [Delivery] Durable
};

// Services over recorder and settings; the tick count reads tick (when set).
TrackerServices MakeServices(std::shared_ptr<Recorder> recorder, TestSettings settings = {},
                             std::size_t queueLimit = 10000,
                             std::shared_ptr<std::atomic<std::uint32_t>> tick = nullptr);

// The sending rules of a tracker driven by hand (a tracker without a
// tracking id has no thread that could run them meanwhile).
struct TrackerTestPeer {
  static bool SendHit(GA::Tracker& tracker, HitRecord hit) { return tracker.SendHit(std::move(hit)); }
  static void KeepAlive(GA::Tracker& tracker, std::uint32_t& idleTime) { tracker.KeepAlive(idleTime); }
  static void PrepareSessionParameters(GA::Tracker& tracker) { tracker.PrepareSessionParameters(); }
  static std::uint64_t Rounds(GA::Tracker& tracker) { return tracker.m_rounds.load(std::memory_order_acquire); }
};

// Waits until the tracking thread has taken every queued hit and finished
// with it (sent or dropped): the queue seen empty, then one more round of
// the thread's loop over. False after timeout.
bool WaitUntilHandled(GA::Tracker& tracker, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A tracker created and started as GetGAInstance would, owned by the test.
std::shared_ptr<GA::Tracker> StartTracker(TrackerServices services);
// The owner's end: stop sequence, then the reference is dropped.
void ReleaseTracker(std::shared_ptr<GA::Tracker>& tracker);

}  // namespace gat::testing
