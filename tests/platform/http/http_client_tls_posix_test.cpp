// The libcurl backend of the Internet services against a real HTTPS server
// on loopback: request shape, streaming, connection re-use, TLS checks,
// time-outs and the error numbers.
#include <gtest/gtest.h>

#include <optional>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "text/utf16.h"
#include "tls_test_server.h"

namespace gat::platform {
namespace {

using gat::testing::ScopedCaFile;
using gat::testing::TestCertificates;
using gat::testing::TlsTestServer;

constexpr std::uint32_t kSecure = kInternetFlagSecure | kInternetFlagNoAutoRedirect;

std::uint32_t ErrorOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const InternetException& e) {
    return e.ErrorCode();
  }
  return 0;
}

std::string ReadAll(HttpFile& file) {
  std::string all;
  char chunk[8192];
  while (std::size_t n = file.Read(chunk, sizeof chunk)) all.append(chunk, n);
  return all;
}

struct HttpClientTest : ::testing::Test {
  HttpClientTest() : ca(TestCertificates().caBundle) {}
  std::unique_ptr<InternetSession> NewSession(std::uint32_t receiveMs = 5000) {
    auto session = CreateSystemInternetSession(u"TestAgent", 1, kInternetOpenTypeDirect, 0);
    session->SetOption(kInternetOptionConnectTimeout, 10000);  // loading a big CA bundle under a sanitizer is slow
    session->SetOption(kInternetOptionSendTimeout, 5000);
    session->SetOption(kInternetOptionReceiveTimeout, receiveMs);
    return session;
  }
  std::unique_ptr<HttpFile> Open(InternetSession& session, const std::u16string& verb, const std::u16string& object,
                                 const std::u16string& referrer = u"") {
    auto connection = session.GetHttpConnection(server.Authority(), kInternetFlagSecure, 443, nullptr, nullptr);
    return connection->OpenRequest(verb, object, referrer, 1, nullptr, u"HTTP/1.1", kSecure);
  }
  ScopedCaFile ca;
  TlsTestServer server;
};

TEST_F(HttpClientTest, PostStreamsTheBodyAndReadsTheAnswer) {
  server.Server().Post("/collect", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got " + std::to_string(req.body.size()), "text/plain");
  });
  server.Start();
  auto session = NewSession();
  auto file = Open(*session, u"POST", u"/collect?z=-7", u"https://" + server.Authority() + u"/collect?z=-7");
  file->AddRequestHeaders(u"Accept: */*\r\nContent-Type: text/plain; charset=utf-8\r\nUser-Agent: Editor/1.0 (X)\r\n",
                          kHttpAddReqFlagAdd | kHttpAddReqFlagReplace);
  // Larger than what is gathered: the body streams as it is written.
  const std::string body = std::string(200000, 'a') + "\xC3\xA9" + std::string(100000, 'b');
  ASSERT_TRUE(file->SendRequestEx(static_cast<std::uint32_t>(body.size()), kHsrInitiate, 1));
  for (std::size_t at = 0; at < body.size(); at += 64000)
    file->Write(body.data() + at, std::min<std::size_t>(64000, body.size() - at));
  ASSERT_TRUE(file->EndRequest(0, 1));
  std::uint64_t status = 0, length = 0;
  ASSERT_TRUE(file->QueryInfoNumber(kHttpQueryStatusCode, status));
  EXPECT_EQ(status, 200u);
  ASSERT_TRUE(file->QueryInfoNumber(kHttpQueryContentLength, length));
  EXPECT_EQ(ReadAll(*file), "got 300002");
  EXPECT_EQ(length, 10u);
  std::u16string location;
  EXPECT_FALSE(file->QueryInfoText(kHttpQueryLocation, location));
  file->Close();

  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/collect?z=-7");
  EXPECT_TRUE(seen[0].body == body) << seen[0].body.size();
  auto header = [&](const char* name) {
    return seen[0].headers.count(name) ? seen[0].headers.find(name)->second : "-";
  };
  EXPECT_EQ(header("Accept"), "*/*");
  EXPECT_EQ(header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(header("User-Agent"), "Editor/1.0 (X)");
  EXPECT_EQ(header("Referer"), "https://" + Utf16ToUtf8(server.Authority()) + "/collect?z=-7");
  EXPECT_EQ(header("Expect"), "-");
  EXPECT_EQ(header("Content-Length"), "300002");
  EXPECT_EQ(seen[0].headers.count("User-Agent"), 1u);
}

