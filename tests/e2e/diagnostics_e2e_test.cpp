// The diagnostic log and the status query against the local collector: each
// way a first setup goes wrong leaves a log line naming its cause, secrets
// and ids stay out of the log, the status counts match what the collector
// received, and without the switch no log exists.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <cstddef>
#include <cstring>

#include "config/tracker_config.h"
#include "config/user_choice.h"
#include "e2e_support.h"
#include "platform/log_sink.h"
#include "support/test_platform.h"
#include "text/utf16.h"
#include "tracker/tracker.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;

// The GA4 row of the table test writes this value into install.cfg, and every row then searches
// its log for it.
constexpr char kSecret[] = "s3cr3t-Api-Value";

// A file that does not exist yet reads as empty text, so a caller can poll for the log before the
// tracker has created it.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copies 16-bit units up to the terminating zero and converts them to UTF-8, so a status field can
// be compared with narrow literals. The text must be non-null and terminated.
std::string StatusText(const RkWChar* text) {
  std::u16string units;
  for (; *text != 0; ++text) units.push_back(static_cast<char16_t>(*text));
  return platform::Utf16ToUtf8(units);
}

// The size has to be set before the call: GAGetStatus refuses a struct whose size is too small. A
// refusal is reported as a test failure, and the caller then gets the struct as the call left it.
GAStatus Status() {
  GAStatus status{};
  status.size = sizeof status;
  EXPECT_TRUE(GAGetStatus(&status));
  return status;
}

// Gives each case a state folder and a collector named after the case. The log folder variable is
// set before a case creates its tracker and is held as a member, so it stays in place through
// TearDown.
struct Diagnostics : ::testing::Test {
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    stateRoot = SharedHostScratch().root / ("state-" + name);
    fs::create_directories(stateRoot);
    stateFolder = std::make_unique<ScopedEnv>(DiagnosticLogFolderVariable(), stateRoot.string());
    collector = StartCollector(SharedHostScratch().root, name);
    fs::remove(SharedHostScratch().hostDir / "install.cfg");  // another suite's
  }
  // The tracker goes first, while the collector can still take its last requests, and the log is
  // stopped after it. Cases that have already destroyed their tracker simply repeat the call.
  void TearDown() override {
    DestroyGAInstance();
    platform::StopDiagnosticLog(5000);
    fs::remove(SharedHostScratch().hostDir / "install.cfg");
    collector.reset();
  }

  // [UA] with the given lines (each "key=value" as written), towards the
  // collector unless a line names the URL.
  void WriteSettings(const std::vector<std::string>& ua, const std::string& more = "") {
    std::ofstream cfg(SharedHostScratch().hostDir / "install.cfg");
    cfg << "[UA]\n";
    bool url = false;
    for (const std::string& line : ua) {
      cfg << line << "\n";
      // A search anchored at position 0 is a prefix test: only an entry that starts with "URL="
      // suppresses the default address.
      url = url || line.rfind("URL=", 0) == 0;
    }
    // Written after the given entries, so it does not shift their line numbers.
    if (!url) cfg << "URL=" << collector->Url() << "\n";
    // The timeouts must precede more, which may open a section such as [GA4]; after it they would
    // no longer belong to [UA].
    cfg << "SendTimeOut=10\nPingTimeOut=600000\n" << more;
    cfg << "[install]\nProductTrackingName=Editor Pro\n";
  }

  fs::path LogFile() const { return stateRoot / "gatracker" / "Editor Pro.log"; }
  std::string Log() const { return ReadText(LogFile()); }
  // Waits until the log holds text (the tracking thread's requests take a
  // moment, and the writer writes behind them).
  bool LogShows(const std::string& text) {
    // Reads the whole file again on each try. A timeout returns false instead of ending the test,
    // so the caller can print the log it did get.
    return Eventually([&] { return Log().find(text) != std::string::npos; }, std::chrono::seconds(30));
  }

  fs::path stateRoot;
  std::unique_ptr<ScopedEnv> stateFolder;
  std::unique_ptr<Collector> collector;
};

