// gat-collector: a Measurement Protocol (v1 and GA4) collection endpoint over
// HTTPS that validates and stores every hit: on loopback for development and
// tests, or as a vendor's receiver with its report. See docs/transport.md.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "certificates.h"
#include "ga4_validator.h"
#include "hit_store.h"
#include "hit_validator.h"
#include "https_server.h"
#include "report.h"

namespace gat::collector {
namespace {

// How to answer the requests of a hit endpoint, for tests.
struct FaultRule {
  std::string path;                 // empty: every hit endpoint
  int status = 0;                   // answer with this status
  int redirect = 0;                 // 301 or 302
  std::string location;             // Location of a redirect
  std::string contentLocation;      // Content-Location of a redirect
  bool chunked = false;             // no Content-Length: chunked body
  int delayMs = 0;                  // wait before answering
  int trickleMs = 0;                // with chunked: wait between body pieces
  bool close = false;               // close the connection without an answer
  bool truncate = false;            // announce more body than is sent, then close
  std::optional<std::string> body;  // answer with this body
  std::string retryAfter;           // a Retry-After header for the answer
  bool unstored = false;            // answer without storing the request (it did not arrive)
  long remaining = -1;              // how many requests it applies to (-1: all)
};

const char kGif[] =
    "GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00"
    "\x01\x00\x00\x02\x02\x44\x01\x00;";

std::string NoNewlines(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  return text;
}

// Sets one rule field from a key and value; false for an unknown key.
bool SetRuleField(FaultRule& rule, const std::string& key, const std::string& value) {
  auto number = [&](int& field) {
    field = std::atoi(value.c_str());
    return true;
  };
  if (key == "path") rule.path = value;
  else if (key == "status") return number(rule.status);
  else if (key == "redirect") return number(rule.redirect);
  else if (key == "location") rule.location = NoNewlines(value);
  else if (key == "content-location" || key == "content_location") rule.contentLocation = NoNewlines(value);
  else if (key == "no-content-length" || key == "chunked") rule.chunked = value != "0";
  else if (key == "delay-ms" || key == "delay_ms") return number(rule.delayMs);
  else if (key == "trickle-ms" || key == "trickle_ms") return number(rule.trickleMs);
  else if (key == "close") rule.close = value != "0";
  else if (key == "truncate") rule.truncate = value != "0";
  else if (key == "body") rule.body = value;
  else if (key == "retry-after" || key == "retry_after") rule.retryAfter = NoNewlines(value);
  else if (key == "unstored") rule.unstored = value != "0";
  else if (key == "count") rule.remaining = std::atol(value.c_str());
  else return false;
  return true;
}

class Faults {
 public:
  void Add(FaultRule rule) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rules.push_back(std::move(rule));
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_rules = m_permanent;
  }
  void SetPermanent(std::vector<FaultRule> rules) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_permanent = rules;
    m_rules = std::move(rules);
  }
  // The newest rule that applies to path, used up by one request; with
  // onlyUnstored, taken only when it is an unstored rule.
  std::optional<FaultRule> Take(const std::string& path, bool onlyUnstored = false) {
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_rules.rbegin(); it != m_rules.rend(); ++it) {
      if (!it->path.empty() && it->path != path) continue;
      if (onlyUnstored && !it->unstored) return std::nullopt;
      FaultRule rule = *it;
      if (it->remaining > 0 && --it->remaining == 0) m_rules.erase(std::next(it).base());
      return rule;
    }
    return std::nullopt;
  }

 private:
  std::mutex m_lock;
  std::vector<FaultRule> m_rules;
  std::vector<FaultRule> m_permanent;
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;
  std::string stateDir = "gat-collector-state";
  std::string db;        // a SQLite file or a PostgreSQL connection string
  std::string certFile;  // the server's own certificate chain and key; empty: the throwaway CA's
  std::string keyFile;
  bool fresh = false;
  bool quiet = false;
  bool exitOnStdinClose = false;
  bool init = false;
  std::optional<std::string> check;
  FaultRule rule;
  bool hasRule = false;
  Ga4Expectations ga4;                           // expected measurement id and API secret; empty: any
  std::vector<Ga4Expectations> acceptedGa4;      // measurement ids with their secrets; empty: as ga4
  std::vector<std::string> acceptedTrackingIds;  // v1 tracking ids; empty: any
  int retentionDays = 0;                         // 0: keep every hit
  std::string reportToken;                       // required for /report, /api and the inspection endpoints when set
  std::string chartJs = "/usr/share/javascript/chart.js/chart.min.js";
  int requestTimeoutMs = 10000;  // head and body of one request
  int idleTimeoutMs = 15000;     // a kept-alive connection between requests
  int workers = 0;               // 0: one per core, at least 7
};

