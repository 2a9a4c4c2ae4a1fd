// The GA4 destination end to end: every hit type through the tracker's entry
// points to the collector's /mp/collect over HTTPS, byte for byte on a fixed
// clock; dual sending; the debug endpoint's messages; awkward texts and the
// limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "collector_process.h"
#include "e2e_support.h"
#include "platform/module_path.h"
#include "protocol/ga4_request.h"
#include "text/utf16.h"
#include "tracker/entry_points.h"
#include "tracker/tracker.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The characters &, = and / have a meaning of their own in a URL query, so this secret only
// reaches the collector whole if the sender percent-encodes it.
constexpr char kSecret[] = "e2e-secret&=/";
constexpr char kMeasurementId[] = "G-E2ETEST1";

// Filled once by Environment::SetUp before the first test runs. The fixture takes the collector's
// directory from root and writes the settings into hostDir.
HostScratch g_scratch;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override { g_scratch = UseHostScratch(MakeScratch()); }
  void TearDown() override {
    // The services and the host scratch are given back before the directory is deleted, so nothing
    // is still directed into it when it goes.
    SetTrackerServicesForTesting({});
    ReleaseHostScratch();
    RemoveScratch(g_scratch.root);
  }
};

// Registration happens during static initialization, before the tests are run. GoogleTest takes
// ownership of the object and deletes it, so there is no delete here.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

// A fixed machine, so that the device object is the same everywhere.
class FixedMachine : public MachineSource {
 public:
  SystemProfile Profile() override {
    SystemProfile profile;
    profile.processorName = u"Test CPU";
    profile.processorManufacturer = u"GenuineIntel";
    // 16 << 30 is 17179869184 bytes, which the system profile is expected to report as "16.0 GB".
    profile.totalMemory = 16ull << 30;
    return profile;
  }
  std::u16string DeviceClass() override { return u"Desktop"; }
  // With no displays listed, the expected resolution of 1920x1080 can only come from
  // PrimaryScreen.
  std::vector<DisplayInfo> Displays() override { return {}; }
  std::u16string DiagnosticReport() override { return u""; }
  ScreenSize PrimaryScreen() override { return {1920, 1080}; }
  // This text is expected twice: whole, in the brackets of the User-Agent header, and as the
  // operating system "Windows" with version "10.0" in the device object.
  std::u16string UserAgentSystemText() override { return u"Windows NT 10.0; WOW64"; }
};

// Returns the value of the first header line that starts with the name and ": ". The match is
// case-sensitive, and a missing header gives the same empty text as an empty one. Lines are split
// at the newline only, so a carriage return would stay in the value.
std::string Header(const collector::StoredHit& hit, const std::string& name) {
  std::istringstream lines(hit.headers);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  }
  return "";
}

bool IsGa4(const collector::StoredHit& hit) { return hit.kind.rfind("ga4:", 0) == 0; }