TEST_F(HttpClientTest, VerbsAndTheSessionAgent) {
  server.Server().Get("/g",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("G", "text/plain"); });
  server.Server().Delete("/d",
                         [](const httplib::Request&, httplib::Response& res) { res.set_content("D", "text/plain"); });
  server.Start();
  auto session = NewSession();
  for (auto [verb, object, answer] : {std::tuple{u"GET", u"/g", "G"}, std::tuple{u"DELETE", u"/d", "D"}}) {
    auto file = Open(*session, verb, object);
    ASSERT_TRUE(file->SendRequest());
    EXPECT_EQ(ReadAll(*file), answer);
  }
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "TestAgent");
}

// Requests one after the other on a session re-use its easy handle: each goes
// out with its own verb, body, header lines and referrer, nothing left over
// from the one before.
TEST_F(HttpClientTest, EachRequestOnAKeptHandleCarriesOnlyItsOwnParts) {
  auto answer = [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); };
  server.Server().Get("/r", answer);
  server.Server().Post("/r", answer);
  server.Server().Put("/r", answer);
  server.Server().Delete("/r", answer);
  server.Start();
  struct Row {
    const char16_t* verb;
    std::optional<std::string> body;  // none: SendRequest
    const char16_t* headers;
    const char16_t* referrer;
  } rows[] = {
      {u"POST", "small", u"X-One: 1\r\n", u"https://a.test/1"},
      {u"GET", std::nullopt, u"", u""},
      // (a form-encoded body this long is refused by the server)
      {u"POST", std::string(300000, 's'), u"Content-Type: text/plain\r\nX-Two: 2\r\n", u"https://a.test/2"},
      {u"HEAD", std::nullopt, u"X-Two: 2\r\n", u""},
      {u"PUT", "p", u"", u""},
      {u"POST", std::nullopt, u"X-One: 1\r\n", u""},
      {u"DELETE", std::nullopt, u"", u"https://a.test/3"},
      {u"POST", "small", u"X-One: 1\r\n", u"https://a.test/1"},
      {u"HEAD", std::nullopt, u"", u""},
      {u"GET", std::nullopt, u"X-One: 1\r\n", u"https://a.test/1"},
  };
  auto session = NewSession();
  for (const Row& row : rows) {
    auto file = Open(*session, row.verb, u"/r", row.referrer);
    if (*row.headers) file->AddRequestHeaders(row.headers, kHttpAddReqFlagAdd | kHttpAddReqFlagReplace);
    if (row.body) {
      ASSERT_TRUE(file->SendRequestEx(static_cast<std::uint32_t>(row.body->size()), kHsrInitiate, 1));
      file->Write(row.body->data(), row.body->size());
      ASSERT_TRUE(file->EndRequest(0, 1));
    } else {
      ASSERT_TRUE(file->SendRequest());
    }
    std::uint64_t status = 0;
    EXPECT_TRUE(file->QueryInfoNumber(kHttpQueryStatusCode, status));
    EXPECT_EQ(status, 200u);
    EXPECT_EQ(ReadAll(*file), std::u16string(row.verb) == u"HEAD" ? "" : "ok");
  }
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), std::size(rows));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(std::to_string(i) + ": " + Utf16ToUtf8(row.verb));
    auto header = [&](const char* name) {
      return seen[i].headers.count(name) ? seen[i].headers.find(name)->second : "-";
    };
    EXPECT_EQ(seen[i].method, Utf16ToUtf8(row.verb));
    EXPECT_TRUE(seen[i].body == row.body.value_or("")) << seen[i].body.size();
    const std::u16string lines = row.headers;
    EXPECT_EQ(header("X-One"), lines.find(u"X-One") != std::u16string::npos ? "1" : "-");
    EXPECT_EQ(header("X-Two"), lines.find(u"X-Two") != std::u16string::npos ? "2" : "-");
    EXPECT_EQ(header("Referer"), *row.referrer ? Utf16ToUtf8(row.referrer) : "-");
    EXPECT_EQ(header("User-Agent"), "TestAgent");
    EXPECT_EQ(seen[i].remotePort, seen[0].remotePort);
  }
}

