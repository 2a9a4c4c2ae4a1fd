// gat-collector from outside, as a misbehaving client meets it: slow and
// silent clients, bodies over the limit, pipelined requests, the API secret
// spelled otherwise, a path that is no endpoint, and SIGTERM while all of
// that goes on. The collector runs as a child process on a free loopback port.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector_process.h"

namespace gat::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

fs::path Scratch(const std::string& name) {
  const fs::path dir = ScratchRoot() / name;
  fs::create_directories(dir);
  return dir;
}

int Connect(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return fd;
}

// A TLS client that writes exactly the bytes it is given.
class TlsClient {
 public:
  explicit TlsClient(int port) : m_ctx(SSL_CTX_new(TLS_client_method())), m_fd(Connect(port)) {
    m_ssl = SSL_new(m_ctx);
    SSL_set_fd(m_ssl, m_fd);
    m_ok = m_fd >= 0 && SSL_connect(m_ssl) == 1;
  }
  ~TlsClient() {
    SSL_free(m_ssl);
    SSL_CTX_free(m_ctx);
    if (m_fd >= 0) ::close(m_fd);
  }
  bool Ok() const { return m_ok; }
  bool Send(std::string_view bytes) { return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) > 0; }
  // Reads until the peer closes (or 5 s pass without a byte).
  std::string ReadToEnd() {
    std::string text;
    char buffer[4096];
    for (int n; (n = SSL_read(m_ssl, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  SSL_CTX* m_ctx;
  int m_fd;
  SSL* m_ssl = nullptr;
  bool m_ok = false;
};

struct Upload {
  long status = 0;
  CURLcode rc = CURLE_OK;
};

// POSTs size bytes of 'a' to path, chunked or with a Content-Length.
Upload Post(const CollectorProcess& collector, const std::string& path, std::size_t size, bool chunked) {
  struct Source {
    std::size_t left;
  } source{size};
  CURL* easy = curl_easy_init();
  const std::string url = collector.Url(path);
  curl_slist* headers = curl_slist_append(nullptr, chunked ? "Transfer-Encoding: chunked" : "Expect:");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, collector.CaFile().c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (!chunked) curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(easy, CURLOPT_READDATA, &source);
  curl_easy_setopt(
      easy, CURLOPT_READFUNCTION, +[](char* out, size_t size, size_t n, void* data) {
        auto* s = static_cast<Source*>(data);
        const std::size_t take = std::min(s->left, size * n);
        std::fill(out, out + take, 'a');
        s->left -= take;
        return take;
      });
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t n, void*) { return size * n; });
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 20000L);
  Upload result;
  result.rc = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  return result;
}

long RssKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

std::string Binary() { return GAT_COLLECTOR_BINARY; }

// What a dozen refused 16 MiB uploads may add to the collector's memory:
// a few MiB; AddressSanitizer's quarantine keeps what they freed.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kUploadsGrowthKiB = 160 * 1024;
#else
constexpr long kUploadsGrowthKiB = 48 * 1024;
#endif

// Writes to a connection the collector has closed fail, not end the test.
const bool g_noSigpipe = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