// Gives each test its own collector process, named after the test, and a tracker with a fixed
// machine and clock. A test that uses the tracker calls WriteSettings first, then GetGAInstance,
// since the settings carry the collector's URL and decide which destinations get hits.
struct Ga4EndToEnd : ::testing::Test {
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    collector = std::make_unique<CollectorProcess>(
        GAT_COLLECTOR_BINARY, (g_scratch.root / "collector").string(), name,
        std::vector<std::string>{"--ga4-measurement-id", kMeasurementId, "--ga4-api-secret", kSecret});
    // The collector is reached over HTTPS with its own CA, so that CA has to be in the environment
    // before the tracker makes its first connection.
    setenv("SSL_CERT_FILE", collector->CaFile().c_str(), 1);
    TrackerServices services;
    services.machine = std::make_shared<FixedMachine>();
    // In microseconds, this is 1700000000.25 seconds. The session_id expected below is
    // "1700000000", so the quarter second also shows that the fraction is dropped and not rounded
    // into the id.
    services.unixTimeMicros = [] { return std::int64_t{1700000000250000}; };
    SetTrackerServicesForTesting(std::move(services));
  }
  void TearDown() override {
    // The tracker goes first, while the collector can still answer what it sends on shutdown.
    // Tests that have already destroyed the instance, or never made one, come through here too, so
    // the call has to be harmless without an instance.
    DestroyGAInstance();
    collector.reset();
    unsetenv("SSL_CERT_FILE");
  }

  // [UA] without an Id unless v1 is asked for; [GA4] towards the collector.
  void WriteSettings(bool withV1) {
    // Opening the stream truncates the file, so nothing of an earlier test's settings remains. The
    // text is flushed and closed when cfg goes out of scope, before the caller creates the
    // tracker.
    std::ofstream cfg(g_scratch.hostDir / "install.cfg");
    cfg << "[UA]\nEnabled=1\nSendTimeOut=10\nPingTimeOut=600000\n";
    if (withV1) cfg << "Id=UA-12345-6\nURL=" << collector->Url() << "\n";
    cfg << "[GA4]\nMeasurementId=" << kMeasurementId << "\nApiSecret=\"" << kSecret
        << "\"\nURL=" << collector->Url("/mp/collect") << "\nCurrency=EUR\n";
    // These values come back in the expected bodies: phash as the purchase's affiliation, de_DE as
    // "de-de", ProductTrackingName as app_name and default page title, RegKey as app_id and
    // InstallType as app_installer_id.
    cfg << "[install]\nphash=partner-hash\nlanguage=de_DE\nProductTrackingName=Editor Pro\nRegKey=Editor.Pro\n"
           "InstallType=full\n";
  }

  // Keeps the collector's order, so tests can pick a request by its index.
  std::vector<collector::StoredHit> Ga4Hits() {
    std::vector<collector::StoredHit> found;
    for (auto& hit : collector->Hits())
      if (IsGa4(hit)) found.push_back(hit);
    return found;
  }
  // The GA4 requests of the given kinds ("ga4:" left out), compared in
  // order as they arrive (e2e_support.h); v1 requests are passed over.
  std::vector<collector::StoredHit> ExpectGa4(const std::vector<std::string>& kinds) {
    std::vector<Expected> expected;
    for (const std::string& kind : kinds) expected.push_back(KindIs("ga4:" + kind));
    return ExpectRequests([this] { return collector->Hits(); }, expected, IsGa4);
  }

  std::unique_ptr<CollectorProcess> collector;
};

