// gat-collector: a local Measurement Protocol v1 collection endpoint over
// HTTPS on loopback, for development and tests. See docs/transport.md.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#include <arpa/inet.h>
#include <httplib.h>
#include <openssl/ssl.h>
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
  int keepAliveSeconds = 15;  // an idle kept-alive connection is closed after this long
};

void Usage() {
  std::fprintf(stderr,
               "usage: gat-collector [--host 127.0.0.1] [--port N|0] [--state-dir DIR] [--db FILE] [--fresh]\n"
               "                     [--quiet] [--exit-on-stdin-close] [--init] [--keep-alive-s N]\n"
               "                     [--status N] [--redirect 301|302] [--location URL] [--content-location URL]\n"
               "                     [--no-content-length] [--delay-ms N] [--trickle-ms N] [--close] [--truncate]\n"
               "                     [--body TEXT] [--retry-after VALUE] [--unstored]\n"
               "                     [--ga4-measurement-id ID] [--ga4-api-secret SECRET]\n"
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
    else if (arg == "--keep-alive-s") {
      // The idle limit of kept-alive connections, 1 s at the least.
      if (!value(v)) return false;
      options.keepAliveSeconds = std::max(1, std::atoi(v.c_str()));
    } else if (arg == "--check") {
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

class Collector {
 public:
  Collector(const Options& options, httplib::SSLServer& server, HitStore& store)
      : m_options(options), m_server(server), m_store(store) {
    if (options.hasRule) m_faults.SetPermanent({options.rule});
  }

  void Install() {
    m_server.set_tcp_nodelay(true);  // answers are small: no Nagle delay behind the client's delayed ACK
    m_server.set_keep_alive_max_count(1000000);
    m_server.set_keep_alive_timeout(m_options.keepAliveSeconds);
    m_server.set_read_timeout(15);
    m_server.set_write_timeout(15);
    m_server.set_payload_max_length(1 << 20);
    m_server.Post("/control", [this](const httplib::Request& req, httplib::Response& res) { Control(req, res); });
    m_server.Get("/hits", [this](const httplib::Request&, httplib::Response& res) { ListHits(res); });
    m_server.Delete("/hits", [this](const httplib::Request&, httplib::Response& res) {
      m_store.Clear();
      res.set_content("{}", "application/json");
    });
    auto hit = [this](const httplib::Request& req, httplib::Response& res) { Hit(req, res); };
    m_server.Post("/.*", hit);
    m_server.Get("/.*", hit);
    m_server.Delete("/.*", hit);
    m_server.Put("/.*", hit);
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_waitLock);
      m_stopping = true;
    }
    m_wake.notify_all();
    m_server.stop();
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
  // Waits, but no longer than the collector runs.
  void Pause(int ms) {
    std::unique_lock<std::mutex> lock(m_waitLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
  }

  void Control(const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("reset")) {
      m_faults.Reset();
      res.set_content("{\"reset\":true}", "application/json");
      return;
    }
    FaultRule rule;
    for (const auto& [key, value] : req.params) {
      if (!SetRuleField(rule, key, value)) {
        res.status = 400;
        res.set_content("{\"error\":\"unknown control " + JsonEscape(key) + "\"}", "application/json");
        return;
      }
    }
    m_faults.Add(rule);
    res.set_content("{\"added\":true}", "application/json");
  }

  void ListHits(httplib::Response& res) {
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
    res.set_content(json + "]", "application/json");
  }

  // GA4: one stored row and one printed line per event; a refused request
  // or one without events is one invalid row.
  void Ga4Hit(const httplib::Request& req, httplib::Response& res) {
    const bool debug = req.path.starts_with("/debug/");
    const std::size_t mark = req.target.find('?');
    const std::string query = mark == std::string::npos ? std::string() : req.target.substr(mark + 1);
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
    Ga4Verdict verdict;
    if (req.method == "POST") {
      verdict = ValidateGa4Request(query, req.body, debug, m_options.ga4, now);
    } else {
      verdict.refused = true;
      verdict.status = 405;
      verdict.refusal = "only POST is accepted";
      verdict.requestMessages = verdict.messages = {{"", verdict.refusal, "VALUE_INVALID"}};
    }

    StoredHit stored;
    stored.receivedAt = NowUtc();
    stored.method = req.method;
    stored.target = RedactApiSecret(req.target);
    for (const auto& [name, value] : req.headers) {
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      stored.headers += name + ": " + RedactApiSecret(value) + "\n";
    }
    stored.body = req.body;
    stored.messages = Ga4MessagesJson(verdict.requestMessages);
    const std::string prefix = JsonEscape(req.method) + " " + JsonEscape(req.path) + "  ";
    if (verdict.events.empty()) {
      stored.valid = false;
      stored.kind = "ga4:request";
      const std::int64_t id = m_store.Insert(stored);
      ++m_count;
      ++m_invalid;
      if (!m_options.quiet) {
        Print("#" + std::to_string(id) + " " + prefix +
              (verdict.refused ? DescribeGa4Refusal(verdict) : "ga4:request           INVALID  !! " +
                                                                   JsonEscape(verdict.messages.empty() ? std::string("no events") : verdict.messages.front().description)));
      }
    }
    for (const Ga4EventVerdict& event : verdict.events) {
      stored.valid = verdict.Valid(event);
      stored.kind = "ga4:" + event.name;
      stored.event = event.json;
      stored.messages = Ga4MessagesJson(verdict.MessagesOf(event));
      const std::int64_t id = m_store.Insert(stored);
      ++m_count;
      if (!stored.valid) ++m_invalid;
      if (!m_options.quiet) Print("#" + std::to_string(id) + " " + prefix + DescribeGa4Event(verdict, event));
    }

    if (debug) {
      Respond(req, res, Ga4ValidationResponse(verdict), "application/json; charset=utf-8");
    } else {
      res.status = verdict.refused ? verdict.status : 204;
      Respond(req, res, verdict.refused ? Ga4ValidationResponse(verdict) : std::string(),
              verdict.refused ? "application/json; charset=utf-8" : "text/plain");
    }
  }

  void Hit(const httplib::Request& req, httplib::Response& res) {
    // A rule that stands for a server failing before it stores anything.
    if (std::optional<FaultRule> rule = m_faults.Take(req.path, true)) {
      if (!m_options.quiet) {
        Print("-- " + JsonEscape(req.method) + " " + JsonEscape(req.path) + "  not stored (fault rule)");
      }
      Apply(*rule, req, res, "", "text/plain");
      return;
    }
    if (IsGa4Path(req.path)) {
      Ga4Hit(req, res);
      return;
    }
    if (req.path == "/batch" && req.method == "POST") {
      BatchHit(req, res);
      return;
    }
    std::string payload = req.body;
    if (req.method == "GET") {
      const std::size_t query = req.target.find('?');
      payload = query == std::string::npos ? std::string() : req.target.substr(query + 1);
    }
    const HitVerdict verdict = StoreV1Hit(req, payload);
    const bool debug = req.path.starts_with("/debug/");
    std::string body = debug ? DebugResponseJson(payload, verdict) : std::string(kGif, sizeof kGif - 1);
    std::string type = debug ? "application/json; charset=utf-8" : "image/gif";
    Respond(req, res, std::move(body), std::move(type));
  }

  // /batch: one payload per line, each stored and printed as its own hit.
  void BatchHit(const httplib::Request& req, httplib::Response& res) {
    std::size_t start = 0;
    while (start <= req.body.size()) {
      std::size_t end = req.body.find('\n', start);
      if (end == std::string::npos) end = req.body.size();
      const std::string line = req.body.substr(start, end - start);
      if (!line.empty()) StoreV1Hit(req, line);
      start = end + 1;
    }
    Respond(req, res, std::string(kGif, sizeof kGif - 1), "image/gif");
  }

  // Validates, stores and prints one v1 hit.
  HitVerdict StoreV1Hit(const httplib::Request& req, const std::string& payload) {
    const HitVerdict verdict = req.method == "GET" ? ValidateGetHit(req.target) : ValidateHit(payload);

    StoredHit stored;
    stored.receivedAt = NowUtc();
    stored.method = req.method;
    stored.target = req.target;
    for (const auto& [name, value] : req.headers) {
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
      stored.headers += name + ": " + value + "\n";
    }
    stored.body = req.method == "GET" ? req.body : payload;
    stored.valid = verdict.valid;
    stored.kind = verdict.kind;
    stored.messages = MessagesJson(verdict.messages);
    const std::int64_t id = m_store.Insert(stored);
    ++m_count;
    if (!verdict.valid) ++m_invalid;
    if (!m_options.quiet) {
      // The path arrives decoded: escaped like the rest of the line.
      Print("#" + std::to_string(id) + " " + JsonEscape(req.method) + " " + JsonEscape(req.path) + "  " +
            DescribeHit(verdict));
    }
    return verdict;
  }

  // Answers with body, or as the newest fault rule for the path says.
  void Respond(const httplib::Request& req, httplib::Response& res, std::string body, std::string type) {
    const std::optional<FaultRule> rule = m_faults.Take(req.path);
    if (!rule) {
      res.set_content(body, type);
      return;
    }
    Apply(*rule, req, res, std::move(body), std::move(type));
  }

  void Apply(const FaultRule& ruleRef, const httplib::Request& req, httplib::Response& res, std::string body,
             std::string type) {
    const FaultRule* rule = &ruleRef;
    if (!rule->retryAfter.empty()) res.set_header("Retry-After", rule->retryAfter);
    if (rule->delayMs > 0) Pause(rule->delayMs);
    if (rule->close) {
      // Cut the connection under the TLS layer: the client gets no answer.
      if (req.ssl) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
      return;
    }
    if (rule->body) body = *rule->body;
    if (rule->status) res.status = rule->status;
    if (rule->redirect == 301 || rule->redirect == 302) {
      res.status = rule->redirect;
      if (!rule->location.empty()) res.set_header("Location", rule->location);
      if (!rule->contentLocation.empty()) res.set_header("Content-Location", rule->contentLocation);
    }
    if (rule->truncate) {
      const std::size_t announced = body.size() * 2 + 16;
      res.set_content_provider(announced, type, [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset == 0 && !body.empty()) return sink.write(body.data(), body.size());
        return false;
      });
      return;
    }
    if (rule->chunked) {
      const int trickle = rule->trickleMs;
      res.set_chunked_content_provider(type, [this, body, trickle](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        if (trickle > 0) Pause(trickle);
        const std::size_t piece = std::min<std::size_t>(trickle > 0 ? 4 : 1000, body.size() - offset);
        return sink.write(body.data() + offset, piece);
      });
      return;
    }
    res.set_content(body, type);
  }

  const Options& m_options;
  httplib::SSLServer& m_server;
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

  httplib::SSLServer server(files.serverCert.c_str(), files.serverKey.c_str());
  if (!server.is_valid()) {
    std::fprintf(stderr, "gat-collector: the TLS setup failed\n");
    return 1;
  }
  Collector collector(options, server, store);
  collector.Install();
  const int port = options.port == 0 ? server.bind_to_any_port(options.host)
                                     : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (port <= 0) {
    std::fprintf(stderr, "gat-collector: cannot listen on %s:%d\n", options.host.c_str(), options.port);
    return 1;
  }
  const std::string shownHost = options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  collector.Print("gat-collector listening on https://" + shownHost + ":" + std::to_string(port) +
                  "/collect port=" + std::to_string(port) + " ca=" + files.caBundle + " db=" + options.db);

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
  });

  server.listen_after_bind();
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