TEST(CollectorServer, SlowAndSilentClientsHoldNoWorkerAndAreCutAtTheirDeadline) {
  CollectorProcess collector(Binary(), Scratch("slow").string(), "slow", {"--quiet", "--request-timeout-ms", "1500"});
  // 48 clients send a request head a byte at a time; 16 never say anything.
  std::vector<std::unique_ptr<TlsClient>> slow;
  for (int i = 0; i < 48; ++i) {
    slow.push_back(std::make_unique<TlsClient>(collector.Port()));
    ASSERT_TRUE(slow.back()->Ok());
  }
  std::vector<int> silent;
  for (int i = 0; i < 16; ++i) silent.push_back(Connect(collector.Port()));
  std::atomic<bool> trickling{true};
  std::thread trickle([&] {
    const std::string head = "POST /collect HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n";
    for (std::size_t at = 0; trickling && at < head.size(); ++at) {
      for (auto& client : slow) client->Send(head.substr(at, 1));
      std::this_thread::sleep_for(100ms);
    }
  });
  // Meanwhile a normal request is answered at once, several times over.
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    long status = 0;
    collector.Post("/collect", "v=1&tid=UA-1-1&cid=1.2&t=pageview&dp=%2Fx", &status);
    EXPECT_EQ(status, 200);
    EXPECT_LT(Clock::now() - start, 1s);
  }
  // Past the deadline every slow connection has been closed by the server.
  std::this_thread::sleep_for(1600ms);
  trickling = false;
  trickle.join();
  for (auto& client : slow) EXPECT_NE(client->ReadToEnd().find("408"), std::string::npos);
  for (int fd : silent) {
    char byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);  // an end, not the 5 s receive timeout
    ::close(fd);
  }
  EXPECT_EQ(collector.Hits().size(), 5u);
}

TEST(CollectorServer, BodiesOverTheLimitAreRefusedChunkedOrNot) {
  CollectorProcess collector(Binary(), Scratch("limit").string(), "limit", {"--quiet"});
  const struct {
    std::size_t size;
    bool chunked;
    long status;
  } cases[] = {
      {16u << 20, true, 413}, {16u << 20, false, 413}, {(1u << 20) + 1, true, 413},
      {4000, true, 200},      {4000, false, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : " with a length"));
    EXPECT_EQ(Post(collector, "/collect", c.size, c.chunked).status, c.status);
  }
  // A chunk that announces more than the limit is refused on its size line.
  TlsClient client(collector.Port());
  ASSERT_TRUE(client.Ok());
  client.Send("POST /collect HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n1000000\r\n");
  EXPECT_TRUE(client.ReadToEnd().starts_with("HTTP/1.1 413 ")) << "one huge chunk";
  // Many at once leave the collector's memory about where it was (each
  // connection holds at most about the limit).
  const long before = RssKiB(collector.Pid());
  std::vector<std::thread> uploads;
  std::atomic<int> refused{0};
  for (int i = 0; i < 12; ++i) {
    uploads.emplace_back([&] { refused += Post(collector, "/collect", 16u << 20, true).status == 413; });
  }
  for (auto& t : uploads) t.join();
  EXPECT_EQ(refused, 12);
  const long growth = RssKiB(collector.Pid()) - before;
  EXPECT_LT(growth, kUploadsGrowthKiB);
  RecordProperty("rss_growth_kib", static_cast<int>(growth));
  // Only the two small bodies were stored, the chunked one decoded.
  const auto hits = collector.Hits();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].body, std::string(4000, 'a'));
}