TEST_F(Ga4EndToEnd, EveryHitTypeArrivesAsValidEventsByteForByte) {
  WriteSettings(false);
  GA::ITracker* tracker = GetGAInstance();
  // Three requests for the start of the session (page_view, system_profile, app_info) come before
  // this one, so the app view is the fourth request and the page view below the fifth.
  tracker->TrackAppView();
  tracker->TrackPageView(u"Start Page/\u00fc");
  tracker->TrackEvent(u"Editor", u"Export", u"mp4 & more", u"3", u"", false);
  // Three pens at 1.5 each must give a purchase value of 4.5, while the item keeps the single
  // price and the quantity.
  tracker->TrackPurchase(nullptr, u"Pen", 1.5, u"T-1001", 3);
  tracker->TrackException(u"a.dll", u"1234", u"1.0", true);
  tracker->RegisterInstall();
  // Waits for all nine requests before anything is read from the tracker or it is destroyed.
  ASSERT_EQ(ExpectGa4({"page_view", "system_profile", "app_info", "page_view", "page_view", "Export", "purchase",
                       "exception", "installer_register"})
                .size(),
            9u)
      << collector->Log();
  // Copied into a local map because the tracker is gone after the next line, while the ids are
  // needed to build the expected bodies.
  const ParamMap session = AcquireTracker()->SessionParams();  // filled by the tracking thread by now
  DestroyGAInstance();
  // Fetched again after shutdown, so that a request sent by the shutdown itself would raise the
  // count above nine.
  const std::vector<collector::StoredHit> hits = collector->Hits();
  ASSERT_EQ(hits.size(), 9u) << "nothing for the transaction, the session end, or v1: " << collector->Log();

  ASSERT_NE(Find(session, Key(SessionParam::ClientId)), nullptr);
  ASSERT_NE(Find(session, Key(SessionParam::UserId)), nullptr);
  // The ids are not fixed by the test services, so the expected bodies are put together from the
  // session's own values. The client id must be two positive decimal numbers joined by a dot,
  // neither with a leading zero.
  const std::string client = Ga4ClientId(*Find(session, Key(SessionParam::ClientId)));
  const std::string user = platform::Utf16ToUtf8(*Find(session, Key(SessionParam::UserId)));
  EXPECT_TRUE(std::regex_match(client, std::regex("[1-9][0-9]*\\.[1-9][0-9]*"))) << client;
  // Every body is head, tail, one event and the closing brackets. They are compared as text, so
  // the order of the keys and the spacing count as well as the values.
  const std::string head = R"({"client_id":")" + client + R"(","user_id":")" + user + "\"";
  const std::string tail = R"(,"consent":{"ad_user_data":"DENIED","ad_personalization":"DENIED"},)"
                           R"("device":{"category":"desktop","language":"de-de","screen_resolution":"1920x1080",)"
                           R"("operating_system":"Windows","operating_system_version":"10.0"},"events":[)";
  const std::string s = R"("session_id":"1700000000","engagement_time_msec":100)";
  const std::string page =
      R"({"name":"page_view","params":{"page_location":"app://Editor Pro/Editor Pro","page_title":"Editor Pro",)" + s +
      "}}";
  const std::vector<std::string> expected = {
      head + tail + page + "]}",
      "",  // the system profile, checked below
      head + tail +
          R"({"name":"app_info","params":{"app_name":"Editor Pro","app_id":"Editor.Pro","app_version":"2.1.0.7","app_installer_id":"full",)" +
          s + "}}]}",
      head + tail + page + "]}",
      head + tail +
          "{\"name\":\"page_view\",\"params\":{\"page_location\":\"app://Editor Pro/Start "
          "Page/\xC3\xBC\",\"page_title\":\"Start Page/\xC3\xBC\"," +
          s + "}}]}",
      head + tail + R"({"name":"Export","params":{"event_category":"Editor","event_label":"mp4 & more","value":3,)" +
          s + "}}]}",
      head + tail +
          R"({"name":"purchase","params":{"transaction_id":"T-1001","value":4.5,"currency":"EUR","affiliation":"partner-hash","items":[{"item_name":"Pen","price":1.5,"quantity":3}],)" +
          s + "}}]}",
      head + tail +
          R"({"name":"exception","params":{"description":"Modul: a.dll, Version: 1.0, Adresse: 1234","fatal":true,)" +
          s + "}}]}",
      head + tail +
          R"({"name":"installer_register","params":{"event_category":"Installer","event_label":"Register","value":0,)" +
          s + "}}]}",
  };
  const std::vector<std::string> kinds = {"ga4:page_view", "ga4:system_profile", "ga4:app_info",
                                          "ga4:page_view", "ga4:page_view",      "ga4:Export",
                                          "ga4:purchase",  "ga4:exception",      "ga4:installer_register"};
  // The size check above stops the test unless there are nine hits, which keeps the index within
  // both nine-entry lists.
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i + 1) + ": " + hits[i].body);
    if (!expected[i].empty()) {
      EXPECT_EQ(hits[i].body, expected[i]);
    }
    EXPECT_EQ(hits[i].kind, kinds[i]);
    EXPECT_TRUE(hits[i].valid) << hits[i].messages;
    EXPECT_EQ(hits[i].messages, "[]");
    EXPECT_EQ(hits[i].method, "POST");
    // The secret travels percent-encoded and is stored redacted.
    EXPECT_EQ(hits[i].target, "/mp/collect?measurement_id=G-E2ETEST1&api_secret=<redacted>");
    EXPECT_EQ(Header(hits[i], "Content-Type"), "application/json");
    EXPECT_EQ(Header(hits[i], "User-Agent"), "Editor Pro/2.1.0.7 (Windows NT 10.0; WOW64)");
    // Content-Length counts UTF-8 bytes, as does size(). The "Start Page/ü" request would show a
    // count of characters, because its ü takes two bytes.
    EXPECT_EQ(Header(hits[i], "Content-Length"), std::to_string(hits[i].body.size()));
  }
  const Json profile = Json::parse(hits[1].body);
  ASSERT_EQ(profile["events"].size(), 1u);
  const Json& params = profile["events"][0]["params"];
  EXPECT_EQ(params["cpu"], "Test CPU");
  EXPECT_EQ(params["cpu_vendor"], "Intel");
  EXPECT_EQ(params["memory"], "16.0 GB");
  EXPECT_EQ(params["device_class"], "Desktop");
  EXPECT_EQ(params["screen_resolution"], "1920x1080");
  EXPECT_EQ(params["language"], "de-de");
  EXPECT_EQ(profile["user_properties"]["device_class"]["value"], "Desktop");
  EXPECT_EQ(collector->Log().find(kSecret), std::string::npos) << "the secret is never printed";
}

