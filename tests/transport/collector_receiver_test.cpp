// The collector as a vendor runs it: installed with the package, started from
// its configuration file, fed by the sample host (v1 and GA4) and by a
// generated population of installs; the report's figures, as JSON and in
// the page a headless Chromium renders, against figures the test computes
// itself from the stored rows.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector_process.h"
#include "hit_store.h"
#include "hit_validator.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The directory is created if absent and kept if present, so files of an earlier run may still be
// in it.
fs::path Scratch(const std::string& name) {
  const fs::path dir = ScratchRoot() / name;
  fs::create_directories(dir);
  return dir;
}

// The same token goes into the configuration file, the command line, the Bearer header and the
// report page's query, so the expected 401 answers come from leaving it out or changing it.
constexpr const char* kToken = "tok-0123456789abcdef";

// A file that cannot be opened gives an empty text and no error, which suits its use in failure
// messages; checks on the content then fail by not finding what they look for.
std::string Read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs a program to its end with the environment given (and PATH); its exit code.
int RunProgram(const std::vector<std::string>& args, std::vector<std::string> env, const fs::path& log) {
  // `env` is taken by value so that PATH can be added without changing the caller's list; the
  // browser test passes the same list twice.
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  pid_t pid = SpawnLogged(args, &env, log.string());
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  // A program ended by a signal gives -1, like one that could not be started, so neither can be
  // mistaken for an exit code, which lies between 0 and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The sample host beside an install.cfg for this collector, its stores in dir.
int RunSampleHost(const fs::path& dir, const CollectorProcess& collector, const std::string& ga4) {
  fs::create_directories(dir);
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the host is started. `ga4` is pasted between two sections and therefore has to be empty
  // or a complete section ending in a newline.
  std::ofstream(dir / "install.cfg") << "[UA]\nURL=" << collector.Url() << "\nId=UA-77-1\nVersion=1\nEnabled=1\n"
                                     << "SendTimeOut=10\n"
                                     << ga4 << "[install]\nProductTrackingName=Sample\n"
                                     << "language=en_US\n";
  // The host is copied next to its install.cfg and run from there. Overwriting lets the test run
  // again in a directory left by an earlier run.
  fs::copy_file(GAT_SAMPLE_HOST_BINARY, dir / "gat-sample-host", fs::copy_options::overwrite_existing);
  const std::string d = dir.string();
  // SSL_CERT_FILE makes OpenSSL verify against the collector's own CA. The other variables keep
  // the host's home, stores and machine data under `dir`, so a run neither reads nor changes those
  // of the user running the tests.
  return RunProgram(
      {d + "/gat-sample-host", "--library", GAT_LIBRARY_FILE, "--linger-ms", "1500"},
      {"SSL_CERT_FILE=" + collector.CaFile(), "HOME=" + d + "/home", "XDG_CONFIG_HOME=" + d + "/config",
       "XDG_STATE_HOME=" + d + "/state", "XDG_CACHE_HOME=" + d + "/cache", "GATRACKER_MACHINE_DIR=" + d + "/machine"},
      dir / "host.log");
}

// A status of 0 means that no HTTP answer arrived, which no expected code in these tests equals.
struct Answer {
  long status = 0;
  std::string body;
};

// Sends a GET when `post` is null, else a POST of that text. With `token` false no Authorization
// header is sent, so a test can try the request bare or with a token in the query.
Answer Request(const CollectorProcess& collector, const std::string& pathAndQuery, const std::string* post = nullptr,
               bool token = true) {
  CURL* easy = curl_easy_init();
  const std::string url = collector.Url(pathAndQuery);
  Answer answer;
  // Without a token the list stays null, which curl takes as no extra headers and
  // curl_slist_free_all accepts.
  curl_slist* headers =
      token ? curl_slist_append(nullptr, (std::string("Authorization: Bearer ") + kToken).c_str()) : nullptr;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, collector.CaFile().c_str());
  // An empty proxy name turns off any proxy set in the environment, so the request goes straight
  // to the collector.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (post) {
    // curl keeps only the pointer to the body, so `*post` has to live until the transfer is over.
    // The size is set explicitly, so the body's length does not depend on a terminating NUL.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, post->c_str());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(post->size()));
  }
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer.body);
  // The unary plus turns the lambda into a plain function pointer, which a variadic call like this
  // one needs. Returning less than the full byte count would make curl abort the transfer.
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
        static_cast<std::string*>(out)->append(data, size * n);
        return size * n;
      });
  curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return answer;
}

