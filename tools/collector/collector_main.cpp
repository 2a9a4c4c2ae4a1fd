// gat-collector: a local Measurement Protocol v1 collection endpoint over
// HTTPS on loopback, for development and tests. See docs/transport.md.
#include <arpa/inet.h>
#include <fcntl.h>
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
  std::string db;
  bool fresh = false;
  bool quiet = false;
  bool exitOnStdinClose = false;
  bool init = false;
  std::optional<std::string> check;
  FaultRule rule;
  bool hasRule = false;
  Ga4Expectations ga4;  // expected measurement id and API secret; empty: any
  int requestTimeoutMs = 10000;  // head and body of one request
  int idleTimeoutMs = 15000;     // a kept-alive connection between requests
};

void Usage() {
  std::fprintf(stderr,
               "usage: gat-collector [--host 127.0.0.1] [--port N|0] [--state-dir DIR] [--db FILE] [--fresh]\n"
               "                     [--quiet] [--exit-on-stdin-close] [--init]\n"
               "                     [--status N] [--redirect 301|302] [--location URL] [--content-location URL]\n"
               "                     [--no-content-length] [--delay-ms N] [--trickle-ms N] [--close] [--truncate]\n"
               "                     [--body TEXT] [--retry-after VALUE] [--unstored]\n"
               "                     [--ga4-measurement-id ID] [--ga4-api-secret SECRET]\n"
               "                     [--request-timeout-ms N] [--idle-timeout-ms N]\n"
               "       gat-collector --check [KIND,KIND,...] [--state-dir DIR] [--db FILE]\n");
}

bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--host") { if (!value(options.host)) return false; }
    else if (arg == "--port") { if (!value(v)) return false; options.port = std::atoi(v.c_str()); }
    else if (arg == "--state-dir") { if (!value(options.stateDir)) return false; }
    else if (arg == "--db") { if (!value(options.db)) return false; }
    else if (arg == "--fresh") options.fresh = true;
    else if (arg == "--quiet") options.quiet = true;
    else if (arg == "--exit-on-stdin-close") options.exitOnStdinClose = true;
    else if (arg == "--init") options.init = true;
    else if (arg == "--ga4-measurement-id") { if (!value(options.ga4.measurementId)) return false; }
    else if (arg == "--ga4-api-secret") { if (!value(options.ga4.apiSecret)) return false; }
    else if (arg == "--request-timeout-ms") { if (!value(v)) return false; options.requestTimeoutMs = std::atoi(v.c_str()); }
    else if (arg == "--idle-timeout-ms") { if (!value(v)) return false; options.idleTimeoutMs = std::atoi(v.c_str()); }
    else if (arg == "--check") {
      options.check = "";
      if (i + 1 < argc && argv[i + 1][0] != '-') options.check = argv[++i];
    } else if (arg == "--no-content-length" || arg == "--close" || arg == "--truncate" || arg == "--unstored") {
      SetRuleField(options.rule, arg.substr(2), "1");
      options.hasRule = true;
    } else if (arg.starts_with("--") && value(v) && SetRuleField(options.rule, arg.substr(2), v)) {
      options.hasRule = true;
    } else {
      return false;
    }
  }
  if (options.db.empty()) options.db = options.stateDir + "/hits.sqlite";
  return true;
}

std::string NowUtc() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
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
  Collector(const Options& options, HitStore& store) : m_options(options), m_store(store) {
    if (options.hasRule) m_faults.SetPermanent({options.rule});
  }

  void Handle(const HttpRequest& req, HttpResponse& res) {
    if (req.path == "/control" && req.method == "POST") return Control(req, res);
    if (req.path == "/hits" && req.method == "GET") return ListHits(res);
    if (req.path == "/hits" && req.method == "DELETE") {
      m_store.Clear();
      return Json(res, "{}");
    }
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
      if (!SetRuleField(rule, key, value)) return Json(res, "{\"error\":\"unknown control " + JsonEscape(key) + "\"}", 400);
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
              JsonEscape(hit.headers) + "\",\"body\":\"" + JsonEscape(hit.body) + "\",\"valid\":" +
              (hit.valid ? "true" : "false") + ",\"kind\":\"" + JsonEscape(hit.kind) + "\",\"messages\":" +
              (hit.messages.empty() ? "[]" : hit.messages) + ",\"event\":\"" + JsonEscape(hit.event) + "\"}";
    }
    Json(res, json + "]");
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
    if (m_store.Insert(rows)) return true;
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
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    Ga4Verdict verdict;
    if (req.method == "POST") {
      verdict = ValidateGa4Request(req.query, req.body, debug, m_options.ga4, now);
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
      lines.push_back(prefix + (verdict.refused ? DescribeGa4Refusal(verdict)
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
  HitStore& m_store;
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
  HitStore store;
  std::string error;
  if (!store.Open(options.db, false, error)) {
    std::fprintf(stderr, "gat-collector: %s\n", error.c_str());
    return 2;
  }
  const std::vector<StoredHit> hits = store.All();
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
  std::printf("%zu hits, %s\n", hits.size(),
              status == 0 ? "all valid, every expected kind present" : "PROBLEMS FOUND");
  return status;
}

}  // namespace
}  // namespace gat::collector

int main(int argc, char** argv) {
  using namespace gat::collector;
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    Usage();
    return 2;
  }
  if (options.check) return Check(options);
  if (!IsLoopback(options.host)) {
    std::fprintf(stderr, "gat-collector: %s is not a loopback address\n", options.host.c_str());
    return 2;
  }

  TlsFiles files;
  std::string error;
  if (!EnsureCertificates(options.stateDir, files, error)) {
    std::fprintf(stderr, "gat-collector: %s\n", error.c_str());
    return 1;
  }
  if (options.init) {
    std::printf("ca=%s\n", files.caBundle.c_str());
    return 0;
  }
  HitStore store;
  if (!store.Open(options.db, options.fresh, error)) {
    std::fprintf(stderr, "gat-collector: %s\n", error.c_str());
    return 1;
  }

  // Signals are taken by one thread; every other thread blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  Collector collector(options, store);
  HttpServerLimits limits;
  limits.workers = std::max(8u, std::thread::hardware_concurrency()) - 1;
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
                  " ca=" + files.caBundle + " db=" + options.db);
  if (!options.quiet) {
    std::string endpoints = "endpoints:";
    for (const char* path : kHitEndpoints) endpoints += std::string(" ") + origin + path;
    collector.Print(endpoints);
    collector.Print("inspect: GET " + origin + "/hits, DELETE " + origin + "/hits, POST " + origin + "/control");
  }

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
  close(signalFd);
  close(wakePipe[0]);
  close(wakePipe[1]);
  collector.Print("gat-collector stopped: " + std::to_string(collector.Count()) + " hits, " +
                  std::to_string(collector.Invalid()) + " invalid");
  return 0;
}
