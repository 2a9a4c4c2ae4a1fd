// The whole library against the local collector over HTTPS: every hit type
// arrives byte for byte, keep-alive, session end, error statuses, redirects,
// slow and closing servers, an untrusted certificate, offline and online.
//
// The tracker runs in this process through its entry points, with the
// platform seams that a test may use: the executable path (so that
// install.cfg lies in a scratch directory), the connectivity probe and the
// session factory (short time-outs). The last test runs the sample host, which
// loads the shared library itself. What differs per platform (how a
// collector is started and read, the pretend host executable) is in
// e2e_support.h.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "e2e_support.h"
#include "platform/connectivity.h"
#include "platform/http_client.h"
#include "platform/module_path.h"
#include "support/host_text.h"
#include "text/utf16.h"
#include "tracker/tracker.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;

// Per-process scratch space: the identity stores (where they are files) and
// the directory of the pretend host executable.
HostScratch g_scratch;

class Environment : public ::testing::Environment {
 public:
  void SetUp() override { g_scratch = UseHostScratch(MakeScratch()); }
  void TearDown() override {
    ReleaseHostScratch();
    RemoveScratch(g_scratch.root);
  }
};

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new Environment);

}  // namespace

const HostScratch& SharedHostScratch() { return g_scratch; }

namespace {

// Short send and receive time-outs for the real backend.
class ShortTimeouts : public platform::InternetSessionFactory {
 public:
  explicit ShortTimeouts(std::uint32_t limitMs) : m_limitMs(limitMs) {
    m_previous = platform::SetInternetSessionFactory(this);
  }
  ~ShortTimeouts() override { platform::SetInternetSessionFactory(m_previous); }

  std::unique_ptr<platform::InternetSession> Create(std::u16string_view agent, std::uintptr_t context,
                                                    std::uint32_t access, std::uint32_t flags) override {
    struct Session : platform::InternetSession {
      std::unique_ptr<platform::InternetSession> inner;
      std::uint32_t limit = 0;
      void SetOption(std::uint32_t option, std::uint32_t value) override {
        inner->SetOption(option, std::min(value, limit));
      }
      std::unique_ptr<platform::HttpConnection> GetHttpConnection(std::u16string_view server, std::uint32_t f,
                                                                  std::uint16_t port, const char16_t* user,
                                                                  const char16_t* password) override {
        return inner->GetHttpConnection(server, f, port, user, password);
      }
      void Close() override { inner->Close(); }
    };
    auto session = std::make_unique<Session>();
    session->inner = platform::CreateSystemInternetSession(agent, context, access, flags);
    session->limit = m_limitMs;
    return session;
  }

 private:
  std::uint32_t m_limitMs;
  platform::InternetSessionFactory* m_previous = nullptr;
};

class SwitchableNetwork : public platform::ConnectivityProbe {
 public:
  SwitchableNetwork() { m_previous = platform::SetConnectivityProbe(this); }
  ~SwitchableNetwork() override { platform::SetConnectivityProbe(m_previous); }
  std::atomic<bool> connected{true};
  std::atomic<bool> internet{true};
  // How often each question was answered "no": the library asks once per
  // request it attempts, so these count the requests that met the outage.
  std::atomic<int> offlineAnswers{0};
  std::atomic<int> noInternetAnswers{0};
  bool InternetGetConnectedState(std::uint32_t* flags) override {
    const bool on = connected;
    *flags = on ? platform::kInternetConnectionLan : 0;
    if (!on) ++offlineAnswers;
    return on;
  }
  bool IsConnectedToInternet() override {
    const bool on = internet;
    if (!on) ++noInternetAnswers;
    return on;
  }

 private:
  platform::ConnectivityProbe* m_previous = nullptr;
};

std::string Header(const collector::StoredHit& hit, const std::string& name) {
  std::istringstream lines(hit.headers);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
  }
  return "";
}