// The receiver's configuration: everything a vendor sets.
fs::path WriteConfig(const fs::path& dir, const std::string& db) {
  const fs::path config = dir / "collector.conf";
  // The accepted ids and the secret have to match what the sample host is given: UA-77-1 in its
  // [UA] section, and G-RECV1 with sekret42 in the GA4 section of the first test. If they drift
  // apart, the host's hits are no longer accepted.
  std::ofstream(config) << "# as a vendor writes it\nlisten = 127.0.0.1\nport = 0\nstate-dir = "
                        << (dir / "state").string() << "\ndb = " << db << "\naccept-tracking-id = UA-77-1\n"
                        << "accept-measurement-id = G-RECV1:sekret42\nretention-days = 400\nreport-token = " << kToken
                        << "\n";
  return config;
}

// Splits a v1 body at "&", then each piece at its first "=", and decodes both sides after the
// split so that an encoded "&" or "=" stays inside its value. "dp=%2FEditor%20Pro&sc=start" gives
// dp "/Editor Pro" and sc "start". A piece without "=" becomes a key with an empty value.
std::map<std::string, std::string> Pairs(const std::string& text) {
  std::map<std::string, std::string> pairs;
  std::istringstream in(text);
  for (std::string pair; std::getline(in, pair, '&');) {
    const auto eq = pair.find('=');
    std::string key, value;
    collector::PercentDecode(pair.substr(0, eq), key);
    if (eq != std::string::npos) collector::PercentDecode(pair.substr(eq + 1), value);
    // emplace leaves an existing key alone, so the first of several equal parameters counts.
    pairs.emplace(key, value);
  }
  return pairs;
}

// The figures of one v1 product, computed here from the stored rows: users
// and sessions per day, and distinct clients per value of a parameter of
// a hit kind.
struct Expected {
  // Clients are kept as sets, so a client with many hits or sessions counts once per day or per
  // value, while sessions, events and modules are counted per hit.
  std::map<std::string, std::set<std::string>> usersByDay;
  std::map<std::string, std::size_t> sessionsByDay;
  std::map<std::string, std::map<std::string, std::set<std::string>>> clientsBy;  // section -> value -> clients
  std::map<std::string, std::size_t> events;
  std::map<std::string, std::size_t> modules;
};

// Works from the raw bodies and not from the stored facts, so the report's figures are checked by
// a second calculation that does not share their extraction.
Expected Compute(const std::vector<collector::StoredHit>& hits, const std::string& product) {
  Expected e;
  // The keys are also the ids of the tables on the report page, where the browser test looks each
  // section up. Each entry names the hit kind and the parameter to read: a system-profile hit with
  // cd2=GenuineIntel and cid=7.42 puts "7.42" into cpuVendors under "GenuineIntel".
  const std::map<std::string, std::pair<std::string, std::string>> sections = {
      {"versions", {"application", "av"}},        {"cpuVendors", {"system-profile", "cd2"}},
      {"memory", {"system-profile", "cd3"}},      {"devices", {"system-profile", "cd7"}},
      {"resolutions", {"system-profile", "cd8"}}, {"dpi", {"system-profile", "cd10"}}};
  for (const auto& hit : hits) {
    // GA4 rows carry a JSON body that cannot be split into pairs, and invalid rows must not count
    // in the figures.
    if (!hit.valid || hit.kind.starts_with("ga4:")) continue;
    // The map is not const because looking up a missing key with [] adds it with an empty value. A
    // missing parameter and an empty one are thereby treated alike below.
    auto p = Pairs(hit.body);
    if (p["tid"] != product) continue;
    const std::string day = hit.receivedAt.substr(0, 10);
    e.usersByDay[day].insert(p["cid"]);
    // A session is counted at its start hit, on the day that hit was received; its other hits add
    // nothing here.
    if (p["sc"] == "start") ++e.sessionsByDay[day];
    // The first display's resolution, else the screen's.
    if (hit.kind == "system-profile" && p["cd8"].empty()) p["cd8"] = p["sr"];
    for (const auto& [section, source] : sections) {
      if (hit.kind == source.first && !p[source.second].empty())
        e.clientsBy[section][p[source.second]].insert(p["cid"]);
    }
    // The label is built as the report writes it, for example "Editor / Export", because the
    // page's rows are looked up by this text.
    if (p["t"] == "event") ++e.events[p["ec"] + " / " + p["ea"]];
    if (p["t"] == "exception") {
      const std::string& d = p["exd"];
      const auto at = d.find("Modul: ");
      // Takes the text between "Modul: " (7 characters) and the next comma. In "Modul: render.dll,
      // Version: 2.1.0" the label is at 0 and the comma at 17, so 17 - 0 - 7 = 10 characters
      // remain: "render.dll". Without a comma the length becomes huge and substr takes the rest of
      // the text.
      if (at != std::string::npos) ++e.modules[d.substr(at + 7, d.find(',', at) - at - 7)];
    }
  }
  return e;
}