TEST_F(HttpClientTest, ConnectionsAreReusedWithinTheSession) {
  server.Server().Post("/c", [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.body == "404" ? 404 : 200;
    res.set_content(std::string(5000, 'x'), "text/plain");
  });
  server.Server().Post("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= 30000) {
        sink.done();
        return true;
      }
      const std::string piece(1000, 'c');
      return sink.write(piece.data(), piece.size());
    });
  });
  server.Start();
  auto session = NewSession();
  auto post = [&](const std::u16string& object, const std::string& body) {
    auto file = Open(*session, u"POST", object);
    file->SendRequestEx(static_cast<std::uint32_t>(body.size()), kHsrInitiate, 1);
    file->Write(body.data(), body.size());
    file->EndRequest(0, 1);
    std::uint64_t length = 0;
    EXPECT_EQ(file->QueryInfoNumber(kHttpQueryContentLength, length), object == u"/c");
    return ReadAll(*file);
  };
  EXPECT_EQ(post(u"/c", "one").size(), 5000u);
  EXPECT_EQ(post(u"/c", "404").size(), 5000u);
  EXPECT_TRUE(post(u"/chunked", "three") == std::string(30000, 'c'));
  EXPECT_EQ(post(u"/c", "four").size(), 5000u);
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 4u);
  for (const auto& request : seen) EXPECT_EQ(request.remotePort, seen[0].remotePort) << request.body;
}