// A request whose hit part (from "&t=" on) is part.
Expected HitPart(const std::string& part) {
  return {"a hit part " + part, [part](const collector::StoredHit& hit) {
            const std::size_t at = hit.body.find("&t=");
            return at != std::string::npos && hit.body.compare(at, std::string::npos, part) == 0;
          }};
}

struct EndToEnd : ::testing::Test {
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    collector = StartCollector(g_scratch.root, name);
  }
  void TearDown() override {
    DestroyGAInstance();
    collector.reset();
  }

  void WriteSettings(std::map<std::string, std::string> ua = {}) {
    std::map<std::string, std::string> values = {{"URL", collector->Url()}, {"Version", "1"},
                                                 {"Id", "UA-12345-6"},      {"Enabled", "1"},
                                                 {"SendTimeOut", "10"},     {"PingTimeOut", "600000"}};
    for (auto& [k, v] : ua) values[k] = v;
    std::ofstream cfg(g_scratch.hostDir / "install.cfg");
    cfg << "[UA]\n";
    for (auto& [k, v] : values) cfg << k << "=" << v << "\n";
    cfg << "[install]\nphash=partner-hash\nlanguage=de_DE\nProductTrackingName=Editor Pro\nRegKey=Editor.Pro\n"
           "InstallType=full\n";
  }

  // The hits whose body contains text.
  std::vector<collector::StoredHit> With(const std::vector<collector::StoredHit>& hits, const std::string& text) {
    std::vector<collector::StoredHit> found;
    for (const auto& hit : hits) {
      if (hit.body.find(text) != std::string::npos) found.push_back(hit);
    }
    return found;
  }

  // Waits for a hit whose body contains text among those stored from the
  // from-th on; any other that arrives must contain one of allowed (else
  // the test fails at once, showing it).
  std::vector<collector::StoredHit> WaitFor(std::size_t from, const std::string& text,
                                            const std::vector<std::string>& allowed = {}) {
    std::vector<Expected> others;
    for (const std::string& other : allowed) others.push_back(BodyHas(other));
    return WaitForMatching([this] { return collector->Hits(); }, from, BodyHas(text), 1, others);
  }

  // The session start, system profile and application hits.
  std::vector<collector::StoredHit> ExpectStart() {
    return collector->Expect({KindIs("session-start"), KindIs("system-profile"), KindIs("application")});
  }

  // An event's action, or the kind of any other hit.
  static std::vector<std::string> Labels(const std::vector<collector::StoredHit>& hits) {
    std::vector<std::string> labels;
    for (const auto& hit : hits) {
      const std::size_t action = hit.body.find("&ea=");
      labels.push_back(action == std::string::npos
                           ? hit.kind
                           : hit.body.substr(action + 4, hit.body.find('&', action + 1) - action - 4));
    }
    return labels;
  }

  // Where a hit was sent, as its Referer names it.
  std::string Origin() const { return "https://" + collector->Host() + ":" + std::to_string(collector->Port()); }

  std::unique_ptr<Collector> collector;
};