void Usage() {
  std::fprintf(stderr,
               "usage: gat-collector [--config FILE] [--host 127.0.0.1] [--port N|0] [--state-dir DIR]\n"
               "                     [--db FILE|POSTGRESQL-CONNECTION] [--cert FILE --key FILE] [--fresh]\n"
               "                     [--accept-tracking-id UA-X-Y]... [--accept-measurement-id G-X:SECRET]...\n"
               "                     [--retention-days N] [--report-token TOKEN] [--chart-js FILE]\n"
               "                     [--quiet] [--exit-on-stdin-close] [--init] [--workers N]\n"
               "                     [--request-timeout-ms N] [--idle-timeout-ms N|--keep-alive-s N]\n"
               "                     [--ga4-measurement-id ID] [--ga4-api-secret SECRET]\n"
               "                     [--status N] [--redirect 301|302] [--location URL] [--content-location URL]\n"
               "                     [--no-content-length] [--delay-ms N] [--trickle-ms N] [--close] [--truncate]\n"
               "                     [--body TEXT] [--retry-after VALUE] [--unstored]\n"
               "       gat-collector --check [KIND,KIND,...] [--state-dir DIR] [--db FILE]\n"
               "A configuration file has one option a line, \"name = value\" (the flag's name without\n"
               "its dashes; \"name = 1\" for a flag without a value), '#' starting a comment line;\n"
               "flags given after --config override it.\n");
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

constexpr const char* kSwitches[] = {"fresh",    "quiet",   "exit-on-stdin-close", "init", "no-content-length", "close",
                                     "truncate", "unstored"};

bool IsSwitch(const std::string& name) {
  return std::any_of(std::begin(kSwitches), std::end(kSwitches), [&](const char* s) { return name == s; });
}

bool ToInt(const std::string& text, int& out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > 1000000000) return false;
  out = static_cast<int>(value);
  return true;
}