TEST_F(HttpClientTest, LargeResponsesStream) {
  const std::string big(3 * 1024 * 1024 + 5, 'L');
  server.Server().Get("/big",
                      [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  server.Start();
  auto session = NewSession();
  auto file = Open(*session, u"GET", u"/big");
  file->SendRequest();
  EXPECT_TRUE(ReadAll(*file) == big);
}

TEST_F(HttpClientTest, RedirectsAreReportedNotFollowed) {
  server.Server().Get("/old", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/new");
    res.set_header("Content-Location", "https://127.0.0.1/elsewhere");
  });
  server.Start();
  auto session = NewSession();
  auto file = Open(*session, u"GET", u"/old");
  file->SendRequest();
  std::uint64_t status = 0;
  file->QueryInfoNumber(kHttpQueryStatusCode, status);
  EXPECT_EQ(status, 302u);
  std::u16string location, contentLocation;
  EXPECT_TRUE(file->QueryInfoText(kHttpQueryLocation, location));
  EXPECT_TRUE(file->QueryInfoText(kHttpQueryContentLocation, contentLocation));
  EXPECT_EQ(location, u"/new");
  EXPECT_EQ(contentLocation, u"https://127.0.0.1/elsewhere");
  ReadAll(*file);
  EXPECT_EQ(server.Seen().size(), 1u);
}

TEST_F(HttpClientTest, UntrustedCertificatesAndWrongNamesSendNothing) {
  server.Server().Get("/x",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.Start();
  {
    ScopedCaFile system("/etc/ssl/certs/ca-certificates.crt");
    auto session = NewSession();
    auto file = Open(*session, u"GET", u"/x");
    EXPECT_EQ(ErrorOf([&] { file->SendRequest(); }), kErrorInternetSecurityFailure);
  }
  EXPECT_TRUE(server.Seen().empty());

  // The certificate names 127.0.0.1, ::1 and localhost, not 127.0.0.2.
  TlsTestServer other("127.0.0.2");
  other.Server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  other.Start();
  auto session = NewSession();
  auto connection = session->GetHttpConnection(other.Authority(), kInternetFlagSecure, 443, nullptr, nullptr);
  auto file = connection->OpenRequest(u"GET", u"/x", u"", 1, nullptr, u"HTTP/1.1", kSecure);
  EXPECT_EQ(ErrorOf([&] { file->SendRequest(); }), kErrorInternetSecurityFailure);
  EXPECT_TRUE(other.Seen().empty());
  // localhost is named, so it passes.
  auto named = session->GetHttpConnection(u"localhost:" + server.Authority().substr(10), kInternetFlagSecure, 443,
                                          nullptr, nullptr);
  auto ok = named->OpenRequest(u"GET", u"/x", u"", 1, nullptr, u"HTTP/1.1", kSecure);
  EXPECT_TRUE(ok->SendRequest());
  EXPECT_EQ(ReadAll(*ok), "x");
}

TEST_F(HttpClientTest, SlowAndClosingServers) {
  std::mutex lock;
  std::condition_variable release;
  bool released = false;
  server.Server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock<std::mutex> hold(lock);
    release.wait_for(hold, std::chrono::seconds(10), [&] { return released; });
    res.set_content("late", "text/plain");
  });
  server.Server().Get(
      "/close", [](const httplib::Request& req, httplib::Response&) { ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR); });
  server.Server().Get("/truncated", [](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(1000, "text/plain", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      return offset == 0 && sink.write("partial", 7);
    });
  });
  server.Start();

  auto session = NewSession(300);
  const auto started = std::chrono::steady_clock::now();
  auto slow = Open(*session, u"GET", u"/slow");
  EXPECT_EQ(ErrorOf([&] { slow->SendRequest(); }), kErrorInternetTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));  // the server waits 10 s
  {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
  }
  release.notify_all();

  auto closing = Open(*session, u"GET", u"/close");
  const std::uint32_t closed = ErrorOf([&] { closing->SendRequest(); });
  EXPECT_TRUE(closed == kErrorHttpInvalidServerResponse || closed == kErrorInternetConnectionAborted ||
              closed == kErrorInternetConnectionReset)
      << closed;

  auto truncated = Open(*session, u"GET", u"/truncated");
  ASSERT_TRUE(truncated->SendRequest());
  char buffer[8192];
  std::string got;
  std::uint32_t error = 0;
  for (int i = 0; i < 5 && !error; ++i) {
    try {
      got.append(buffer, truncated->Read(buffer, sizeof buffer));
    } catch (const InternetException& e) {
      error = e.ErrorCode();
    }
  }
  EXPECT_EQ(got, "partial");
  EXPECT_EQ(error, kErrorInternetConnectionAborted);
  EXPECT_EQ(truncated->Read(buffer, sizeof buffer), 0u);  // reported once
}

// A request whose re-used connection dies before any byte of the answer is
// sent once more, on a fresh connection: a server closing an idle connection
// as the request goes out loses nothing, and a server that took the request
// and hung up sees it twice at most.
TEST_F(HttpClientTest, ARequestLostOnAReusedConnectionIsSentOnceMore) {
  server.Server().set_keep_alive_timeout(1);  // closes connections idle for a second
  std::atomic<int> onceCalls{0};
  server.Server().Post("/ok",
                       [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.Server().Post(
      "/close", [](const httplib::Request& req, httplib::Response&) { ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR); });
  server.Server().Post("/close-once", [&](const httplib::Request& req, httplib::Response& res) {
    if (onceCalls++ == 0) {
      ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    } else {
      res.set_content("second", "text/plain");
    }
  });
  server.Start();
  auto session = NewSession();
  auto post = [&](const std::u16string& object) {
    auto file = Open(*session, u"POST", object);
    file->SendRequestEx(4, kHsrInitiate, 1);
    file->Write("body", 4);
    file->EndRequest(0, 1);
    return ReadAll(*file);
  };
  EXPECT_EQ(post(u"/ok"), "ok");
  // Taken, unanswered, twice: the second attempt was on a fresh connection.
  const std::uint32_t closed = ErrorOf([&] { post(u"/close"); });
  EXPECT_TRUE(closed == kErrorHttpInvalidServerResponse || closed == kErrorInternetConnectionAborted ||
              closed == kErrorInternetConnectionReset)
      << closed;
  EXPECT_EQ(post(u"/ok"), "ok");
  EXPECT_EQ(post(u"/close-once"), "second");
  // The server closes the idle connection; the next request still arrives, once.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(post(u"/ok"), "ok");
  std::vector<std::string> targets;
  for (const auto& request : server.Seen()) targets.push_back(request.target);
  EXPECT_EQ(targets, (std::vector<std::string>{"/ok", "/close", "/close", "/ok", "/close-once", "/close-once", "/ok"}));
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_NE(seen[1].remotePort, seen[2].remotePort);
  EXPECT_NE(seen[4].remotePort, seen[5].remotePort);
}

// A kept connection idle for longer than the reuse bound (4 s, below the
// shortest common server limit of 5 s) is not used again.
TEST_F(HttpClientTest, ConnectionsIdleLongerThanTheBoundAreNotReused) {
  server.Server().set_keep_alive_timeout(30);
  server.Server().Get("/ok",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.Start();
  auto session = NewSession();
  auto get = [&] {
    auto file = Open(*session, u"GET", u"/ok");
    file->SendRequest();
    return ReadAll(*file);
  };
  EXPECT_EQ(get(), "ok");
  EXPECT_EQ(get(), "ok");
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));
  EXPECT_EQ(get(), "ok");
  const auto seen = server.Seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].remotePort, seen[1].remotePort);
  EXPECT_NE(seen[1].remotePort, seen[2].remotePort);
}