TEST(CollectorReceiver, TheInstalledReceiverStartsFromItsConfigAndReportsWhatTheSampleHostSent) {
  const fs::path dir = Scratch("installed");
  const fs::path prefix = dir / "prefix";
  // Installs the finished build tree into a private prefix, so the system is left alone and the
  // collector started below is the installed copy. ASSERT ends the test here because nothing after
  // it could work without the files.
  ASSERT_EQ(RunProgram({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix.string()}, {},
                       dir / "install.log"),
            0)
      << Read(dir / "install.log");
  for (const char* file :
       {"bin/gat-collector", "lib/systemd/system/gat-collector.service", "share/gat-collector/collector.conf"}) {
    EXPECT_TRUE(fs::exists(prefix / file)) << file;
  }
  // The service unit has to name the configuration path under /etc. The test does not run the
  // unit; it starts the same program with a configuration of its own.
  EXPECT_NE(
      Read(prefix / "lib/systemd/system/gat-collector.service").find("--config /etc/gat-collector/collector.conf"),
      std::string::npos);

  const std::string db = (dir / "state" / "recv.sqlite").string();
  const fs::path config = WriteConfig(dir, db);
  CollectorProcess collector((prefix / "bin/gat-collector").string(), (dir / "state").string(), "recv",
                             {"--config", config.string()});
  // The banner names every endpoint.
  const std::string log = collector.Log();
  for (const char* path : {"/collect ", "/batch ", "/debug/collect ", "/mp/collect ", "/debug/mp/collect", "/report"}) {
    EXPECT_NE(log.find(path), std::string::npos) << path << "\n" << log;
  }

  // The host reports to both destinations in one run, which is what allows the v1 and GA4 reports
  // to be compared with each other further down.
  ASSERT_EQ(
      RunSampleHost(dir / "host", collector,
                    "[GA4]\nMeasurementId=G-RECV1\nApiSecret=sekret42\nURL=" + collector.Url("/mp/collect") + "\n"),
      0)
      << Read(dir / "host" / "host.log");
  // A wrong secret and an id it does not accept are refused; a v1 hit of
  // another tracking id is kept as invalid.
  const std::string event = R"({"client_id":"5.5","events":[{"name":"probe"}]})";
  EXPECT_EQ(Request(collector, "/mp/collect?measurement_id=G-RECV1&api_secret=wrong", &event).status, 403);
  EXPECT_EQ(Request(collector, "/mp/collect?measurement_id=G-OTHER&api_secret=sekret42", &event).status, 403);
  const std::string stranger = "v=1&tid=UA-99-1&cid=5.5&t=pageview&dp=%2Fx";
  // The answer is 200 although the hit fails validation: it is stored with its reason, and the
  // loop over the rows checks that.
  EXPECT_EQ(Request(collector, "/collect", &stranger).status, 200);

  // The rows are read after all requests were made, so one snapshot serves both the checks on
  // single hits and the figures computed for the report.
  const auto hits = collector.WaitForHits(19);
  std::size_t v1 = 0, ga4 = 0;
  for (const auto& hit : hits) {
    // The match includes the redacted secret, so a row that kept the real secret in its target
    // would not be counted and the minimum below would fail.
    if (hit.target.starts_with("/mp/collect?measurement_id=G-RECV1&api_secret=<redacted>") && hit.valid) ++ga4;
    if (hit.target.starts_with("/collect") && hit.valid) ++v1;
    if (hit.body == stranger) {
      EXPECT_FALSE(hit.valid);
      EXPECT_NE(hit.messages.find("UA-99-1 is not accepted"), std::string::npos) << hit.messages;
    }
  }
  EXPECT_EQ(v1, 9u);
  EXPECT_GE(ga4, 7u);

  // The report needs the token; its figures are those of the rows.
  EXPECT_EQ(Request(collector, "/api/report", nullptr, false).status, 401);
  // The token may also come in the query, as the browser test uses it; a wrong one there is
  // refused just like a missing one.
  EXPECT_EQ(Request(collector, "/report?token=wrong", nullptr, false).status, 401);
  const Answer v1Report = Request(collector, "/api/report?product=UA-77-1");
  ASSERT_EQ(v1Report.status, 200) << v1Report.body;
  const Json r = Json::parse(v1Report.body);
  const Expected expected = Compute(hits, "UA-77-1");
  // The day is cut from a stored receive time ("2026-12-01T10:00:00.000Z" gives "2026-12-01"), the
  // same value the days are grouped by, and not from the test's clock.
  const std::string today = hits.back().receivedAt.substr(0, 10);
  EXPECT_EQ(r["users"], 1);
  EXPECT_EQ(r["sessions"], 1);
  ASSERT_EQ(r["days"].size(), 1u);
  EXPECT_EQ(r["days"][0]["day"], today);
  // The sample host has no version resource here: no version, in the rows or the report.
  EXPECT_EQ(r["versions"]["items"].size(), expected.clientsBy.count("versions")) << r.dump();
  EXPECT_EQ(r["events"]["items"][0]["label"], "Editor / Export");
  EXPECT_EQ(r["exceptions"][0]["module"], "render.so");
  EXPECT_EQ(r["os"]["items"][0]["label"], "Linux");
  // The GA4 figures come from the same host run, so they have to agree with the v1 report. The two
  // refused requests carried client 5.5; a user count of 1 also shows that neither was counted.
  const Json g = Json::parse(Request(collector, "/api/report?product=G-RECV1").body);
  EXPECT_EQ(g["users"], 1);
  EXPECT_EQ(g["sessions"], 1);
  EXPECT_EQ(g["versions"], r["versions"]);
  EXPECT_EQ(g["cpuModels"]["items"][0]["label"], r["cpuModels"]["items"][0]["label"]);
  EXPECT_EQ(g["exceptions"][0]["module"], "render.so");
  // The products: the two of the sample host (the stranger's hit is invalid).
  const Json products = Json::parse(Request(collector, "/api/products").body);
  EXPECT_EQ(products.size(), 2u) << products.dump();
}