// The configuration file as flags: "name = value" lines. False with error set.
bool ReadConfig(const std::string& path, std::vector<std::string>& args, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  char buffer[4096];
  int number = 0;
  bool ok = true;
  while (ok && std::fgets(buffer, sizeof buffer, file)) {
    ++number;
    std::string line = buffer;
    auto trim = [](std::string text) {
      const std::size_t first = text.find_first_not_of(" \t\r\n");
      const std::size_t last = text.find_last_not_of(" \t\r\n");
      return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::size_t eq = line.find('=');
    const std::string name = trim(line.substr(0, eq));
    const std::string value = eq == std::string::npos ? std::string() : trim(line.substr(eq + 1));
    if (name.empty() || name == "config" || (eq == std::string::npos && !IsSwitch(name))) {
      error = path + ":" + std::to_string(number) + ": expected name = value";
      ok = false;
    } else if (IsSwitch(name)) {
      if (value.empty() || value == "1" || value == "true" || value == "yes") args.push_back("--" + name);
      else if (value != "0" && value != "false" && value != "no") {
        error = path + ":" + std::to_string(number) + ": " + name + " is 1 or 0";
        ok = false;
      }
    } else {
      args.push_back("--" + name);
      args.push_back(value);
    }
  }
  std::fclose(file);
  return ok;
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    auto number = [&](int& out) {
      std::string v;
      return value(v) && ToInt(v, out);
    };
    std::string v;
    bool ok = true;
    if (arg == "--host" || arg == "--listen") ok = value(options.host);
    else if (arg == "--port") ok = number(options.port);
    else if (arg == "--state-dir") ok = value(options.stateDir);
    else if (arg == "--db" || arg == "--postgres") ok = value(options.db);
    else if (arg == "--cert") ok = value(options.certFile);
    else if (arg == "--key") ok = value(options.keyFile);
    else if (arg == "--fresh") options.fresh = true;
    else if (arg == "--quiet") options.quiet = true;
    else if (arg == "--exit-on-stdin-close") options.exitOnStdinClose = true;
    else if (arg == "--init") options.init = true;
    else if (arg == "--ga4-measurement-id") ok = value(options.ga4.measurementId);
    else if (arg == "--ga4-api-secret") ok = value(options.ga4.apiSecret);
    else if (arg == "--accept-tracking-id") {
      ok = value(v) && !v.empty();
      options.acceptedTrackingIds.push_back(v);
    } else if (arg == "--accept-measurement-id") {
      ok = value(v);
      const std::size_t colon = v.find(':');
      ok = ok && colon != std::string::npos && colon > 0 && colon + 1 < v.size();
      if (ok) options.acceptedGa4.push_back({v.substr(0, colon), v.substr(colon + 1)});
      else error = "--accept-measurement-id takes MEASUREMENT-ID:API-SECRET";
    } else if (arg == "--retention-days") ok = number(options.retentionDays);
    else if (arg == "--report-token") ok = value(options.reportToken);
    else if (arg == "--chart-js") ok = value(options.chartJs);
    else if (arg == "--workers") ok = number(options.workers);
    else if (arg == "--request-timeout-ms") ok = number(options.requestTimeoutMs);
    else if (arg == "--idle-timeout-ms") ok = number(options.idleTimeoutMs);
    else if (arg == "--keep-alive-s") {
      // The idle limit of kept-alive connections in seconds, 1 s at the least.
      int seconds = 0;
      ok = number(seconds);
      options.idleTimeoutMs = std::max(1, seconds) * 1000;
    } else if (arg == "--check") {
      options.check = "";
      if (i + 1 < args.size() && !args[i + 1].starts_with("-")) options.check = args[++i];
    } else if (arg == "--no-content-length" || arg == "--close" || arg == "--truncate" || arg == "--unstored") {
      SetRuleField(options.rule, arg.substr(2), "1");
      options.hasRule = true;
    } else if (arg.starts_with("--") && value(v) && SetRuleField(options.rule, arg.substr(2), v)) {
      options.hasRule = true;
    } else {
      error = "unknown option " + arg;
      return false;
    }
    if (!ok) {
      if (error.empty()) error = arg + " needs a valid value";
      return false;
    }
  }
  if (options.certFile.empty() != options.keyFile.empty()) {
    error = "--cert and --key go together";
    return false;
  }
  if (options.db.empty()) options.db = options.stateDir + "/hits.sqlite";
  return true;
}

// The flags of argv, the configuration file's (--config) first.
bool LoadOptions(int argc, char** argv, Options& options, std::string& error) {
  std::vector<std::string> args;
  std::vector<std::string> flags(argv + 1, argv + argc);
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i] != "--config") continue;
    if (i + 1 >= flags.size()) {
      error = "--config needs a file";
      return false;
    }
    if (!ReadConfig(flags[i + 1], args, error)) return false;
    flags.erase(flags.begin() + static_cast<long>(i), flags.begin() + static_cast<long>(i) + 2);
    --i;
  }
  args.insert(args.end(), flags.begin(), flags.end());
  return ParseOptions(args, options, error);
}

std::string UtcText(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return text;
}

std::string NowUtc() { return UtcText(std::chrono::system_clock::now()); }

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  RAND_bytes(random.data(), static_cast<int>(random.size()));
  std::string text;
  for (unsigned char byte : random) {
    text += "0123456789abcdef"[byte >> 4];
    text += "0123456789abcdef"[byte & 15];
  }
  return text;
}

// The endpoints a hit may be sent to; a request elsewhere is stored as an
// invalid hit that names its path.
constexpr const char* kHitEndpoints[] = {"/collect", "/batch", "/debug/collect", "/mp/collect", "/debug/mp/collect"};

bool IsHitEndpoint(const std::string& path) {
  return std::any_of(std::begin(kHitEndpoints), std::end(kHitEndpoints), [&](const char* p) { return path == p; });
}

class Collector {
 public:
  Collector(const Options& options, HitDatabase& database, BatchWriter& writer)
      : m_options(options), m_store(database), m_writer(writer) {
    if (options.hasRule) m_faults.SetPermanent({options.rule});
  }