TEST_F(Ga4EndToEnd, BothDestinationsGetEveryHitOnce) {
  WriteSettings(true);
  GA::ITracker* tracker = GetGAInstance();
  tracker->TrackEvent(u"Dual", u"Once", u"", u"1", u"", false);
  tracker->TrackPageView(u"Dual Page");
  // Waits for the GA4 requests only. The v1 hits are read after DestroyGAInstance, which also
  // brings the session-end that v1 gets and GA4 does not: six hits against five.
  ASSERT_EQ(ExpectGa4({"page_view", "system_profile", "app_info", "Once", "page_view"}).size(), 5u);
  DestroyGAInstance();
  std::vector<std::string> v1, ga4;
  // Splitting the hits by destination checks the order within each one but leaves open how the two
  // streams interleave.
  for (const auto& hit : collector->Hits()) {
    EXPECT_TRUE(hit.valid) << hit.body << " " << hit.messages;
    (IsGa4(hit) ? ga4 : v1).push_back(hit.kind);
  }
  EXPECT_EQ(v1, (std::vector<std::string>{"session-start", "system-profile", "application", "event", "pageview",
                                          "session-end"}));
  EXPECT_EQ(ga4, (std::vector<std::string>{"ga4:page_view", "ga4:system_profile", "ga4:app_info", "ga4:Once",
                                           "ga4:page_view"}));
}

// Posts to the collector directly, without settings or a tracker. The four posts are stored in the
// order sent, the refused ones included, and are checked by index at the end.
TEST_F(Ga4EndToEnd, DebugEndpointAnswersWithValidationMessages) {
  long status = 0;
  const std::string query = std::string("?measurement_id=") + kMeasurementId + "&api_secret=anything";
  const std::string bad =
      R"({"client_id":"1.2","events":[{"name":"_badEventName","params":{"session_id":"1","engagement_time_msec":1}}]})";
  // The debug endpoint accepts any api_secret and answers 200 even for a bad event. The leading
  // underscore in the name shows up only as a NAME_INVALID message.
  Json answer = Json::parse(collector->Post("/debug/mp/collect" + query, bad, &status));
  EXPECT_EQ(status, 200);
  ASSERT_EQ(answer["validationMessages"].size(), 1u) << answer.dump();
  EXPECT_EQ(answer["validationMessages"][0]["fieldPath"], "events");
  EXPECT_EQ(answer["validationMessages"][0]["validationCode"], "NAME_INVALID");
  answer = Json::parse(collector->Post("/debug/mp/collect" + query, R"({"client_id":"1.2","events":[{"name":"ok"}]})"));
  EXPECT_EQ(answer, Json::parse(R"({"validationMessages":[]})"));
  // The collecting endpoint refuses a wrong secret and what is not JSON.
  collector->Post("/mp/collect" + query, bad, &status);
  EXPECT_EQ(status, 403);
  // The secret is encoded by hand here: %26, %3D and %2F stand for &, = and /. With the secret
  // right, the request gets as far as the body check and fails there with 400 instead of 403.
  collector->Post(std::string("/mp/collect?measurement_id=") + kMeasurementId + "&api_secret=" + "e2e-secret%26%3D%2F",
                  "v=1&t=event", &status);
  EXPECT_EQ(status, 400);
  const auto hits = collector->Hits();
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_FALSE(hits[0].valid);
  EXPECT_TRUE(hits[1].valid);
  EXPECT_EQ(hits[2].kind, "ga4:request");
  EXPECT_FALSE(hits[2].valid);
  EXPECT_FALSE(hits[3].valid);
  const std::string log = collector->Log();
  EXPECT_NE(log.find("REFUSED wrong api_secret"), std::string::npos) << log;
  EXPECT_NE(log.find("REFUSED the body is not JSON"), std::string::npos) << log;
}