// Each row prepares a setup, starts a tracker on it, tracks one event and waits for the row's
// texts. The rows share one collector and one log file name, so everything a row changes has to be
// undone at the end of the loop body.
TEST_F(Diagnostics, EachBrokenSetupLeavesALineNamingItsCause) {
  struct Row {
    const char* name;
    std::function<void(Diagnostics&)> setup;
    std::vector<std::string> expected;  // each in the log
  };
  // Holds the second collector of the certificate row. It is declared outside the rows because
  // that row's setup captures it by reference and the collector must keep running after the setup
  // returns.
  std::unique_ptr<Collector> stopped;
  const Row rows[] = {
      {"missing install.cfg",
       [](Diagnostics&) {},
       {"Settings file not found: ", "install.cfg (install.cfg belongs beside the executable)",
        "Tracking not started: no tracking id"}},
      {"no Id",
       [](Diagnostics& t) {
         t.WriteSettings({"Debug=1", "Enabled=1"});
       },
       {"Settings file read: ", "Tracking not started: no tracking id ([UA] Id)"}},
      {"Id that is not a tracking id",
       [](Diagnostics& t) {
         t.WriteSettings({"Debug=1", "Enabled=1", "Id=12345-6"});
       },
       {"line 4: Id=12345-6: not a tracking id"}},
      {"Enabled=true",
       [](Diagnostics& t) {
         t.WriteSettings({"Debug=1", "Id=UA-12345-6", "Enabled=true"});
       },
       {"line 4: Enabled=true: not understood", "Tracking is off: [UA] Enabled is true, not 1"}},
      {"inline comment after URL=",
       [](Diagnostics& t) {
         t.WriteSettings({"Debug=1", "Id=UA-12345-6", "Enabled=1", "URL=" + t.collector->Url() + " ; the collector"});
       },
       {"line 5: URL=" + collector->Url() + " ; the collector: the value has an inline comment"}},
      {"the user's opt-out",
       [](Diagnostics& t) {
         t.WriteSettings({"Debug=1", "Id=UA-12345-6", "Enabled=1"});
         // This first tracker records the opt-out and is destroyed, so the loop's own
         // GetGAInstance starts a second one that meets the recorded choice. The log is not
         // removed in between, so both expected lines can be found in it.
         GetGAInstance()->SetEnabled(false);
         DestroyGAInstance();
       },
       {"Tracking switched off by the host (SetEnabled)", "Tracking is off: this user opted out"}},
      {"wrong port",
       [](Diagnostics& t) {
         t.WriteSettings({"Debug=1", "Id=UA-12345-6", "Enabled=1", "URL=https://127.0.0.1:1/collect"});
       },
       {"MP v1 request to https://127.0.0.1:1/collect?... (session start, 1 hit): error 12029"}},
      {"untrusted certificate",
       [&stopped](Diagnostics& t) {
         stopped = StartCollector(SharedHostScratch().root, "untrusted", false);
         t.WriteSettings({"Debug=1", "Id=UA-12345-6", "Enabled=1", "URL=" + stopped->Url()});
       },
       {"certificate is not trusted"}},
      {"wrong GA4 secret",
       [](Diagnostics& t) {
         // The collector refuses as for a secret that is not the stream's.
         t.collector->Control("status=403");
         // Without an Id in [UA] the row is about GA4 alone. The URL inside the [GA4] text is not
         // seen by the check in WriteSettings, so [UA] still gets its default address.
         t.WriteSettings({"Debug=1", "Enabled=1"}, std::string("[GA4]\nMeasurementId=G-TEST123\nApiSecret=") + kSecret +
                                                       "\nURL=" + t.collector->Url("/mp/collect") + "\n");
       },
       {"API secret set", "GA4 request to " + collector->Url("/mp/collect") + "?... (",
        "HTTP 403 (refused: check [GA4] MeasurementId and ApiSecret)",
        "GA4 limits applied (event): values cut or left out: 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With no install.cfg there is nowhere to put Debug=1, so that row alone switches the log on
    // through the environment.
    const ScopedEnv debug("GATRACKER_DEBUG", std::string(row.name) == "missing install.cfg" ? "1" : nullptr);
    row.setup(*this);
    GA::ITracker* tracker = GetGAInstance();
    ASSERT_NE(tracker, nullptr);
    // A label over the GA4 value limit.
    const std::u16string label(150, u'l');
    tracker->TrackEvent(RK_WTEXT("Diag"), RK_WTEXT("Long"), reinterpret_cast<const RkWChar*>(label.c_str()),
                        RK_WTEXT("1"), RK_WTEXT(""), false);
    // Waits while the tracker still runs, since several texts appear only once a request has been
    // answered or has failed.
    for (const std::string& text : row.expected) EXPECT_TRUE(LogShows(text)) << text << "\n" << Log();
    DestroyGAInstance();
    const std::string log = Log();
    // Checked in every row, though only the GA4 row has a secret. The second search also catches
    // the query parameter's name, should a full request address be logged.
    EXPECT_EQ(log.find(kSecret), std::string::npos) << log;
    EXPECT_EQ(log.find("api_secret="), std::string::npos) << log;
    EXPECT_NE(StatusText(Status().logPath).find("Editor Pro.log"), std::string::npos);
    // The next row starts a log of its own.
    platform::StopDiagnosticLog(5000);
    // The log is stopped first because Windows may refuse to delete an open file, and this form of
    // fs::remove throws on failure. A file that is merely absent is no error, which the row
    // without install.cfg needs below.
    fs::remove(LogFile());
    fs::remove(SharedHostScratch().hostDir / "install.cfg");
    collector->Control("reset=1");
    // The opt-out outlives its tracker; left in place, it would keep tracking off in the rows that
    // follow.
    ForgetUserTrackingChoiceForTesting(GetExecutablePath());
    stopped.reset();
  }
}

TEST_F(Diagnostics, RedirectsFollowedAndRefusedAreLogged) {
  // The count covers the three start hits, so no event has to be tracked. Each is sent on to
  // /final, which redirects to itself, so one request shows both a followed and a refused
  // redirect.
  collector->Control("path=/collect&redirect=302&location=/final&count=3");  // the start hits: followed
  collector->Control("path=/final&redirect=302&location=/final");            // then a loop: refused
  WriteSettings({"Debug=1", "Id=UA-12345-6", "Enabled=1"});
  ASSERT_NE(GetGAInstance(), nullptr);
  EXPECT_TRUE(LogShows("Redirect from " + collector->Url() + "?... to " + collector->Url("/final") + " followed"))
      << Log();
  EXPECT_TRUE(LogShows("Redirect from " + collector->Url("/final") + " refused: ")) << Log();
  EXPECT_TRUE(LogShows("(session start, 1 hit): redirect refused")) << Log();
}

TEST_F(Diagnostics, AStoppedCollectorIsARefusedConnection) {
  if (!CollectorsStopWithTheirObject()) GTEST_SKIP() << "the collectors are shared and keep running";
  std::string url;
  {
    // The collector lives only for this block. Its address stays well formed, but nothing answers
    // there afterwards.
    const auto gone = StartCollector(SharedHostScratch().root, "stopped");
    url = gone->Url();
  }
  WriteSettings({"Debug=1", "Id=UA-12345-6", "Enabled=1", "URL=" + url});
  GA::ITracker* tracker = GetGAInstance();
  ASSERT_NE(tracker, nullptr);
  EXPECT_TRUE(LogShows("MP v1 request to " + url)) << Log();
  EXPECT_TRUE(LogShows("error 12029")) << Log();
  const GAStatus status = Status();
  EXPECT_EQ(status.lastError, 12029u);
  EXPECT_NE(StatusText(status.lastErrorText).find("refused"), std::string::npos) << StatusText(status.lastErrorText);
  // A time that was never filled in, and so still zero, fails this bound.
  EXPECT_GT(status.lastErrorTime, 1700000000);
  EXPECT_GE(status.failed, 1u);
  EXPECT_EQ(status.sent, 0u);
}

TEST_F(Diagnostics, StatusCountsMatchWhatTheCollectorReceivedAndNoIdIsLogged) {
  WriteSettings({"Debug=1", "Id=UA-12345-6", "Enabled=1"});
  GA::ITracker* tracker = GetGAInstance();
  ASSERT_NE(tracker, nullptr);
  for (int i = 0; i < 5; ++i) {
    tracker->TrackEvent(RK_WTEXT("Diag"), RK_WTEXT("count"), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
  }
  // Session start, system profile, application info and the five events.
  ASSERT_EQ(collector->WaitForHits(8).size(), 8u) << collector->Log();
  // The collector stores a hit before the tracker has handled the answer, so the tracker's count
  // can lag behind and needs a wait of its own.
  ASSERT_TRUE(Eventually([] { return Status().sent == 8; })) << Status().sent;
  GAStatus running = Status();
  EXPECT_EQ(running.state, GA_STATE_RUNNING);
  EXPECT_EQ(running.destinations, GA_DESTINATION_MP_V1);
  EXPECT_EQ(running.failed, 0u);
  EXPECT_EQ(running.dropped, 0u);
  EXPECT_EQ(running.lastError, 0u);
  DestroyGAInstance();
  // The session end too; the last tracker's counts stay readable.
  const std::vector<collector::StoredHit> hits = collector->WaitForHits(9);
  const GAStatus ended = Status();
  EXPECT_EQ(ended.state, GA_STATE_NO_TRACKER);
  // Eight hits from the run plus the session end make nine, and the count must equal what the
  // collector stored.
  EXPECT_EQ(ended.sent, hits.size());
  EXPECT_EQ(ended.queued, 0u);

  const std::string log = Log();
  EXPECT_NE(log.find("MP v1 request to " + collector->Url() + "?... (event, 1 hit): HTTP 200"), std::string::npos)
      << log;
  const std::string& body = hits.front().body;
  const std::size_t cid = body.find("cid=");
  ASSERT_NE(cid, std::string::npos);
  // In "v=1&cid=abcd&t=event" cid is 4 and the next '&' is at 12, so 12 - 4 - 4 = 4 characters
  // from position 8 give "abcd". With no '&' after it, the length is huge and substr stops at the
  // end of the body.
  const std::string clientId = body.substr(cid + 4, body.find('&', cid) - cid - 4);
  EXPECT_EQ(log.find(clientId), std::string::npos) << log;
  // A shortened id would slip past the full search, so its first eight characters are looked for
  // as well.
  EXPECT_EQ(log.find(clientId.substr(0, 8)), std::string::npos) << log;
}

TEST_F(Diagnostics, WithoutTheSwitchNoLogIsWritten) {
  // Clears the variable for this case, so a value set in the surrounding environment cannot switch
  // the log on.
  const ScopedEnv debug("GATRACKER_DEBUG", nullptr);
  WriteSettings({"Debug=0", "Id=UA-12345-6", "Enabled=true"});
  GA::ITracker* tracker = GetGAInstance();
  ASSERT_NE(tracker, nullptr);
  tracker->TrackEvent(RK_WTEXT("Diag"), RK_WTEXT("off"), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
  // An event tracked while tracking is off counts as dropped. Waiting for that shows the tracker
  // has dealt with it before the missing log is checked.
  ASSERT_TRUE(Eventually([] { return Status().dropped >= 1; }));
  EXPECT_EQ(Status().state, GA_STATE_DISABLED);
  DestroyGAInstance();
  // Checked after the tracker is gone, so its shutdown is covered too: not even the folder may
  // exist.
  EXPECT_FALSE(fs::exists(stateRoot / "gatracker"));
  EXPECT_EQ(StatusText(Status().logPath), "");
}

TEST(StatusQuery, RefusesANullOrTooSmallStructAndFillsOnlyWhatFits) {
  EXPECT_FALSE(GAGetStatus(nullptr));
  GAStatus tiny{};
  tiny.size = 8;
  EXPECT_FALSE(GAGetStatus(&tiny));
  // A host built against an older, shorter struct: nothing past its size.
  GAStatus older;
  // The fill pattern makes every byte the call writes, or leaves alone, recognisable.
  std::memset(&older, 0xAB, sizeof older);
  // Ends the declared struct just before lastError. The reserved field lies inside and must be
  // overwritten with 0, while lastError and logPath lie outside and must keep their 0xAB bytes.
  older.size = offsetof(GAStatus, lastError);
  ASSERT_TRUE(GAGetStatus(&older));
  EXPECT_EQ(older.size, offsetof(GAStatus, lastError));
  EXPECT_EQ(older.reserved, 0u);
  EXPECT_EQ(older.lastError, 0xABABABABu);
  EXPECT_EQ(older.logPath[0], static_cast<RkWChar>(0xABAB));
}

}  // namespace
}  // namespace gat::testing