TEST_F(EndToEnd, EveryHitTypeArrivesByteForByte) {
  WriteSettings();
  GA::ITracker* tracker = GetGAInstance();
  tracker->TrackAppView();
  tracker->TrackPageView(RK_WTEXT("Start Page/\u00fc"));
  tracker->TrackEvent(RK_WTEXT("Editor"), RK_WTEXT("Export"), RK_WTEXT("mp4 & more"), RK_WTEXT("3"), RK_WTEXT(""),
                      false);
  tracker->TrackPurchase(nullptr, RK_WTEXT("Pen"), 1.5, RK_WTEXT("T-1001"), 3);
  tracker->TrackException(RK_WTEXT("a.dll"), RK_WTEXT("1234"), RK_WTEXT("1.0"), true);
  tracker->RegisterInstall();
  const std::string page = "&dp=%2FEditor%20Pro";
  std::vector<Expected> arrivals = {
      HitPart("&t=pageview" + page + "&sc=start"),
      KindIs("system-profile"),
      HitPart("&t=pageview" + page + "&an=Editor%20Pro&aid=Editor%2EPro&av=2%2E1%2E0%2E7&aiid=full"),
      HitPart("&t=pageview" + page),
      HitPart("&t=pageview&dp=%2FStart%20Page%2F\xC3\xBC"),
      HitPart("&t=event&ec=Editor&ea=Export&el=mp4%20%26%20more&ev=3"),
      HitPart("&t=transaction" + page + "&ti=T%2D1001&ta=partner%2Dhash&tr=4.50"),
      HitPart("&t=item" + page + "&ti=T%2D1001&ta=partner%2Dhash&in=Pen&ip=1.50&iq=3"),
      HitPart("&t=exception&exd=Modul%3A%20a%2Edll%2C%20Version%3A%201%2E0%2C%20Adresse%3A%201234&exf=1"),
      HitPart("&t=event&ec=Installer&ea=count&el=Register&ev=0"),
  };
  ASSERT_EQ(collector->Expect(arrivals).size(), arrivals.size()) << collector->Log();
  DestroyGAInstance();
  arrivals.push_back(HitPart("&t=pageview" + page + "&sc=end"));
  const auto hits = collector->Expect(arrivals);
  ASSERT_EQ(hits.size(), 11u) << collector->Log();

  // The session part, common to every hit.
  const std::string& first = hits[0].body;
  const std::string session = first.substr(0, first.find("&t="));
  const std::regex shape(
      "v=1&tid=UA%2D12345%2D6&aip=1&ds=e2e%2Dhost(%2Eexe)?"
      "&cid=[0-9a-f]{8}%2D[0-9a-f]{4}%2D[0-9a-f]{4}%2D[0-9a-f]{4}%2D[0-9a-f]{12}&uid=[0-9a-f]{32}"
      "&cs=partner%2Dhash&cn=%28partners%29&cm=%28direct%29&cd=Editor%20Pro(&sr=[0-9]+x[0-9]+)?&ul=de%2Dde");
  EXPECT_TRUE(std::regex_match(session, shape)) << session;

  const std::vector<std::string> expected = {
      session + "&t=pageview" + page + "&sc=start",
      "",  // the system profile, checked below
      session + "&t=pageview" + page + "&an=Editor%20Pro&aid=Editor%2EPro&av=2%2E1%2E0%2E7&aiid=full",
      session + "&t=pageview" + page,
      session + "&t=pageview&dp=%2FStart%20Page%2F\xC3\xBC",
      session + "&t=event&ec=Editor&ea=Export&el=mp4%20%26%20more&ev=3",
      session + "&t=transaction" + page + "&ti=T%2D1001&ta=partner%2Dhash&tr=4.50",
      session + "&t=item" + page + "&ti=T%2D1001&ta=partner%2Dhash&in=Pen&ip=1.50&iq=3",
      session + "&t=exception&exd=Modul%3A%20a%2Edll%2C%20Version%3A%201%2E0%2C%20Adresse%3A%201234&exf=1",
      session + "&t=event&ec=Installer&ea=count&el=Register&ev=0",
      session + "&t=pageview" + page + "&sc=end",
  };
  for (std::size_t i = 0; i < hits.size(); ++i) {
    SCOPED_TRACE("hit " + std::to_string(i + 1) + ": " + hits[i].body);
    if (i != 1) {
      EXPECT_EQ(hits[i].body, expected[i]);
    }
    EXPECT_TRUE(hits[i].valid) << hits[i].messages;
    EXPECT_EQ(hits[i].method, "POST");
    EXPECT_TRUE(std::regex_match(hits[i].target, std::regex("/collect\\?z=-?[0-9]+"))) << hits[i].target;
    EXPECT_EQ(Header(hits[i], "Referer"), Origin() + hits[i].target);
    EXPECT_EQ(Header(hits[i], "Accept"), "*/*");
    EXPECT_EQ(Header(hits[i], "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(Header(hits[i], "Content-Length"), std::to_string(hits[i].body.size()));
    EXPECT_TRUE(std::regex_match(Header(hits[i], "User-Agent"), std::regex("Editor Pro/2\\.1\\.0\\.7 \\(.+\\)")))
        << Header(hits[i], "User-Agent");
  }
  // The system profile: page, screen and language as stored, then custom
  // dimensions in ascending order, the device class among them.
  const std::string& profile = hits[1].body;
  ASSERT_EQ(profile.rfind(session + "&t=pageview" + page, 0), 0u) << profile;
  const std::string part = profile.substr(session.size() + 11 + page.size());
  EXPECT_TRUE(std::regex_match(part, std::regex("(&sr=[0-9]+x[0-9]+)?&ul=de-de(&cd[0-9]+=[^&]*)+"))) << part;
  int lastDimension = 0;
  const std::regex dimensionKey("&cd([0-9]+)=");
  for (std::sregex_iterator it(part.begin(), part.end(), dimensionKey), end; it != end; ++it) {
    const int dimension = std::stoi((*it)[1]);
    EXPECT_GT(dimension, lastDimension);
    EXPECT_LE(dimension, 12);
    lastDimension = dimension;
  }
  EXPECT_TRUE(std::regex_search(part, std::regex("&cd7=(Desktop|Laptop|Tablet|Virtual%20Machine)"))) << part;
}

TEST_F(EndToEnd, KeepAliveFollowsPingTimeOut) {
  WriteSettings({{"PingTimeOut", "100"}});
  GetGAInstance();
  // Session start, profile, application, then keep-alive page views.
  const Expected keepAlive = HitPart("&t=pageview&dp=%2FEditor%20Pro");
  auto hits = collector->Expect(
      {KindIs("session-start"), KindIs("system-profile"), KindIs("application"), keepAlive, keepAlive});
  ASSERT_GE(hits.size(), 5u);
  hits = collector->Hits();
  const std::string session = hits[0].body.substr(0, hits[0].body.find("&t="));
  for (std::size_t i = 3; i < hits.size(); ++i) EXPECT_EQ(hits[i].body, session + "&t=pageview&dp=%2FEditor%20Pro");
  DestroyGAInstance();
  hits = collector->Hits();
  EXPECT_NE(hits.back().body.find("&sc=end"), std::string::npos);
}

TEST_F(EndToEnd, StatusesAndRedirectsAreHandledWithoutRetries) {
  WriteSettings();
  GA::ITracker* tracker = GetGAInstance();
  ASSERT_EQ(ExpectStart().size(), 3u);
  struct Case {
    const char* label;
    const char* control;
    std::map<std::string, std::size_t> arrivals;  // target path -> copies of the hit
  } cases[] = {
      {"notfound", "path=/collect&status=404&body=missing&count=1", {{"/collect", 1}}},
      {"servererror", "path=/collect&status=500&count=1", {{"/collect", 1}}},
      {"unchunked", "path=/collect&no-content-length=1&body=abcdefgh&count=1", {{"/collect", 1}}},
      {"found", "path=/collect&redirect=302&location=/final&count=1", {{"/collect", 1}, {"/final", 1}}},
      {"moved", "path=/collect&redirect=301&content-location=/moved&count=1", {{"/collect", 1}, {"/moved", 1}}},
      {"absolute", "path=/collect&redirect=302&location=http://HOST:PORT/abs&count=1", {{"/collect", 1}, {"/abs", 1}}},
      {"relative", "path=/collect&redirect=302&location=final%3Fz%3D1&count=1", {{"/collect", 1}, {"/final", 1}}},
      // A host named in the target's query is only text: the copy stays here.
      {"queryhost",
       "path=/collect&redirect=302&location=/collect/next%3Freturn%3Dhttps://127.0.0.2:PORT/elsewhere&count=1",
       {{"/collect", 1}, {"/collect/next", 1}}},
      // A target that no request line can carry is refused, not mended.
      {"space", "path=/collect&redirect=302&location=/fi%20nal&count=1", {{"/collect", 1}}},
      // A chain that never names the address just requested: cut after ten.
      {"chain",
       "path=/collect&redirect=302&location=/r1&count=6|path=/r1&redirect=302&location=/collect&count=5",
       {{"/collect", 6}, {"/r1", 5}}},
      // A relative target that resolves to the address just requested.
      {"self", "path=/collect&redirect=302&location=/collect&count=2", {{"/collect", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string control = c.control;
    if (auto at = control.find("HOST"); at != std::string::npos) control.replace(at, 4, collector->Host());
    if (auto at = control.find("PORT"); at != std::string::npos)
      control.replace(at, 4, std::to_string(collector->Port()));
    for (std::size_t start = 0, end = 0; start < control.size(); start = end + 1) {
      end = std::min(control.find('|', start), control.size());
      collector->Control(control.substr(start, end - start));
    }
    std::size_t total = 0;
    for (const auto& [path, copies] : c.arrivals) total += copies;
    const std::size_t from = collector->Hits().size();
    tracker->TrackEvent(RK_WTEXT("Case"), HostText(platform::Utf8ToUtf16(c.label)), RK_WTEXT(""), RK_WTEXT("1"),
                        RK_WTEXT(""), false);
    // The next hit goes out normally after it.
    tracker->TrackEvent(RK_WTEXT("After"), HostText(platform::Utf8ToUtf16(c.label)), RK_WTEXT(""), RK_WTEXT("1"),
                        RK_WTEXT(""), false);
    ASSERT_EQ(
        WaitFor(from, std::string("ec=After&ea=") + c.label + "&", {std::string("ec=Case&ea=") + c.label + "&"}).size(),
        1u);
    const auto copies = With(collector->Hits(), std::string("ec=Case&ea=") + c.label + "&");
    ASSERT_EQ(copies.size(), total) << collector->Log();
    std::map<std::string, std::size_t> seen;
    for (const auto& hit : copies) {
      ++seen[hit.target.substr(0, hit.target.find('?'))];
      EXPECT_EQ(hit.body, copies[0].body);  // the same body every time
      EXPECT_EQ(Header(hit, "Referer"), Origin() + hit.target);
    }
    EXPECT_EQ(seen, c.arrivals);
    EXPECT_EQ(With(collector->Hits(), std::string("ec=After&ea=") + c.label + "&").size(), 1u);
    collector->Control("reset=1");
  }
}

TEST_F(EndToEnd, SlowAndClosingServersDoNotHang) {
  ShortTimeouts shortTimeouts(300);
  WriteSettings();
  GA::ITracker* tracker = GetGAInstance();
  ASSERT_EQ(ExpectStart().size(), 3u);
  // The server would take 20 s; the 300 ms time-outs end each case long before.
  const char* controls[] = {"path=/collect&delay-ms=20000&count=1", "path=/collect&close=1&count=1",
                            "path=/collect&truncate=1&count=1",
                            "path=/collect&no-content-length=1&trickle-ms=20000&count=1"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(controls[i]);
    collector->Control(controls[i]);
    const std::u16string tag = platform::Utf8ToUtf16(std::to_string(i));
    const std::size_t from = collector->Hits().size();
    tracker->TrackEvent(RK_WTEXT("Slow"), HostText(tag), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
    tracker->TrackEvent(RK_WTEXT("Next"), HostText(tag), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(WaitFor(from, "ec=Next&ea=" + std::to_string(i) + "&", {"ec=Slow&ea=" + std::to_string(i) + "&"}).size(),
              1u)
        << collector->Log();
    // Bounded by the short time-outs, not by the server (the limit leaves
    // room for a loaded machine and stays below the server's 20 s).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(14));
    // One copy: a failed request is not sent again (but see
    // CopiesWhenTheServerHangsUp for a connection closed without an answer).
    const std::size_t copies = With(collector->Hits(), "ec=Slow&ea=" + std::to_string(i) + "&").size();
    if (i == 1) {
      EXPECT_GE(copies, 1u);
      EXPECT_LE(copies, CopiesWhenTheServerHangsUp());
    } else {
      EXPECT_EQ(copies, 1u);
    }
  }
  const auto started = std::chrono::steady_clock::now();
  DestroyGAInstance();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(14));
  EXPECT_NE(collector->Hits().back().body.find("&sc=end"), std::string::npos);
}

// A collector that never answers, or trickles its answer so that the
// receive time-out (120 s of silence) never expires, holds neither a request
// nor the stop for long: with the normal time-outs DestroyGAInstance returns
// within seconds (about 3 by design), the start hits not sent yet are
// skipped, and the session end still goes out.
struct StopAgainstAStuckCollector : EndToEnd {
  void Check(const std::string& control) {
    WriteSettings();
    collector->Control("path=/collect&" + control);
    GA::ITracker* tracker = GetGAInstance();
    ASSERT_EQ(collector->Expect({KindIs("session-start")}).size(), 1u) << collector->Log();  // unanswered
    tracker->TrackEvent(RK_WTEXT("Queued"), RK_WTEXT("dropped"), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
    const auto started = std::chrono::steady_clock::now();
    DestroyGAInstance();
    // A hang would last the receive time-out (120 s) or the server's delay.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
    const auto hits = collector->Expect({KindIs("session-start"), KindIs("session-end")}, std::chrono::seconds(30));
    std::vector<std::string> kinds;
    for (const auto& hit : hits) kinds.push_back(hit.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"session-start", "session-end"})) << collector->Log();
  }
};

TEST_F(StopAgainstAStuckCollector, ThatNeverAnswers) { Check("delay-ms=3600000"); }

TEST_F(StopAgainstAStuckCollector, ThatTricklesItsAnswer) {
  Check("no-content-length=1&trickle-ms=500&body=" + std::string(1000, 'x'));  // 4 bytes every 500 ms
}

TEST_F(EndToEnd, AnUntrustedCertificateSendsNothing) {
  const auto untrusted = StartCollector(g_scratch.root, "untrusted", false);
  WriteSettings({{"URL", untrusted->Url()}});
  GA::ITracker* tracker = GetGAInstance();
  tracker->TrackEvent(RK_WTEXT("Untrusted"), RK_WTEXT("a"), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto started = std::chrono::steady_clock::now();
  DestroyGAInstance();
  // Each refused handshake ends at once; only loading the system CA bundle
  // takes time (much of it under a sanitizer).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  // The collector prints a numbered line for every hit it takes.
  EXPECT_EQ(untrusted->Log().find("#1 "), std::string::npos) << untrusted->Log();
  EXPECT_TRUE(collector->Hits().empty());
}

TEST_F(EndToEnd, OfflineAndOnline) {
  SwitchableNetwork network;
  network.connected = false;
  WriteSettings();
  GA::ITracker* tracker = GetGAInstance();
  tracker->TrackEvent(RK_WTEXT("Net"), RK_WTEXT("offline"), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
  // Session start, profile, application and the event each met the outage.
  ASSERT_TRUE(Eventually([&] { return network.offlineAnswers >= 4; })) << network.offlineAnswers;
  network.connected = true;
  tracker->TrackEvent(RK_WTEXT("Net"), RK_WTEXT("online"), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
  ASSERT_EQ(WaitFor(0, "ea=online&").size(), 1u);
  // With a session, the Internet check's "no" (a guess: proxies and captive
  // portals make it say no) does not stop a request that can go through.
  network.internet = false;
  tracker->TrackEvent(RK_WTEXT("Net"), RK_WTEXT("nointernet"), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
  ASSERT_EQ(WaitFor(0, "ea=nointernet&", {"ea=online&"}).size(), 1u);
  EXPECT_GE(network.noInternetAnswers, 1);
  network.internet = true;
  tracker->TrackEvent(RK_WTEXT("Net"), RK_WTEXT("back"), RK_WTEXT(""), RK_WTEXT("1"), RK_WTEXT(""), false);
  ASSERT_EQ(WaitFor(0, "ea=back&", {"ea=online&", "ea=nointernet&"}).size(), 1u);
  DestroyGAInstance();
  // Session start, profile and application went out while offline: lost.
  EXPECT_EQ(Labels(collector->Hits()), (std::vector<std::string>{"online", "nointernet", "back", "session-end"}));
}

// Servers close a kept-alive connection after their own idle limit (this
// collector after a second). A hit after a longer pause meets a connection
// that is closed or closing: it arrives all the same, and once, the session
// end included.
TEST_F(EndToEnd, HitsAfterIdlePausesArriveOnce) {
  collector.reset();  // its trust setting goes with it
  collector = StartIdleLimitedCollector(g_scratch.root, "idle");
  WriteSettings();
  GA::ITracker* tracker = GetGAInstance();
  ASSERT_EQ(collector->WaitForHits(3).size(), 3u) << collector->Log();
  const auto pause = std::chrono::milliseconds(kCollectorIdleLimitSeconds * 1000 + 400);
  constexpr int kPauses = 4;
  for (int i = 0; i < kPauses; ++i) {
    std::this_thread::sleep_for(pause);
    tracker->TrackEvent(RK_WTEXT("Idle"), HostText(platform::Utf8ToUtf16(std::to_string(i))), RK_WTEXT(""),
                        RK_WTEXT("1"), RK_WTEXT(""), false);
  }
  ASSERT_EQ(WaitFor(3, "ec=Idle&ea=" + std::to_string(kPauses - 1) + "&", {"ec=Idle&ea="}).size(), 1u)
      << collector->Log();
  std::this_thread::sleep_for(pause);
  DestroyGAInstance();
  const auto hits = collector->WaitForHits(3 + kPauses + 1, std::chrono::seconds(20));
  std::vector<std::string> expected = {"session-start", "system-profile", "application"};
  for (int i = 0; i < kPauses; ++i) expected.push_back(std::to_string(i));
  expected.push_back("session-end");
  EXPECT_EQ(Labels(hits), expected) << collector->Log();
}

// The keep-alive page view goes out after a pause longer than the server's
// idle limit, every time: a lost one would leave a gap of two intervals.
TEST_F(EndToEnd, KeepAlivePageViewsAfterIdlePausesArrive) {
  collector.reset();  // its trust setting goes with it
  collector = StartIdleLimitedCollector(g_scratch.root, "idle-ping");
  constexpr int kPingMs = kCollectorIdleLimitSeconds * 1000 + 500;
  WriteSettings({{"PingTimeOut", std::to_string(kPingMs)}});
  GetGAInstance();
  constexpr std::size_t kPings = 4;
  const auto hits = collector->WaitForHits(3 + kPings, std::chrono::milliseconds(kPingMs * (kPings + 6)));
  ASSERT_EQ(hits.size(), 3 + kPings) << collector->Log();
  // receivedAt: ...THH:MM:SS.mmmZ
  auto millisOfDay = [](const std::string& at) {
    const std::size_t t = at.find('T');
    const int seconds =
        (std::stoi(at.substr(t + 1, 2)) * 60 + std::stoi(at.substr(t + 4, 2))) * 60 + std::stoi(at.substr(t + 7, 2));
    return seconds * 1000 + std::stoi(at.substr(t + 10, 3));
  };
  for (std::size_t i = 3; i < hits.size(); ++i) {
    EXPECT_EQ(hits[i].kind, "pageview") << hits[i].body;
    const int gap = (millisOfDay(hits[i].receivedAt) - millisOfDay(hits[i - 1].receivedAt) + 86400000) % 86400000;
    EXPECT_LT(gap, 2 * kPingMs - 200) << "keep-alive " << i - 2 << "\n" << collector->Log();
  }
}

// A user who cannot write the install folder opts out (the sample host as
// that user, install.cfg saying Enabled=1 throughout): at the next start
// tracking is off and nothing at all arrives; another user of the machine is
// unaffected; the user opts in again and tracking resumes at the next start.
TEST(OptOut, HoldsForAUserWhoCannotWriteTheInstallFolder) {
  const std::vector<int> users = HostUsers();
  if (users.empty()) GTEST_SKIP() << "running the host as users who cannot write its folder needs root (setpriv)";
  const fs::path dir = g_scratch.root / "opt-out" / "host";
  fs::create_directories(dir);
  const auto collector = StartCollector(g_scratch.root, "opt-out");
  const std::string settings = "[UA]\nURL=" + collector->Url() +
                               "\nId=UA-1-1\nVersion=1\nEnabled=1\nSendTimeOut=10\n[install]\n"
                               "ProductTrackingName=Sample\nlanguage=en_US\n";
  std::ofstream(dir / "install.cfg") << settings;
  ProtectInstallFolder(dir);
  struct Run {
    bool startedOn = false;
    std::size_t arrived = 0;
  };
  auto run = [&](int user, std::vector<std::string> args) {
    const std::size_t before = collector->Hits().size();
    std::string output;
    EXPECT_EQ(RunSampleHostAs(user, dir, *collector, args, &output), 0) << output;
    Run result;
    result.startedOn = output.find(", tracking on\n") != std::string::npos;
    EXPECT_TRUE(result.startedOn || output.find(", tracking off\n") != std::string::npos) << output;
    // The host has released its tracker, whose session end came last.
    result.arrived = collector->Hits().size() - before;
    return result;
  };
  const int user = users.front();
  constexpr std::size_t kSession = 9;  // start, profile, application, four hits, session end
  EXPECT_TRUE(run(user, {"--tracking", "off"}).startedOn);
  std::ifstream written(dir / "install.cfg");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), settings) << "the user could write it";
  written.close();

  Run off = run(user, {});
  EXPECT_FALSE(off.startedOn);
  EXPECT_EQ(off.arrived, 0u) << collector->Log();
  if (users.size() > 1) {
    Run other = run(users[1], {});
    EXPECT_TRUE(other.startedOn);
    EXPECT_EQ(other.arrived, kSession) << collector->Log();
  }
  Run optIn = run(user, {"--tracking", "on"});
  EXPECT_FALSE(optIn.startedOn);
  EXPECT_GT(optIn.arrived, 0u) << "the hits after the switch";
  Run on = run(user, {});
  EXPECT_TRUE(on.startedOn);
  EXPECT_EQ(on.arrived, kSession) << collector->Log();
  fs::permissions(dir / "install.cfg", fs::perms::owner_write, fs::perm_options::add);  // removable again
}

TEST(SampleHost, ReportsThroughTheSharedLibrary) {
  const fs::path dir = g_scratch.root / "sample-host";
  fs::create_directories(dir);
  const auto collector = StartCollector(g_scratch.root, "sample-host");
  std::ofstream(dir / "install.cfg") << "[UA]\nURL=" << collector->Url() << "\nId=UA-1-1\nVersion=1\nEnabled=1\n"
                                     << "SendTimeOut=10\n[install]\nProductTrackingName=Sample\nlanguage=en_US\n";
  ASSERT_EQ(RunSampleHost(dir, *collector), 0);
  std::vector<Expected> expected;
  for (const char* kind : {"session-start", "system-profile", "application", "pageview", "event", "transaction", "item",
                           "exception", "session-end"}) {
    expected.push_back(KindIs(kind));
  }
  const auto hits = collector->Expect(expected);
  std::vector<std::string> kinds;
  for (const auto& hit : hits) {
    kinds.push_back(hit.kind);
    EXPECT_TRUE(hit.valid) << hit.body << " " << hit.messages;
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"session-start", "system-profile", "application", "pageview", "event",
                                             "transaction", "item", "exception", "session-end"}));
}

}  // namespace
}  // namespace gat::testing