  void Handle(const HttpRequest& req, HttpResponse& res) {
    const bool inspect = (req.path == "/control" && req.method == "POST") || req.path == "/hits";
    const bool report = req.path == "/report" || req.path.starts_with("/api/");
    if ((inspect || report) && !Authorized(req)) {
      res.status = 401;
      res.body = "a valid token is required (?token=... or Authorization: Bearer ...)\n";
      res.headers.emplace_back("WWW-Authenticate", "Bearer");
      return;
    }
    if (req.path == "/control" && req.method == "POST") return Control(req, res);
    if (req.path == "/hits" && req.method == "GET") return ListHits(res);
    if (req.path == "/hits" && req.method == "DELETE") {
      m_store.Clear();
      return Json(res, "{}");
    }
    if (report && req.method == "GET") return Report(req, res);
    if (req.path == "/static/chart.js" && req.method == "GET") return ChartLibrary(res);
    Hit(req, res);
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_waitLock);
      m_stopping = true;
    }
    m_wake.notify_all();
  }

  void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(m_printLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  std::size_t Count() const { return m_count; }
  std::size_t Invalid() const { return m_invalid; }

 private:
  bool Authorized(const HttpRequest& req) const {
    const std::string& token = m_options.reportToken;
    if (token.empty()) return true;
    std::string given = req.Param("token");
    const std::string header = req.Header("Authorization");
    if (given.empty() && header.starts_with("Bearer ")) given = header.substr(7);
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
  }

  void Report(const HttpRequest& req, HttpResponse& res) {
    std::string json;
    std::string error;
    bool ok;
    if (req.path == "/api/products") {
      ok = ProductsJson(m_store, json, error);
    } else if (req.path == "/api/report" || req.path == "/report") {
      ok = ReportJson(m_store, {req.Param("product"), req.Param("from"), req.Param("to")}, json, error);
    } else {
      return Json(res, "{\"error\":\"unknown report " + JsonEscape(req.path) + "\"}", 404);
    }
    if (!ok)
      return Json(res, "{\"error\":\"" + JsonEscape(error) + "\"}", error.starts_with("from and to") ? 400 : 503);
    res.headers.emplace_back("Cache-Control", "no-store");
    if (req.path != "/report") return Json(res, json);
    const std::string nonce = RandomHex(16);
    // Scripts from this collector only, and the page's one inline script.
    res.headers.emplace_back("Content-Security-Policy",
                             "default-src 'none'; script-src 'self' 'nonce-" + nonce +
                                 "'; style-src 'unsafe-inline'; img-src 'self' data:; form-action 'self'");
    res.body = ReportPage(json, m_options.reportToken, nonce);
    res.contentType = "text/html; charset=utf-8";
  }

  // The chart library from the system's package, read once.
  void ChartLibrary(HttpResponse& res) {
    std::call_once(m_chartOnce, [this] {
      std::FILE* file = std::fopen(m_options.chartJs.c_str(), "rb");
      if (!file) return;
      char buffer[65536];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) m_chart.append(buffer, n);
      std::fclose(file);
    });
    if (m_chart.empty()) {
      res.status = 404;
      res.body = "no chart library at " + m_options.chartJs + " (Debian: libjs-chart.js)\n";
      return;
    }
    res.body = m_chart;
    res.contentType = "application/javascript";
    res.headers.emplace_back("Cache-Control", "max-age=3600");
  }

  static void Json(HttpResponse& res, std::string body, int status = 200) {
    res.status = status;
    res.body = std::move(body);
    res.contentType = "application/json";
  }

  // Waits, but no longer than the collector runs.
  void Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_waitLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
  }

  void Control(const HttpRequest& req, HttpResponse& res) {
    std::multimap<std::string, std::string> params = req.params;
    if (req.Header("Content-Type").starts_with("application/x-www-form-urlencoded")) ParseForm(req.body, params);
    if (params.count("reset")) {
      m_faults.Reset();
      return Json(res, "{\"reset\":true}");
    }
    FaultRule rule;
    for (const auto& [key, value] : params) {
      if (!SetRuleField(rule, key, value))
        return Json(res, "{\"error\":\"unknown control " + JsonEscape(key) + "\"}", 400);
    }
    m_faults.Add(rule);
    Json(res, "{\"added\":true}");
  }

  void ListHits(HttpResponse& res) {
    std::string json = "[";
    bool first = true;
    for (const StoredHit& hit : m_store.All()) {
      if (!first) json += ",";
      first = false;
      json += "{\"id\":" + std::to_string(hit.id) + ",\"receivedAt\":\"" + hit.receivedAt + "\",\"method\":\"" +
              JsonEscape(hit.method) + "\",\"target\":\"" + JsonEscape(hit.target) + "\",\"headers\":\"" +
              JsonEscape(hit.headers) + "\",\"body\":\"" + JsonEscape(hit.body) +
              "\",\"valid\":" + (hit.valid ? "true" : "false") + ",\"kind\":\"" + JsonEscape(hit.kind) +
              "\",\"messages\":" + (hit.messages.empty() ? "[]" : hit.messages) + ",\"event\":\"" +
              JsonEscape(hit.event) + "\"}";
    }
    Json(res, json + "]");
  }

  // The measurement id and secret a GA4 request must carry: the accepted
  // pair of its id, or (an id not accepted) the first pair, which refuses it.
  Ga4Expectations Expected(const std::string& measurementId) const {
    if (m_options.acceptedGa4.empty()) return m_options.ga4;
    for (const Ga4Expectations& accepted : m_options.acceptedGa4) {
      if (accepted.measurementId == measurementId) return accepted;
    }
    return m_options.acceptedGa4.front();
  }

  // The request as stored: the API secret never kept, wherever it stands.
  static StoredHit Received(const HttpRequest& req) {
    StoredHit stored;
    stored.receivedAt = NowUtc();
    stored.method = req.method;
    stored.target = RedactApiSecret(req.target);
    for (const auto& [name, value] : req.headers) stored.headers += name + ": " + RedactApiSecret(value) + "\n";
    return stored;
  }

  // Stores rows in one transaction; false when the store refused them (the
  // request is then answered 503: what is not stored is not acknowledged).
  bool Store(std::vector<StoredHit>& rows, HttpResponse& res) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      rows[i].facts = ExtractFacts(rows[i]);
      // A v1 session is one session-start hit: its key names this row alone,
      // among all instances on one database.
      if (rows[i].facts.session.starts_with("v1:"))
        rows[i].facts.session += ":" + m_instance + ":" + std::to_string(m_sessions++);
    }
    if (m_writer.Insert(rows)) return true;
    if (!m_options.quiet) Print("!! the store refused " + std::to_string(rows.size()) + " hit(s): answered 503");
    res.status = 503;
    res.body = "the hit could not be stored\n";
    res.contentType = "text/plain";
    res.headers.emplace_back("Retry-After", "5");
    return false;
  }

  void Counted(const StoredHit& row) {
    ++m_count;
    if (!row.valid) ++m_invalid;
  }

  // GA4: one stored row and one printed line per event; a refused request
  // or one without events is one invalid row.
  void Ga4Hit(const HttpRequest& req, HttpResponse& res) {
    const bool debug = req.path.starts_with("/debug/");
    const long long now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    Ga4Verdict verdict;
    if (req.method == "POST") {
      verdict = ValidateGa4Request(req.query, req.body, debug, Expected(req.Param("measurement_id")), now);
    } else {
      verdict.refused = true;
      verdict.status = 405;
      verdict.refusal = "only POST is accepted";
      verdict.requestMessages = verdict.messages = {{"", verdict.refusal, "VALUE_INVALID"}};
    }

    StoredHit stored = Received(req);
    stored.body = req.body;
    std::vector<StoredHit> rows;
    std::vector<std::string> lines;
    const std::string prefix = JsonEscape(req.method) + " " + JsonEscape(req.path) + "  ";
    if (verdict.events.empty()) {
      stored.valid = false;
      stored.kind = "ga4:request";
      stored.messages = Ga4MessagesJson(verdict.requestMessages);
      rows.push_back(stored);
      lines.push_back(prefix + (verdict.refused
                                    ? DescribeGa4Refusal(verdict)
                                    : "ga4:request           INVALID  !! " +
                                          JsonEscape(verdict.messages.empty() ? std::string("no events")
                                                                              : verdict.messages.front().description)));
    }
    for (const Ga4EventVerdict& event : verdict.events) {
      stored.valid = verdict.Valid(event);
      stored.kind = "ga4:" + event.name;
      stored.event = event.json;
      stored.messages = Ga4MessagesJson(verdict.MessagesOf(event));
      rows.push_back(stored);
      lines.push_back(prefix + DescribeGa4Event(verdict, event));
    }
    if (!Store(rows, res)) return;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Counted(rows[i]);
      if (!m_options.quiet) Print("#" + std::to_string(rows[i].id) + " " + lines[i]);
    }

    if (debug) {
      Respond(req, res, Ga4ValidationResponse(verdict), "application/json; charset=utf-8");
    } else {
      res.status = verdict.refused ? verdict.status : 204;
      Respond(req, res, verdict.refused ? Ga4ValidationResponse(verdict) : std::string(),
              verdict.refused ? "application/json; charset=utf-8" : "text/plain");
    }
  }

  void Hit(const HttpRequest& req, HttpResponse& res) {
    // A rule that stands for a server failing before it stores anything.
    if (std::optional<FaultRule> rule = m_faults.Take(req.path, true)) {
      if (!m_options.quiet) {
        Print("-- " + JsonEscape(req.method) + " " + JsonEscape(req.path) + "  not stored (fault rule)");
      }
      Apply(*rule, req, res, "", "text/plain");
      return;
    }
    if (IsGa4Path(req.path)) return Ga4Hit(req, res);
    std::vector<std::string> payloads;
    if (req.path == "/batch" && req.method == "POST") {
      // One payload per line, each stored and printed as its own hit.
      for (std::size_t start = 0; start <= req.body.size();) {
        std::size_t end = req.body.find('\n', start);
        if (end == std::string::npos) end = req.body.size();
        if (end > start) payloads.push_back(req.body.substr(start, end - start));
        start = end + 1;
      }
    } else {
      payloads.push_back(req.method == "GET" ? req.query : req.body);
    }
    std::vector<StoredHit> rows;
    std::vector<HitVerdict> verdicts;
    for (const std::string& payload : payloads) {
      HitVerdict verdict = req.method == "GET" ? ValidateGetHit(req.target) : ValidateHit(payload);
      const std::string tid = ParamValue(verdict, "tid");
      const auto& accepted = m_options.acceptedTrackingIds;
      if (!accepted.empty() && !tid.empty() && std::find(accepted.begin(), accepted.end(), tid) == accepted.end()) {
        verdict.valid = false;
        verdict.messages.insert(
            verdict.messages.begin(),
            ParserMessage{"ERROR", "VALUE_INVALID", "tracking id " + tid + " is not accepted here", "tid"});
      }
      if (!IsHitEndpoint(req.path)) {
        verdict.valid = false;
        verdict.messages.insert(verdict.messages.begin(),
                                ParserMessage{"ERROR", "VALUE_INVALID", "unknown path " + req.path, ""});
      }
      StoredHit stored = Received(req);
      stored.body = req.method == "GET" ? req.body : payload;
      stored.valid = verdict.valid;
      stored.kind = verdict.kind;
      stored.messages = MessagesJson(verdict.messages);
      rows.push_back(std::move(stored));
      verdicts.push_back(std::move(verdict));
    }
    if (!rows.empty() && !Store(rows, res)) return;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      Counted(rows[i]);
      // The path arrives decoded: escaped like the rest of the line.
      if (!m_options.quiet) {
        Print("#" + std::to_string(rows[i].id) + " " + JsonEscape(req.method) + " " + JsonEscape(req.path) + "  " +
              DescribeHit(verdicts[i]));
      }
    }
    const bool debug = req.path.starts_with("/debug/");
    if (debug && !verdicts.empty()) {
      Respond(req, res, DebugResponseJson(payloads.front(), verdicts.front()), "application/json; charset=utf-8");
    } else {
      Respond(req, res, std::string(kGif, sizeof kGif - 1), "image/gif");
    }
  }

  // Answers with body, or as the newest fault rule for the path says.
  void Respond(const HttpRequest& req, HttpResponse& res, std::string body, std::string type) {
    const std::optional<FaultRule> rule = m_faults.Take(req.path);
    if (!rule) {
      res.body = std::move(body);
      res.contentType = std::move(type);
      return;
    }
    Apply(*rule, req, res, std::move(body), std::move(type));
  }

  void Apply(const FaultRule& rule, const HttpRequest&, HttpResponse& res, std::string body, std::string type) {
    if (!rule.retryAfter.empty()) res.headers.emplace_back("Retry-After", rule.retryAfter);
    if (rule.delayMs > 0) Pause(rule.delayMs);
    if (rule.close) {
      res.closeWithoutAnswer = true;  // the client gets no answer
      return;
    }
    if (rule.body) body = *rule.body;
    if (rule.status) res.status = rule.status;
    if (rule.redirect == 301 || rule.redirect == 302) {
      res.status = rule.redirect;
      if (!rule.location.empty()) res.headers.emplace_back("Location", rule.location);
      if (!rule.contentLocation.empty()) res.headers.emplace_back("Content-Location", rule.contentLocation);
    }
    res.contentType = type;
    if (rule.truncate) {
      res.announcedLength = static_cast<long long>(body.size() * 2 + 16);
      res.streamer = [body](BodyWriter& out) {
        if (!body.empty()) out.Write(body);
        return false;
      };
      return;
    }
    if (rule.chunked) {
      const int trickle = rule.trickleMs;
      res.streamer = [this, body, trickle](BodyWriter& out) {
        for (std::size_t offset = 0; offset < body.size();) {
          if (trickle > 0) Pause(trickle);
          const std::size_t piece = std::min<std::size_t>(trickle > 0 ? 4 : 1000, body.size() - offset);
          if (!out.Write(std::string_view(body).substr(offset, piece))) return false;
          offset += piece;
        }
        return true;
      };
      return;
    }
    res.body = std::move(body);
  }

  const Options& m_options;
  HitDatabase& m_store;
  BatchWriter& m_writer;
  const std::string m_instance = RandomHex(8);
  std::atomic<unsigned long long> m_sessions{0};
  std::once_flag m_chartOnce;
  std::string m_chart;
  Faults m_faults;
  std::mutex m_printLock;
  std::mutex m_waitLock;
  std::condition_variable m_wake;
  bool m_stopping = false;
  std::atomic<std::size_t> m_count{0};
  std::atomic<std::size_t> m_invalid{0};
};

