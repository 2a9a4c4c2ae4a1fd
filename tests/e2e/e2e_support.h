#pragma once
// What the end-to-end tests need from the machine they run on, with one
// implementation per platform:
//   posix  every test starts its own collector as a child process and reads
//          what arrived from the collector's database;
//   win    the tests run under Wine, where a Linux process can be started but
//          not waited for, so the collectors are started by CTest fixtures
//          outside Wine (one trusted, one whose CA is not trusted) and each
//          test empties the shared one and talks to it over HTTPS.
// Either way a test sees a Collector: its address, its control endpoint and
// the hits it stored, in arrival order.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hit_store.h"

namespace gat::testing {

// One request a test expects: what it shows when another arrives instead,
// and the check of an arrived one.
struct Expected {
  std::string what;
  std::function<bool(const collector::StoredHit&)> matches;
};
// A request of the collector's kind ("event", "ga4:page_view", ...).
Expected KindIs(const std::string& kind);
// A request whose body is body, or holds text.
Expected BodyIs(const std::string& body);
Expected BodyHas(const std::string& text);

// Compares the requests of a collector with expected, in order, each as it
// arrives: the first that differs ends the wait at once with a test failure
// that shows what was expected beside what arrived. Only requests that have
// not come are waited for, up to limit. hits reads what the collector
// stored, oldest first; which picks the requests compared (others are passed
// over; empty: all). Returns the compared requests that arrived, so that a
// test goes on only with size() == expected.size().
std::vector<collector::StoredHit> ExpectRequests(const std::function<std::vector<collector::StoredHit>()>& hits,
                                                 const std::vector<Expected>& expected,
                                                 const std::function<bool(const collector::StoredHit&)>& which = {},
                                                 std::chrono::milliseconds limit = std::chrono::seconds(60));

// Waits until count requests from the from-th stored one on match wanted;
// every other request that arrives meanwhile must match one of allowed, else
// the wait ends at once with a failure that shows it. Returns the requests
// that matched wanted.
std::vector<collector::StoredHit> WaitForMatching(const std::function<std::vector<collector::StoredHit>()>& hits,
                                                  std::size_t from, const Expected& wanted, std::size_t count,
                                                  const std::vector<Expected>& allowed,
                                                  std::chrono::milliseconds limit = std::chrono::seconds(60));

class Collector {
 public:
  virtual ~Collector() = default;
  virtual int Port() const = 0;
  // The host name the library is pointed at ("127.0.0.1", or "localhost"
  // where the TLS stack checks only the names of the certificate).
  virtual std::string Host() const = 0;
  std::string Url(const std::string& path = "/collect") const {
    return "https://" + Host() + ":" + std::to_string(Port()) + path;
  }
  // The collector's printed lines, for failure messages.
  virtual std::string Log() const = 0;
  // Adds a fault rule through the control endpoint ("status=404&count=1",
  // "reset=1"). Throws std::runtime_error when the collector refuses it.
  virtual void Control(const std::string& query) = 0;
  // Every stored hit, oldest first.
  virtual std::vector<collector::StoredHit> Hits() = 0;

  // Waits until at least count hits are stored (or the time is up; the
  // limit only ends a failing test, so it is generous).
  std::vector<collector::StoredHit> WaitForHits(std::size_t count,
                                                std::chrono::milliseconds limit = std::chrono::seconds(60));
  // ExpectRequests over this collector's hits.
  std::vector<collector::StoredHit> Expect(const std::vector<Expected>& expected,
                                           std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return ExpectRequests([this] { return Hits(); }, expected, {}, limit);
  }
};

// Polls condition until it holds; false when limit passes first.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A path of the build as this platform's file functions take it (on Windows
// under Wine, a Unix path is reached through the Z: drive).
std::filesystem::path FromUnix(const std::string& path);

// Scratch space of the test process, removed by RemoveScratch.
std::filesystem::path MakeScratch();
void RemoveScratch(const std::filesystem::path& root);

// Points the identity stores into root where the platform keeps them in
// files, and keeps proxies away from loopback.
void PrepareMachine(const std::filesystem::path& root);

// A collector with no stored hits and no fault rules. trusted: the library's
// TLS stack trusts its certificate authority (for as long as the object
// lives); otherwise it must refuse the collector. tag names its files.
std::unique_ptr<Collector> StartCollector(const std::filesystem::path& scratch, const std::string& tag,
                                          bool trusted = true);
// A trusted collector that closes a kept-alive connection after one second
// without a request, as servers do after their own idle limit.
constexpr int kCollectorIdleLimitSeconds = 1;
std::unique_ptr<Collector> StartIdleLimitedCollector(const std::filesystem::path& scratch, const std::string& tag);

// Runs the sample host, copied into dir beside an install.cfg, with the
// library from the build; returns its exit code. The host lingers long
// enough for its queued hits to go out even where describing the machine
// takes a while (WMI under Wine): hits still queued at the release are
// dropped, as the library specifies.
int RunSampleHost(const std::filesystem::path& dir, const Collector& collector);

// Users the sample host can be run as who cannot write the host's folder
// once ProtectInstallFolder made it so, each with a store of their own:
//   posix  1 and 2, two unprivileged users other than the test's (the test
//          must run as root to start them; none otherwise);
//   win    0, the test's own user (one user under Wine), kept from writing
//          by a read-only install.cfg.
std::vector<int> HostUsers();
// Makes dir and the install.cfg in it unwritable for HostUsers (and lets
// them read and run what is there).
void ProtectInstallFolder(const std::filesystem::path& dir);
// RunSampleHost as one of HostUsers, with args added; the host's standard
// output in *output.
int RunSampleHostAs(int user, const std::filesystem::path& dir, const Collector& collector,
                    const std::vector<std::string>& args, std::string* output);

// What the platform's HTTP stack does that the tests must allow for:
//   CopiesWhenTheServerHangsUp  copies of a request that the server takes and
//                            then drops the kept-alive connection without an
//                            answer (2: both backends send such a request once
//                            more, on a fresh connection)
std::size_t CopiesWhenTheServerHangsUp();

// The environment variable that names the folder of the diagnostic log's
// "gatracker" folder (XDG_STATE_HOME, LOCALAPPDATA), and whether a test's
// collector stops when its object goes (not where the collectors are shared).
const char* DiagnosticLogFolderVariable();
bool CollectorsStopWithTheirObject();

// Creates a pretend host executable in dir whose version resource names the
// product "Editor Pro", version 2.1.0.7, and returns its path.
std::filesystem::path PrepareHostExecutable(const std::filesystem::path& dir);

// A test process's host in its scratch tree: the pretend executable in
// root/host and the machine's stores under root (PrepareMachine). From
// UseHostScratch to ReleaseHostScratch the library takes that executable
// for the host's own.
struct HostScratch {
  std::filesystem::path root;
  std::filesystem::path hostDir;
  std::filesystem::path hostExe;
};
HostScratch UseHostScratch(const std::filesystem::path& root);
void ReleaseHostScratch();
// The scratch host of the test program whose suites share one (test_e2e).
const HostScratch& SharedHostScratch();

}  // namespace gat::testing