TEST(CollectorServer, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  CollectorProcess collector(Binary(), Scratch("pipeline").string(), "pipeline", {"--quiet"});
  TlsClient client(collector.Port());
  ASSERT_TRUE(client.Ok());
  const std::string hit = "v=1&tid=UA-1-1&cid=1.2&t=event&ec=c&ea=";
  std::string requests;
  for (const char* action : {"one", "two"}) {
    const std::string body = hit + action;
    requests +=
        "POST /debug/collect HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }
  requests += "GET /hits HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  client.Send(requests);
  const std::string answers = client.ReadToEnd();
  std::size_t count = 0;
  for (std::size_t at = answers.find("HTTP/1.1 200 "); at != std::string::npos;
       at = answers.find("HTTP/1.1 200 ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 3u) << answers;
  EXPECT_LT(answers.find("ea=one"), answers.find("ea=two")) << answers;
}

TEST(CollectorServer, WhatIsStoredKeepsNoSecretAndNamesAnUnknownPath) {
  CollectorProcess collector(Binary(), Scratch("stored").string(), "stored",
                             {"--ga4-measurement-id", "G-TEST1", "--ga4-api-secret", "TopSecret1"});
  const std::string event = R"({"client_id":"1.2","events":[{"name":"probe"}]})";
  long status = 0;
  for (const char* query :
       {"measurement_id=G-TEST1&api%5Fsecret=TopSecret1", "measurement_id=G-TEST1&%61pi_secret=TopSecret1",
        "measurement_id=G-TEST1&api_secret=TopSecret1"}) {
    collector.Post(std::string("/mp/collect?") + query, event, &status);
    EXPECT_EQ(status, 204) << query;
  }
  collector.Post("/colect", "v=1&tid=UA-1-1&cid=1.2&t=pageview&dp=%2Fx", &status);
  long listed = 0;
  std::string listing;
  {
    CURL* easy = curl_easy_init();
    const std::string url = collector.Url("/hits");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, collector.CaFile().c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &listing);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* out) {
          static_cast<std::string*>(out)->append(data, size * n);
          return size * n;
        });
    curl_easy_perform(easy);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &listed);
    curl_easy_cleanup(easy);
  }
  EXPECT_EQ(listed, 200);
  EXPECT_EQ(listing.find("TopSecret1"), std::string::npos) << listing;
  EXPECT_EQ(collector.Log().find("TopSecret1"), std::string::npos);
  const auto hits = collector.Hits();
  ASSERT_EQ(hits.size(), 4u);
  for (const auto& hit : hits)
    EXPECT_EQ((hit.target + hit.headers).find("TopSecret1"), std::string::npos) << hit.target;
  collector.Stop();
  for (const char* suffix : {"", "-wal"}) {
    std::ifstream file(collector.Database() + suffix, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    EXPECT_EQ(bytes.str().find("TopSecret1"), std::string::npos) << suffix;
  }
  // The request to a path that is no endpoint is kept, invalid, with why.
  EXPECT_EQ(hits[3].target, "/colect");
  EXPECT_FALSE(hits[3].valid);
  EXPECT_NE(hits[3].messages.find("unknown path /colect"), std::string::npos) << hits[3].messages;
}

TEST(CollectorServer, SigtermEndsItWithinASecondWhateverItsClientsDo) {
  CollectorProcess collector(Binary(), Scratch("sigterm").string(), "sigterm", {"--quiet"});
  for (int i = 0; i < 20; ++i)
    collector.Post("/collect", "v=1&tid=UA-1-1&cid=1.2&t=event&ec=c&ea=" + std::to_string(i));
  // Slow heads, silent connections, an answer held back for a minute and an
  // upload that trickles.
  std::vector<std::unique_ptr<TlsClient>> slow;
  for (int i = 0; i < 32; ++i) {
    slow.push_back(std::make_unique<TlsClient>(collector.Port()));
    slow.back()->Send("POST /collect HTTP/1.1\r\nHo");
  }
  std::vector<int> silent;
  for (int i = 0; i < 32; ++i) silent.push_back(Connect(collector.Port()));
  collector.Control("path=/collect&delay-ms=60000");
  std::thread held([&] {
    long status = 0;
    try {
      collector.Post("/collect", "v=1&tid=UA-1-1&cid=1.2&t=event&ec=c&ea=held", &status);
    } catch (const std::exception&) {
    }
  });
  TlsClient uploader(collector.Port());
  uploader.Send("POST /collect HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\nv=1");
  std::this_thread::sleep_for(300ms);
  bool cleanly = false;
  const auto took = collector.Terminate(&cleanly);
  EXPECT_LT(took, 1000ms);
  EXPECT_TRUE(cleanly) << "it exited by its own stop, not killed by the signal";
  EXPECT_NE(collector.Log().find("gat-collector stopped: "), std::string::npos) << collector.Log();
  RecordProperty("stop_ms", static_cast<int>(took.count()));
  held.join();
  for (int fd : silent) ::close(fd);
  // What was acknowledged before is all there.
  collector::HitStore store;
  std::string error;
  ASSERT_TRUE(store.Open(collector.Database(), false, error)) << error;
  EXPECT_GE(store.All().size(), 20u);
}

}  // namespace
}  // namespace gat::testing