// --check: every stored hit valid, and every wanted kind there.
int Check(const Options& options) {
  std::string error;
  const std::unique_ptr<HitDatabase> store = OpenHitDatabase(options.db, false, error);
  if (!store) {
    std::fprintf(stderr, "gat-collector: %s\n", error.c_str());
    return 2;
  }
  const std::vector<StoredHit> hits = store->All();
  int status = hits.empty() ? 1 : 0;
  // Only hits with problems are listed.
  for (const StoredHit& hit : hits) {
    if (hit.valid && hit.messages == "[]") continue;
    std::printf("#%lld %s %s %s %s\n      %s\n", static_cast<long long>(hit.id), JsonEscape(hit.method).c_str(),
                JsonEscape(hit.target).c_str(), JsonEscape(hit.kind).c_str(),
                hit.valid ? "valid with warnings" : "INVALID", hit.messages.c_str());
    if (!hit.valid) status = 1;
  }
  std::string wanted = *options.check;
  while (!wanted.empty()) {
    const std::size_t comma = wanted.find(',');
    const std::string kind = wanted.substr(0, comma);
    wanted = comma == std::string::npos ? std::string() : wanted.substr(comma + 1);
    if (kind.empty()) continue;
    const bool found = std::any_of(hits.begin(), hits.end(), [&](const StoredHit& h) { return h.kind == kind; });
    if (!found) {
      std::printf("missing: %s\n", kind.c_str());
      status = 1;
    }
  }
  std::printf("%zu hits, %s\n", hits.size(), status == 0 ? "all valid, every expected kind present" : "PROBLEMS FOUND");
  return status;
}

}  // namespace
}  // namespace gat::collector