TEST_F(HttpClientTest, ClosingARequestDoesNotWaitForAStalledBody) {
  std::mutex lock;
  std::condition_variable release;
  bool released = false;
  server.Server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/next");
    res.set_content_provider(100, "text/plain", [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      if (offset == 0) return sink.write("0123456789", 10);
      std::unique_lock<std::mutex> hold(lock);
      release.wait_for(hold, std::chrono::seconds(10), [&] { return released; });
      return false;
    });
  });
  server.Server().Get("/next",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("n", "text/plain"); });
  server.Start();
  auto session = NewSession(30000);
  auto file = Open(*session, u"GET", u"/stall");
  ASSERT_TRUE(file->SendRequest());
  const auto started = std::chrono::steady_clock::now();
  file->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));  // the server holds 10 s
  {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
  }
  release.notify_all();
  auto next = Open(*session, u"GET", u"/next");
  ASSERT_TRUE(next->SendRequest());
  EXPECT_EQ(ReadAll(*next), "n");
}

TEST_F(HttpClientTest, ClosingARequestDoesNotWaitForABodyThatTricklesIn) {
  // A small rest of body, one byte every 100 ms: never idle, but far longer
  // than the second Close may wait for it.
  std::atomic<bool> stopping{false};
  server.Server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/next");
    res.set_content_provider(200, "text/plain", [&](std::size_t, std::size_t, httplib::DataSink& sink) {
      if (stopping) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return sink.write("x", 1);
    });
  });
  server.Start();
  auto session = NewSession(30000);
  auto file = Open(*session, u"GET", u"/trickle");
  ASSERT_TRUE(file->SendRequest());
  const auto started = std::chrono::steady_clock::now();
  file->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));  // the body takes 20 s
  stopping = true;
}