// Relies on the constructor of CollectorProcess throwing std::runtime_error with the program's
// output when the collector does not come up. Each reason is only a part of that output, so text
// around it may change.
TEST(CollectorReceiver, ABadConfigurationStopsTheStartWithTheReason) {
  const fs::path dir = Scratch("bad-config");
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"port = abc\n", "--port needs a valid value"},
      {"# fine\nreport-token\n", "collector.conf:2: expected name = value"},
      {"quiet = maybe\n", "collector.conf:1: quiet is 1 or 0"},
      {"no-such-option = 1\n", "unknown option --no-such-option"},
      {"listen = 0.0.0.0\n", "beyond loopback) needs a report-token"},
      {"cert = /nonexistent.pem\n", "--cert and --key go together"},
      {"accept-measurement-id = G-1\n", "MEASUREMENT-ID:API-SECRET"},
  };
  for (const auto& c : cases) {
    // Adds the configuration text to any failure in this round, as all cases share the same
    // checks.
    SCOPED_TRACE(c.text);
    // Opening the stream truncates the file, so nothing of the previous case remains. It is closed
    // at the end of the statement, before the collector reads it.
    std::ofstream(dir / "collector.conf") << c.text;
    try {
      CollectorProcess collector(GAT_COLLECTOR_BINARY, (dir / "state").string(), "bad",
                                 {"--config", (dir / "collector.conf").string()});
      // Records a failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "it started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

// A population of installs: sessions across versions, systems and machines.
struct Population {
  // The sizes of these tables are repeated as plain numbers in the calls of Next in Session. A
  // longer table needs its number raised or the new entries are never drawn; a shorter one needs
  // it lowered or the index runs past the end.
  static constexpr const char* kVersions[] = {"2.0.1", "2.1.0", "2.1.3", "3.0.0"};
  static constexpr const char* kVendors[] = {"GenuineIntel", "AuthenticAMD"};
  // The order is tied to kVendors: the first two models belong to its first entry and the last two
  // to its second.
  static constexpr const char* kModels[] = {"Intel Core i5-8250U", "Intel Core i7-12700", "AMD Ryzen 5 5600X",
                                            "AMD Ryzen 9 7950X"};
  static constexpr const char* kMemory[] = {"8 GB", "16 GB", "32 GB", "64 GB"};
  static constexpr const char* kGpus[] = {"Intel UHD Graphics 620", "NVIDIA GeForce RTX 3060", "AMD Radeon RX 6700 XT"};
  static constexpr const char* kResolutions[] = {"1920x1080", "2560x1440", "3840x2160", "1366x768"};
  static constexpr const char* kDpi[] = {"100%", "125%", "150%"};
  static constexpr const char* kDevices[] = {"Desktop", "Laptop", "Virtual Machine"};
  static constexpr const char* kSystems[] = {"Windows NT 10.0; Win64; x64", "Windows NT 6.1; WOW64",
                                             "X11; Linux x86_64"};
  static constexpr const char* kPages[] = {"/Start Page", "/Editor", "/Export", "/Settings", "/Help"};
  static constexpr const char* kActions[] = {"Export", "Import", "Render", "Share"};

  // The start value is fixed, so every run generates the same users and sessions and a failure can
  // be repeated.
  unsigned state = 12345;
  // A linear congruential step; unsigned overflow wraps and is part of the method. The low 16 bits
  // are dropped because they vary least. From the start value 12345, the first Next(400) gives
  // 54236 % 400 = 236, so the first session of the history belongs to user 236. `n` must not be 0.
  unsigned Next(unsigned n) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % n;
  }

  // The hits of one session of one user, as payloads; its User-Agent.
  std::vector<std::string> Session(int user, std::string& userAgent) {
    // A user keeps the machine: its values follow from the user's number.
    unsigned saved = state;
    // The generator is reseeded from the user's number for the machine's values and set back
    // afterwards. One user thus has the same version and hardware in each session, and drawing
    // them does not disturb the sequence that chooses pages, events and errors.
    state = static_cast<unsigned>(user) * 2654435761u;
    const std::string version = kVersions[Next(4)];
    const int cpu = static_cast<int>(Next(4));
    // Integer division pairs vendor and model: cpu 0 and 1 give "GenuineIntel", 2 and 3 give
    // "AuthenticAMD".
    const std::string profile = std::string("&cd1=") + kModels[cpu] + "&cd2=" + kVendors[cpu / 2] +
                                "&cd3=" + kMemory[Next(4)] + "&cd5=" + kGpus[Next(3)] + "&cd7=" + kDevices[Next(3)] +
                                "&cd8=" + kResolutions[Next(4)] + "&cd10=" + kDpi[Next(3)];
    userAgent = std::string("Editor Pro/") + version + " (" + kSystems[Next(3)] + ")";
    state = saved;
    // Encodes only the three characters of these texts that need it: "125%" becomes "125%25". "&"
    // and "=" pass unchanged because `profile` is encoded as a whole and its separators must
    // survive, so no table value may contain them.
    auto enc = [](std::string text) {
      std::string out;
      for (char c : text)
        out += c == ' '   ? std::string("%20")
               : c == '/' ? std::string("%2F")
               : c == '%' ? std::string("%25")
                          : std::string(1, c);
      return out;
    };
    const std::string base = "v=1&tid=UA-77-1&cid=" + std::to_string(user) + ".42";
    // The first hit alone carries sc=start, so each call adds exactly one session to the figures.
    // A call returns 6 to 9 hits: these three, one to three pages, an event, at times an
    // exception, and the end.
    std::vector<std::string> hits = {
        base + "&t=pageview&dp=%2FEditor%20Pro&sc=start",
        base + "&t=pageview&dp=%2FEditor%20Pro" + enc(profile),
        base + "&t=pageview&dp=%2FEditor%20Pro&an=Editor%20Pro&av=" + version,
    };
    for (unsigned i = 0, n = 1 + Next(3); i < n; ++i) hits.push_back(base + "&t=pageview&dp=" + enc(kPages[Next(5)]));
    hits.push_back(base + "&t=event&ec=Editor&ea=" + kActions[Next(4)]);
    // About one session in eight reports an exception. The text follows the "Modul: name, Version:
    // ..." form that Compute takes apart.
    if (Next(8) == 0) {
      hits.push_back(base + "&t=exception&exd=" +
                     enc(std::string("Modul: ") + (Next(2) ? "render.dll" : "codec.dll") + ", Version: " + version +
                         ", Adresse: 0x1234") +
                     "&exf=0");
    }
    hits.push_back(base + "&t=pageview&dp=%2FEditor%20Pro&sc=end");
    return hits;
  }
};

// Days are taken in UTC, matching the "Z" of the stored receive times; local time could put a row
// on another day than the report's range expects.
std::string DayBefore(int days) {
  const std::time_t t = std::time(nullptr) - days * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// "&amp;" is replaced last. Done first, it would turn the escaped text "&amp;lt;" into "&lt;" and
// then into "<", though the page shows "&lt;".
std::string Unescape(std::string text) {
  for (const auto& [entity, c] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
    for (std::size_t at; (at = text.find(entity)) != std::string::npos;) text.replace(at, entity.size(), c);
  }
  return text;
}

// The rows of the table with this id in the page: its cells' texts.
std::vector<std::vector<std::string>> Table(const std::string& dom, const std::string& id) {
  // A table that is not in the page gives no rows, so callers compare the row count before they
  // index into it.
  std::vector<std::vector<std::string>> rows;
  const auto start = dom.find("<table id=\"" + id + "\"");
  if (start == std::string::npos) return rows;
  const std::string table = dom.substr(start, dom.find("</table>", start) - start);
  // The lazy matches end at the first closing tag, so each row and cell is taken singly. The dot
  // does not match a line break, so a row has to stand on one line, and its <tr> must have no
  // attributes. `<tr><td>2.1.0</td><td>37</td></tr>` gives "2.1.0" and "37".
  static const std::regex row("<tr>(.*?)</tr>"), cell("<td[^>]*>(.*?)</td>");
  for (auto r = std::sregex_iterator(table.begin(), table.end(), row); r != std::sregex_iterator(); ++r) {
    // The row is copied into a named string because the inner iterators point into it for as long
    // as they run.
    const std::string text = (*r)[1];
    std::vector<std::string> cells;
    for (auto c = std::sregex_iterator(text.begin(), text.end(), cell); c != std::sregex_iterator(); ++c) {
      cells.push_back(Unescape((*c)[1]));
    }
    // Header rows hold no <td> cells and are dropped here, so the result has data rows only.
    if (!cells.empty()) rows.push_back(cells);
  }
  return rows;
}

std::string Chromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

TEST(CollectorReceiver, TheReportPageInAHeadlessBrowserShowsTheDatabasesFigures) {
  const std::string chromium = Chromium();
  if (chromium.empty()) GTEST_SKIP() << "Chromium not found (Debian package chromium): the report page is not rendered";
  const fs::path dir = Scratch("browser");
  // The collector below gets no --db argument. It finds this store through its state directory and
  // its name, so the file has to be called after the name "report".
  const std::string db = (dir / "state" / "report.sqlite").string();
  fs::create_directories(dir / "state");
  Population population;

  // Two weeks of history written to the store, then the collector on it.
  {
    std::string error;
    auto store = collector::OpenHitDatabase(db, true, error);
    ASSERT_TRUE(store) << error;
    std::vector<collector::StoredHit> rows;
    for (int day = 13; day >= 1; --day) {
      // 150 sessions a day, one minute apart from 08:00: s = 149 gives 8 + 2 = 10 hours and 29
      // minutes, so all stay within their day.
      for (int s = 0; s < 150; ++s) {
        std::string agent;
        for (const std::string& payload : population.Session(static_cast<int>(population.Next(400)), agent)) {
          collector::StoredHit hit;
          char time[32];
          std::snprintf(time, sizeof time, "T%02d:%02d:00.000Z", 8 + s / 60, s % 60);
          hit.receivedAt = DayBefore(day) + time;
          hit.method = "POST";
          hit.target = "/collect";
          hit.headers = "User-Agent: " + agent + "\n";
          hit.body = payload;
          // These rows do not pass through the collector, so verdict, kind, messages and facts
          // have to be filled in here. The facts come last because they are extracted from the row
          // as a whole.
          const auto verdict = collector::ValidateHit(payload);
          hit.valid = verdict.valid;
          hit.kind = verdict.kind;
          hit.messages = collector::MessagesJson(verdict.messages);
          hit.facts = collector::ExtractFacts(hit);
          rows.push_back(std::move(hit));
        }
      }
    }
    ASSERT_TRUE(store->Insert(rows));
  }
  CollectorProcess collector(
      GAT_COLLECTOR_BINARY, (dir / "state").string(), "report",
      {"--quiet", "--report-token", kToken, "--chart-js", "/usr/share/javascript/chart.js/chart.min.js"}, false);
  ASSERT_EQ(RunSampleHost(dir / "host", collector, ""), 0) << Read(dir / "host" / "host.log");

  // Today: 1,200 sessions sent over HTTPS in batches, by 8 clients at once.
  std::vector<std::pair<std::string, std::string>> batches;  // User-Agent, body
  // All batches are built before the senders start, since Population has no lock and its order of
  // draws must not depend on threads. One batch holds one session because the User-Agent header
  // applies to the whole request.
  for (int s = 0; s < 1200; ++s) {
    std::string agent;
    std::string body;
    for (const std::string& payload : population.Session(static_cast<int>(population.Next(600)), agent))
      body += payload + "\n";
    batches.emplace_back(agent, body);
  }
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&] {
      CURL* easy = curl_easy_init();
      const std::string url = collector.Url("/batch");
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_CAINFO, collector.CaFile().c_str());
      curl_easy_setopt(easy, CURLOPT_PROXY, "");
      curl_easy_setopt(
          easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
      // The atomic counter hands each batch to exactly one sender. A sender stops once the number
      // it gets is past the end.
      for (std::size_t i; (i = next++) < batches.size();) {
        curl_easy_setopt(easy, CURLOPT_USERAGENT, batches[i].first.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, batches[i].second.c_str());
        // The status is reset for each batch, so a transfer that fails counts as a failure and
        // cannot reuse the previous answer.
        long status = 0;
        if (curl_easy_perform(easy) == CURLE_OK) curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        failures += status != 200;
      }
      curl_easy_cleanup(easy);
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_EQ(failures, 0);

  const auto hits = collector.Hits();
  const Expected expected = Compute(hits, "UA-77-1");
  std::size_t sessions = 0;
  for (const auto& [day, n] : expected.sessionsByDay) sessions += n;
  // 13 days of 150 sessions, 1,200 of today and the sample host's own make 3,151. The bound makes
  // sure that the comparisons below do not pass on a nearly empty store.
  ASSERT_GE(sessions, 3000u);

  // The page, rendered: every request of the browser goes to the collector
  // (a dead proxy for anything else), nothing else is contacted.
  const std::string url =
      collector.Url("/report?product=UA-77-1&from=" + DayBefore(20) + "&to=" + DayBefore(0) + "&token=" + kToken);
  // These flags are shared by the two browser runs below. Certificate errors are ignored because
  // the collector's CA is not in the browser's own store.
  const std::vector<std::string> flags = {chromium,
                                          "--headless",
                                          "--no-sandbox",
                                          "--disable-gpu",
                                          "--ignore-certificate-errors",
                                          "--no-first-run",
                                          "--disable-background-networking",
                                          "--disable-component-update",
                                          "--disable-sync",
                                          "--disable-extensions",
                                          "--disable-default-apps",
                                          "--metrics-recording-only",
                                          "--no-pings",
                                          "--proxy-server=127.0.0.1:9",
                                          "--user-data-dir=" + (dir / "chromium").string(),
                                          "--window-size=1240,3300",
                                          "--hide-scrollbars"};
  const std::vector<std::string> env = {"HOME=" + (dir / "home").string(), "XDG_CONFIG_HOME=" + (dir / "home").string(),
                                        "XDG_CACHE_HOME=" + (dir / "home").string()};
  auto dumpArgs = flags;
  dumpArgs.insert(dumpArgs.end(), {"--dump-dom", url});
  const int rc = RunProgram(dumpArgs, env, dir / "dom.html");
  const std::string dom = Read(dir / "dom.html");
  // Skips only when the browser failed and also left no table. A non-zero exit after a complete
  // page is still checked, and a clean exit without tables fails in the checks below.
  if (rc != 0 && dom.find("<table") == std::string::npos) {
    GTEST_SKIP() << "Chromium cannot run here (exit " << rc << "): " << dom.substr(0, 2000);
  }

  // The charts were drawn by the library the collector served.
  EXPECT_NE(dom.find("data-charts=\"12\""), std::string::npos) << dom.substr(0, 3000);
  // Users and sessions per day.
  const auto days = Table(dom, "days");
  ASSERT_EQ(days.size(), expected.usersByDay.size()) << "one row per day";
  for (std::size_t i = 0; i < days.size(); ++i) {
    const std::string& day = days[i][0];
    SCOPED_TRACE(day);
    ASSERT_TRUE(expected.usersByDay.count(day));
    EXPECT_EQ(days[i][1], std::to_string(expected.usersByDay.at(day).size()));
    EXPECT_EQ(days[i][2], std::to_string(expected.sessionsByDay.count(day) ? expected.sessionsByDay.at(day) : 0));
  }
  // Distributions: distinct users per value, every value shown.
  for (const auto& [section, values] : expected.clientsBy) {
    SCOPED_TRACE(section);
    const auto rows = Table(dom, section);
    // With equal counts, and each shown value looked up in the expected ones, a missing value or
    // an extra one is noticed.
    ASSERT_EQ(rows.size(), values.size());
    for (const auto& row : rows) {
      ASSERT_TRUE(values.count(row[0])) << row[0];
      EXPECT_EQ(row[1], std::to_string(values.at(row[0]).size()));
    }
  }
  for (const auto& row : Table(dom, "events")) {
    ASSERT_TRUE(expected.events.count(row[0])) << row[0];
    EXPECT_EQ(row[1], std::to_string(expected.events.at(row[0])));
  }
  std::map<std::string, std::size_t> modules;
  // A module can fill several rows, so their counts, in the third cell, are summed before the
  // comparison.
  for (const auto& row : Table(dom, "exceptions")) modules[row[0]] += std::stoul(row[2]);
  EXPECT_EQ(modules, expected.modules);

  // A screenshot beside the test's output, for people.
  auto shotArgs = flags;
  const fs::path shot = fs::path(PROJECT_BINARY_DIR) / "test-artifacts" / "report.png";
  fs::create_directories(shot.parent_path());
  shotArgs.insert(shotArgs.end(), {"--screenshot=" + shot.string(), url});
  EXPECT_EQ(RunProgram(shotArgs, env, dir / "shot.log"), 0) << Read(dir / "shot.log");
  // A missing file counts as size 0 and fails the check, where file_size would throw. The minimum
  // size rules out an empty or cut-off image.
  EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 10000u);
}

}  // namespace
}  // namespace gat::testing