int main(int argc, char** argv) {
  using namespace gat::collector;
  Options options;
  std::string error;
  if (!LoadOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "gat-collector: %s\n", error.c_str());
    Usage();
    return 2;
  }
  if (options.check) return Check(options);
  // Beyond loopback the report and the inspection endpoints need a token.
  if (!IsLoopback(options.host) && options.reportToken.empty()) {
    std::fprintf(stderr, "gat-collector: listening on %s (beyond loopback) needs a report-token\n",
                 options.host.c_str());
    return 2;
  }

  TlsFiles files;
  if (options.certFile.empty()) {
    if (!EnsureCertificates(options.stateDir, files, error)) {
      std::fprintf(stderr, "gat-collector: %s\n", error.c_str());
      return 1;
    }
  } else {
    files.serverCert = options.certFile;
    files.serverKey = options.keyFile;
  }
  if (options.init) {
    std::printf("ca=%s\n", files.caBundle.c_str());
    return 0;
  }
  // Signals are taken by one thread; every other thread blocks them, so
  // this comes before the first thread (the store's writer).
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const std::unique_ptr<HitDatabase> database = OpenHitDatabase(options.db, options.fresh, error);
  if (!database) {
    std::fprintf(stderr, "gat-collector: %s\n", error.c_str());
    return 1;
  }
  BatchWriter writer(*database);

  Collector collector(options, *database, writer);
  HttpServerLimits limits;
  limits.workers = options.workers > 0 ? static_cast<std::size_t>(options.workers)
                                       : std::max(8u, std::thread::hardware_concurrency()) - 1;
  limits.workersPerAddress = std::max<std::size_t>(1, limits.workers * 3 / 4);
  limits.requestDeadline = std::chrono::milliseconds(std::max(100, options.requestTimeoutMs));
  limits.idleLimit = std::chrono::milliseconds(std::max(10, options.idleTimeoutMs));
  HttpsServer server(limits, [&](const HttpRequest& req, HttpResponse& res) { collector.Handle(req, res); });
  if (!server.SetCertificate(files.serverCert, files.serverKey, error)) {
    std::fprintf(stderr, "gat-collector: %s\n", error.c_str());
    return 1;
  }
  const int port = server.Bind(options.host, options.port, error);
  if (port <= 0) {
    std::fprintf(stderr, "gat-collector: %s\n", error.c_str());
    return 1;
  }
  const std::string shownHost = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  const std::string origin = "https://" + shownHost + ":" + std::to_string(port);
  collector.Print("gat-collector listening on " + origin + "/collect port=" + std::to_string(port) +
                  " ca=" + (files.caBundle.empty() ? std::string("(own certificate)") : files.caBundle) +
                  " db=" + (IsPostgresLocation(options.db) ? std::string("postgresql") : options.db));
  if (!options.quiet) {
    std::string endpoints = "endpoints:";
    for (const char* path : kHitEndpoints) endpoints += std::string(" ") + origin + path;
    collector.Print(endpoints);
    collector.Print("report: " + origin + "/report, " + origin + "/api/report, " + origin + "/api/products" +
                    (options.reportToken.empty() ? "" : " (token required)"));
    collector.Print("inspect: GET " + origin + "/hits, DELETE " + origin + "/hits, POST " + origin + "/control");
  }

  // Retention: hits older than the limit go, at the start and every hour.
  std::mutex retentionLock;
  std::condition_variable retentionWake;
  bool retentionStop = false;
  std::thread retention([&] {
    if (options.retentionDays <= 0) return;
    std::unique_lock<std::mutex> lock(retentionLock);
    do {
      const auto limit = std::chrono::system_clock::now() - std::chrono::hours(24) * options.retentionDays;
      lock.unlock();
      const long long dropped = database->DropReceivedBefore(UtcText(limit));
      if (dropped > 0 && !options.quiet) {
        collector.Print("retention: " + std::to_string(dropped) + " hits older than " +
                        std::to_string(options.retentionDays) + " days removed");
      }
      lock.lock();
    } while (!retentionWake.wait_for(lock, std::chrono::hours(1), [&] { return retentionStop; }));
  });

  // One watcher: a signal, the end of stdin (when asked for) or the wake
  // pipe written when the server has stopped for another reason.
  const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
  int wakePipe[2] = {-1, -1};
  if (signalFd < 0 || pipe2(wakePipe, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "gat-collector: cannot watch for signals\n");
    return 1;
  }
  std::thread watcher([&] {
    pollfd fds[3] = {{signalFd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    const nfds_t count = options.exitOnStdinClose ? 3 : 2;
    for (;;) {
      if (poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents || fds[1].revents) break;
      if (fds[2].revents) {
        char buffer[256];
        if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
      }
    }
    collector.Stop();
    server.Stop();
  });

  server.Run();
  collector.Stop();
  const char wake = 1;
  if (write(wakePipe[1], &wake, 1) < 0) {
  }
  watcher.join();
  {
    std::lock_guard<std::mutex> lock(retentionLock);
    retentionStop = true;
  }
  retentionWake.notify_all();
  retention.join();
  close(signalFd);
  close(wakePipe[0]);
  close(wakePipe[1]);
  collector.Print("gat-collector stopped: " + std::to_string(collector.Count()) + " hits, " +
                  std::to_string(collector.Invalid()) + " invalid");
  return 0;
}