// A deadline bounds a request whatever the server does: one that never
// answers, one that trickles its body (never idle long enough for the receive
// time-out), and a deadline moved by another thread while a call waits.
TEST_F(HttpClientTest, DeadlinesBoundHangingAndTricklingServers) {
  std::atomic<bool> stopping{false};
  server.Server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 200 && !stopping; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    res.set_content("late", "text/plain");
  });
  server.Server().Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](std::size_t, httplib::DataSink& sink) {
      if (stopping) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      return sink.write("x", 1);
    });
  });
  server.Server().Get("/ok",
                      [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
  server.Start();
  auto session = NewSession(30000);  // the time-outs alone would wait 30 s, or for ever

  auto elapsed = [](auto started) { return std::chrono::steady_clock::now() - started; };
  // Well below the 10 s of the hanging server, with room for a loaded machine.
  constexpr auto kBounded = std::chrono::seconds(8);
  {
    SCOPED_TRACE("hanging");
    auto file = Open(*session, u"GET", u"/hang");
    const auto started = std::chrono::steady_clock::now();
    file->SetDeadline(TickCount64() + 300);
    EXPECT_EQ(ErrorOf([&] { file->SendRequest(); }), kErrorInternetTimeout);
    EXPECT_LT(elapsed(started), kBounded);
    EXPECT_EQ(ErrorOf([&] { ReadAll(*file); }), 0u);  // the failure was reported
  }
  {
    SCOPED_TRACE("trickling");
    auto file = Open(*session, u"GET", u"/trickle");
    const auto started = std::chrono::steady_clock::now();
    file->SetDeadline(TickCount64() + 500);
    ASSERT_TRUE(file->SendRequest());
    EXPECT_EQ(ErrorOf([&] { ReadAll(*file); }), kErrorInternetTimeout);
    EXPECT_LT(elapsed(started), kBounded);
    file->Close();
  }
  {
    SCOPED_TRACE("moved by another thread");
    auto file = Open(*session, u"GET", u"/hang");
    const auto started = std::chrono::steady_clock::now();
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      file->SetDeadline(TickCount64());
    });
    EXPECT_EQ(ErrorOf([&] { file->SendRequest(); }), kErrorInternetTimeout);
    stopper.join();
    EXPECT_LT(elapsed(started), kBounded);
  }
  {
    SCOPED_TRACE("a deadline already past sends nothing");
    const std::size_t before = server.Seen().size();
    auto file = Open(*session, u"GET", u"/ok");
    file->SetDeadline(TickCount64() - 1);
    EXPECT_EQ(ErrorOf([&] { file->SendRequest(); }), kErrorInternetTimeout);
    EXPECT_EQ(server.Seen().size(), before);
  }
  stopping = true;
  // The session goes on: a new request on a new connection.
  auto file = Open(*session, u"GET", u"/ok");
  ASSERT_TRUE(file->SendRequest());
  EXPECT_EQ(ReadAll(*file), "ok");
}

TEST_F(HttpClientTest, ConnectFailuresAndHandshakeTimeOut) {
  // A port nobody listens on.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t size = sizeof address;
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  const int freePort = ntohs(address.sin_port);
  auto session = NewSession();
  {
    auto connection = session->GetHttpConnection(u"127.0.0.1:" + Utf8ToUtf16(std::to_string(freePort)),
                                                 kInternetFlagSecure, 443, nullptr, nullptr);
    auto file = connection->OpenRequest(u"GET", u"/", u"", 1, nullptr, u"HTTP/1.1", kSecure);
    EXPECT_EQ(ErrorOf([&] { file->SendRequest(); }), kErrorInternetCannotConnect);
  }
  // A peer that accepts the connection but never answers the handshake.
  ASSERT_EQ(listen(probe, 4), 0);
  session->SetOption(kInternetOptionConnectTimeout, 300);
  const auto started = std::chrono::steady_clock::now();
  auto connection = session->GetHttpConnection(u"127.0.0.1", kInternetFlagSecure, static_cast<std::uint16_t>(freePort),
                                               nullptr, nullptr);
  auto file = connection->OpenRequest(u"GET", u"/", u"", 1, nullptr, u"HTTP/1.1", kSecure);
  EXPECT_EQ(ErrorOf([&] { file->SendRequest(); }), kErrorInternetTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));  // never answered
  close(probe);
}