TEST_F(Ga4EndToEnd, AwkwardTextsAndLongValuesArriveValid) {
  WriteSettings(false);
  GA::ITracker* tracker = GetGAInstance();
  // A high surrogate with no low one after it, which has no valid UTF-8 form.
  const std::u16string lone(1, u'\xD800');
  // (A NUL cannot pass: the interface takes NUL-terminated texts.)
  const std::u16string awkward = u"q\"b\\s/t\tn\nc\r\x01e\x1B \u00fc\u20ac\U0001F600" + lone + u"\u2028<>&'";
  // The emoji takes UTF-16 units 100 and 101, so a cut at 100 units would fall inside its
  // surrogate pair. The whole pair must go, leaving 99 characters.
  const std::u16string longValue = std::u16string(99, u'v') + u"\U0001F600tail";
  // A name that starts with a digit gets the prefix "e_" and is cut to 40 characters: "e_3" and 37
  // times N. The space and exclamation mark lie beyond the cut.
  const std::u16string longName = u"3" + std::u16string(300, u'N') + u" !";
  tracker->TrackEvent(awkward.c_str(), u"error", longValue.c_str(), u"-7", u"", false);
  tracker->TrackEvent(u"c", longName.c_str(), awkward.c_str(), u"x", u"", false);
  tracker->TrackPageView(longValue.c_str());
  ASSERT_EQ(ExpectGa4({"page_view", "system_profile", "app_info", "e_error", "e_3" + std::string(37, 'N'), "page_view"})
                .size(),
            6u);
  DestroyGAInstance();
  const auto hits = Ga4Hits();
  for (const auto& hit : hits) EXPECT_TRUE(hit.valid) << hit.body << " " << hit.messages;

  std::u16string expectedAwkward = awkward;
  // Replaces one unit with one, so the rest of the text keeps its place. The search cannot stop at
  // the emoji, whose high surrogate is D83D and not D800.
  expectedAwkward[expectedAwkward.find(lone)] = u'\xFFFD';
  const Json first = Json::parse(hits[3].body)["events"][0];
  EXPECT_EQ(first["name"], "e_error");  // reserved name
  EXPECT_EQ(platform::Utf8ToUtf16(first["params"]["event_category"].get<std::string>()), expectedAwkward);
  EXPECT_EQ(first["params"]["event_label"], std::string(99, 'v'));  // the pair would be split at 100
  EXPECT_EQ(first["params"]["value"], -7);
  const Json second = Json::parse(hits[4].body)["events"][0];
  EXPECT_EQ(second["name"], "e_3" + std::string(37, 'N'));
  EXPECT_EQ(platform::Utf8ToUtf16(second["params"]["event_label"].get<std::string>()), expectedAwkward);
  EXPECT_EQ(second["params"]["value"], 0);  // a value that is no number is 0, as for v1
  const Json page = Json::parse(hits[5].body)["events"][0]["params"];
  EXPECT_EQ(page["page_title"], std::string(99, 'v'));
  EXPECT_EQ(page["page_location"].get<std::string>().size(), 100u);
}

}  // namespace
}  // namespace gat::testing