TEST_F(HttpClientTest, ArgumentsAndCallOrderAreChecked) {
  auto session = NewSession();
  for (const char16_t* bad : {u"", u"a@b", u"a/b", u"h:0", u"h:70000", u"h:", u"[::1", u"h x", u"h\r\n"}) {
    EXPECT_EQ(ErrorOf([&] { session->GetHttpConnection(bad, kInternetFlagSecure, 443, nullptr, nullptr); }),
              kErrorInternetInvalidUrl)
        << Utf16ToUtf8(bad);
  }
  for (const char16_t* good : {u"h.test", u"h.test:8443", u"::1", u"[::1]:8443", u"127.0.0.1"}) {
    EXPECT_EQ(ErrorOf([&] { session->GetHttpConnection(good, kInternetFlagSecure, 443, nullptr, nullptr); }), 0u)
        << Utf16ToUtf8(good);
  }
  auto connection = session->GetHttpConnection(u"127.0.0.1", kInternetFlagSecure, 1, nullptr, nullptr);
  EXPECT_EQ(ErrorOf([&] { connection->OpenRequest(u"GET", u"/", u"x\r\ny", 1, nullptr, u"HTTP/1.1", kSecure); }),
            kErrorInternetInvalidUrl);
  EXPECT_EQ(ErrorOf([&] { connection->OpenRequest(u"GET", u"/a\nb", u"", 1, nullptr, u"HTTP/1.1", kSecure); }),
            kErrorInternetInvalidUrl);
  EXPECT_EQ(ErrorOf([&] { connection->OpenRequest(u"GET", u"/", u"", 1, nullptr, u"HTTP/1.1", 0); }),
            kErrorInternetUnrecognizedScheme);
  auto file = connection->OpenRequest(u"POST", u"/", u"", 1, nullptr, u"HTTP/1.1", kSecure);
  EXPECT_EQ(ErrorOf([&] { file->AddRequestHeaders(u"NoColon\r\n", kHttpAddReqFlagAdd); }), kErrorHttpInvalidHeader);
  EXPECT_EQ(ErrorOf([&] { file->AddRequestHeaders(u"Bad Name: v", kHttpAddReqFlagAdd); }), kErrorHttpInvalidHeader);
  char buffer[16];
  EXPECT_EQ(ErrorOf([&] { file->Read(buffer, sizeof buffer); }), kErrorInternetIncorrectHandleState);
  EXPECT_EQ(ErrorOf([&] { session->SetOption(99, 1); }), kErrorInternetInvalidOption);
}

TEST_F(HttpClientTest, ObjectsThatWouldBreakTheRequestLineAreNotSent) {
  // What a hostile redirect target may put in the object: nothing reaches
  // the server, the request fails as an invalid address.
  server.Start();
  auto session = NewSession();
  for (const char16_t* object : {u"/a b", u"/a\tb", u"/a\x01b", u"/a\x7f", u"/a\vb HTTP/1.0"}) {
    const std::uint32_t error = ErrorOf([&] {
      auto file = Open(*session, u"GET", object);
      file->SendRequest();
    });
    EXPECT_EQ(error, kErrorInternetInvalidUrl) << Utf16ToUtf8(object);
  }
  EXPECT_TRUE(server.Seen().empty());
}

TEST_F(HttpClientTest, AnOversizedResponseHeadFailsTheRequest) {
  // About 40 bytes a line: 2000 lines pass, 10000 are far beyond the bound.
  server.Server().Get(R"(/head/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    const int lines = std::stoi(req.matches[1]);
    for (int i = 0; i < lines; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(20, 'f'));
    res.set_content("body", "text/plain");
  });
  server.Start();
  auto session = NewSession();
  auto small = Open(*session, u"GET", u"/head/2000");
  ASSERT_TRUE(small->SendRequest());
  EXPECT_EQ(ReadAll(*small), "body");
  small->Close();
  auto large = Open(*session, u"GET", u"/head/10000");
  EXPECT_EQ(ErrorOf([&] { large->SendRequest(); }), kErrorHttpInvalidServerResponse);
}

TEST_F(HttpClientTest, UploadMustMatchWhatWasAnnounced) {
  server.Server().Post("/u",
                       [](const httplib::Request&, httplib::Response& res) { res.set_content("u", "text/plain"); });
  server.Start();
  auto session = NewSession();
  auto file = Open(*session, u"POST", u"/u");
  file->SendRequestEx(10, kHsrInitiate, 1);
  file->Write("12345", 5);
  EXPECT_EQ(ErrorOf([&] { file->Write("1234567", 7); }), 87u);
  EXPECT_NE(ErrorOf([&] { file->EndRequest(0, 1); }), 0u);
  file->Close();
  // The session still works afterwards.
  auto next = Open(*session, u"POST", u"/u");
  next->SendRequestEx(2, kHsrInitiate, 1);
  next->Write("ok", 2);
  EXPECT_TRUE(next->EndRequest(0, 1));
  EXPECT_EQ(ReadAll(*next), "u");
}

}  // namespace
}  // namespace gat::platform
